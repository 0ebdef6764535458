// The built program's command line end to end: version, usage without
// arguments, warnings for ignored arguments, where the reports go (-o, the
// prefix from the tree file's name, the check before the tree loop) and
// -seed. Runs on the shipped examples.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "program_run.h"
#include "test_files.h"
#include "version.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

const fs::path examples = QUELLIX_EXAMPLES;
using testfiles::ProgramRun;
using testfiles::readFile;

// run/ with the examples' two tables, and the tree-sample file under the
// name given (a path below the scratch folder, such as data/trees).
struct Folder {
    testfiles::TempDir temp{"quellix_options"};
    fs::path run = temp.path / "run";
    explicit Folder(const std::string& trees = "run/trees.txt") {
        fs::create_directories(run);
        testfiles::writeFile(run / "counts.tsv", readFile(examples / "example_counts.tsv"));
        testfiles::writeFile(run / "description.tsv", readFile(examples / "example_description.tsv"));
        fs::create_directories((temp.path / trees).parent_path());
        testfiles::writeFile(temp.path / trees, readFile(examples / "example_trees.txt"));
    }
    ProgramRun start(const std::string& args) const { return testfiles::runProgram(run, args); }
    // The files under the scratch folder other than the inputs, by path from it.
    std::map<std::string, std::string> reports(const std::string& trees) const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(temp.path)) {
            std::string name = fs::relative(entry.path(), temp.path).string();
            if (entry.is_regular_file() && name != "run/counts.tsv" && name != "run/description.tsv" && name != trees)
                found[name] = readFile(entry.path());
        }
        return found;
    }
};

const std::string tables = "-i counts.tsv -description description.tsv ";

// The reports of a run, renamed from one prefix to another.
std::map<std::string, std::string> renamed(const std::map<std::string, std::string>& reports, const std::string& from,
                                           const std::string& to) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : reports) {
        EXPECT_EQ(name.rfind(from, 0), 0u) << name;
        out[to + name.substr(from.size())] = bytes;
    }
    return out;
}

}  // namespace

TEST(CommandLine, VersionAndUsage) {
    Folder folder;
    struct Case {
        const char* args;
        int status;
        std::string out;
        const char* errStart;
    };
    const std::string version = std::string("quellix ") + QUELLIX_VERSION + "\n";
    const Case cases[] = {
        {"--version", 0, version, ""},
        {"-V", 0, version, ""},
        {"-i counts.tsv -V", 0, version, ""},
        {"", 1, "", "usage: quellix -i COUNTS -description SAMPLES -samples TREES"},
        {"-h", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun r = folder.start(c.args);
        EXPECT_EQ(r.status, c.status);
        if (*c.args == '\0') {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("  -o, --output PREFIX "), std::string::npos);
        } else if (std::string(c.args) == "-h") {
            EXPECT_EQ(r.out.rfind("usage: quellix ", 0), 0u);
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err.rfind(c.errStart, 0), 0u) << r.err;
        if (*c.errStart == '\0') {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_TRUE(r.created.empty()) << testfiles::namesOf(r);
    }
    EXPECT_EQ(std::string(QUELLIX_VERSION), "1.0.0");
}

// Ignored arguments change nothing but standard error.
TEST(CommandLine, IgnoredArgumentsOnlyWarn) {
    Folder plainRun, warnedRun;
    const ProgramRun plain = plainRun.start(tables + "-samples trees.txt");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const ProgramRun warned = warnedRun.start("--treads 4 " + tables + "-desc -samples trees.txt -t");
    EXPECT_EQ(warned.status, 0);
    EXPECT_TRUE(warned.out == plain.out) << "the trace differs";
    EXPECT_EQ(warned.created, plain.created);
    EXPECT_EQ(warned.err,
              "quellix: warning: ignoring unknown argument '--treads'; did you mean -threads?\n"
              "quellix: warning: ignoring unknown argument '4'\n"
              "quellix: warning: ignoring unknown argument '-desc'; did you mean -description?\n"
              "quellix: warning: ignoring unknown argument '-t'\n");
}

// The prefix takes the extension from the file name only; -o sets it
// outright. The bytes are the same under every name.
TEST(CommandLine, ReportsGoWhereThePrefixSays) {
    Folder reference;
    const ProgramRun plain = reference.start(tables + "-samples trees.txt");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const auto expected = reference.reports("run/trees.txt");
    ASSERT_EQ(expected.count("run/trees_splits.txt"), 1u);
    struct Case {
        const char* trees;  // where the tree-sample file lies, from the scratch folder
        std::string args;
        const char* prefix;  // the reports' prefix, from the scratch folder
    };
    const Case cases[] = {
        {"data/trees", "-samples ../data/trees", "data/trees"},
        {"data.v2/trees", "-samples ../data.v2/trees", "data.v2/trees"},
        {"data.v2/trees.txt", "-samples ../data.v2/trees.txt", "data.v2/trees"},
        {"run/trees.txt.gz", "-samples trees.txt.gz", "run/trees"},
        {"run/trees.txt", "-samples trees.txt -o out", "run/out"},
        {"run/trees.txt", "-o ../elsewhere/run1 -samples trees.txt", "elsewhere/run1"},
        {"data/trees.txt", "-samples ../data/trees.txt -o run.v2", "run/run.v2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Folder folder(c.trees);
        fs::create_directories(folder.temp.path / "elsewhere");
        const ProgramRun r = folder.start(tables + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(folder.reports(c.trees), renamed(expected, "run/trees", c.prefix));
    }
}

// A prefix under which no file can be made stops the run before the tree
// loop, with nothing written.
TEST(CommandLine, PrefixThatCannotTakeFilesStopsBeforeTheTrees) {
    const std::string longName(250, 'x');
    struct Case {
        std::string args;
        std::string message;
    };
    const Case cases[] = {
        {"-o missing/run1", "quellix: missing/run1: cannot create report files: no such file or directory\n"},
        {"-o counts.tsv/run1", "quellix: counts.tsv/run1: cannot create report files: not a directory\n"},
        {"-o " + longName, "quellix: " + longName + ": cannot create report files: file name too long\n"},
        {"-o ''", "quellix: -o needs a prefix, not an empty text\n"},
        {"-samples ../nowhere/trees.txt",
         "quellix: ../nowhere/trees: cannot create report files: no such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Folder folder;
        fs::create_directories(folder.temp.path / "nowhere");
        testfiles::writeFile(folder.temp.path / "nowhere/trees.txt", readFile(folder.run / "trees.txt"));
        fs::permissions(folder.temp.path / "nowhere", fs::perms::owner_read | fs::perms::owner_exec);
        if (c.args.find("nowhere") != std::string::npos &&
            ::access((folder.temp.path / "nowhere").c_str(), W_OK) == 0) {
            fs::permissions(folder.temp.path / "nowhere", fs::perms::owner_all);
            continue;  // a privileged user writes anywhere
        }
        const ProgramRun r = folder.start(tables + "-samples trees.txt " + c.args);
        fs::permissions(folder.temp.path / "nowhere", fs::perms::owner_all);
        EXPECT_EQ(r.status, 1);
        if (c.args.find("nowhere") != std::string::npos)
            EXPECT_EQ(r.err, "quellix: ../nowhere/trees: cannot create report files: permission denied\n");
        else
            EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out.find("line 0"), std::string::npos);
        EXPECT_TRUE(r.created.empty()) << testfiles::namesOf(r);
    }
}

// -seed 1 draws as the unseeded generator does (the C library's rule); other
// seeds move the reports, never the trace; a seed repeats.
// -q and --quiet, anywhere on the line: nothing on standard output, and
// standard error, the exit status and every report as without it, also with
// an ignored argument, a failed run and read counts that print a message on
// every tree.
TEST(CommandLine, QuietDropsOnlyTheTrace) {
    std::string swapped = readFile(examples / "example_counts.tsv");
    const std::size_t fifth = swapped.find("\t13\t0\t");  // the first line's first pair
    ASSERT_NE(fifth, std::string::npos);
    swapped.replace(fifth, 6, "\t0\t13\t");
    struct Case {
        std::string args, counts;
        int status;
    } cases[] = {
        {tables + "-samples trees.txt", "", 0},
        {tables + "-samples trees.txt -bogus", "", 0},
        {"-i missing.tsv -description description.tsv -samples trees.txt", "", 1},
        {tables + "-samples trees.txt", swapped, 0},
    };
    for (const Case& c : cases) {
        for (const char* quiet : {"-q ", "--quiet ", "QUIET_LAST"}) {
            Folder plainFolder, quietFolder;
            if (!c.counts.empty()) testfiles::writeFile(plainFolder.run / "counts.tsv", c.counts);
            if (!c.counts.empty()) testfiles::writeFile(quietFolder.run / "counts.tsv", c.counts);
            const ProgramRun plain = plainFolder.start(c.args);
            const ProgramRun quietRun =
                quietFolder.start(std::string(quiet) == "QUIET_LAST" ? c.args + " -q" : quiet + c.args);
            EXPECT_EQ(plain.status, c.status) << c.args << plain.err;
            EXPECT_NE(plain.out, "") << c.args;
            EXPECT_EQ(quietRun.status, plain.status) << quiet << c.args;
            EXPECT_EQ(quietRun.out, "") << quiet << c.args;
            EXPECT_EQ(quietRun.err, plain.err) << quiet << c.args;
            EXPECT_EQ(quietRun.created, plain.created) << quiet << c.args;
        }
    }
}

// A run without an opt-in report names each file of it that an earlier run
// left under the same prefix, and leaves it as it was; the opt-in files are
// exactly those the three options add to a plain run.
TEST(CommandLine, EarlierOptInReportsAreNamed) {
    Folder folder;
    const fs::path results = folder.run / "results";
    fs::create_directories(results);
    auto filesThere = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(results)) names.insert(entry.path().filename().string());
        return names;
    };
    const std::string prefix = tables + "-samples trees.txt -o results/run1";
    const ProgramRun plain = folder.start(prefix);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const std::set<std::string> plainFiles = filesThere();
    const ProgramRun all = folder.start(prefix + " -consensus -html -placements");
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "") << "every opt-in file is this run's";
    std::map<std::string, std::string> earlier;  // the files the options add to a plain run
    for (const std::string& name : filesThere())
        if (plainFiles.count(name) == 0) earlier[name] = readFile(results / name);
    std::set<std::string> optIn;
    for (const auto& entry : earlier) optIn.insert(entry.first);
    EXPECT_EQ(optIn, (std::set<std::string>{"run1_consensus.dot", "run1_consensus.nwk", "run1_placements.txt",
                                            "run1_summary.html"}));

    const std::string warning = "quellix: warning: results/";
    struct Case {
        std::string options, err;
    } cases[] = {
        {"", warning + "run1_consensus.dot is from an earlier run; this run was without -consensus\n" + warning +
                 "run1_consensus.nwk is from an earlier run; this run was without -consensus\n" + warning +
                 "run1_placements.txt is from an earlier run; this run was without -placements\n" + warning +
                 "run1_summary.html is from an earlier run; this run was without -html\n"},
        {" -html", warning + "run1_consensus.dot is from an earlier run; this run was without -consensus\n" + warning +
                       "run1_consensus.nwk is from an earlier run; this run was without -consensus\n" + warning +
                       "run1_placements.txt is from an earlier run; this run was without -placements\n"},
        {" -consensus -placements", warning + "run1_summary.html is from an earlier run; this run was without -html\n"},
    };
    for (const Case& c : cases) {
        const ProgramRun again = folder.start(prefix + c.options);
        EXPECT_EQ(again.status, 0) << c.options;
        EXPECT_EQ(again.err, c.err) << c.options;
        // nothing removed; a file named is the one an earlier run wrote
        for (auto& [name, bytes] : earlier) {
            ASSERT_TRUE(fs::exists(results / name)) << name;
            const bool named = c.err.find(name) != std::string::npos;
            if (named) {
                EXPECT_TRUE(readFile(results / name) == bytes) << name << " was written";
            }
            bytes = readFile(results / name);
        }
    }
    EXPECT_TRUE(folder.start(prefix).out == plain.out) << "the trace is as before";
    // a prefix of its own: no word
    EXPECT_EQ(folder.start(tables + "-samples trees.txt -o results/run2").err, "");
}

TEST(CommandLine, SeedMovesOnlyTheDraws) {
    Folder unseeded, seed1, seed2, seed2again;
    const ProgramRun plain = unseeded.start(tables + "-samples trees.txt");
    ASSERT_EQ(plain.status, 0) << plain.err;
    const ProgramRun one = seed1.start(tables + "-samples trees.txt -seed 1");
    const ProgramRun two = seed2.start(tables + "-seed 2 -samples trees.txt");
    const ProgramRun twoAgain = seed2again.start(tables + "-samples trees.txt -seed 2 -threads 3");
    for (const ProgramRun* r : {&one, &two, &twoAgain}) {
        EXPECT_EQ(r->status, 0) << r->err;
        EXPECT_EQ(r->err, "");
        EXPECT_TRUE(r->out == plain.out) << "the trace differs";
        EXPECT_EQ(testfiles::namesOf(*r), testfiles::namesOf(plain));
    }
    EXPECT_EQ(one.created, plain.created);
    // the splits are the trees' own; where the mutations sit is drawn
    EXPECT_EQ(two.created.at("trees_splits.txt"), plain.created.at("trees_splits.txt"));
    EXPECT_NE(two.created.at("trees_red.txt"), plain.created.at("trees_red.txt"));
    EXPECT_NE(two.created.at("trees_sepMinStatsScatter.txt"), plain.created.at("trees_sepMinStatsScatter.txt"));
    EXPECT_EQ(twoAgain.created, two.created);
}

}  // namespace quellix
