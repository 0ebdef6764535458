// Command line: long options with a value (--name VALUE or --name=VALUE),
// the flags --fixed-rates and --vcf, -h / --help and -V / --version.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sim/sim.h"
#include "version.h"

namespace quellix {
namespace sim {

namespace {

// Turns the command line into a Settings value and refuses requests that cannot give a data set.
// parseArguments looks for help and version first, then reads the options from left to right
// through the small readers, which check the syntax of one value and, for whole numbers, its
// range. checkSettings then tests the finished set, including relations between options that no
// single reader can see. Each refusal goes through bad and so reaches the caller as a
// std::runtime_error.
const int maxSamples = 10000;
const int maxCellsPerSample = 1000;
const int maxMutations = 10000000;
const int maxTrees = 1000000;
// The message in checkSettings spells this limit out in digits, as it does for maxOmega, so number
// and message have to change together.
const double maxCoverage = 100000;
// Omega is a logarithm, so 30 lets the concentration reach exp(30), about 1e13, and -30 lets it
// fall to about 1e-13.
const double maxOmega = 30;
const int paletteSize = 12;

// Being noreturn, it can stand in a plain if: the code after a failed check is never reached.
[[noreturn]] void bad(const std::string& what) { throw std::runtime_error(what); }

// Stricter than the strto functions, which skip leading blanks and take a sign: "-5", "+5", " 5"
// and the empty text all fail here.
bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

long long readInteger(const std::string& option, const std::string& text, long long low, long long high) {
    if (!allDigits(text)) bad(option + " wants a whole number, not '" + text + "'");
    // strtoll sets errno on overflow but does not clear it on success, so a leftover ERANGE would
    // make a good value look too large.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    // On overflow strtoll returns the largest long long, so the message quotes the text as typed
    // instead of the value.
    if (errno == ERANGE || value < low || value > high)
        bad(option + " must be between " + std::to_string(low) + " and " + std::to_string(high) + ", not " + text);
    return value;
}

// Takes the full unsigned range: 18446744073709551615 passes, one more sets ERANGE. The digit test
// matters here because strtoull would accept "-1" and wrap it round to 2^64-1.
std::uint64_t readSeed(const std::string& text) {
    if (!allDigits(text)) bad("--seed wants a whole number, not '" + text + "'");
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) bad("--seed must be below 2^64, not " + text);
    return value;
}

// Checks only that the text is one finite number; the range of each real option is left to
// checkSettings.
double readReal(const std::string& option, const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    // strtod stops at the first character it cannot use, so "0.2x" leaves end short of the text's
    // end. Empty text needs its own test, since there end equals begin and would pass as fully
    // read.
    const bool whole = !text.empty() && end == begin + text.size();
    // strtod takes "nan", "inf" and leading blanks; none of them is wanted here.
    const bool plain = text.find_first_of("nNiI \t") == std::string::npos;
    if (!whole || !plain || errno == ERANGE || !std::isfinite(value))
        bad(option + " wants a number, not '" + text + "'");
    return value;
}

// A single number sets both bounds, so "3" gives 3 to 3, while "2-5" gives 2 to 5.
void readCells(const std::string& text, Settings& settings) {
    // Splitting at the first dash leaves bad forms to the digit test below: "-3" has an empty low
    // part, and "1-2-3" has "2-3" as its high part.
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
        settings.minCells = settings.maxCells = static_cast<int>(readInteger("--cells", text, 1, maxCellsPerSample));
        return;
    }
    const std::string low = text.substr(0, dash), high = text.substr(dash + 1);
    // Tested before readInteger so that the message can show the expected form of the whole value.
    if (!allDigits(low) || !allDigits(high)) bad("--cells wants N or MIN-MAX, not '" + text + "'");
    settings.minCells = static_cast<int>(readInteger("--cells", low, 1, maxCellsPerSample));
    settings.maxCells = static_cast<int>(readInteger("--cells", high, 1, maxCellsPerSample));
    if (settings.minCells > settings.maxCells) bad("--cells " + text + ": the minimum is above the maximum");
}

void checkRate(const char* option, double value) {
    if (value < 0 || value > 1) bad(std::string(option) + " must lie in [0, 1]");
}

}  // namespace

// The defaults in brackets are typed by hand and repeat the initialisers of Settings in sim.h; a
// changed default has to be changed in both places.
std::string usageText() {
    return "usage: quellix-simulate [options]\n"
           "\n"
           "Simulates a data set for quellix: a true cell tree, mutations placed on it,\n"
           "read counts drawn from the placement model, and a tree-sample file of trees\n"
           "near the truth. Writes PREFIX_counts.tsv, PREFIX_description.tsv,\n"
           "PREFIX_trees.txt and PREFIX_truth.txt.\n"
           "\n"
           "options (default in brackets):\n"
           "  --seed N            seed of the random draws [1]\n"
           "  --samples N         number of samples [8]\n"
           "  --cells N|MIN-MAX   cells per sample, drawn uniformly [1-4]\n"
           "  --wbc-fraction F    share of samples holding white blood cells; half of\n"
           "                      them (rounded up) hold nothing else [0.2]\n"
           "  --groups N          colour groups of the tumour samples, 0 for none [3]\n"
           "  --mutations N       number of mutations [40]\n"
           "  --trees N           lines of the tree-sample file; line 0 is the truth [40]\n"
           "  --nni N             at most N nearest-neighbour interchanges per tree [2]\n"
           "  --coverage X        mean total read count [30]\n"
           "  --coverage-size X   negative-binomial size of the depth, 0 = Poisson [4]\n"
           "  --error E           sequencing error rate [0.01]\n"
           "  --dropout D         allele dropout rate [0.2]\n"
           "  --omega W           log of the beta-binomial concentration per allele [2.3]\n"
           "  --fixed-rates       every tree line carries the true rates (no jitter)\n"
           "  --vcf               also write PREFIX_reads.vcf: the reads as allele depths\n"
           "  --chains N          also write PREFIX_chain1.txt .. PREFIX_chainN.txt: chains of\n"
           "                      --trees trees each, every tree up to --nni interchanges from\n"
           "                      the one before, drawn toward the truth [0]\n"
           "  --chain-start S     where the chains start: truth or random [truth]\n"
           "  --chain-target-seed N  draw the chains toward the tree that seed N gives for\n"
           "                      the same cells instead of the truth\n"
           "  --out PREFIX        output prefix; its directory must exist [sim]\n"
           "  -h, --help          show this text\n"
           "  -V, --version       print the version and exit\n";
}

// Starts from the defaults of Settings and overwrites them option by option, so the last of
// several equal options wins: "--seed 1 --seed 2" leaves 2.
Settings parseArguments(const std::vector<std::string>& args) {
    Settings settings;
    // Help and version come before any checking, and the first of them wins;
    // the version is printed at once and ends the process.
    for (const auto& arg : args) {
        // The settings returned here are unchecked defaults, so the caller has to look at help
        // before using them. The scan also sees arguments meant as values: "--out -h" shows the
        // help, "--out=-h" does not.
        if (arg == "-h" || arg == "--help") {
            settings.help = true;
            return settings;
        }
        if (arg == "-V" || arg == "--version") {
            std::fputs("quellix-simulate " QUELLIX_VERSION "\n", stdout);
            // Flushing before the exit lets a failed write to stdout show up as status 1.
            std::exit(std::fflush(stdout) == 0 ? 0 : 1);
        }
    }

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        // rfind with position 0 can match only at the start, which makes it a prefix test; the
        // size test refuses a bare "--".
        if (name.rfind("--", 0) != 0 || name.size() == 2) bad("unexpected argument '" + name + "' (see --help)");
        std::string value;
        bool inlineValue = false;
        // Only the first equals sign splits, so "--out=a=b" gives the value "a=b". With
        // "--samples=" the value is empty but still counts as given, and the next argument is not
        // taken.
        const auto equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            inlineValue = true;
        }
        // Handled before the options with a value, so a flag never consumes the argument after it.
        if (name == "--fixed-rates" || name == "--vcf") {
            if (inlineValue) bad(name + " takes no value");
            (name == "--vcf" ? settings.vcf : settings.fixedRates) = true;
            continue;
        }
        // Has to agree with the chain of comparisons below: a name missing here is refused as
        // unknown, and a name without a branch there would be accepted and have no effect.
        static const char* const withValue[] = {"--seed",
                                                "--samples",
                                                "--cells",
                                                "--wbc-fraction",
                                                "--groups",
                                                "--mutations",
                                                "--trees",
                                                "--nni",
                                                "--coverage",
                                                "--coverage-size",
                                                "--error",
                                                "--dropout",
                                                "--omega",
                                                "--out",
                                                "--chains",
                                                "--chain-start",
                                                "--chain-target-seed"};
        bool known = false;
        for (const char* option : withValue) known = known || name == option;
        if (!known) bad("unknown option '" + name + "' (see --help)");
        if (!inlineValue) {
            if (i + 1 >= args.size()) bad(name + " needs a value");
            // The next argument is taken whatever it starts with, which is what lets "--omega
            // -1.5" work.
            value = args[++i];
        }

        // The limits handed to readInteger all fit an int, so the casts lose nothing.
        if (name == "--seed")
            settings.seed = readSeed(value);
        else if (name == "--samples")
            settings.samples = static_cast<int>(readInteger(name, value, 1, maxSamples));
        else if (name == "--cells")
            readCells(value, settings);
        else if (name == "--wbc-fraction")
            settings.wbcFraction = readReal(name, value);
        else if (name == "--groups")
            settings.groups = static_cast<int>(readInteger(name, value, 0, paletteSize));
        else if (name == "--mutations")
            settings.mutations = static_cast<int>(readInteger(name, value, 0, maxMutations));
        else if (name == "--trees")
            settings.trees = static_cast<int>(readInteger(name, value, 1, maxTrees));
        else if (name == "--nni")
            settings.nni = static_cast<int>(readInteger(name, value, 0, 1000));
        else if (name == "--coverage")
            settings.coverage = readReal(name, value);
        else if (name == "--coverage-size")
            settings.coverageSize = readReal(name, value);
        else if (name == "--error")
            settings.error = readReal(name, value);
        else if (name == "--dropout")
            settings.dropout = readReal(name, value);
        else if (name == "--omega")
            settings.omega = readReal(name, value);
        else if (name == "--chains")
            settings.chains = static_cast<int>(readInteger(name, value, 0, 100));
        else if (name == "--chain-start") {
            if (value != "truth" && value != "random") bad("--chain-start wants truth or random, not '" + value + "'");
            // Assigned for both words, so a later "truth" undoes an earlier "random".
            settings.chainsFromRandom = value == "random";
        } else if (name == "--chain-target-seed") {
            settings.targetSeed = readSeed(value);
            // A separate flag is needed because 0 is itself a valid target seed.
            settings.otherTarget = true;
        } else if (name == "--out") {
            if (value.empty()) bad("--out needs a non-empty prefix");
            settings.out = value;
        }
    }
    // Runs after the last option because the relations depend on several of them; "--groups 7" may
    // thus come before or after "--samples 20".
    checkSettings(settings);
    return settings;
}

// Sizes that follow from the settings alone, so every impossible request is
// refused before anything is drawn.
void checkSettings(const Settings& s) {
    // The ranges are tested again because this function is also open to callers that fill Settings
    // without the readers above.
    if (s.samples < 1 || s.samples > maxSamples) bad("--samples must be between 1 and " + std::to_string(maxSamples));
    if (s.minCells < 1 || s.minCells > s.maxCells || s.maxCells > maxCellsPerSample)
        bad("--cells must satisfy 1 <= MIN <= MAX <= " + std::to_string(maxCellsPerSample));
    // The product is the largest total the draw can reach: one sample with 1-4 cells counts as 4
    // and passes, one sample with one cell is refused.
    if (static_cast<long>(s.samples) * s.maxCells < 2) bad("fewer than 2 cells in all: raise --samples or --cells");
    checkRate("--wbc-fraction", s.wbcFraction);
    checkRate("--error", s.error);
    checkRate("--dropout", s.dropout);
    if (s.mutations < 0 || s.mutations > maxMutations)
        bad("--mutations must be between 0 and " + std::to_string(maxMutations));
    if (s.trees < 1 || s.trees > maxTrees) bad("--trees must be between 1 and " + std::to_string(maxTrees));
    if (s.nni < 0) bad("--nni must not be negative");
    // Written as a negated condition so that NaN, for which each comparison is false, is refused
    // too; the two checks of this form below work alike.
    if (!(s.coverage >= 0 && s.coverage <= maxCoverage)) bad("--coverage must lie in [0, 100000]");
    if (!(s.coverageSize >= 0)) bad("--coverage-size must not be negative");
    if (!(s.omega >= -maxOmega && s.omega <= maxOmega)) bad("--omega must lie in [-30, 30]");
    if (s.groups < 0 || s.groups > paletteSize) bad("--groups must be between 0 and " + std::to_string(paletteSize));

    // Needs the sample count and the fraction checked above. By the rule in sim.h the defaults
    // give round(0.2 * 8) = 2 samples with white blood cells, one of them pure, which leaves 7
    // tumour samples and so at most 7 groups.
    const int tumourSamples = s.samples - pureWbcSampleCount(s);
    if (s.groups > tumourSamples)
        bad("--groups " + std::to_string(s.groups) + " is more than the " + std::to_string(tumourSamples) +
            " tumour samples");
    // Without mutations such a data set is allowed, as nothing then needs a tumour cell to sit on.
    if (tumourSamples == 0 && s.mutations > 0)
        bad("every sample holds only white blood cells, so no cell can carry a mutation");
}

}  // namespace sim
}  // namespace quellix
