// Command line: single-dash options as quellix takes them, one input path.
#include "counts/counts.h"

namespace quellix {
namespace counts {

std::string usageText() {
    return "usage: quellix-counts [options] [INPUT]\n"
           "\n"
           "Writes quellix's read-count table from the allele depths (FORMAT/AD) of a VCF,\n"
           "a bgzip-compressed VCF or a BCF file: one line per alternative allele with\n"
           "chromosome, position, reference and alternative allele, then for each sample\n"
           "the total read count (the sum of its AD values) and the mutant read count\n"
           "(the AD value of that allele). INPUT '-' or none reads standard input.\n"
           "\n"
           "options:\n"
           "  -o FILE             write the table to FILE (put in place only when complete)\n"
           "                      instead of standard output\n"
           "  -description FILE   samples and their order from field 1 of the sample\n"
           "                      description table; default: every VCF sample in order\n"
           "  -pass               keep only records whose FILTER is PASS or missing\n"
           "  -snv                keep only single-base substitutions (A, C, G, T)\n"
           "  -h, --help          show this text\n"
           "  -V, --version       show the version\n";
}

Options parseArguments(const std::vector<std::string>& args) {
    if (args.empty()) throw UsageError("no arguments");
    Options options;
    bool inputGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-V" || arg == "--version") {
            options.version = true;
        } else if (arg == "-o") {
            options.output = value();
            if (options.output.empty()) throw UsageError("-o needs a non-empty file name");
        } else if (arg == "-description") {
            options.description = value();
            if (options.description.empty()) throw UsageError("-description needs a non-empty file name");
        } else if (arg == "-pass") {
            options.passOnly = true;
        } else if (arg == "-snv") {
            options.snvOnly = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option '" + arg + "'");
        } else {
            if (arg.empty()) throw UsageError("empty input file name");
            if (inputGiven) throw UsageError("more than one input file: '" + options.input + "' and '" + arg + "'");
            options.input = arg;
            inputGiven = true;
        }
    }
    return options;
}

}  // namespace counts
}  // namespace quellix
