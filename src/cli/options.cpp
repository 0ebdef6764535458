#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>

#include "cli/cli.h"
#include "version.h"

namespace quellix {

namespace {

int parseThreadCount(const std::string& text) {
    int value = 0;
    std::size_t used = 0;
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && text.size() <= 4) value = std::stoi(text, &used);
    if (!digits || value < 1 || value > 1024)
        fail("", 0, "-threads takes a whole number from 1 to 1024, not " + quoteField(text));
    return value;
}

unsigned parseSeed(const std::string& text) {
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    unsigned long long value = digits && text.size() <= 10 ? std::stoull(text) : 0;
    if (!digits || text.size() > 10 || value > 4294967295ull)
        fail("", 0, "-seed takes a whole number from 0 to 4294967295, not " + quoteField(text));
    return static_cast<unsigned>(value);
}

// The options a user may have meant, with and without a value.
const char* const knownOptions[] = {"-i",      "-description", "-samples", "-o",          "-threads",
                                    "-seed",   "-consensus",   "-html",    "-placements", "-q",
                                    "--quiet", "-h",           "--help",   "-V",          "--version"};

std::string lowerWithoutDashes(const std::string& text) {
    std::size_t start = text.find_first_not_of('-');
    std::string out = start == std::string::npos ? "" : text.substr(start);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Letters to insert, delete or change, or neighbours to swap, to go from a to b.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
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
    if (arg.size() < 2 || arg[0] != '-') return "";
    std::string word = lowerWithoutDashes(arg.substr(0, arg.find('=')));  // --threads=4 names -threads
    if (word.empty()) return "";
    std::string best;
    std::size_t bestScore = 3;  // 0 the same name, 1 its start, 2 + letters off
    for (const char* option : knownOptions) {
        std::string name = lowerWithoutDashes(option);
        std::size_t score = bestScore;
        if (word == name) {
            score = 0;
        } else if (word.size() >= 3 && name.compare(0, word.size(), word) == 0) {
            score = 1;
        } else if (word.size() >= 4) {
            std::size_t off = editDistance(word, name);
            if (off <= (name.size() >= 8 ? 2u : 1u)) score = 1 + off;
        }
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

// With one dash, and the long names of the one-letter options.
std::string oneDashSpelling(const std::string& arg) {
    std::string name = arg;
    if (name.size() > 2 && name[0] == '-' && name[1] == '-' && name[2] != '-') name.erase(0, 1);
    if (name == "-output") return "-o";
    if (name == "-quiet") return "-q";
    if (name == "-help") return "-h";
    if (name == "-version") return "-V";
    return name;
}

}  // namespace

bool optionTakesValue(const std::string& name) {
    for (const char* option : {"-i", "-description", "-samples", "-o", "-threads", "-seed"})
        if (name == option) return true;
    return false;
}

OptionWord readOptionWord(const std::string& arg) {
    OptionWord word;
    word.name = oneDashSpelling(arg);
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos || arg.compare(0, 1, "-") != 0) return word;
    const std::string before = oneDashSpelling(arg.substr(0, equals));
    if (!optionTakesValue(before)) return word;
    word.name = before;
    word.inlineValue = true;
    word.value = arg.substr(equals + 1);
    return word;
}

std::string unknownArgumentWarning(const std::string& arg) {
    std::string text = "quellix: warning: ignoring unknown argument " + shownArgument(arg);
    std::string near = nearestOption(arg);
    if (!near.empty()) text += "; did you mean " + near + "?";
    return text;
}

Options readParameters(int argc, char** argv, std::ostream& trace, std::ostream& warnings) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const OptionWord word = readOptionWord(argv[i]);
        const std::string& arg = word.name;
        // the value after the option, or after its '='; null when there is none
        auto value = [&]() -> const char* {
            if (word.inlineValue) return word.value.c_str();
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        if (arg == "-consensus") {
            options.reports.consensus = true;
            continue;
        }
        if (arg == "-html") {
            options.reports.html = true;
            continue;
        }
        if (arg == "-placements") {
            options.reports.placements = true;
            continue;
        }
        if (arg == "-q") {  // main drops the trace
            options.quiet = true;
            continue;
        }
        // main answers these before the run
        if (arg == "-h" || arg == "-V") continue;
        if (arg == "-threads" || arg == "-o" || arg == "-seed") {
            const char* given = value();
            if (given == nullptr) fail("", 0, arg + " needs a value");
            const std::string text = given;
            if (arg == "-threads") options.threads = parseThreadCount(text);
            if (arg == "-seed") options.seed = parseSeed(text);
            if (arg == "-o" && text.empty()) fail("", 0, "-o needs a prefix, not an empty text");
            if (arg == "-o") options.outputPrefix = text;
            continue;
        }
        std::string* target = nullptr;
        if (arg == "-i")
            target = &options.dataFileName;
        else if (arg == "-description")
            target = &options.descriptionFileName;
        else if (arg == "-samples")
            target = &options.sampleFileName;
        if (target == nullptr) {
            warnings << unknownArgumentWarning(argv[i]) << std::endl;
            continue;
        }
        const char* given = value();
        if (given == nullptr) {
            warnings << "quellix: warning: ignoring " << arg << " at the end: it needs a value" << std::endl;
            continue;
        }
        *target = given;
        if (target == &options.dataFileName) trace << options.dataFileName << std::endl;
    }
    // what the opt-in reports name as their origin
    options.reports.provenance = {QUELLIX_VERSION,
                                  commandLineText(argc, argv),
                                  {{"read-count table", options.dataFileName},
                                   {"sample description table", options.descriptionFileName},
                                   {"tree-sample file", options.sampleFileName}}};
    return options;
}

}  // namespace quellix
