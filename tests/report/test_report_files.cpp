// Report files: writing, the failures that must not pass silently, colour
// group file names, and a whole run with one report that cannot be written.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_run.h"
#include "report/cooccurrence.h"
#include "report/report.h"
#include "report/report_file.h"
#include "test_files.h"

namespace quellix {

namespace fs = std::filesystem;

namespace {

using testfiles::readFile;
using testfiles::TempDir;
using testfiles::writeFile;

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

auto writes(const std::string& text) {
    return [text](std::ostream& out) { out << text; };
}

}  // namespace

TEST(ReportFile, WritesAndReplaces) {
    TempDir dir;
    fs::path path = dir.path / "run_splits.txt";
    writeFile(path, "an older and much longer report\n");
    testing::internal::CaptureStderr();
    bool ok = writeReportFile(path.string(), writes("1\tA | B | all other samples\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(readFile(path), "1\tA | B | all other samples\n");
}

// (A link to /dev/full in a report's place is replaced now, not written
// through: see test_report_file_whole.cpp, which also has the full-size case.)
TEST(ReportFile, FailuresAreReportedAndLeaveNothing) {
    struct Case {
        std::string name;
        std::string relative;  // the report's path below the temp dir
        std::string reason;
    } cases[] = {
        {"a directory in the report's place", "taken.txt", "is a directory"},
        {"a missing directory", "missing/run_splits.txt", "no such file or directory"},
        {"a file in the directory's place", "file/run_splits.txt", "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directory(dir.path / "taken.txt");
        writeFile(dir.path / "file", "a file\n");
        fs::path path = dir.path / c.relative;

        testing::internal::CaptureStderr();
        bool ok = writeReportFile(path.string(), writes(std::string(10000, 'x') + "\n"));
        std::string err = testing::internal::GetCapturedStderr();

        EXPECT_FALSE(ok);
        std::string prefix = "quellix: cannot write " + path.string() + ": ";
        EXPECT_TRUE(startsWith(err, prefix)) << err;
        EXPECT_EQ(err, prefix + c.reason + "\n");

        // nothing left behind: the directory stays a directory and empty, no
        // missing directory is made, no temporary file is left
        EXPECT_TRUE(fs::is_directory(dir.path / "taken.txt"));
        EXPECT_TRUE(fs::is_empty(dir.path / "taken.txt"));
        EXPECT_FALSE(fs::exists(dir.path / "missing"));
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"file", "taken.txt"}));
        EXPECT_EQ(readFile(dir.path / "file"), "a file\n");
    }
}

TEST(ReportFile, ColourGroupFileNames) {
    struct Case {
        std::string prefix, colour, name;
    } cases[] = {
        {"out/run", "red", "out/run_red.txt"},
        {"out/run", "/blues9/3", "out/run_%2Fblues9%2F3.txt"},
        {"run", "../../x", "run_..%2F..%2Fx.txt"},
        {"run", "\"#ff0000\"", "run_\"#ff0000\".txt"},
        {"run", "%2F", "run_%2F.txt"},
        {"run", "", "run_.txt"},
    };
    for (const Case& c : cases) {
        std::string name = colourGroupFileName(c.prefix, c.colour);
        EXPECT_EQ(name, c.name) << c.colour;
        EXPECT_EQ(name.find('/', c.prefix.size()), std::string::npos) << c.colour;
    }
}

// ---- the whole program ------------------------------------------------------------

namespace {

const char* const description =
    "S1\t1\tCTC\t0\tS1 [shape=box,style=filled,label=\"S1\",fillcolor=red,image=\"\"]\n"
    "S2\t1\tCTC\t0\tS2 [shape=box,style=filled,label=\"S2\",fillcolor=red,image=\"\"]\n"
    "S3\t1\tCTC\t0\tS3 [shape=box,style=filled,label=\"S3\",fillcolor=/blues9/3,image=\"\"]\n"
    "W1\t1\tWBC\t1\tW1 [shape=box,style=filled,label=\"W1\",fillcolor=gray93,image=\"\"]\n";

const char* const counts =
    "chr1\t100\tA\tC\t20\t9\t20\t0\t20\t0\t20\t0\n"
    "chr2\t200\tG\tT\t20\t8\t20\t10\t20\t0\t20\t0\n"
    "chr3\t300\tC\tA\t20\t0\t20\t0\t20\t11\t20\t0\n";

const char* const trees =
    "t0\t0.01\t0.1\t1.0\t4 4 5 6 5 6\n"
    "t1\t0.01\t0.1\t1.0\t5 4 4 6 5 6\n";

testfiles::ProgramRun runQuellix(const fs::path& dir, const std::string& options = "") {
    return testfiles::runProgram(dir, "-i counts.tsv -description description.tsv -samples trees.txt" + options);
}

}  // namespace

TEST(ReportFileRun, OneReportCannotBeWrittenTheOthersAre) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    fs::path run = dir.path / "run";
    fs::create_directory(run);
    writeFile(run / "description.tsv", description);
    writeFile(run / "counts.tsv", counts);
    writeFile(run / "trees.txt", trees);
    fs::create_directory(run / "trees_sepMinStats.txt");
    fs::create_symlink("/dev/full", run / "trees_splits.txt");

    const testfiles::ProgramRun r = runQuellix(run);
    EXPECT_EQ(r.status, 1);

    // a link in a report's place is replaced, not written through
    EXPECT_EQ(r.err, "quellix: cannot write trees_sepMinStats.txt: is a directory\n");
    const std::string& out = r.out;
    EXPECT_NE(out.find("file read\n"), std::string::npos);
    EXPECT_NE(out.find("red\t\"S1\"\t\"S2\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("/blues9/3\t\"S3\"\n"), std::string::npos) << out;

    // the reports after the failed one are still written
    std::string scatter = readFile(run / "trees_sepMinStatsScatter.txt");
    EXPECT_TRUE(startsWith(scatter, "\"S1\"_\"S2\"\t")) << scatter;
    EXPECT_EQ(std::count(scatter.begin(), scatter.end(), '\n'), 6) << scatter;
    std::string red = readFile(run / "trees_red.txt");
    EXPECT_TRUE(startsWith(red, "\tchr1_100\tchr2_200\tchr3_300\n")) << red;
    std::string blue = readFile(run / "trees_%2Fblues9%2F3.txt");
    EXPECT_TRUE(startsWith(blue, "\tchr1_100\tchr2_200\tchr3_300\n")) << blue;

    // the directory is untouched, the link to /dev/full is now the split
    // report, and no file went outside the run directory
    EXPECT_TRUE(fs::is_directory(run / "trees_sepMinStats.txt"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run / "trees_splits.txt")));
    std::string splits = readFile(run / "trees_splits.txt");
    EXPECT_NE(splits.find(" | all other samples\n"), std::string::npos) << splits;
    EXPECT_TRUE(fs::exists("/dev/full"));
    std::vector<fs::path> outside;
    for (const auto& entry : fs::directory_iterator(dir.path)) outside.push_back(entry.path());
    EXPECT_EQ(outside, (std::vector<fs::path>{run}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"counts.tsv", "description.tsv", "trees.txt", "trees_%2Fblues9%2F3.txt",
                                               "trees_red.txt", "trees_sepMinStats.txt", "trees_sepMinStatsScatter.txt",
                                               "trees_splits.txt"}));
}

// ---- group files written at once ---------------------------------------------------

namespace {

// The example's description with its colours renamed, each "from" to "to".
std::string renamedColours(const std::vector<std::pair<std::string, std::string>>& names) {
    std::string text = readFile(fs::path(QUELLIX_EXAMPLES) / "example_description.tsv");
    for (const auto& name : names)
        for (std::size_t at = 0; (at = text.find("fillcolor=" + name.first + ",", at)) != std::string::npos;)
            text.replace(at + 10, name.first.size(), name.second);
    return text;
}

// Every entry of a run directory: what a link points to, or a file's bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (fs::is_symlink(entry.symlink_status()))
            entries[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (fs::is_directory(entry.status()))
            entries[name] = "directory";
        else
            entries[name] = readFile(entry.path());
    }
    return entries;
}

}  // namespace

// Group files are written at once by several workers; whatever stands in
// their place, the run must leave the same files and print the same as when
// they are written one after another. A link in a group file's place is
// replaced by the file, not written through.
TEST(ReportFileRun, GroupFilesWrittenAtOnceAsInTurn) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> colours;  // renamed, from and to
        std::function<void(const fs::path&)> prepare;
        std::string replaced = "";      // a link that the run replaces by the group file
        bool stopsBeforeTrees = false;  // a name the run refuses before its work
    } cases[] = {
        {"nothing in the way", {}, [](const fs::path&) {}},
        {"two groups with one file name", {{"red", "%2Fb"}, {"forestgreen", "/b"}}, [](const fs::path&) {}, "", true},
        {"one group file a link to another",
         {},
         [](const fs::path& run) { fs::create_symlink("trees_red.txt", run / "trees_forestgreen.txt"); },
         "trees_forestgreen.txt"},
        {"a link to a group file that is already there",
         {},
         [](const fs::path& run) {
             writeFile(run / "trees_red.txt", "older\n");
             fs::create_symlink("trees_red.txt", run / "trees_blue.txt");
         },
         "trees_blue.txt"},
        {"a group file name too long", {{"red", std::string(300, 'r')}}, [](const fs::path&) {}, "", true},
        {"a directory in a group file's place",
         {},
         [](const fs::path& run) { fs::create_directory(run / "trees_red.txt"); }},
        {"a group file on a full disk",
         {},
         [](const fs::path& run) {
             if (fs::exists("/dev/full")) fs::create_symlink("/dev/full", run / "trees_red.txt");
         },
         "trees_red.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::map<std::string, std::string> first;
        for (const char* threads : {"1", "4"}) {
            fs::path run = dir.path / threads;
            fs::create_directory(run);
            writeFile(run / "description.tsv", renamedColours(c.colours));
            fs::copy_file(fs::path(QUELLIX_EXAMPLES) / "example_counts.tsv", run / "counts.tsv");
            fs::copy_file(fs::path(QUELLIX_EXAMPLES) / "example_trees.txt", run / "trees.txt");
            c.prepare(run);
            const testfiles::ProgramRun r = runQuellix(run, std::string(" -threads ") + threads);
            std::map<std::string, std::string> files = snapshot(run);
            files["exit status"] = std::to_string(r.status);
            files["standard output"] = r.out;
            files["standard error"] = r.err;
            if (first.empty()) {
                first = files;
                continue;
            }
            EXPECT_EQ(files, first);
        }
        EXPECT_EQ(first["standard output"].find("file read\n") == std::string::npos, c.stopsBeforeTrees)
            << first["standard output"];
        if (!c.replaced.empty()) {
            EXPECT_EQ(first[c.replaced].rfind("\tchr", 0), 0u) << first[c.replaced];
        }
    }
}

}  // namespace quellix
