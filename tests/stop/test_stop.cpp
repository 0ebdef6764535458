// What a stop leaves: a temporary file's whole cycle with its failures
// named, and a whole run stopped by each signal a user or a scheduler sends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "held_run.h"
#include "stop/stop.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;
using testfiles::readFile;
using testfiles::TempDir;
using testfiles::writeFile;

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A folder whose entries can be added but not renamed or removed
// (chattr +a), undone when the test ends; usable() is false where the file
// system or the user cannot set it.
struct AppendOnlyFolder {
    fs::path path;
    bool set = false;
    explicit AppendOnlyFolder(const fs::path& at) : path(at) {
        fs::create_directories(path);
        set = std::system(("chattr +a '" + path.string() + "' 2>/dev/null").c_str()) == 0;
    }
    ~AppendOnlyFolder() {
        if (set) (void)std::system(("chattr -a '" + path.string() + "'").c_str());
    }
    bool usable() const { return set; }
};

}  // namespace

// ---- a temporary file -------------------------------------------------------------

TEST(TemporaryFile, RenamedRemovedOrGoneWithItsOwner) {
    TempDir dir;
    const std::string templ = (dir.path / ".out.XXXXXX").string();
    {
        TemporaryFile file(templ);
        ASSERT_GE(file.fd(), 0);
        ASSERT_EQ(::write(file.fd(), "x", 1), 1);
        EXPECT_EQ(file.renameTo((dir.path / "out").string()), 0);
    }
    EXPECT_EQ(entries(dir.path), std::set<std::string>{"out"});
    {
        TemporaryFile file(templ);
        EXPECT_EQ(file.remove(), 0);
        EXPECT_FALSE(file.left());
    }
    { TemporaryFile file(templ); }
    EXPECT_EQ(entries(dir.path), std::set<std::string>{"out"});
    TemporaryFile missing((dir.path / "no" / ".out.XXXXXX").string());
    EXPECT_EQ(missing.fd(), -1);
    EXPECT_EQ(missing.error(), ENOENT);
    EXPECT_EQ(missing.renameTo((dir.path / "out").string()), ENOENT);
    EXPECT_EQ(readFile(dir.path / "out"), "x");
}

// In a folder that takes new files but neither renames nor removes them,
// the failed rename's removal fails too, and the file is said to be left.
TEST(TemporaryFile, AFileThatCannotBeRemovedIsLeftAndSaidSo) {
    TempDir dir;
    AppendOnlyFolder folder(dir.path / "append-only");
    if (!folder.usable()) GTEST_SKIP() << "chattr +a is not possible here";
    TemporaryFile file((folder.path / ".out.XXXXXX").string());
    ASSERT_GE(file.fd(), 0);
    EXPECT_EQ(file.renameTo((folder.path / "out").string()), EPERM);
    EXPECT_TRUE(file.left());
    EXPECT_EQ(entries(folder.path), std::set<std::string>{fs::path(file.path()).filename().string()});
}

// ---- the whole program stopped ------------------------------------------------------

// Each signal a terminal, a scheduler (qsub -notify, CPU and wall-clock
// limits) or a timer sends ends a run the same way: one line, exit status
// 128 + N, nothing of its own left in the folder.
TEST(StopSignals, EachEndsTheRunWithOneLineAndNothingLeft) {
    struct Case {
        int signo;
        std::string name;
    } cases[] = {
        {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},     {SIGQUIT, "SIGQUIT"},         {SIGTERM, "SIGTERM"},
        {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},   {SIGALRM, "SIGALRM"},         {SIGXCPU, "SIGXCPU"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGPWR, "SIGPWR"},           {SIGIO, "SIGIO"},
        {SIGSTKFLT, "SIGSTKFLT"}, {SIGRTMIN, "SIGRTMIN"}, {SIGRTMIN + 1, "SIGRTMIN+1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testfiles::HeldRun run(dir.path / "run");
        ASSERT_TRUE(run.inTreeLoop()) << run.err();
        const std::set<std::string> inputs = {"counts.tsv", "description.tsv", "trees.txt", "stderr.log"};
        ::kill(run.pid, c.signo);
        EXPECT_EQ(run.wait(), 128 + c.signo);
        EXPECT_EQ(run.err(), "quellix: stopped by signal " + std::to_string(c.signo) + " (" + c.name +
                                 "); reports not written are absent\n");
        EXPECT_EQ(entries(run.folder), inputs);
    }
}

// A signal ignored from the start (nohup, a background job) stays ignored.
TEST(StopSignals, OneIgnoredFromTheStartStaysIgnored) {
    TempDir dir;
    testfiles::HeldRun run(dir.path / "run", {SIGHUP, SIGUSR1});
    ASSERT_TRUE(run.inTreeLoop()) << run.err();
    ::kill(run.pid, SIGHUP);
    ::kill(run.pid, SIGUSR1);
    run.finishTrees();
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(fs::exists(run.folder / "run_sepMinStats.txt"));
}

}  // namespace quellix
