// A report is whole or absent: written under a temporary name and renamed,
// removed on a failed write or a stop signal, with the reason of the write
// that failed on whichever thread.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "input/input.h"
#include "report/report.h"
#include "report/report_file.h"
#include "test_files.h"

namespace quellix {

namespace fs = std::filesystem;

namespace {

using testfiles::readFile;
using testfiles::TempDir;
using testfiles::writeFile;

// Runs body in a forked child and returns what it returned; status is the
// child's wait status.
std::string inChild(const std::function<std::string()>& body, int& status) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string text = body();
        ssize_t ignored = ::write(fds[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(got));
    ::close(fds[0]);
    ::waitpid(pid, &status, 0);
    return text;
}

// Bytes that show a cut or a reordering.
std::string pattern(std::size_t bytes) {
    std::string text;
    for (std::size_t k = 0; text.size() < bytes; ++k) text += std::to_string(k) + (k % 17 == 0 ? "\n" : "\t");
    text.resize(bytes);
    return text;
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

bool hasTemporary(const std::set<std::string>& names) {
    for (const std::string& name : names)
        if (name[0] == '.') return true;
    return false;
}

}  // namespace

TEST(ReportFileWhole, WrittenWholeOrAbsent) {
    struct Case {
        std::string name;
        // Makes what stands in the way; returns the report's path below dir.
        std::function<std::string(const fs::path& dir)> prepare;
        std::size_t bytes;
        std::string reason;  // empty: written
        mode_t umask = 022;
        rlim_t sizeLimit = RLIM_INFINITY;
        bool writtenOnThread = false;
    };
    const bool root = ::geteuid() == 0;
    std::vector<Case> cases = {
        {"a new report", [](const fs::path&) { return "run_splits.txt"; }, 300000, "", 022},
        {"an older report replaced, under another umask",
         [](const fs::path& dir) {
             writeFile(dir / "run_splits.txt", pattern(900000));
             fs::permissions(dir / "run_splits.txt", fs::perms::owner_read);
             return "run_splits.txt";
         },
         1000, "", 002},
        {"an empty report", [](const fs::path&) { return "empty.txt"; }, 0, "", 077},
        {"a link at the report's name is replaced, its target kept",
         [](const fs::path& dir) {
             writeFile(dir / "kept.txt", "kept\n");
             fs::create_symlink("kept.txt", dir / "run_red.txt");
             return "run_red.txt";
         },
         5000, ""},
        {"a link to a full disk is replaced",
         [](const fs::path& dir) {
             fs::create_symlink("/dev/full", dir / "full.txt");
             return "full.txt";
         },
         5000, ""},
        {"the longest name a folder holds", [](const fs::path&) { return std::string(NAME_MAX, 'n'); }, 100, ""},
        {"a name too long", [](const fs::path&) { return std::string(NAME_MAX + 1, 'n'); }, 100, "file name too long"},
        {"a file in the folder's place",
         [](const fs::path& dir) {
             writeFile(dir / "folder", "a file\n");
             return "folder/run_splits.txt";
         },
         100, "not a directory"},
        {"a folder in the report's place",
         [](const fs::path& dir) {
             fs::create_directory(dir / "taken.txt");
             return "taken.txt";
         },
         100, "is a directory"},
        {"over the file size limit", [](const fs::path&) { return "run_red.txt"; }, 1000000, "file too large", 022,
         65536},
        {"over the file size limit on another thread", [](const fs::path&) { return "run_red.txt"; }, 1000000,
         "file too large", 022, 65536, true},
        {"just within the file size limit", [](const fs::path&) { return "run_red.txt"; }, 65536, "", 022, 65536},
    };
    if (!root)  // root writes anyway
        cases.push_back({"a folder that cannot be written",
                         [](const fs::path& dir) {
                             fs::create_directory(dir / "locked");
                             fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
                             return "locked/run_splits.txt";
                         },
                         100, "permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string relative = c.prepare(dir.path);
        const std::set<std::string> before = entries(dir.path);
        const fs::path path = dir.path / relative;
        const std::string bytes = pattern(c.bytes);
        int status = 0;
        std::string reason = inChild(
            [&] {
                installReportSignalHandlers();  // ignores SIGXFSZ
                ::umask(c.umask);
                struct rlimit limit = {c.sizeLimit, c.sizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                ReportFile file(path.string());
                auto write = [&] {
                    file.stream() << bytes;
                    file.stream().flush();
                };
                if (c.writtenOnThread) {
                    std::thread writer(write);
                    writer.join();
                    errno = EIO;  // what this thread's errno says is not the reason
                } else {
                    write();
                }
                bool ok = file.commit();
                return ok ? std::string() : systemReason(file.error());
            },
            status);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(reason, c.reason);
        std::set<std::string> after = entries(dir.path);
        EXPECT_FALSE(hasTemporary(after));
        if (c.reason.empty()) {
            struct stat written;
            ASSERT_EQ(::lstat(path.c_str(), &written), 0);
            EXPECT_TRUE(S_ISREG(written.st_mode));
            EXPECT_EQ(written.st_mode & 07777, 0666 & ~c.umask);
            EXPECT_EQ(readFile(path), bytes);
            after.erase(relative);
            std::set<std::string> kept = before;
            kept.erase(relative);
            EXPECT_EQ(after, kept);
        } else {
            EXPECT_EQ(after, before);  // nothing made, nothing removed
            struct stat gone;
            if (!before.count(relative)) {
                EXPECT_NE(::lstat(path.c_str(), &gone), 0);
            }
        }
        if (before.count("kept.txt")) {
            EXPECT_EQ(readFile(dir.path / "kept.txt"), "kept\n");
        }
        if (fs::is_directory(dir.path / "taken.txt")) {
            EXPECT_TRUE(fs::is_empty(dir.path / "taken.txt"));
        }
        std::error_code ignored;
        fs::permissions(dir.path / "locked", fs::perms::owner_all, ignored);
    }
}

// A report not committed leaves nothing: not when its writer throws, not
// when it is abandoned after a failed write.
TEST(ReportFileWhole, UncommittedLeavesNothing) {
    TempDir dir;
    try {
        ReportFile file((dir.path / "run_splits.txt").string());
        ASSERT_TRUE(file.isOpen());
        file.stream() << pattern(500000);
        EXPECT_EQ(entries(dir.path).size(), 1u);  // the temporary file
        throw std::runtime_error("stopped");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(entries(dir.path).empty());

    testing::internal::CaptureStderr();
    bool ok = writeReportFile((dir.path / "run_red.txt").string(), [](std::ostream& out) {
        out << "1\t2\n";
        out.setstate(std::ios::badbit);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quellix: cannot write " + (dir.path / "run_red.txt").string() + ": input/output error\n");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(entries(dir.path).empty());
}

// A folder that takes new files but neither renames nor removes them
// (chattr +a): the failed rename's removal fails too, and the message names
// the temporary file left behind.
TEST(ReportFileWhole, ATemporaryFileThatCannotBeRemovedIsNamed) {
    TempDir dir;
    const fs::path folder = dir.path / "append-only";
    fs::create_directories(folder);
    if (std::system(("chattr +a '" + folder.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +a is not possible here";
    testing::internal::CaptureStderr();
    bool ok = writeReportFile((folder / "run_red.txt").string(), [](std::ostream& out) { out << "1\t2\n"; });
    const std::string err = testing::internal::GetCapturedStderr();
    const std::set<std::string> left = entries(folder);
    (void)std::system(("chattr -a '" + folder.string() + "'").c_str());
    EXPECT_FALSE(ok);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(err, "quellix: cannot write " + (folder / "run_red.txt").string() +
                       ": operation not permitted (its temporary file " + (folder / *left.begin()).string() +
                       " could not be removed)\n");
}

// The group files are written at once only when their final names are
// different files; a link counts as the file it ends at, even a dangling one.
TEST(ReportFileWhole, DistinctFiles) {
    TempDir dir;
    fs::create_directory(dir.path / "sub");
    writeFile(dir.path / "a.txt", "a\n");
    fs::create_symlink("a.txt", dir.path / "to_a.txt");
    fs::create_symlink("missing.txt", dir.path / "to_missing.txt");
    fs::create_symlink("to_missing.txt", dir.path / "to_to_missing.txt");
    fs::create_hard_link(dir.path / "a.txt", dir.path / "hard_a.txt");
    fs::create_symlink("sub", dir.path / "to_sub");
    auto at = [&](const std::string& name) { return (dir.path / name).string(); };
    struct Case {
        std::vector<std::string> names;
        bool distinct;
    } cases[] = {
        {{"a.txt", "b.txt", "c.txt"}, true},
        {{"b.txt", "b.txt"}, false},
        {{"a.txt", "to_a.txt"}, false},
        {{"missing.txt", "to_missing.txt"}, false},
        {{"missing.txt", "to_to_missing.txt"}, false},
        {{"a.txt", "hard_a.txt"}, false},
        {{"sub/x.txt", "to_sub/x.txt"}, false},
        {{"sub/x.txt", "to_sub/y.txt", "to_missing.txt"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> paths;
        for (const std::string& name : c.names) paths.push_back(at(name));
        EXPECT_EQ(distinctFiles(paths), c.distinct) << ::testing::PrintToString(c.names);
    }
}

// A stop signal removes the temporary files in flight, whichever thread
// holds them, keeps the reports already written, says so on standard error
// and exits with 128 + the signal number.
TEST(ReportFileWhole, StopSignalRemovesTemporaryFiles) {
    struct Case {
        int signo;
        std::string name;
        bool fromThread;
    } cases[] = {
        {SIGTERM, "SIGTERM", false},
        {SIGINT, "SIGINT", false},
        {SIGHUP, "SIGHUP", false},
        {SIGTERM, "SIGTERM", true},
        // what schedulers and limits send: qsub -notify, ulimit -t, timers, a power failure
        {SIGQUIT, "SIGQUIT", false},
        {SIGUSR1, "SIGUSR1", false},
        {SIGUSR2, "SIGUSR2", true},
        {SIGALRM, "SIGALRM", false},
        {SIGXCPU, "SIGXCPU", true},
        {SIGVTALRM, "SIGVTALRM", false},
        {SIGPROF, "SIGPROF", false},
        {SIGPWR, "SIGPWR", false},
        {SIGIO, "SIGIO", false},
        {SIGSTKFLT, "SIGSTKFLT", false},
        {SIGRTMIN, "SIGRTMIN", false},
        {SIGRTMIN + 3, "SIGRTMIN+3", true},
        {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.fromThread ? " with the files in flight on another thread" : ""));
        TempDir dir;
        const fs::path err = dir.path / "stderr.txt";
        int status = 0;
        inChild(
            [&] {
                int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(fd, 2);
                installReportSignalHandlers();
                ReportFile done((dir.path / "run_sepMinStats.txt").string());
                done.stream() << "whole\n";
                if (!done.commit()) return std::string("commit failed");
                auto inFlight = [&] {
                    ReportFile red((dir.path / "run_red.txt").string());
                    red.stream() << pattern(400000);  // partly written
                    ReportFile blue((dir.path / "run_blue.txt").string());
                    blue.stream() << "1";
                    ::kill(::getpid(), c.signo);
                    for (;;) ::pause();
                };
                if (c.fromThread) {
                    std::thread holder(inFlight);
                    holder.join();
                } else {
                    inFlight();
                }
                return std::string("not stopped");
            },
            status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signo);
        EXPECT_EQ(readFile(err), "quellix: stopped by signal " + std::to_string(c.signo) + " (" + c.name +
                                     "); reports not written are absent\n");
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"run_sepMinStats.txt", "stderr.txt"}));
        EXPECT_EQ(readFile(dir.path / "run_sepMinStats.txt"), "whole\n");
    }
}

// ---- the whole program ------------------------------------------------------------

namespace {

struct Outcome {
    int status = -1;  // exit status, or 1000 + the signal that ended it
    std::string stderrText;
};

// Runs the program in dir with stdout to outFd (or /dev/null), stderr to
// dir/stderr.txt, and the file size limit given; SIGXFSZ is left at its
// default, as a shell leaves it. Returns the child's pid.
pid_t startQuellix(const fs::path& dir, const std::vector<std::string>& args, rlim_t sizeLimit, int outFd = -1) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit limit = {sizeLimit, sizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int in = ::open("/dev/null", O_RDONLY);
    int out = outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY);
    int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    std::string binary = QUELLIX_BINARY;
    argv.push_back(&binary[0]);
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
}

Outcome finish(pid_t pid, const fs::path& dir) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    Outcome run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    run.stderrText = readFile(dir / "stderr.txt");
    fs::remove(dir / "stderr.txt");
    return run;
}

// The files of a run directory besides the inputs, by name.
std::map<std::string, std::string> reports(const fs::path& dir, const std::set<std::string>& inputs) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (!inputs.count(name)) files[name] = readFile(entry.path());
    }
    return files;
}

const std::set<std::string> exampleInputs = {"counts.tsv", "description.tsv", "trees.txt"};

void copyExample(const fs::path& run) {
    fs::create_directories(run);
    fs::copy_file(fs::path(QUELLIX_EXAMPLES) / "example_counts.tsv", run / "counts.tsv");
    fs::copy_file(fs::path(QUELLIX_EXAMPLES) / "example_description.tsv", run / "description.tsv");
    fs::copy_file(fs::path(QUELLIX_EXAMPLES) / "example_trees.txt", run / "trees.txt");
}

std::vector<std::string> exampleArgs(const std::string& threads) {
    return {"-i",        "counts.tsv", "-description", "description.tsv", "-samples",
            "trees.txt", "-consensus", "-html",        "-threads",        threads};
}

}  // namespace

// Over the file size limit every report that does not fit is named with
// "file too large" and absent, every other one is whole, for any -threads.
// (The DOT file and the summary page name the command line, so each run is
// compared with an unlimited run of the same arguments.)
TEST(ReportFileWholeRun, OverTheFileSizeLimit) {
    TempDir dir;
    const rlim_t limit = 4600;
    std::string firstErr;
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(std::string("-threads ") + threads);
        const fs::path unlimited = dir.path / (std::string("normal") + threads);
        copyExample(unlimited);
        Outcome normal = finish(startQuellix(unlimited, exampleArgs(threads), RLIM_INFINITY), unlimited);
        ASSERT_EQ(normal.status, 0) << normal.stderrText;
        const std::map<std::string, std::string> whole = reports(unlimited, exampleInputs);
        std::set<std::string> tooLarge;
        for (const auto& file : whole)
            if (file.second.size() > limit) tooLarge.insert(file.first);
        ASSERT_GE(tooLarge.size(), 2u);  // the example has reports on both sides of the limit
        ASSERT_LT(tooLarge.size(), whole.size());

        fs::path run = dir.path / threads;
        copyExample(run);
        Outcome limited = finish(startQuellix(run, exampleArgs(threads), limit), run);
        EXPECT_EQ(limited.status, 1);
        std::map<std::string, std::string> files = reports(run, exampleInputs);
        for (const auto& file : files) {
            EXPECT_NE(file.first[0], '.') << "temporary file left: " << file.first;
            EXPECT_TRUE(whole.count(file.first) && whole.at(file.first) == file.second) << file.first;
        }
        std::set<std::string> named;
        std::istringstream lines(limited.stderrText);
        for (std::string line; std::getline(lines, line);) {
            const std::string head = "quellix: cannot write ", tail = ": file too large";
            ASSERT_TRUE(line.rfind(head, 0) == 0 && line.size() > head.size() + tail.size() &&
                        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
                << line;
            named.insert(line.substr(head.size(), line.size() - head.size() - tail.size()));
        }
        EXPECT_EQ(named, tooLarge);
        for (const std::string& name : tooLarge) EXPECT_FALSE(files.count(name)) << name;
        EXPECT_EQ(files.size() + tooLarge.size(), whole.size());
        if (firstErr.empty())
            firstErr = limited.stderrText;
        else
            EXPECT_EQ(limited.stderrText, firstErr);
    }
}

namespace {

// Cells in pairs of one colour each, with long labels: the colour-group
// listing is far longer than a pipe holds, the matrices are small.
void writeManyGroups(const fs::path& run) {
    const int cells = 200, mutations = 3;
    std::string description, counts, trees;
    for (int k = 0; k < cells; ++k) {
        std::string name = "S" + std::to_string(k);
        description += name + "\t1\tCTC\t0\t" + name + " [shape=box,style=filled,label=\"" + name + "_" +
                       std::string(600, 'x') + "\",fillcolor=c" + std::to_string(k / 2) + ",image=\"\"]\n";
    }
    for (int r = 0; r < mutations; ++r) {
        counts += "chr" + std::to_string(r + 1) + "\t100\tA\tC";
        for (int k = 0; k < cells; ++k) counts += "\t20\t" + std::to_string((k + r) % 3 == 0 ? 9 : 0);
        counts += "\n";
    }
    // a caterpillar: leaves 0 and 1 under node m, leaf i under node m+i-1
    std::string parents;
    for (int i = 0; i < cells; ++i) parents += std::to_string(cells + std::max(0, i - 1)) + " ";
    for (int k = 0; k < cells - 2; ++k) parents += std::to_string(cells + k + 1) + (k + 1 < cells - 2 ? " " : "");
    for (int t = 0; t < 2; ++t) trees += "t" + std::to_string(t) + "\t0.01\t0.1\t1.0\t" + parents + "\n";
    fs::create_directories(run);
    writeFile(run / "description.tsv", description);
    writeFile(run / "counts.tsv", counts);
    writeFile(run / "trees.txt", trees);
}

}  // namespace

// SIGTERM while the group files are written: the run is held there by not
// reading its standard output (a pipe that the group listing overfills),
// then stopped. What it leaves is whole or absent.
TEST(ReportFileWholeRun, StoppedWhileWritingReports) {
    TempDir dir;
    const std::vector<std::string> args = {"-i",       "counts.tsv", "-description", "description.tsv",
                                           "-samples", "trees.txt",  "-threads",     "1"};
    writeManyGroups(dir.path / "normal");
    Outcome normal = finish(startQuellix(dir.path / "normal", args, RLIM_INFINITY), dir.path / "normal");
    ASSERT_EQ(normal.status, 0) << normal.stderrText;
    const std::map<std::string, std::string> whole = reports(dir.path / "normal", exampleInputs);
    ASSERT_GT(whole.size(), 100u);

    fs::path run = dir.path / "stopped";
    writeManyGroups(run);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::fcntl(out[0], F_SETPIPE_SZ, 4096);
    pid_t pid = startQuellix(run, args, RLIM_INFINITY, out[1]);
    ::close(out[1]);
    // read up to the listing of the first group, printed once the separation
    // reports are written, then no more: the run goes on writing group files
    // until the pipe is full
    std::string seen;
    char chunk[256];
    while (seen.find("file read\nc0\t") == std::string::npos) {
        ssize_t got = ::read(out[0], chunk, sizeof chunk);
        ASSERT_GT(got, 0) << seen;
        seen.append(chunk, static_cast<std::size_t>(got));
    }
    ::kill(pid, SIGTERM);
    Outcome stopped = finish(pid, run);
    ::close(out[0]);

    EXPECT_EQ(stopped.status, 128 + SIGTERM);
    EXPECT_EQ(stopped.stderrText, "quellix: stopped by signal 15 (SIGTERM); reports not written are absent\n");
    std::map<std::string, std::string> files = reports(run, exampleInputs);
    for (const auto& file : files) {
        EXPECT_NE(file.first[0], '.') << "temporary file left: " << file.first;
        EXPECT_TRUE(whole.count(file.first) && whole.at(file.first) == file.second) << file.first;
    }
    EXPECT_LT(files.size(), whole.size());
    EXPECT_GE(files.size(), 2u);  // the two separation reports come before the listing
}

}  // namespace quellix
