#include <iostream>
#include <new>

#include "cli/cli.h"

int main(int argc, char** argv) {
    ensureStandardStreams();
    if (wantsUsage(argc, argv)) {
        printUsage(std::cout);
        return 0;
    }
    try {
        readParameters(argc, argv);
        InputTables in = readInputs();
        std::string prefix = getOutputPrefix(sampleFileName);
        Accumulators acc = createAccumulators(in);
        runTreeLoop(sampleFileName, in, acc);
        std::cout << "file read" << std::endl;
        return writeReports(in, acc, prefix) ? 0 : 1;
    } catch (const QuellixError& error) {
        printError(error.what());
    } catch (const std::bad_alloc&) {
        printError("out of memory");
    }
    return 1;
}
