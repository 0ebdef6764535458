// The checks of the prefix before the trees. One prefix, one run at a
// time: a second run on a prefix in use stops at once, runs racing for one
// prefix never mix their reports, and a stop says which reports under the
// prefix are an earlier run's. A folder that would take the reports'
// temporary files but not let them be put in place, or a report path too
// long for the system, stops the run before its work.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "held_run.h"
#include "program_run.h"
#include "run/run.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;
using testfiles::readFile;
using testfiles::TempDir;

const fs::path examples = QUELLIX_EXAMPLES;

// The reports under prefix "run" in folder, by name.
std::map<std::string, std::string> reportsIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("run", 0) == 0 || name[0] == '.') files[name] = readFile(entry.path());
    }
    return files;
}

std::string exampleArgs(const std::string& trees) {
    return "-i " + (examples / "example_counts.tsv").string() + " -description " +
           (examples / "example_description.tsv").string() + " -samples " + trees + " -o run";
}

}  // namespace

TEST(PrefixLock, TheLockFileIsHiddenBesideTheReports) {
    EXPECT_EQ(prefixLockPath("out/run"), "out/.run.quellix-lock");
    EXPECT_EQ(prefixLockPath("run"), ".run.quellix-lock");
    EXPECT_EQ(prefixLockPath("out/"), "out/..quellix-lock");
}

// While a run is in its tree loop, a second one on its prefix stops before
// its work and touches nothing; the first one's reports are those of a
// lone run, and once it is done the prefix is free again.
TEST(PrefixLock, ASecondRunStopsAtOnce) {
    TempDir dir;
    fs::create_directories(dir.path / "lone");
    fs::copy_file(examples / "example_trees.txt", dir.path / "lone" / "trees.txt");
    testfiles::ProgramRun lone = testfiles::runProgram(dir.path / "lone", exampleArgs("trees.txt") + " -threads 2");
    ASSERT_EQ(lone.status, 0) << lone.err;

    testfiles::HeldRun first(dir.path / "shared");
    ASSERT_TRUE(first.inTreeLoop()) << first.err();
    EXPECT_TRUE(fs::exists(dir.path / "shared" / ".run.quellix-lock"));
    fs::copy_file(examples / "example_trees.txt", dir.path / "shared" / "other_trees.txt");
    testfiles::ProgramRun second = testfiles::runProgram(dir.path / "shared", exampleArgs("other_trees.txt"));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out.find("line 0"), std::string::npos) << "it read a tree";
    EXPECT_EQ(second.err, "quellix: run: another quellix run is writing these reports\n");
    EXPECT_TRUE(second.created.empty()) << testfiles::namesOf(second);

    first.finishTrees();
    EXPECT_EQ(first.wait(), 0) << first.err();
    std::map<std::string, std::string> expected;
    for (const auto& file : lone.created)
        if (file.first.rfind("run", 0) == 0) expected.insert(file);
    EXPECT_EQ(reportsIn(dir.path / "shared"), expected);

    testfiles::ProgramRun third = testfiles::runProgram(dir.path / "shared", exampleArgs("other_trees.txt"));
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(reportsIn(dir.path / "shared"), expected);
}

// Runs started together on one prefix with different trees: each either
// writes all its reports or stops before any, so the prefix holds one
// run's reports, never a mixture.
TEST(PrefixLock, RacingRunsNeverMixTheirReports) {
    TempDir dir;
    const std::string trees = readFile(examples / "example_trees.txt");
    std::vector<std::string> halves;
    std::size_t middle = 0;
    for (int k = 0; k < 20; ++k) middle = trees.find('\n', middle) + 1;
    halves.push_back(trees.substr(0, middle));
    halves.push_back(trees.substr(middle));
    // what each writes alone
    std::vector<std::map<std::string, std::string>> alone;
    for (std::size_t k = 0; k < halves.size(); ++k) {
        const fs::path folder = dir.path / ("alone" + std::to_string(k));
        fs::create_directories(folder);
        testfiles::writeFile(folder / "trees.txt", halves[k]);
        ASSERT_EQ(testfiles::runProgram(folder, exampleArgs("trees.txt")).status, 0);
        std::map<std::string, std::string> reports = reportsIn(folder);
        alone.push_back(reports);
    }
    ASSERT_NE(alone[0], alone[1]);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path folder = dir.path / ("race" + std::to_string(round));
        fs::create_directories(folder);
        for (std::size_t k = 0; k < halves.size(); ++k)
            testfiles::writeFile(folder / ("trees" + std::to_string(k) + ".txt"), halves[k]);
        std::vector<pid_t> pids;
        for (std::size_t k = 0; k < halves.size(); ++k) {
            pid_t pid = ::fork();
            if (pid == 0) {
                const std::string command = "cd " + testfiles::shellQuoted(folder.string()) + " && exec " +
                                            testfiles::shellQuoted(QUELLIX_BINARY) + " " +
                                            exampleArgs("trees" + std::to_string(k) + ".txt") + " > /dev/null 2> err" +
                                            std::to_string(k) + " < /dev/null";
                ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
                ::_exit(127);
            }
            pids.push_back(pid);
        }
        int succeeded = 0;
        for (std::size_t k = 0; k < pids.size(); ++k) {
            int status = -1;
            ::waitpid(pids[k], &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            const std::string err = readFile(folder / ("err" + std::to_string(k)));
            if (WEXITSTATUS(status) == 0) {
                ++succeeded;
                EXPECT_EQ(err, "");
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 1);
                EXPECT_EQ(err, "quellix: run: another quellix run is writing these reports\n");
            }
        }
        EXPECT_GE(succeeded, 1);
        const std::map<std::string, std::string> reports = reportsIn(folder);
        EXPECT_TRUE(reports == alone[0] || reports == alone[1]) << "the reports of both runs are mixed";
    }
}

// A run stopped on a prefix that holds an earlier run's reports leaves
// them as they were and says they are the earlier run's.
TEST(PrefixLock, AStopNamesTheReportsOfAnEarlierRun) {
    TempDir dir;
    const fs::path folder = dir.path / "run";
    fs::create_directories(folder);
    fs::copy_file(examples / "example_trees.txt", folder / "earlier_trees.txt");
    ASSERT_EQ(testfiles::runProgram(folder, exampleArgs("earlier_trees.txt")).status, 0);
    const std::map<std::string, std::string> earlier = reportsIn(folder);
    ASSERT_EQ(earlier.size(), 6u);

    testfiles::HeldRun stopped(folder);
    ASSERT_TRUE(stopped.inTreeLoop()) << stopped.err();
    ::kill(stopped.pid, SIGTERM);
    EXPECT_EQ(stopped.wait(), 128 + SIGTERM);
    EXPECT_EQ(stopped.err(),
              "quellix: stopped by signal 15 (SIGTERM); reports not written are absent, but an earlier run's "
              "remain: run_sepMinStats.txt, run_sepMinStatsScatter.txt, run_blue.txt and 3 more\n");
    EXPECT_EQ(reportsIn(folder), earlier);
}

// A folder that takes new files but refuses renames and removals
// (chattr +a): the probe goes through a report's whole cycle, so the run
// stops before the trees at the step that fails, naming the file it could
// not remove, where it used to fail every report after the trees.
TEST(ReportPrefix, TheProbeGoesThroughTheWholeCycle) {
    TempDir dir;
    const fs::path folder = dir.path / "append-only";
    fs::create_directories(folder);
    if (std::system(("chattr +a " + testfiles::shellQuoted(folder.string()) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a is not possible here";
    fs::copy_file(examples / "example_trees.txt", dir.path / "trees.txt");
    testfiles::ProgramRun r = testfiles::runProgram(
        dir.path, "-i " + (examples / "example_counts.tsv").string() + " -description " +
                      (examples / "example_description.tsv").string() + " -samples trees.txt -o append-only/run");
    const std::set<std::string> left = testfiles::namesIn(folder);
    (void)std::system(("chattr -a " + testfiles::shellQuoted(folder.string())).c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("quellix: append-only/run: cannot rename report files into "
                                                   "place: operation not permitted \\(and "
                                                   "append-only/\\.run_sepMinStatsScatter\\.txt\\.[A-Za-z0-9]{6} "
                                                   "could not be removed\\)\n")))
        << r.err;
    EXPECT_EQ(r.out.find("line 0"), std::string::npos) << "it read a tree";
    EXPECT_EQ(left.size(), 2u) << "the probe's temporary file and the lock file";
}

// Every planned report path, with its temporary file's name, is checked
// against the system's path limit before the trees: a colour's report in
// a deep folder that is within the limit but whose temporary name is not.
TEST(ReportPrefix, PathsOverTheLimitStopBeforeTheTrees) {
    TempDir dir;
    std::string deep;
    for (int k = 0; k < 15; ++k) deep += std::string(255, static_cast<char>('a' + k)) + "/";
    deep += "x/";  // 3,842 bytes; the report's name has 247, its temporary file's 255
    fs::create_directories(dir.path / deep);
    const std::string colour(239, 'c');
    std::string description = readFile(examples / "example_description.tsv");
    description = testfiles::replaceAll(description, "fillcolor=forestgreen", "fillcolor=" + colour);
    testfiles::writeFile(dir.path / "description.tsv", description);
    fs::copy_file(examples / "example_trees.txt", dir.path / "trees.txt");
    testfiles::ProgramRun r = testfiles::runProgram(dir.path, "-i " + (examples / "example_counts.tsv").string() +
                                                                  " -description description.tsv -samples trees.txt "
                                                                  "-o " +
                                                                  deep + "run");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "quellix: description.tsv:8: the colour group \"" + colour.substr(0, 40) +
            "\" (239 bytes, cut) cannot be a report file: its path would have 4097 bytes with its temporary name, more "
            "than the 4095 a path may have\n");
    EXPECT_EQ(r.out.find("line 0"), std::string::npos) << "it read a tree";
    EXPECT_TRUE(testfiles::namesIn(dir.path / deep).empty());
}

// A lock file another user left in a shared folder (sticky, as /tmp) is
// locked all the same, through a descriptor that only reads it.
TEST(PrefixLock, AnotherUsersLockFileIsLockedToo) {
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    TempDir dir;
    const fs::path shared = dir.path / "shared";
    fs::create_directories(shared);
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    for (const char* name : {"example_counts.tsv", "example_description.tsv", "example_trees.txt"})
        fs::copy_file(examples / name, shared / name);
    testfiles::writeFile(shared / ".run.quellix-lock", "");
    fs::permissions(shared / ".run.quellix-lock",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const std::string probe = asNobody + " sh -c \"test -x '" + std::string(QUELLIX_BINARY) + "' && test -r '" +
                              (shared / "example_counts.tsv").string() + "' && ! test -w '" +
                              (shared / ".run.quellix-lock").string() + "'\" 2>/dev/null";
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "cannot run the program as another user here";
    testfiles::RunSetup setup;
    setup.wrapper = asNobody;
    testfiles::ProgramRun r = testfiles::runProgram(
        shared, "-i example_counts.tsv -description example_description.tsv -samples example_trees.txt -o run", setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.created.count("run_sepMinStats.txt"), 1u);
}

}  // namespace quellix
