// The end of the process by a signal: the files in the making are removed,
// one line says what stopped it, and the exit status is 128 + the signal.
// A program that writes its output under a temporary name uses this so that
// a stop, from a terminal, a scheduler or a time limit, leaves no such file.
#pragma once

#include <string>
#include <vector>

namespace quellix {

// The signals that end the process unless handled and that come from
// outside it: SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
// SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGIO, SIGSTKFLT and the real-time
// signals. The faults a crash raises (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS) keep their default action and core dump.
const std::vector<int>& stopSignals();
// "SIGTERM", "SIGRTMIN+2"; "signal N" for one of no known name.
std::string signalName(int signo);

// Each stop signal whose action is still the default (one ignored from the
// start, by nohup or a background job, stays ignored) removes the files
// registered below, prints "PROGRAM: stopped by signal N (NAME); NOTE" on
// standard error (with the outputs of an earlier run that remain, when some
// are watched) and exits with 128 + N. SIGXFSZ is ignored, so that a write
// over the file size limit fails with "file too large" like any other.
void installStopHandlers(const std::string& program, const std::string& note);

// A file created under a unique name (mkstemp on a template ending in
// "XXXXXX") that a stop signal removes while it is neither renamed nor
// removed. Files created while 1024 others are registered are written all
// the same, but a signal leaves them behind.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& templ);
    ~TemporaryFile();  // closes and removes it, unless renamed or removed
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // The open descriptor, or -1 when it could not be created (error() says why).
    int fd() const { return descriptor; }
    int error() const { return failure; }
    // Its name, as mkstemp made it.
    const std::string& path() const { return name; }
    // Closes the descriptor; 0 or the errno of close.
    int close();
    // Closes it and renames it onto target; 0, or the errno of the rename
    // (the file is then removed, or when that fails, left()).
    int renameTo(const std::string& target);
    // Closes and removes it; 0 or the errno of unlink (it is then left()).
    int remove();
    // Whether a failed removal left the file behind, under path().
    bool left() const { return stranded; }

  private:
    std::string name;
    int descriptor = -1;
    int failure = 0;
    int slot = -1;
    bool present = false;
    bool stranded = false;
};

// A path that a stop signal removes while held (a lock file), given up by
// the destructor without removing it.
class RemovedOnStop {
  public:
    explicit RemovedOnStop(const std::string& path);
    ~RemovedOnStop();
    RemovedOnStop(const RemovedOnStop&) = delete;
    RemovedOnStop& operator=(const RemovedOnStop&) = delete;

  private:
    int slot = -1;
};

// The outputs of this run: those that already stand now are another run's,
// and a stop names the ones still unchanged then ("..., but an earlier
// run's remain: A, B, C and N more"), so nobody takes them for this run's.
void watchEarlierOutputs(const std::vector<std::string>& paths);

}  // namespace quellix
