// Command line: every option with one dash or two, one input path.
#include "counts/counts.h"

namespace quellix {
namespace counts {

// Turns the command-line words into Options and holds the help text, which main prints to standard
// output for -help and to standard error after a UsageError. Words are read once from left to
// right, so options may stand before or after the input, and a repeated option with a value keeps
// the last one. The first word that does not fit throws, and no file is opened or looked up here.
std::string usageText() {
    return "usage: quellix-counts [options] [INPUT]\n"
           "\n"
           "Writes quellix's read-count table from the read depths of a VCF, a\n"
           "bgzip-compressed VCF or a BCF file: one line per alternative allele with\n"
           "chromosome, position, reference and alternative allele, then for each sample\n"
           "the total and the mutant read count. INPUT '-' reads standard input, and so\n"
           "does no argument at all when standard input is not a terminal.\n"
           "\n"
           "The depths are taken from the first of these the header declares:\n"
           "  ad          FORMAT/AD with Number=R (GATK, Mutect2, bcftools, DeepVariant):\n"
           "              total the sum of AD, mutant the allele's AD value\n"
           "  freebayes   FORMAT/RO and AO: total RO plus every AO, mutant the allele's AO\n"
           "  strelka     FORMAT/AU, CU, GU, TU, tier 1 (Strelka2 SNVs): total the four\n"
           "              summed, mutant the count of the alternative base\n"
           "  varscan     FORMAT/RD and AD with Number=1 (VarScan2): total RD + AD,\n"
           "              mutant AD\n"
           "\n"
           "options (each with one dash or two: -pass, --pass):\n"
           "  -o, --output FILE    write the table to FILE (put in place only when\n"
           "                       complete) instead of standard output\n"
           "  -description FILE    samples and their order from field 1 of the sample\n"
           "                       description table; default: every VCF sample in order\n"
           "  -pass                keep only records whose FILTER is PASS or missing\n"
           "  -snv                 keep only single-base substitutions (A, C, G, T)\n"
           "  -biallelic           keep only records with one alternative allele\n"
           "  -depths NAME         read the depths NAME (ad, freebayes, strelka, varscan)\n"
           "                       whatever else the header declares\n"
           "  -h, --help           show this text\n"
           "  -V, --version        show the version\n";
}

namespace {

// Names match exactly, so "AD" or an empty value is refused. Depths::fromHeader has no name here;
// chooseDepths takes it as leave to pick by the header.
Depths depthsNamed(const std::string& name) {
    if (name == "ad") return Depths::ad;
    if (name == "freebayes") return Depths::freebayes;
    if (name == "strelka") return Depths::strelka;
    if (name == "varscan") return Depths::varscan;
    throw UsageError("-depths takes ad, freebayes, strelka or varscan, not '" + name + "'");
}

}  // namespace

Options parseArguments(const std::vector<std::string>& args, bool standardInputIsTerminal) {
    if (args.empty() && standardInputIsTerminal) throw UsageError("no arguments (and standard input is a terminal)");
    Options options;
    bool inputGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "--name" is "-name"; "-" alone is standard input.
        const std::string name = arg.compare(0, 2, "--") == 0 && arg.size() > 2 ? arg.substr(1) : arg;
        // Moves i on to the value, so the loop does not read it again as an option; call it once
        // per option. The next word is taken whatever it looks like: "-o -pass" names a file
        // "-pass".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        // An empty name must not get through: an empty output means standard output to
        // TableOutput, and an empty description means that none was given.
        auto fileName = [&]() -> const std::string& {
            const std::string& text = value();
            if (text.empty()) throw UsageError(arg + " needs a non-empty file name");
            return text;
        };
        if (name == "-h" || name == "-help") {
            // Parsing goes on after this, so "-h -x" still ends in a usage error.
            options.help = true;
        } else if (name == "-V" || name == "-version") {
            options.version = true;
        } else if (name == "-o" || name == "-output") {
            options.output = fileName();
        } else if (name == "-description") {
            options.description = fileName();
        } else if (name == "-pass") {
            options.passOnly = true;
        } else if (name == "-snv") {
            options.snvOnly = true;
        } else if (name == "-biallelic") {
            options.biallelic = true;
        } else if (name == "-depths") {
            options.depths = depthsNamed(value());
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Reports arg rather than name, to show the word as typed. "--" ends here too, being
            // too short to lose a dash, while "-" has size 1 and goes on as the input.
            throw UsageError("unknown option '" + arg + "'");
        } else {
            if (arg.empty()) throw UsageError("empty input file name");
            // The separate flag counts "-" as an input like a path, so "- a.vcf" is refused as
            // well.
            if (inputGiven) throw UsageError("more than one input file: '" + options.input + "' and '" + arg + "'");
            options.input = arg;
            inputGiven = true;
        }
    }
    return options;
}

}  // namespace counts
}  // namespace quellix
