#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/cli.h"

int main(int argc, char** argv) {
    using namespace quellix;
    ensureStandardStreams();
    installReportSignalHandlers();
    if (wantsUsage(argc, argv)) {
        printUsage(std::cout);
        return 0;
    }
    try {
        readParameters(argc, argv);
        WorkerPool pool(workerCount());
        InputTables in = readInputs();
        std::string prefix = getOutputPrefix(sampleFileName);
        Accumulators acc = createAccumulators(in);
        runTreeLoop(sampleFileName, in, acc, pool);
        std::cout << "file read" << std::endl;
        return writeReports(in, acc, prefix, pool) ? 0 : 1;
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
