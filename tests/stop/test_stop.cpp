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

#include "stop/stop.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;
using testfiles::readFile;
using testfiles::TempDir;
using testfiles::writeFile;

const fs::path examples = QUELLIX_EXAMPLES;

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

// ---- a run held in its tree loop ---------------------------------------------------

// The program on the example tables in a folder of its own, its trees read
// from a FIFO that the test feeds, so that the run waits in its tree loop
// for as long as the test wants.
struct HeldRun {
    fs::path folder;
    pid_t pid = -1;
    int feed = -1;
    int status = -1;

    // Starts it; the signals in ignored are ignored from the start, as
    // nohup does. extra: arguments after the inputs.
    HeldRun(const fs::path& at, const std::vector<int>& ignored = {}, const std::vector<std::string>& extra = {})
        : folder(at) {
        fs::create_directories(folder);
        if (!fs::exists(folder / "counts.tsv")) {
            fs::copy_file(examples / "example_counts.tsv", folder / "counts.tsv");
            fs::copy_file(examples / "example_description.tsv", folder / "description.tsv");
            ::mkfifo((folder / "trees.txt").c_str(), 0600);
        }
        std::vector<std::string> args = {QUELLIX_BINARY, "-i",      "counts.tsv", "-description", "description.tsv",
                                         "-samples",     "trees.txt", "-o",       "run",          "-threads",
                                         "2"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string err = (folder / "stderr.log").string();
        pid = ::fork();
        if (pid == 0) {
            for (int signo : ignored) ::signal(signo, SIG_IGN);
            if (::chdir(folder.c_str()) != 0) ::_exit(126);
            int in = ::open("/dev/null", O_RDONLY), out = ::open("/dev/null", O_WRONLY),
                errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(errFd, 2);
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(&arg[0]);
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~HeldRun() {
        if (feed >= 0) ::close(feed);
        if (pid > 0 && status < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Waits until the run opens its tree file (it is then past every check
    // made before the trees) and gives it a few trees; false when it ended
    // before, or did not get there within 20 seconds.
    bool inTreeLoop() {
        for (int tries = 0; tries < 2000 && feed < 0; ++tries) {
            feed = ::open((folder / "trees.txt").c_str(), O_WRONLY | O_NONBLOCK);
            if (feed >= 0) break;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            struct timespec pause = {0, 10000000};
            ::nanosleep(&pause, nullptr);
        }
        if (feed < 0) return false;
        ::fcntl(feed, F_SETFL, 0);
        const std::string trees = readFile(examples / "example_trees.txt");
        const std::string some = trees.substr(0, trees.find('\n', trees.find('\n') + 1) + 1);
        return ::write(feed, some.data(), some.size()) == static_cast<ssize_t>(some.size());
    }
    // Gives it the rest of the trees and the end of the file.
    void finishTrees() {
        const std::string trees = readFile(examples / "example_trees.txt");
        const std::string rest = trees.substr(trees.find('\n', trees.find('\n') + 1) + 1);
        if (::write(feed, rest.data(), rest.size()) < 0) return;
        ::close(feed);
        feed = -1;
    }
    // Its exit status, or 1000 + the signal that ended it unhandled.
    int wait() {
        if (status < 0) ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
    std::string err() const { return readFile(folder / "stderr.log"); }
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
        {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},     {SIGTERM, "SIGTERM"},
        {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"},     {SIGXCPU, "SIGXCPU"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},     {SIGPWR, "SIGPWR"},       {SIGIO, "SIGIO"},
        {SIGSTKFLT, "SIGSTKFLT"}, {SIGRTMIN, "SIGRTMIN"},   {SIGRTMIN + 1, "SIGRTMIN+1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        HeldRun run(dir.path / "run");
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
    HeldRun run(dir.path / "run", {SIGHUP, SIGUSR1});
    ASSERT_TRUE(run.inTreeLoop()) << run.err();
    ::kill(run.pid, SIGHUP);
    ::kill(run.pid, SIGUSR1);
    run.finishTrees();
    EXPECT_EQ(run.wait(), 0) << run.err();
    EXPECT_EQ(run.err(), "");
    EXPECT_TRUE(fs::exists(run.folder / "run_sepMinStats.txt"));
}

}  // namespace quellix
