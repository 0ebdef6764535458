// quellix-counts: read the options, convert the VCF, put the table in place.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "counts/counts.h"
#include "input/input.h"
#include "stop/stop.h"
#include "version.h"

// Turns the command line into one conversion run and its exit status: 0 for a finished table, help
// or version, 1 once an exception is caught. The options pass into ConvertSettings, and convertVcf
// fills a TableOutput that reaches its destination only at commit(). An exception before that
// skips the commit and leaves through one of the handlers, which print to standard error.
int main(int argc, char** argv) {
    using namespace quellix;
    using namespace quellix::counts;
    installStopHandlers("quellix-counts", "the table was not written");
    try {
        const Options options = parseArguments(std::vector<std::string>(argv + 1, argv + argc), ::isatty(0) == 1);
        if (options.help) {
            std::fputs(usageText().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::fputs("quellix-counts " QUELLIX_VERSION "\n", stdout);
            return 0;
        }
        // Must come before TableOutput is made and filled: commit() replaces the output file,
        // which would destroy an input of the same name.
        checkOutputIsNoInput(options);
        ConvertSettings settings;
        settings.input = options.input;
        settings.description = options.description;
        settings.passOnly = options.passOnly;
        settings.snvOnly = options.snvOnly;
        settings.biallelic = options.biallelic;
        settings.depths = options.depths;
        // Without a description wantedSamples stays empty, which convertVcf takes as every VCF
        // sample in file order.
        if (!options.description.empty()) settings.wantedSamples = readSampleNames(options.description);
        TableOutput out(options.output);
        const Summary summary = convertVcf(settings, out, std::cerr);
        out.commit();
        // Printed after commit(), so the counts are reported only for a table that was delivered.
        std::cerr << "quellix-counts: " << summaryText(summary, settings) << std::endl;
        if (summary.written == 0)
            std::cerr << "quellix-counts: warning: " << options.input << ": no allele written: the table is empty"
                      << std::endl;
        return 0;
    } catch (const UsageError& error) {
        std::fprintf(stderr, "quellix-counts: %s\n%s", error.what(), usageText().c_str());
    } catch (const QuellixError& error) {
        std::fprintf(stderr, "quellix-counts: %s\n", error.what());
    } catch (const std::bad_alloc&) {
        std::fputs("quellix-counts: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quellix-counts: internal error: %s\n", error.what());
    }
    return 1;
}
