/*
 * Runs the program from the argument vector to the exit status. Usage and version requests are
 * answered first; any other run reads the options and then takes one of three ways: merging state
 * files, placing one slice of the trees and writing its state, or placing all the trees and
 * writing the reports. Once there are arguments to look at, every way out passes its status
 * through standardOutput.close, the error handlers' included.
 */
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "cli/cli.h"
#include "report/report_file.h"
#include "workers/workers.h"

int main(int argc, char** argv) {
    using namespace quellix;
    ensureStandardStreams();
    installReportSignalHandlers();
    StandardOutput standardOutput;
    if (argc < 2) {
        printUsage(std::cerr);
        return 1;
    }
    if (wantsUsage(argc, argv)) {
        printUsage(std::cout);
        return standardOutput.close(0);
    }
    if (wantsVersion(argc, argv)) {
        printVersion(std::cout);
        return standardOutput.close(0);
    }
    // before the options are read: reading -i echoes its path on the trace
    if (wantsQuiet(argc, argv)) standardOutput.discard();
    try {
        const Options options = readParameters(argc, argv, std::cout, std::cerr);
        if (!options.mergeFiles.empty())
            return standardOutput.close(mergeParts(options, commandLineText(argc, argv), std::cout) ? 0 : 1);
        seedDraws(options);
        WorkerPool pool(workerCount(options));
        const InputTables in = readInputs(options, std::cout);
        const std::string prefix = getOutputPrefix(options);
        // The lock is a local of the try block, so it is held through the tree loop until the
        // reports or the part state are written.
        const PrefixLock lock = options.parts > 0 ? checkPartPrefix(prefix, options.part, options.parts)
                                                  : checkReportPrefix(prefix, options.reports);
        ReportList reports = makeReports(in, options.reports);
        checkReportPaths(reports, prefix, options);
        if (options.parts > 0) {
            const PartPlan plan = planPart(options, in, prefix);
            // The slice is half open: first 100 and end 150 announce 50 trees.
            for (const auto& report : reports) report->expectTrees(plan.slice.end - plan.slice.first);
            const int trees = runTreeLoop(options, in, reports, pool, std::cout, plan.slice);
            return standardOutput.close(writePartState(plan, options, reports, trees) ? 0 : 1);
        }
        const int trees = runTreeLoop(options, in, reports, pool, std::cout);
        returnFreedMemory();
        std::cout << "file read" << std::endl;
        const bool written = writeReports(reports, prefix, trees, pool, std::cout);
        warnOfEarlierReports(prefix, options.reports, std::cerr);
        return standardOutput.close(written ? 0 : 1);
    } catch (const QuellixError& error) {
        printError(error.what());
    } catch (const std::bad_alloc&) {
        // bad_alloc and length_error both derive from std::exception, so their handlers must stand
        // before the general one, or they would be told as internal errors.
        printError("out of memory");
    } catch (const std::length_error&) {
        printError("out of memory");
    } catch (const std::exception& error) {
        printError(std::string("internal error: ") + error.what());
    }
    return standardOutput.close(1);
}
