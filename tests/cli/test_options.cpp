// The command line and the output prefix.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace quellix {

namespace {

struct Settings {
    std::string data, description, samples;
};

// Runs readParameters on the arguments after the program name; printed
// gets what it traced.
Options parse(const std::vector<std::string>& args, std::string& printed) {
    std::vector<std::string> storage = {"quellix"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::ostringstream trace;
    Options options = readParameters(static_cast<int>(storage.size()), argv.data(), trace);
    printed = trace.str();
    return options;
}

TEST(Options, PathsComeFromTheArgumentAfterEachOption) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Settings expected;
        const char* printed;
    };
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
        Options options = parse(c.args, printed);
        EXPECT_EQ(options.dataFileName, c.expected.data);
        EXPECT_EQ(options.descriptionFileName, c.expected.description);
        EXPECT_EQ(options.sampleFileName, c.expected.samples);
        EXPECT_EQ(printed, c.printed);
    }
}

// A value of -i, -description or -samples is never read as an option, so it
// cannot ask for the usage text either.
TEST(Options, HelpOnlyWhereAnOptionCanStand) {
    struct Case {
        std::vector<std::string> args;
        bool usage;
    };
    const Case cases[] = {
        {{"-h"}, true},
        {{"-i", "c.tsv", "--help"}, true},
        {{"-samples", "t.txt", "-h", "-i", "c.tsv"}, true},
        {{"-i", "-h"}, false},
        {{"-samples", "--help", "-description", "d.tsv"}, false},
        {{"-H", "-help", "help"}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = {"quellix"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(wantsUsage(static_cast<int>(storage.size()), argv.data()), c.usage) << testing::PrintToString(c.args);
    }
}

TEST(Options, OutputPrefixEndsBeforeTheLastDot) {
    struct Case {
        const char* path;
        const char* prefix;
    };
    const Case cases[] = {
        {"runs/trees.b.txt", "runs/trees.b"},
        {"trees", "trees"},
        {"../trees", "."},
        {"", ""},
        {"trees.", "trees"},
        {".trees", ""},
        {"run.v2/trees", "run"},
        {"/abs/path/trees.txt", "/abs/path/trees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(getOutputPrefix(c.path), c.prefix);
    }
}

}  // namespace

}  // namespace quellix
