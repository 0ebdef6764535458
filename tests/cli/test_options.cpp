// The command line and the output prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace quellix {

namespace {

// Feeds tables of command-line arguments straight to the option-reading functions and compares
// what comes back, without starting the program. parse turns a list of strings into an argument
// vector for readParameters and hands back the options together with the trace and warning texts,
// which the tests compare whole. The tests of help, version and output prefix call their functions
// directly, since those don't go through readParameters. Each call gets fresh arguments and yields
// its own result, so rows of a table don't affect one another and can be reordered.
struct Settings {
    std::string data, description, samples;
};

// Runs readParameters on the arguments after the program name; printed
// gets what it traced, warned what it warned.
Options parse(const std::vector<std::string>& args, std::string& printed, std::string* warned = nullptr) {
    // Element 0 stands for the program name, so the arguments under test start at index 1 as they
    // do in main.
    std::vector<std::string> storage = {"quellix"};
    storage.insert(storage.end(), args.begin(), args.end());
    // These pointers refer to the characters inside storage. It must therefore be complete before
    // the loop and stay unchanged until readParameters returns: a later insertion could move the
    // strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    // The closing null follows the convention for argv and isn't counted in argc. For {"-i",
    // "c.tsv"}, argv has four entries while the count passed is 3.
    argv.push_back(nullptr);
    std::ostringstream trace, warnings;
    Options options = readParameters(static_cast<int>(storage.size()), argv.data(), trace, warnings);
    // Reached only when readParameters returns. If it throws, printed and warned keep whatever
    // they held before the call.
    printed = trace.str();
    if (warned != nullptr) *warned = warnings.str();
    return options;
}

TEST(Options, PathsComeFromTheArgumentAfterEachOption) {
    // printed is the expected trace: the value of each -i followed by a newline, and nothing for
    // the other options.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Settings expected;
        const char* printed;
    };
    // An option takes the next argument whatever it looks like. In {"-i", "-samples", "t.txt"} the
    // data name becomes "-samples", so t.txt stands alone and the sample name stays empty. An
    // option with nothing after it leaves an earlier value in place, which is why the second
    // -samples still gives t.txt.
    const Case cases[] = {
        {"nothing", {}, {"", "", ""}, ""},
        {"all three",
         {"-i", "c.tsv", "-description", "d.tsv", "-samples", "t.txt"},
         {"c.tsv", "d.tsv", "t.txt"},
         "c.tsv\n"},
        {"any order",
         {"-samples", "t.txt", "-i", "c.tsv", "-description", "d.tsv"},
         {"c.tsv", "d.tsv", "t.txt"},
         "c.tsv\n"},
        {"last repeat wins, each -i printed", {"-i", "a.tsv", "-i", "b.tsv"}, {"b.tsv", "", ""}, "a.tsv\nb.tsv\n"},
        {"option name taken as a value", {"-i", "-samples", "t.txt"}, {"-samples", "", ""}, "-samples\n"},
        {"value that starts with a dash", {"-description", "-x.tsv"}, {"", "-x.tsv", ""}, ""},
        {"trailing -samples changes nothing", {"-samples", "t.txt", "-samples"}, {"", "", "t.txt"}, ""},
        {"trailing -i prints nothing", {"-i"}, {"", "", ""}, ""},
        {"trailing -description", {"-i", "c.tsv", "-description"}, {"c.tsv", "", ""}, "c.tsv\n"},
        {"unknown arguments skipped one by one",
         {"x", "-I", "c.tsv", "--i", "-Samples", "-description", "d.tsv", "-i="},
         {"", "d.tsv", ""},
         ""},
        {"unknown argument before a value", {"-v", "-i", "c.tsv"}, {"c.tsv", "", ""}, "c.tsv\n"},
        {"empty value", {"-i", "", "-samples", ""}, {"", "", ""}, "\n"},
        {"value kept verbatim", {"-samples", " runs/t b.txt\t"}, {"", "", " runs/t b.txt\t"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        // No warning string is passed, so rows with unknown or trailing arguments check only the
        // options and the trace here.
        Options options = parse(c.args, printed);
        EXPECT_EQ(options.dataFileName, c.expected.data);
        EXPECT_EQ(options.descriptionFileName, c.expected.description);
        EXPECT_EQ(options.sampleFileName, c.expected.samples);
        EXPECT_EQ(printed, c.printed);
    }
}

// Every ignored argument is named on the warning stream, with the known
// option it is close to; values of options are not arguments of their own,
// and the trace is what it was.
TEST(Options, IgnoredArgumentsAreNamedWithTheNearestOption) {
    const std::string ignoring = "quellix: warning: ignoring unknown argument ";
    struct Case {
        std::vector<std::string> args;
        std::string warned;
    };
    // Warnings come in argument order, one line each. An unknown argument doesn't consume the next
    // one: after --threads, the 4 is reported too, and without a suggestion. Short forms differ:
    // -desc is matched to -description, but -t gets no suggestion. Control characters are shown as
    // escapes, so a tab appears as \x09.
    const Case cases[] = {
        {{"-i", "c.tsv", "-samples", "t.txt", "-o", "out", "-seed", "3", "-threads", "2", "-html"}, ""},
        // values that look like options or unknown words are values
        {{"-i", "c.tsv", "-description", "--threads", "-samples", "-desc"}, ""},
        {{"--threads", "4"}, ignoring + "'--threads'; did you mean -threads?\n" + ignoring + "'4'\n"},
        {{"--threads=4"}, ignoring + "'--threads=4'; did you mean -threads?\n"},
        {{"-t", "4"}, ignoring + "'-t'\n" + ignoring + "'4'\n"},
        {{"-desc", "d.tsv"}, ignoring + "'-desc'; did you mean -description?\n" + ignoring + "'d.tsv'\n"},
        {{"-Samples"}, ignoring + "'-Samples'; did you mean -samples?\n"},
        {{"--i"}, ignoring + "'--i'; did you mean -i?\n"},
        {{"-sampels"}, ignoring + "'-sampels'; did you mean -samples?\n"},
        {{"-treads"}, ignoring + "'-treads'; did you mean -threads?\n"},
        {{"-discription"}, ignoring + "'-discription'; did you mean -description?\n"},
        {{"-consensu"}, ignoring + "'-consensu'; did you mean -consensus?\n"},
        {{"-help"}, ignoring + "'-help'; did you mean --help?\n"},
        {{"-version"}, ignoring + "'-version'; did you mean --version?\n"},
        {{"-x", "stray.txt", "-"}, ignoring + "'-x'\n" + ignoring + "'stray.txt'\n" + ignoring + "'-'\n"},
        {{"-abcdef"}, ignoring + "'-abcdef'\n"},
        {{std::string("-\x01\tq")}, ignoring + "'-\\x01\\x09q'\n"},
        // a value-taking option at the end is ignored as before, and named
        {{"-i", "c.tsv", "-samples"}, "quellix: warning: ignoring -samples at the end: it needs a value\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::string printed, warned;
        parse(c.args, printed, &warned);
        EXPECT_EQ(warned, c.warned);
        // the trace is the same as without the unknown arguments
        bool hasI = std::find(c.args.begin(), c.args.end(), "c.tsv") != c.args.end();
        // In this table c.tsv occurs only as the value of -i, so finding it tells whether a trace
        // line is due. A new row giving -i another file name would need this expectation changed.
        EXPECT_EQ(printed, hasI ? "c.tsv\n" : "");
    }
}

// Every report of the registry is on the command line: its flag asks for
// it, a misspelt flag is suggested, and the usage text has its line.
TEST(Options, EveryReportOfTheRegistry) {
    std::ostringstream usage;
    printUsage(usage);
    for (const ReportType* report : reportTypes()) {
        SCOPED_TRACE(report->name);
        // A report without a flag can't be asked for, so only its usage line is checked. The
        // continue also keeps the null pointer from reaching the std::string below.
        if (report->option == nullptr) {
            EXPECT_NE(usage.str().find(std::string("  ") + report->shownAs + " "), std::string::npos);
            EXPECT_NE(usage.str().find(std::string(" ") + report->usage + "\n"), std::string::npos);
            continue;
        }
        const std::string flag = report->option;
        std::string printed, warned;
        const Options options = parse({flag}, printed, &warned);
        EXPECT_TRUE(options.reports.asks(flag));
        EXPECT_EQ(warned, "");
        // One extra dash makes the flag unknown yet close enough to be suggested: -html would
        // become --html.
        parse({"-" + flag}, printed, &warned);
        EXPECT_EQ(warned, "quellix: warning: ignoring unknown argument '-" + flag + "'; did you mean " + flag + "?\n");
        EXPECT_NE(usage.str().find("[" + flag + "]"), std::string::npos);
        // The space after the flag keeps a longer flag with the same beginning from satisfying the
        // search.
        EXPECT_NE(usage.str().find("  " + flag + " "), std::string::npos);
        EXPECT_NE(usage.str().find(std::string(" ") + report->usage + "\n"), std::string::npos);
    }
    std::string printed;
    EXPECT_TRUE(parse({"-i", "c.tsv"}, printed).reports.options.empty());
}

TEST(Options, ValuesOfOutputPrefixSeedAndThreads) {
    std::string printed;
    // The seed is the largest accepted value, 2^32 - 1, so it would not fit a signed 32-bit
    // integer.
    Options options = parse({"-o", "out/run1", "-seed", "4294967295", "-threads", "3"}, printed);
    EXPECT_EQ(options.outputPrefix, "out/run1");
    // Stops the test here if no seed was stored, because the next line dereferences the optional.
    ASSERT_TRUE(options.seed.has_value());
    EXPECT_EQ(*options.seed, 4294967295u);
    EXPECT_EQ(options.threads, 3);
    // An absent seed stays distinguishable from an explicit 0, which the next line reads back as a
    // real value.
    EXPECT_FALSE(parse({"-i", "c.tsv"}, printed).seed.has_value());
    EXPECT_EQ(*parse({"-seed", "0"}, printed).seed, 0u);
    EXPECT_EQ(parse({"-o", "a", "-o", "b"}, printed).outputPrefix, "b");
    struct Bad {
        std::vector<std::string> args;
        const char* message;
    };
    // Unlike a trailing -samples, which only draws a warning, a trailing -seed or -o throws. The
    // numeric rows sit just outside the limits, as with 4294967296, one above the largest seed,
    // and "12x" shows that the whole text must be a number.
    const Bad bad[] = {
        {{"-seed"}, "-seed needs a value"},
        {{"-seed", "-1"}, "-seed takes a whole number from 0 to 4294967295, not \"-1\""},
        {{"-seed", "4294967296"}, "-seed takes a whole number from 0 to 4294967295, not \"4294967296\""},
        {{"-seed", "12x"}, "-seed takes a whole number from 0 to 4294967295, not \"12x\""},
        {{"-seed", ""}, "-seed takes a whole number from 0 to 4294967295, not \"\""},
        {{"-o"}, "-o needs a value"},
        {{"-o", ""}, "-o needs a prefix, not an empty text"},
        {{"-threads", "0"}, "-threads takes a whole number from 1 to 1024, not \"0\""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(testing::PrintToString(b.args));
        try {
            parse(b.args, printed);
            // Reached only if parse returned normally. It records a failure without leaving the
            // test, so the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const QuellixError& error) {
            EXPECT_EQ(std::string(error.what()), b.message);
        }
    }
}

// A value of an option is never read as an option, so it cannot ask for the
// usage text or the version either.
TEST(Options, HelpAndVersionOnlyWhereAnOptionCanStand) {
    struct Case {
        std::vector<std::string> args;
        bool usage, version;
    };
    // The two questions are answered independently, so -V followed by -h gives true for both.
    // Values are skipped without being validated: "-seed --version" is not an error here. Case
    // matters, as -V asks for the version and -v doesn't.
    const Case cases[] = {
        {{"-h"}, true, false},
        {{"-i", "c.tsv", "--help"}, true, false},
        {{"-samples", "t.txt", "-h", "-i", "c.tsv"}, true, false},
        {{"-i", "-h"}, false, false},
        {{"-samples", "--help", "-description", "d.tsv"}, false, false},
        {{"-H", "-help", "help"}, false, false},
        {{"-V"}, false, true},
        {{"--version"}, false, true},
        {{"-i", "c.tsv", "-V", "-h"}, true, true},
        {{"-o", "-V", "-seed", "--version", "-threads", "-h"}, false, false},
        {{"-v", "-version", "version"}, false, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = {"quellix"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int argc = static_cast<int>(storage.size());
        EXPECT_EQ(wantsUsage(argc, argv.data()), c.usage) << testing::PrintToString(c.args);
        EXPECT_EQ(wantsVersion(argc, argv.data()), c.version) << testing::PrintToString(c.args);
    }
}

// The extension comes from the file name only: a "." in a folder name is
// not one (before, "../trees" gave the prefix "." and "run.v2/trees" gave
// "run", so the reports landed in another folder).
TEST(Options, OutputPrefixEndsBeforeTheLastDotOfTheFileName) {
    struct Case {
        const char* path;
        const char* prefix;
    };
    // For "run.v2/trees.gz", dropping .gz leaves "run.v2/trees", whose file name has no dot, so
    // nothing more goes. The match on .gz is case-sensitive: "trees.txt.GZ" loses only its last
    // extension and keeps .txt. A leading dot counts as well, so ".trees" gives an empty prefix.
    const Case cases[] = {
        {"runs/trees.b.txt", "runs/trees.b"},
        {"trees", "trees"},
        {"../trees", "../trees"},
        {"../data/trees", "../data/trees"},
        {"", ""},
        {"trees.", "trees"},
        {".trees", ""},
        {"run.v2/trees", "run.v2/trees"},
        {"run.v2/trees.txt", "run.v2/trees"},
        {"/abs/path/trees.txt", "/abs/path/trees"},
        {"./trees", "./trees"},
        {"dir/", "dir/"},
        // a final .gz goes first, then the extension
        {"trees.txt.gz", "trees"},
        {"runs/trees.gz", "runs/trees"},
        {"run.v2/trees.gz", "run.v2/trees"},
        {"a.b/.gz", "a.b/"},
        {"trees.txt.GZ", "trees.txt"},
        {"trees.gz.txt", "trees.gz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(getOutputPrefix(c.path), c.prefix);
    }
    Options options;
    options.sampleFileName = "runs/trees.txt";
    EXPECT_EQ(getOutputPrefix(options), "runs/trees");
    // sampleFileName is still set, so this shows that an explicit prefix takes precedence over the
    // derived one. It is used as given.
    options.outputPrefix = "out/run1";
    EXPECT_EQ(getOutputPrefix(options), "out/run1");
}

}  // namespace

}  // namespace quellix
