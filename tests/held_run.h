// A run of the program held in its tree loop for as long as a test wants:
// its trees come from a FIFO that the test feeds.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace testfiles {

namespace held {
namespace fs = std::filesystem;
const fs::path examples = QUELLIX_EXAMPLES;
}  // namespace held

// The program on the example tables in a folder of its own, its trees read
// from a FIFO that the test feeds, so that the run waits in its tree loop
// for as long as the test wants.
struct HeldRun {
    std::filesystem::path folder;
    pid_t pid = -1;
    int feed = -1;
    int status = -1;

    // Starts it; the signals in ignored are ignored from the start, as
    // nohup does. extra: arguments after the inputs.
    HeldRun(const std::filesystem::path& at, const std::vector<int>& ignored = {},
            const std::vector<std::string>& extra = {})
        : folder(at) {
        std::filesystem::create_directories(folder);
        if (!std::filesystem::exists(folder / "counts.tsv")) {
            std::filesystem::copy_file(held::examples / "example_counts.tsv", folder / "counts.tsv");
            std::filesystem::copy_file(held::examples / "example_description.tsv", folder / "description.tsv");
            ::mkfifo((folder / "trees.txt").c_str(), 0600);
        }
        std::vector<std::string> args = {
            QUELLIX_BINARY, "-i",       "counts.tsv", "-description", "description.tsv", "-samples", "trees.txt", "-o",
            "run",          "-threads", "2"};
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
        const std::string trees = readFile(held::examples / "example_trees.txt");
        const std::string some = trees.substr(0, trees.find('\n', trees.find('\n') + 1) + 1);
        return ::write(feed, some.data(), some.size()) == static_cast<ssize_t>(some.size());
    }
    // Gives it the rest of the trees and the end of the file.
    void finishTrees() {
        const std::string trees = readFile(held::examples / "example_trees.txt");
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

}  // namespace testfiles
