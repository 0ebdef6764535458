// quellix-counts: read the options, convert the VCF, put the table in place.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "counts/counts.h"
#include "input/input.h"
#include "version.h"

int main(int argc, char** argv) {
    using namespace quellix;
    using namespace quellix::counts;
    try {
        const Options options = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::fputs(usageText().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::fputs("quellix-counts " QUELLIX_VERSION "\n", stdout);
            return 0;
        }
        std::vector<std::string> wanted;
        if (!options.description.empty()) wanted = readSampleNames(options.description);
        TableOutput out(options.output);
        convertVcf(options.input, wanted, options.description, RecordFilter{options.passOnly, options.snvOnly}, out);
        out.commit();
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
