// The built program on terminals, pipes and full disks: the pause notice when
// standard input is a terminal, the progress line when standard error is
// one, and a trace that cannot be written (a full disk, a closed pipe),
// after which the reports are still written and the run ends with one line
// on standard error and exit status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "input/gzip_bytes.h"
#include "program_run.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

const std::string binary = QUELLIX_BINARY;
const fs::path examples = QUELLIX_EXAMPLES;
using testfiles::readFile;

// Where one standard descriptor of the program goes.
enum class Stream { terminal, file, devNull, devFull, closedPipe, pipeClosedAfterALine };

struct Spawned {
    int status = -1;
    std::string terminal;  // what the program wrote on the terminal
    std::string out, err;  // what it wrote into the files, or the pipe's first line
    std::map<std::string, std::string> created;
    bool timedOut = false;
};

// A pseudo-terminal with echo off, so that the Enter presses fed to it do
// not show in what is read from it.
struct Terminal {
    int master = -1;
    std::string slaveName;
    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slaveName = ::ptsname(master);
        int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        struct termios mode;
        if (slave >= 0 && ::tcgetattr(slave, &mode) == 0) {
            mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(slave, TCSANOW, &mode);
        }
        if (slave >= 0) ::close(slave);
    }
    ~Terminal() {
        if (master >= 0) ::close(master);
    }
    bool ok() const { return master >= 0 && !slaveName.empty(); }
};

// Runs the program in folder with its descriptors 0, 1, 2 as asked. On a
// terminal as standard input, Enter is pressed whenever the program may wait.
// With stopSignal, that signal is sent once the terminal shows a progress
// line, as Ctrl-C at a terminal sends SIGINT.
Spawned spawn(const fs::path& folder, const std::vector<std::string>& args, Stream in, Stream out, Stream err,
              int stopSignal = 0) {
    Spawned r;
    Terminal terminal;
    testfiles::TempDir streams{"quellix-spawn"};
    const fs::path outFile = streams.path / "stdout", errFile = streams.path / "stderr";
    int pipeEnds[2] = {-1, -1};
    const bool piped = out == Stream::closedPipe || out == Stream::pipeClosedAfterALine;
    if (piped && ::pipe(pipeEnds) != 0) return r;
    if (out == Stream::closedPipe) {
        ::close(pipeEnds[0]);
        pipeEnds[0] = -1;
    }
    const auto before = testfiles::namesIn(folder);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever the test program does
        auto target = [&](Stream s, int fd, const fs::path& file) {
            int opened = -1;
            switch (s) {
                case Stream::terminal:
                    opened = ::open(terminal.slaveName.c_str(), O_RDWR);
                    break;
                case Stream::file:
                    opened = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    break;
                case Stream::devNull:
                    opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
                    break;
                case Stream::devFull:
                    opened = ::open("/dev/full", O_WRONLY);
                    break;
                default:
                    opened = ::dup(pipeEnds[1]);
                    break;
            }
            if (opened < 0) ::_exit(126);
            ::dup2(opened, fd);
            if (opened != fd) ::close(opened);
        };
        target(in, 0, "");
        target(out, 1, outFile);
        target(err, 2, errFile);
        if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
        if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    if (pipeEnds[1] >= 0) ::close(pipeEnds[1]);
    ::fcntl(terminal.master, F_SETFL, O_NONBLOCK);
    if (pipeEnds[0] >= 0) ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int raw = 0;
    bool ended = false;
    std::string pipedText;
    while (true) {
        if (!ended && ::waitpid(pid, &raw, WNOHANG) == pid) ended = true;
        bool gotSome = false;
        char bytes[4096];
        ssize_t got;
        while ((got = ::read(terminal.master, bytes, sizeof bytes)) > 0) {
            r.terminal.append(bytes, static_cast<std::size_t>(got));
            gotSome = true;
        }
        if (pipeEnds[0] >= 0) {
            // one read at a time, so that the pipe closes while the program still writes
            if ((got = ::read(pipeEnds[0], bytes, sizeof bytes)) > 0) pipedText.append(bytes, got);
            std::size_t lineEnd = pipedText.find('\n');
            if (out == Stream::pipeClosedAfterALine && lineEnd != std::string::npos) {
                r.out = pipedText.substr(0, lineEnd + 1);
                ::close(pipeEnds[0]);  // as head -1 does
                pipeEnds[0] = -1;
            }
        }
        if (stopSignal != 0 && !ended && r.terminal.find(" trees") != std::string::npos) {
            ::kill(pid, stopSignal);
            stopSignal = 0;
        }
        if (in == Stream::terminal && !ended) {
            const char enter[16] = {'\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n',
                                    '\n', '\n', '\n', '\n', '\n', '\n', '\n', '\n'};
            (void)::write(terminal.master, enter, sizeof enter);
        }
        if (ended && !gotSome) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            r.timedOut = true;
            break;
        }
        struct pollfd ready = {terminal.master, POLLIN, 0};
        ::poll(&ready, 1, 5);
    }
    if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    if (out == Stream::file) r.out = readFile(outFile);
    if (err == Stream::file) r.err = readFile(errFile);
    for (const std::string& name : testfiles::namesIn(folder))
        if (!before.count(name)) r.created[name] = readFile(folder / name);
    return r;
}

// A folder with the examples as counts.tsv, description.tsv and trees.txt;
// trees.txt holds the example trees times over.
struct Inputs {
    testfiles::TempDir temp{"quellix_streams"};
    fs::path run = temp.path / "run";
    explicit Inputs(int times = 1, const std::string& counts = readFile(examples / "example_counts.tsv")) {
        fs::create_directory(run);
        testfiles::writeFile(run / "counts.tsv", counts);
        testfiles::writeFile(run / "description.tsv", readFile(examples / "example_description.tsv"));
        std::string trees, one = readFile(examples / "example_trees.txt");
        for (int k = 0; k < times; ++k) trees += one;
        testfiles::writeFile(run / "trees.txt", trees);
    }
    void clearReports(const Spawned& r) const {
        for (const auto& entry : r.created) fs::remove(run / entry.first);
    }
};

const std::vector<std::string> arguments = {"-i",       "counts.tsv", "-description", "description.tsv",
                                            "-samples", "trees.txt"};

const std::string pauseNotice = "quellix: warning: paused: ";

// The example counts with the total and mutant columns swapped in the first
// rows: each such row pauses the run on every tree.
std::string countsWithPauses() {
    std::string counts = readFile(examples / "example_counts.tsv");
    std::string out;
    std::size_t at = 0;
    for (int row = 0; row < 3 && at < counts.size(); ++row) {
        std::size_t end = counts.find('\n', at);
        std::vector<std::string> fields;
        std::size_t pos = at;
        while (pos <= end) {
            std::size_t tab = std::min(counts.find('\t', pos), end);
            fields.push_back(counts.substr(pos, tab - pos));
            pos = tab + 1;
        }
        for (std::size_t k = 4; k + 1 < fields.size(); k += 2) std::swap(fields[k], fields[k + 1]);
        for (std::size_t k = 0; k < fields.size(); ++k) out += (k ? "\t" : "") + fields[k];
        out += "\n";
        at = end + 1;
    }
    return out + counts.substr(at);
}

}  // namespace

// The first pause at a terminal says why it waits and how to go on, once;
// input from anywhere else gets no notice, and the trace is the same.
TEST(Terminal, FirstPauseAtATerminalSaysWhyItWaits) {
    Terminal probe;
    if (!probe.ok()) GTEST_SKIP() << "no pseudo-terminal here";
    Inputs inputs(1, countsWithPauses());
    const Spawned plain = spawn(inputs.run, arguments, Stream::devNull, Stream::file, Stream::file);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.out.find("k > r: "), std::string::npos);
    EXPECT_EQ(plain.err.find(pauseNotice), std::string::npos) << plain.err;
    inputs.clearReports(plain);
    const Spawned waited = spawn(inputs.run, arguments, Stream::terminal, Stream::file, Stream::file);
    ASSERT_FALSE(waited.timedOut);
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_TRUE(waited.out == plain.out) << "the trace differs";
    // the notice once, on its own line, naming Enter and /dev/null
    const std::size_t at = waited.err.find(pauseNotice);
    ASSERT_NE(at, std::string::npos) << waited.err;
    EXPECT_EQ(waited.err.find(pauseNotice, at + 1), std::string::npos) << waited.err;
    const std::string notice = waited.err.substr(at, waited.err.find('\n', at) - at);
    EXPECT_NE(notice.find("Enter"), std::string::npos) << notice;
    EXPECT_NE(notice.find("/dev/null"), std::string::npos) << notice;
    EXPECT_NE(notice.find("never waits"), std::string::npos) << notice;
    // apart from the notice, standard error is what it was
    EXPECT_EQ(waited.err.substr(0, at) + waited.err.substr(at + notice.size() + 1), plain.err);
    EXPECT_EQ(waited.created, plain.created);
}

// The progress line appears on a terminal only, and only when the trace
// does not go to the same terminal; it is cleared, then one summary line.
TEST(Terminal, ProgressLineOnlyOnATerminal) {
    Terminal probe;
    if (!probe.ok()) GTEST_SKIP() << "no pseudo-terminal here";
    Inputs inputs(20);
    const Spawned plain = spawn(inputs.run, arguments, Stream::devNull, Stream::file, Stream::file);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    inputs.clearReports(plain);

    const Spawned shown = spawn(inputs.run, arguments, Stream::devNull, Stream::file, Stream::terminal);
    ASSERT_FALSE(shown.timedOut);
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(shown.out == plain.out) << "the trace differs";
    EXPECT_EQ(shown.created, plain.created);
    const std::string& t = shown.terminal;
    const std::string clear = "\r\x1b[K";
    // the first line drawn at once, with the estimate from the file's size
    EXPECT_EQ(t.rfind(clear + "quellix: 1 of ~", 0), 0u) << testing::PrintToString(t);
    // it ends cleared, then the summary on a line of its own (the terminal
    // turns its line feed into CR LF)
    const std::size_t last = t.rfind(clear);
    ASSERT_NE(last, std::string::npos);
    const std::string summary = t.substr(last + clear.size());
    EXPECT_EQ(summary.rfind("quellix: 800 trees in ", 0), 0u) << testing::PrintToString(summary);
    EXPECT_NE(summary.find(" s, peak memory "), std::string::npos) << testing::PrintToString(summary);
    EXPECT_EQ(summary.substr(summary.size() - 2), "\r\n");
    EXPECT_EQ(summary.find('\n'), summary.size() - 1);
    // nothing but progress lines before it: each one drawn over the last
    for (std::size_t at = 0; at < last; at = t.find(clear, at + 1))
        EXPECT_EQ(t.compare(at, clear.size() + 9, clear + "quellix: "), 0) << testing::PrintToString(t.substr(at));
    inputs.clearReports(shown);

    // the trace on the same terminal: no progress line
    const Spawned both = spawn(inputs.run, arguments, Stream::devNull, Stream::terminal, Stream::terminal);
    ASSERT_FALSE(both.timedOut);
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.terminal.find("\x1b[K"), std::string::npos);
    EXPECT_EQ(both.terminal.find("peak memory"), std::string::npos);
    EXPECT_NE(both.terminal.find("file read\r\n"), std::string::npos);
    inputs.clearReports(both);

    // -q changes standard output only: on one terminal with the trace,
    // nothing at all; with the trace elsewhere, the same progress line
    std::vector<std::string> quiet = arguments;
    quiet.push_back("-q");
    const Spawned quietRun = spawn(inputs.run, quiet, Stream::devNull, Stream::terminal, Stream::terminal);
    ASSERT_FALSE(quietRun.timedOut);
    EXPECT_EQ(quietRun.status, 0);
    EXPECT_EQ(quietRun.terminal, "");
    EXPECT_EQ(quietRun.created, plain.created);
    inputs.clearReports(quietRun);
    const Spawned quietShown = spawn(inputs.run, quiet, Stream::devNull, Stream::file, Stream::terminal);
    EXPECT_EQ(quietShown.status, 0);
    EXPECT_EQ(quietShown.out, "");
    EXPECT_EQ(quietShown.terminal.rfind(clear + "quellix: 1 of ~", 0), 0u);
    EXPECT_NE(quietShown.terminal.find("quellix: 800 trees in "), std::string::npos);
    inputs.clearReports(quietShown);

    // standard error a pipe or a file: nothing of it
    const fs::path errPipe = inputs.temp.path / "stderr-through-a-pipe";
    const std::string command = "cd " + testfiles::shellQuoted(inputs.run.string()) + " && " +
                                testfiles::shellQuoted(binary) +
                                " -i counts.tsv -description description.tsv -samples trees.txt < /dev/null 2>&1 "
                                "> /dev/null | cat > " +
                                testfiles::shellQuoted(errPipe.string());
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(errPipe), "");
    const Spawned toFile = spawn(inputs.run, arguments, Stream::devNull, Stream::file, Stream::file);
    EXPECT_EQ(toFile.status, 0);
    EXPECT_EQ(toFile.err, "");
}

// One tree is "1 tree", with or without the estimate from the file's size
// (none for gzip input).
TEST(Terminal, ProgressLineSaysOneTree) {
    Terminal probe;
    if (!probe.ok()) GTEST_SKIP() << "no pseudo-terminal here";
    Inputs inputs;
    const std::string trees = readFile(examples / "example_trees.txt");
    const std::string oneTree = trees.substr(0, trees.find('\n') + 1);
    const std::string clear = "\r\x1b[K";
    struct Case {
        std::string file, content, first;
    } cases[] = {{"one.txt", oneTree, clear + "quellix: 1 of ~1 tree"},
                 {"one.txt.gz", testfiles::gzipBytes(oneTree), clear + "quellix: 1 tree"}};
    for (const Case& c : cases) {
        testfiles::writeFile(inputs.run / c.file, c.content);
        std::vector<std::string> args = arguments;
        args.back() = c.file;
        const Spawned shown = spawn(inputs.run, args, Stream::devNull, Stream::file, Stream::terminal);
        ASSERT_FALSE(shown.timedOut);
        EXPECT_EQ(shown.status, 0) << shown.err;
        const std::string& t = shown.terminal;
        EXPECT_EQ(t.rfind(c.first, 0), 0u) << testing::PrintToString(t);
        EXPECT_NE(t.compare(c.first.size(), 1, "s"), 0) << testing::PrintToString(t);
        EXPECT_NE(t.find("quellix: 1 tree in "), std::string::npos) << testing::PrintToString(t);
        inputs.clearReports(shown);
    }
}

// Ctrl-C over a progress line: the line stays, and the stop message stands
// on a line of its own below it. Without a progress line the message is
// the same bytes as ever.
TEST(Terminal, StopMessageBelowTheProgressLine) {
    Terminal probe;
    if (!probe.ok()) GTEST_SKIP() << "no pseudo-terminal here";
    Inputs inputs(500);
    const std::string message = "quellix: stopped by signal 2 (SIGINT); reports not written are absent\r\n";
    const Spawned stopped = spawn(inputs.run, arguments, Stream::devNull, Stream::file, Stream::terminal, SIGINT);
    ASSERT_FALSE(stopped.timedOut);
    EXPECT_EQ(stopped.status, 128 + SIGINT);
    const std::string& t = stopped.terminal;
    const std::size_t at = t.find("quellix: stopped by signal");
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(t);
    EXPECT_EQ(t.substr(at), message);
    ASSERT_GE(at, 2u);
    EXPECT_EQ(t.substr(at - 2, 2), "\r\n") << testing::PrintToString(t);
    const std::size_t line = t.rfind("\r\x1b[K", at);
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(t.find(" trees", line), std::string::npos) << "the last progress line is still shown";
    EXPECT_TRUE(stopped.created.empty()) << "no report is written before the trees are read";
}

// A trace that cannot be written ends the run with exit status 1 and one
// line naming why, after the reports are written as always.
TEST(StandardOutput, TraceThatCannotBeWrittenFailsTheRunAfterTheReports) {
    Inputs inputs(40);
    const Spawned plain = spawn(inputs.run, arguments, Stream::devNull, Stream::file, Stream::file);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_GT(plain.out.size(), std::size_t(1) << 17);  // more than a pipe holds
    inputs.clearReports(plain);
    struct Case {
        const char* name;
        Stream out;
        const char* reason;
    };
    const Case cases[] = {
        {"full disk", Stream::devFull, "no space left on device"},
        {"pipe closed before the run", Stream::closedPipe, "broken pipe"},
        {"pipe closed after the first line", Stream::pipeClosedAfterALine, "broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Spawned r = spawn(inputs.run, arguments, Stream::devNull, c.out, Stream::file);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("quellix: cannot write standard output: ") + c.reason + "\n");
        EXPECT_EQ(r.created.size(), plain.created.size());
        for (const auto& [name, bytes] : plain.created)
            EXPECT_TRUE(r.created.count(name) && r.created.at(name) == bytes) << name;
        if (c.out == Stream::pipeClosedAfterALine) {
            EXPECT_EQ(r.out, "counts.tsv\n");
        }
        inputs.clearReports(r);
    }
    // also the usage text and the version
    for (const char* flag : {"-h", "--version"}) {
        SCOPED_TRACE(flag);
        for (Stream out : {Stream::devFull, Stream::closedPipe}) {
            const Spawned r = spawn(inputs.run, {flag}, Stream::devNull, out, Stream::file);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("quellix: cannot write standard output: ", 0), 0u) << r.err;
        }
        const Spawned ok = spawn(inputs.run, {flag}, Stream::devNull, Stream::file, Stream::file);
        EXPECT_EQ(ok.status, 0);
        EXPECT_EQ(ok.err, "");
    }
}

}  // namespace quellix
