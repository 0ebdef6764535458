#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/cli.h"
#include "version.h"

int main(int argc, char** argv) {
    using namespace quellix;
    ensureStandardStreams();
    installReportSignalHandlers();
    if (wantsUsage(argc, argv)) {
        printUsage(std::cout);
        return 0;
    }
    try {
        Options options = readParameters(argc, argv, std::cout);
        options.reports.provenance = {QUELLIX_VERSION,
                                      commandLineText(argc, argv),
                                      {{"read-count table", options.dataFileName},
                                       {"sample description table", options.descriptionFileName},
                                       {"tree-sample file", options.sampleFileName}}};
        WorkerPool pool(workerCount(options));
        const InputTables in = readInputs(options, std::cout);
        const std::string prefix = getOutputPrefix(options.sampleFileName);
        ReportList reports = makeReports(in, options.reports);
        const int trees = runTreeLoop(options, in, reports, pool, std::cout);
        std::cout << "file read" << std::endl;
        return writeReports(reports, prefix, trees, pool, std::cout) ? 0 : 1;
    } catch (const QuellixError& error) {
        printError(error.what());
    } catch (const std::bad_alloc&) {
        printError("out of memory");
    } catch (const std::length_error&) {
        printError("out of memory");
    } catch (const std::exception& error) {
        printError(std::string("internal error: ") + error.what());
    }
    return 1;
}
