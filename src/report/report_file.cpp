#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <utility>

#include "input/input.h"
#include "report/report_file.h"

namespace quellix {

namespace {

// The report's name as a message shows it: a very long one is cut.
std::string shownPath(const std::string& path) {
    const std::size_t shown = 200;
    if (path.size() <= shown) return path;
    return path.substr(0, shown) + "... (" + std::to_string(path.size()) + " bytes)";
}

// ---- temporary files in flight -------------------------------------------------
// The temporary files being written, kept where a signal handler can reach
// them: this is the program's one global state, because a handler is given
// nothing but the signal number. A slot's path is a fixed array, so the
// handler never reads memory a worker might free, and a slot changes hands
// only by atomic exchanges of its state:
//   free -> filling (the owner creates the file) -> in flight -> free (the
//   owner renamed or removed it), or in flight -> taken (the handler removes
//   it; the slot is then never used again, the process is ending).
// A file created while every slot is in use is written all the same, but a
// signal leaves it behind.
enum SlotState : int { slotFree, slotFilling, slotInFlight, slotTaken };
struct InFlightSlot {
    std::atomic<int> state{slotFree};
    char path[PATH_MAX];
};
constexpr int slotCount = 1024;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");
InFlightSlot inFlight[slotCount];
std::atomic<bool> stopping{false};

const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the stop signals on this thread while it creates and registers a
// temporary file, so that the handler never waits for the thread it runs on.
struct StopSignalsBlocked {
    sigset_t before;
    StopSignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signo : stopSignals) sigaddset(&blocked, signo);
        pthread_sigmask(SIG_BLOCK, &blocked, &before);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
};

// mkstemp on the template, registered in a slot when one is free; returns
// the descriptor (or -1, errno in error) and sets the slot (or -1) and path.
int createTemporary(const std::string& templ, int& slot, std::string& path, int& error) {
    slot = -1;
    if (templ.size() >= PATH_MAX) {
        error = ENAMETOOLONG;
        return -1;
    }
    StopSignalsBlocked blocked;
    for (int k = 0; k < slotCount && slot < 0; ++k) {
        int expected = slotFree;
        if (inFlight[k].state.compare_exchange_strong(expected, slotFilling)) slot = k;
    }
    if (stopping.load()) {  // the handler is removing the files: make no more
        if (slot >= 0) inFlight[slot].state.store(slotFree);
        error = EINTR;
        return -1;
    }
    char local[PATH_MAX];
    char* name = slot >= 0 ? inFlight[slot].path : local;
    std::memcpy(name, templ.c_str(), templ.size() + 1);
    int fd = ::mkstemp(name);
    error = fd < 0 ? errno : 0;
    if (fd >= 0) path = name;
    if (slot >= 0) inFlight[slot].state.store(fd >= 0 ? slotInFlight : slotFree);
    if (fd < 0) slot = -1;
    return fd;
}

void releaseSlot(int slot) {
    if (slot < 0) return;
    int expected = slotInFlight;
    inFlight[slot].state.compare_exchange_strong(expected, slotFree);  // taken: the handler owns it
}

const char* signalName(int signo) {
    switch (signo) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "?";
    }
}

void append(char*& at, const char* text) {
    while (*text != '\0') *at++ = *text++;
}

// Async-signal-safe throughout: atomics, nanosleep, unlink, write, _exit.
extern "C" void onStopSignal(int signo) {
    if (stopping.exchange(true)) {  // another thread is already cleaning up and will end the process
        for (;;) ::pause();
    }
    for (InFlightSlot& slot : inFlight) {
        int state = slot.state.load();
        // a file being created on another thread is registered within moments
        for (int waited = 0; state == slotFilling && waited < 2000; ++waited) {
            struct timespec pause = {0, 1000000};
            ::nanosleep(&pause, nullptr);
            state = slot.state.load();
        }
        if (state == slotInFlight && slot.state.compare_exchange_strong(state, slotTaken)) ::unlink(slot.path);
    }
    char line[160];
    char* at = line;
    append(at, "quellix: stopped by signal ");
    char digits[8];
    int count = 0;
    for (int value = signo; value > 0 || count == 0; value /= 10) digits[count++] = static_cast<char>('0' + value % 10);
    while (count > 0) *at++ = digits[--count];
    append(at, " (");
    append(at, signalName(signo));
    append(at, "); reports not written are absent\n");
    ssize_t ignored = ::write(STDERR_FILENO, line, static_cast<std::size_t>(at - line));
    (void)ignored;
    ::_exit(128 + signo);
}

// The process's umask, read without changing it: umask() sets it too, and
// another thread could create a file meanwhile.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            unsigned value = 0;
            if (status >> std::oct >> value) return static_cast<mode_t>(value);
            break;
        }
        status.ignore(1 << 20, '\n');
    }
    mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A stream buffer over a descriptor that keeps the errno of the write that
// failed, read on the thread that made it.
class DescriptorBuffer : public std::streambuf {
  public:
    static constexpr std::size_t size = 1 << 17;
    void attach(int descriptor) {
        fd = descriptor;
        bytes.reset(new char[size]);
        setp(bytes.get(), bytes.get() + size);
    }
    int error = 0;

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (error != 0 || fd < 0) return 0;
        if (count > epptr() - pptr()) {
            if (!drain()) return 0;
            if (static_cast<std::size_t>(count) >= size)
                return writeAll(text, static_cast<std::size_t>(count)) ? count : 0;
        }
        std::memcpy(pptr(), text, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        if (error != 0 || fd < 0) return false;
        bool ok = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(bytes.get(), bytes.get() + size);
        return ok;
    }
    bool writeAll(const char* text, std::size_t count) {
        while (count > 0) {
            ssize_t written = ::write(fd, text, count);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                error = written < 0 ? errno : EIO;
                return false;
            }
            text += written;
            count -= static_cast<std::size_t>(written);
        }
        return true;
    }
    int fd = -1;
    std::unique_ptr<char[]> bytes;
};

}  // namespace

struct ReportFile::State {
    std::string path, temporary;
    int fd = -1;
    int slot = -1;
    int error = 0;
    DescriptorBuffer buffer;
    std::ostream out{&buffer};
};

ReportFile::ReportFile(const std::string& path) : state(new State) {
    State& s = *state;
    s.path = path;
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t stemBytes = NAME_MAX - 8;  // "." + stem + ".XXXXXX" within NAME_MAX
    s.fd = createTemporary(folder + "." + name.substr(0, stemBytes) + ".XXXXXX", s.slot, s.temporary, s.error);
    if (s.fd < 0) {
        s.out.setstate(std::ios::badbit);
        return;
    }
    ::fchmod(s.fd, 0666 & ~currentUmask());  // where modes cannot be set, the file keeps mkstemp's
    s.buffer.attach(s.fd);
}

ReportFile::~ReportFile() {
    if (!state || state->fd < 0) return;
    ::close(state->fd);
    ::unlink(state->temporary.c_str());
    releaseSlot(state->slot);
}

ReportFile::ReportFile(ReportFile&&) noexcept = default;
ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
    if (this == &other) return *this;
    ReportFile gone(std::move(*this));  // removes this one's temporary file
    state = std::move(other.state);
    return *this;
}

bool ReportFile::isOpen() const { return state->fd >= 0; }

std::ostream& ReportFile::stream() { return state->out; }

int ReportFile::error() const { return state->error; }

bool ReportFile::commit() {
    State& s = *state;
    if (s.fd < 0) {
        if (s.error == 0) s.error = EBADF;  // committed before
        return false;
    }
    s.out.flush();
    int error = s.buffer.error;
    if (error == 0 && s.out.fail()) error = EIO;
    if (::close(s.fd) != 0 && error == 0 && errno != EINTR) error = errno;
    s.fd = -1;
    if (error == 0 && ::rename(s.temporary.c_str(), s.path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(s.temporary.c_str());
    releaseSlot(s.slot);
    s.slot = -1;
    s.error = error;
    return error == 0;
}

bool writeReportFile(const std::string& path, const std::function<void(std::ostream&)>& write, std::string* failure) {
    ReportFile file(path);
    if (file.isOpen()) {
        write(file.stream());
        if (file.commit()) return true;
    }
    const std::string message =
        "cannot write " + shownPath(path) + ": " + systemReason(file.error() != 0 ? file.error() : EIO);
    if (failure != nullptr)
        *failure = message;
    else
        printError(message);
    return false;
}

namespace {

// The file a path ends at: its links followed, also when the last dangles,
// in a folder with its own links resolved.
std::string linkTarget(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) break;
        target.resize(static_cast<std::size_t>(length));
        std::size_t slash = path.rfind('/');
        if (target[0] != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        path = target;
    }
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr) return path;
    return std::string(resolved) + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

bool distinctFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> targets;
    std::vector<std::pair<dev_t, ino_t>> files;
    for (const std::string& path : paths) {
        targets.push_back(linkTarget(path));
        struct stat status;
        if (::stat(targets.back().c_str(), &status) == 0) files.emplace_back(status.st_dev, status.st_ino);
    }
    std::sort(targets.begin(), targets.end());
    std::sort(files.begin(), files.end());
    return std::adjacent_find(targets.begin(), targets.end()) == targets.end() &&
           std::adjacent_find(files.begin(), files.end()) == files.end();
}

void installReportSignalHandlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : stopSignals) sigaddset(&action.sa_mask, signo);
    for (int signo : stopSignals) {
        struct sigaction before;
        // a signal ignored from the start (nohup, a background job) stays ignored
        if (::sigaction(signo, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        ::sigaction(signo, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace quellix
