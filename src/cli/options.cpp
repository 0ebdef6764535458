/*
 * Turns the argument vector into an Options value by way of one table of options, each row
 * carrying the function that checks and stores its value. Each word is first split into a name and
 * perhaps an inline value, then tried as a report flag, as -merge and as a row of the table. A
 * malformed value goes to fail, while an unknown word only earns a warning, for which the same
 * table and the report flags are searched for a close name. The fields that depend on several
 * options are filled after the last word is read.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "version.h"

namespace quellix {

namespace {

int parseThreadCount(const std::string& text) {
    int value = 0;
    std::size_t used = 0;
    // At most four digits reach std::stoi, so it cannot overflow. A longer number leaves value at
    // 0 and falls to the range test: "0008" gives 8, but "00008" is refused.
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && text.size() <= 4) value = std::stoi(text, &used);
    if (!digits || value < 1 || value > 1024)
        fail("", 0, "-threads takes a whole number from 1 to 1024, not " + quoteField(text));
    return value;
}

unsigned parseSeed(const std::string& text) {
    // Ten digits are enough for 4294967295 and fit an unsigned long long, so std::stoull cannot
    // overflow. The length is tested again below because 0 is a valid seed and cannot mark a text
    // that was too long to convert.
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long value = digits && text.size() <= 10 ? std::stoull(text) : 0;
    if (!digits || text.size() > 10 || value > 4294967295ull)
        fail("", 0, "-seed takes a whole number from 0 to 4294967295, not " + quoteField(text));
    return static_cast<unsigned>(value);
}

void setCounts(Options& options, const std::string& value, std::ostream& trace) {
    // A repeated option overwrites the earlier value, here as in the other setters of a single
    // field, yet each path given is echoed.
    options.dataFileName = value;
    trace << options.dataFileName << std::endl;
}
void setDescription(Options& options, const std::string& value, std::ostream&) { options.descriptionFileName = value; }
void setSamples(Options& options, const std::string& value, std::ostream&) { options.sampleFileName = value; }
void setPrefix(Options& options, const std::string& value, std::ostream&) {
    // Both an empty argument after -o and a bare "-o=" arrive here as an empty value.
    if (value.empty()) fail("", 0, "-o needs a prefix, not an empty text");
    options.outputPrefix = value;
}
void setThreads(Options& options, const std::string& value, std::ostream&) {
    options.threads = parseThreadCount(value);
}
void setSeed(Options& options, const std::string& value, std::ostream&) { options.seed = parseSeed(value); }
void setQuiet(Options& options, const std::string&, std::ostream&) { options.quiet = true; }  // main drops the trace
void setPart(Options& options, const std::string& value, std::ostream&) {
    const std::size_t slash = value.find('/');
    auto whole = [](const std::string& text) {
        return !text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos;
    };
    // Without a slash both halves are empty, which whole refuses; a second slash stays in n and is
    // refused as a non-digit. So "2/5" gives part 2 of 5, while "2" and "2/5/7" fail.
    const std::string k = slash == std::string::npos ? "" : value.substr(0, slash);
    const std::string n = slash == std::string::npos ? "" : value.substr(slash + 1);
    // The whole tests must come first: they keep std::stoi from seeing an empty text or more than
    // six digits. A part that passes leaves parts at 1 or more, which is how a part run is told
    // from a full one.
    if (!whole(k) || !whole(n) || std::stoi(k) < 1 || std::stoi(k) > std::stoi(n))
        fail("", 0, "-part takes K/N, whole numbers with 1 <= K <= N <= 999999, not " + quoteField(value));
    options.part = std::stoi(k);
    options.parts = std::stoi(n);
}
void setChain(Options& options, const std::string& value, std::ostream&) {
    if (value.empty()) fail("", 0, "-chain needs a file name, not an empty text");
    options.chainFileNames.push_back(value);
}
// -burnin N or -burnin P%.
void setBurnin(Options& options, const std::string& text, std::ostream&) {
    // Both fields are written whichever form is given, so a later -burnin fully replaces an
    // earlier one of the other form: "500" stores 500 trees and percentage -1 (none), "10%" stores
    // 0 trees and percentage 10. A lone "%" leaves no digits and is refused.
    const bool percent = !text.empty() && text.back() == '%';
    const std::string number = percent ? text.substr(0, text.size() - 1) : text;
    const bool digits =
        !number.empty() && number.size() <= 12 && number.find_first_not_of("0123456789") == std::string::npos;
    const long long value = digits ? std::stoll(number) : -1;
    if (!digits || (percent && value > 99))
        fail("", 0,
             "-burnin takes a number of trees or a percentage from 0% to 99% of each chain, not " + quoteField(text));
    options.burnin = percent ? 0 : static_cast<long>(value);
    options.burninPercent = percent ? static_cast<int>(value) : -1;
}
void setThin(Options& options, const std::string& text, std::ostream&) {
    const bool digits = !text.empty() && text.size() <= 12 && text.find_first_not_of("0123456789") == std::string::npos;
    // The fallback 0 lets one test refuse a text that is no number, one of more than 12 digits,
    // and 0 itself.
    const long long value = digits ? std::stoll(text) : 0;
    if (value < 1) fail("", 0, "-thin takes a whole number from 1 up (1 keeps every tree), not " + quoteField(text));
    options.thin = static_cast<long>(value);
}

// The options a user may have meant, with and without a value.
std::vector<std::string> knownOptions() {
    std::vector<std::string> names;
    for (const CommandLineOption& option : commandLineOptions()) {
        // Two passes over the table place the report flags between the settings and the flags main
        // answers, the order in which nearestOption tries the names.
        if (option.kind == CommandLineOption::answered) continue;
        names.push_back(option.name);
    }
    for (const ReportType* report : reportFlags()) names.push_back(report->option);
    for (const CommandLineOption& option : commandLineOptions()) {
        if (option.kind != CommandLineOption::answered) continue;
        names.push_back(option.name);
        if (option.alias != nullptr) names.push_back(option.alias);
    }
    return names;
}

const CommandLineOption* findOption(const std::string& arg) {
    // The pointer returned leads into the static table, so it stays valid for the rest of the run.
    // Report flags are not in the table and have to be looked up apart.
    for (const CommandLineOption& option : commandLineOptions())
        if (arg == option.name || (option.alias != nullptr && arg == option.alias)) return &option;
    return nullptr;
}

// With one dash ("--threads" is "-threads"), and an option's second
// spelling, with one dash or two, its name ("-output" is "-o").
std::string oneDashSpelling(const std::string& arg) {
    std::string name = arg;
    // "--" alone and words with three or more dashes are left as they are.
    if (name.size() > 2 && name[0] == '-' && name[1] == '-' && name[2] != '-') name.erase(0, 1);
    // Aliases are compared without their first dash, as the word has lost its own by now:
    // "--output" became "-output", which equals the alias "--output" from its second character on,
    // so "-o" is returned.
    for (const CommandLineOption& option : commandLineOptions())
        if (option.alias != nullptr && name == std::string(option.alias).substr(1)) return option.name;
    return name;
}

std::string lowerWithoutDashes(const std::string& text) {
    std::size_t start = text.find_first_not_of('-');
    std::string out = start == std::string::npos ? "" : text.substr(start);
    // std::tolower is undefined for negative values other than EOF, which a byte above 0x7f would
    // give where char is signed; hence the cast.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Letters to insert, delete or change, or neighbours to swap, to go from a to b.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i letters of a into the first j of b. Row 0 is
    // therefore all inserts and column 0 all deletes, and the last cell holds the answer.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // Two swapped neighbours cost one step instead of two changes: for "sampels" and
            // "samples" at i = j = 6 the pairs "el" and "le" match crosswise, so the cell becomes
            // d[4][4] + 1 = 1. The tests on i and j keep the indexes from going below 0.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The known option an unknown argument is close to: the same name with other
// dashes or capitals (--threads, -Samples), the start of one (-desc), or one
// or two letters off (-sampels, -treads); empty when none is.
std::string nearestOption(const std::string& arg) {
    // A word without a leading dash, such as a stray file name, gets no suggestion.
    if (arg.size() < 2 || arg[0] != '-') return "";
    std::string word = lowerWithoutDashes(arg.substr(0, arg.find('=')));  // --threads=4 names -threads
    if (word.empty()) return "";
    std::string best;
    std::size_t bestScore = 3;  // 0 the same name, 1 its start, 2 + letters off
    for (const std::string& option : knownOptions()) {
        std::string name = lowerWithoutDashes(option);
        std::size_t score = bestScore;
        // The tests run from the closest match to the loosest, and the minimum lengths keep very
        // short words from matching by chance: "-thr" scores 1 against -threads, "-th" does not
        // match it. A name shorter than the word fails the prefix test, since compare then sees
        // fewer characters.
        if (word == name) {
            score = 0;
        } else if (word.size() >= 3 && name.compare(0, word.size(), word) == 0) {
            score = 1;
        } else if (word.size() >= 4) {
            std::size_t off = editDistance(word, name);
            if (off <= (name.size() >= 8 ? 2u : 1u)) score = 1 + off;
        }
        // Only a strictly lower score replaces the best, so among equals the name listed first
        // wins.
        if (score < bestScore) {
            bestScore = score;
            best = option;
        }
    }
    return best;
}

// An argument as a warning shows it: in single quotes, control bytes escaped.
std::string shownArgument(const std::string& arg) {
    std::string out = "'";
    for (char ch : arg.substr(0, 200)) {
        // Without the cast, bytes above 0x7f would be negative where char is signed and pass for
        // control bytes; as it is, they are shown unchanged, while a newline becomes \x0a and
        // cannot break the warning's line.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + (arg.size() > 200 ? "...'" : "'");
}

}  // namespace

const std::vector<CommandLineOption>& commandLineOptions() {
    using Option = CommandLineOption;
    // Built at the first call and kept, so pointers to its rows stay valid. A row's value text
    // also decides whether the parser looks for a value. The -merge row has neither value text nor
    // setter, because readParameters takes that option before it looks here.
    static const std::vector<CommandLineOption> table = {
        {Option::input, readCountInput.option, nullptr, "COUNTS",
         "read-count table: per mutation two identifier fields, two unused\n"
         "fields, then total and mutant read count of every sample",
         setCounts},
        {Option::input, descriptionInput.option, nullptr, "SAMPLES",
         "sample description table: per sample name, cell count, unused,\n"
         "WBC count and a DOT node statement with label and fill colour",
         setDescription},
        {Option::input, treeSampleInput.option, nullptr, "TREES",
         "tree-sample file: per tree a name, error rate, dropout rate,\n"
         "log overdispersion and the parent vector",
         setSamples},
        {Option::setting, "-chain", nullptr, "TREES",
         "one more chain of trees, pooled after the ones before (repeatable)", setChain},
        {Option::setting, "-o", "--output", "PREFIX",
         "name the reports PREFIX_... (default: from the TREES path, below)", setPrefix},
        {Option::setting, "-threads", nullptr, "N", "worker threads, 1 to 1024 (default: the cores available)",
         setThreads},
        {Option::setting, "-seed", nullptr, "N",
         "seed the random draws with N, 0 to 4294967295 (default: never\n"
         "seeded, which draws as seed 1 does)",
         setSeed},
        {Option::setting, "-burnin", nullptr, "N|P%", "drop the first N trees, or P percent, of every chain",
         setBurnin},
        {Option::setting, "-thin", nullptr, "K", "after the burn-in keep the first tree and every K-th after it",
         setThin},
        {Option::setting, "-q", "--quiet", nullptr,
         "no trace on standard output (warnings and errors still on standard\n"
         "error)",
         setQuiet},
        {Option::setting, "-part", nullptr, "K/N",
         "place only the K-th of N equal slices of the trees and write\n"
         "PREFIX.partK-of-N.qxstate instead of the reports",
         setPart},
        {Option::setting, "-merge", nullptr, "FILE...",
         "the rest of the arguments are the state files of parts 1 to N\n"
         "of one run: write that run's reports",
         nullptr},
        {Option::answered, "-h", "--help", nullptr, "print this text", nullptr},
        {Option::answered, "-V", "--version", nullptr, "print the version", nullptr},
    };
    return table;
}

bool optionTakesValue(const std::string& name) {
    // False for unknown words and for -merge as well as for plain flags, so none of these is split
    // at an equals sign.
    const CommandLineOption* option = findOption(name);
    return option != nullptr && option->value != nullptr;
}

OptionWord readOptionWord(const std::string& arg) {
    OptionWord word;
    word.name = oneDashSpelling(arg);
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos || arg.compare(0, 1, "-") != 0) return word;
    const std::string before = oneDashSpelling(arg.substr(0, equals));
    // Only an option that takes a value is split: "--threads=4" gives the name "-threads" and the
    // value "4", while "-q=1" stays whole and ends as an unknown argument. The first equals sign
    // divides, so "-o=a=b" has the value "a=b".
    if (!optionTakesValue(before)) return word;
    word.name = before;
    word.inlineValue = true;
    word.value = arg.substr(equals + 1);
    return word;
}

std::vector<const ReportType*> reportFlags() {
    std::vector<const ReportType*> flags;
    for (const ReportType* report : reportTypes())
        if (report->option != nullptr) flags.push_back(report);
    // One side must be a std::string, as comparing two char pointers would order them by address.
    std::sort(flags.begin(), flags.end(),
              [](const ReportType* a, const ReportType* b) { return std::string(a->option) < b->option; });
    return flags;
}

std::string unknownArgumentWarning(const std::string& arg) {
    std::string text = "quellix: warning: ignoring unknown argument " + shownArgument(arg);
    std::string near = nearestOption(arg);
    if (!near.empty()) text += "; did you mean " + near + "?";
    return text;
}

Options readParameters(int argc, char** argv, std::ostream& trace, std::ostream& warnings) {
    Options options;
    const std::vector<const ReportType*> flags = reportFlags();
    for (int i = 1; i < argc; ++i) {
        // Lookups use the normalised name, whereas the unknown-argument warning shows argv[i] as
        // it was typed.
        const OptionWord word = readOptionWord(argv[i]);
        const std::string& arg = word.name;
        if (std::any_of(flags.begin(), flags.end(), [&](const ReportType* report) { return arg == report->option; })) {
            options.reports.options.push_back(arg);
            continue;
        }
        if (arg == "-merge") {
            // Every later word is taken as a file, even one that starts with a dash, so other
            // options have to stand before -merge. With nothing after it the range is empty and
            // the run stops.
            options.mergeFiles.assign(argv + i + 1, argv + argc);
            if (options.mergeFiles.empty()) fail("", 0, "-merge needs the state files of the parts");
            break;
        }
        const CommandLineOption* option = findOption(arg);
        if (option == nullptr) {
            warnings << unknownArgumentWarning(argv[i]) << std::endl;
            continue;
        }
        if (option->set == nullptr) continue;  // main answers it before the run
        if (option->value == nullptr) {
            option->set(options, "", trace);
            continue;
        }
        // This comes before the test for a missing value, so "-threads=4" may be the last
        // argument.
        if (word.inlineValue) {
            option->set(options, word.value, trace);
            continue;
        }
        if (i + 1 >= argc) {
            if (option->kind == CommandLineOption::setting) fail("", 0, arg + " needs a value");
            warnings << "quellix: warning: ignoring " << arg << " at the end: it needs a value" << std::endl;
            continue;
        }
        // The next word is consumed whatever it looks like: "-o -q" sets the prefix to "-q" and
        // does not make the run quiet.
        option->set(options, argv[++i], trace);
    }
    if (!options.mergeFiles.empty() && options.parts > 0) fail("", 0, "-merge and -part cannot be given together");
    // what the opt-in reports name as their origin
    options.reports.parts = options.parts;
    // Built after the loop because an option read late can still change a file name. The chains
    // follow the three fixed inputs, in the order given.
    options.reports.provenance = {QUELLIX_VERSION,
                                  commandLineText(argc, argv),
                                  {{readCountInput.title, options.dataFileName},
                                   {descriptionInput.title, options.descriptionFileName},
                                   {treeSampleInput.title, options.sampleFileName}}};
    for (const std::string& chain : options.chainFileNames)
        options.reports.provenance.inputs.push_back({"chain", chain});
    if (options.reports.asks("-convergence")) {
        // one chain is compared with itself: its first half with its second
        const std::vector<std::string> chains = treeFileNames(options);
        // Two or more chains keep their own names; a lone "run.samples" is replaced by
        // "run.samples (first half)" and "run.samples (second half)", so there are two entries to
        // compare.
        options.reports.convergenceParts = chains;
        if (chains.size() == 1)
            options.reports.convergenceParts = {chains[0] + " (first half)", chains[0] + " (second half)"};
    }
    return options;
}

}  // namespace quellix
