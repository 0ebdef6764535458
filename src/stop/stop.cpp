#include "stop/stop.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quellix {

namespace {

// ---- files removed on a stop -------------------------------------------------
// The files a stop removes, kept where a signal handler can reach them: this
// is the program's one global state, because a handler is given nothing but
// the signal number. A slot's path is a fixed array, so the handler never
// reads memory a worker might free, and a slot changes hands only by atomic
// exchanges of its state:
//   free -> filling (the owner creates the file) -> held -> free (the owner
//   renamed, removed or gave it up), or held -> taken (the handler removes
//   it; the slot is then never used again, the process is ending).
enum SlotState : int { slotFree, slotFilling, slotHeld, slotTaken };
struct Slot {
    std::atomic<int> state{slotFree};
    char path[PATH_MAX];
};
constexpr int slotCount = 1024;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<void*>::is_always_lock_free,
              "the signal handler needs lock-free atomics");
Slot slots[slotCount];
std::atomic<bool> stopping{false};

// What the handler prints, set before the handlers are installed.
char programName[64] = "quellix";
char stopNote[256] = "";
constexpr int nameCount = 65;
char names[nameCount][16];

// The outputs that stood before the run, published once and never freed.
struct Watched {
    std::string path;
    dev_t device;
    ino_t inode;
    struct timespec modified;
};
std::atomic<std::vector<Watched>*> watched{nullptr};

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : stopSignals()) sigaddset(&set, signo);
    return set;
}

// Blocks the stop signals on this thread while it registers a file, so
// that the handler never waits for the thread it runs on.
struct StopSignalsBlocked {
    sigset_t before;
    StopSignalsBlocked() {
        sigset_t blocked = stopSet();
        pthread_sigmask(SIG_BLOCK, &blocked, &before);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

// A free slot, now filling, or -1 when every one is in use.
int claimSlot() {
    for (int k = 0; k < slotCount; ++k) {
        int expected = slotFree;
        if (slots[k].state.compare_exchange_strong(expected, slotFilling)) return k;
    }
    return -1;
}

void releaseSlot(int slot) {
    if (slot < 0) return;
    int expected = slotHeld;
    slots[slot].state.compare_exchange_strong(expected, slotFree);  // taken: the handler owns it
}

// ---- the handler, async-signal-safe throughout: atomics, stat, nanosleep,
// unlink, write, _exit ------------------------------------------------------------
struct Line {
    char text[16384];
    std::size_t size = 0;
    void add(const char* part) {
        while (*part != '\0' && size < sizeof text - 1) text[size++] = *part++;
    }
    void add(long value) {
        char digits[24];
        int count = 0;
        for (unsigned long rest = static_cast<unsigned long>(value); rest > 0 || count == 0; rest /= 10)
            digits[count++] = static_cast<char>('0' + rest % 10);
        while (count > 0 && size < sizeof text - 1) text[size++] = digits[--count];
    }
    void write() {
        text[size++] = '\n';
        for (std::size_t done = 0; done < size;) {
            ssize_t written = ::write(STDERR_FILENO, text + done, size - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        size = 0;
    }
};
Line line;

bool unchanged(const Watched& file) {
    struct stat now;
    return ::stat(file.path.c_str(), &now) == 0 && now.st_dev == file.device && now.st_ino == file.inode &&
           now.st_mtim.tv_sec == file.modified.tv_sec && now.st_mtim.tv_nsec == file.modified.tv_nsec;
}

extern "C" void onStopSignal(int signo) {
    if (stopping.exchange(true)) {  // another thread is already cleaning up and will end the process
        for (;;) ::pause();
    }
    for (Slot& slot : slots) {
        int state = slot.state.load();
        // a file being created on another thread is registered within moments
        for (int waited = 0; state == slotFilling && waited < 2000; ++waited) {
            struct timespec pause = {0, 1000000};
            ::nanosleep(&pause, nullptr);
            state = slot.state.load();
        }
        if (state == slotHeld && slot.state.compare_exchange_strong(state, slotTaken) && ::unlink(slot.path) != 0 &&
            errno != ENOENT) {
            line.add(programName);
            line.add(": cannot remove ");
            line.add(slot.path);
            line.write();
        }
    }
    line.add(programName);
    line.add(": stopped by signal ");
    line.add(static_cast<long>(signo));
    line.add(" (");
    line.add(signo > 0 && signo < nameCount ? names[signo] : "?");
    line.add("); ");
    line.add(stopNote);
    if (const std::vector<Watched>* files = watched.load()) {
        long earlier = 0;
        for (const Watched& file : *files) {
            if (!unchanged(file)) continue;
            if (++earlier <= 3) {
                line.add(earlier == 1 ? ", but an earlier run's remain: " : ", ");
                line.add(file.path.c_str());
            }
        }
        if (earlier > 3) {
            line.add(" and ");
            line.add(earlier - 3);
            line.add(" more");
        }
    }
    line.write();
    ::_exit(128 + signo);
}

void copyText(char* into, std::size_t size, const std::string& text) {
    std::size_t count = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(into, text.data(), count);
    into[count] = '\0';
}

}  // namespace

const std::vector<int>& stopSignals() {
    static const std::vector<int> signals = [] {
        std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1,
                                 SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};
#ifdef SIGPWR
        list.push_back(SIGPWR);
#endif
#ifdef SIGIO
        list.push_back(SIGIO);
#endif
#ifdef SIGSTKFLT
        list.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
        for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) list.push_back(signo);
#endif
        return list;
    }();
    return signals;
}

std::string signalName(int signo) {
    struct Named {
        int signo;
        const char* name;
    };
    static const Named known[] = {{SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
                                  {SIGTERM, "SIGTERM"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
                                  {SIGALRM, "SIGALRM"},     {SIGXCPU, "SIGXCPU"}, {SIGVTALRM, "SIGVTALRM"},
                                  {SIGPROF, "SIGPROF"},     {SIGXFSZ, "SIGXFSZ"},
#ifdef SIGPWR
                                  {SIGPWR, "SIGPWR"},
#endif
#ifdef SIGIO
                                  {SIGIO, "SIGIO"},
#endif
#ifdef SIGSTKFLT
                                  {SIGSTKFLT, "SIGSTKFLT"},
#endif
                                  {SIGPIPE, "SIGPIPE"}};
    for (const Named& entry : known)
        if (entry.signo == signo) return entry.name;
#ifdef SIGRTMIN
    if (signo >= SIGRTMIN && signo <= SIGRTMAX)
        return signo == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signo - SIGRTMIN);
#endif
    return "signal " + std::to_string(signo);
}

void installStopHandlers(const std::string& program, const std::string& note) {
    copyText(programName, sizeof programName, program);
    copyText(stopNote, sizeof stopNote, note);
    for (int signo : stopSignals())
        if (signo > 0 && signo < nameCount) copyText(names[signo], sizeof names[signo], signalName(signo));
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    action.sa_mask = stopSet();
    for (int signo : stopSignals()) {
        struct sigaction before;
        // a signal ignored from the start stays ignored, one handled by
        // something else (a profiler's SIGPROF) stays its own
        if (::sigaction(signo, nullptr, &before) != 0 ||
            (before.sa_handler != SIG_DFL && before.sa_handler != onStopSignal))
            continue;
        ::sigaction(signo, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

// ---- TemporaryFile ---------------------------------------------------------------

TemporaryFile::TemporaryFile(const std::string& templ) {
    if (templ.size() >= PATH_MAX) {
        failure = ENAMETOOLONG;
        return;
    }
    StopSignalsBlocked blocked;
    slot = claimSlot();
    if (stopping.load()) {  // the handler is removing the files: make no more
        if (slot >= 0) slots[slot].state.store(slotFree);
        slot = -1;
        failure = EINTR;
        return;
    }
    char local[PATH_MAX];
    char* buffer = slot >= 0 ? slots[slot].path : local;
    std::memcpy(buffer, templ.c_str(), templ.size() + 1);
    descriptor = ::mkstemp(buffer);
    failure = descriptor < 0 ? errno : 0;
    if (descriptor >= 0) name = buffer;
    present = descriptor >= 0;
    if (slot >= 0) slots[slot].state.store(present ? slotHeld : slotFree);
    if (!present) slot = -1;
}

TemporaryFile::~TemporaryFile() {
    close();
    if (present && !stranded) ::unlink(name.c_str());
    releaseSlot(slot);
}

int TemporaryFile::close() {
    if (descriptor < 0) return 0;
    int result = ::close(descriptor);
    descriptor = -1;
    return result != 0 && errno != EINTR ? errno : 0;
}

int TemporaryFile::renameTo(const std::string& target) {
    close();
    if (!present) return failure != 0 ? failure : EBADF;
    if (::rename(name.c_str(), target.c_str()) == 0) {
        present = false;
        releaseSlot(slot);
        slot = -1;
        return 0;
    }
    int error = errno;
    remove();
    return error;
}

int TemporaryFile::remove() {
    close();
    if (!present || stranded) return 0;
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        stranded = true;
        return errno;
    }
    present = false;
    releaseSlot(slot);
    slot = -1;
    return 0;
}

// ---- RemovedOnStop ---------------------------------------------------------------

RemovedOnStop::RemovedOnStop(const std::string& path) {
    if (path.size() >= PATH_MAX) return;
    StopSignalsBlocked blocked;
    slot = claimSlot();
    if (slot < 0) return;
    std::memcpy(slots[slot].path, path.c_str(), path.size() + 1);
    slots[slot].state.store(slotHeld);
}

RemovedOnStop::~RemovedOnStop() { releaseSlot(slot); }

// ---- earlier outputs --------------------------------------------------------------

void watchEarlierOutputs(const std::vector<std::string>& paths) {
    auto* files = new std::vector<Watched>;
    for (const std::string& path : paths) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            files->push_back({path, status.st_dev, status.st_ino, status.st_mtim});
    }
    // the list before stays: a handler may be reading it
    watched.store(files);
}

}  // namespace quellix
