/*
 * Writes each report to a temporary file in the destination's folder and renames it into place
 * once it is complete. Bytes pass from the caller's stream through one buffer to the descriptor,
 * and the buffer keeps the first write error for commit() to find. commit() must come last, since
 * it flushes, closes and renames in that order and gives up the rename after any failure. Apart
 * from this, distinctFiles() compares where paths lead.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <utility>

#include "input/input.h"
#include "report/report_file.h"
#include "stop/stop.h"

namespace quellix {

namespace {

// The report's name as a message shows it: a very long one is cut.
std::string shownPath(const std::string& path) {
    // The limit counts bytes: a path of 250 shows its first 200, then "... (250 bytes)".
    const std::size_t shown = 200;
    if (path.size() <= shown) return path;
    return path.substr(0, shown) + "... (" + std::to_string(path.size()) + " bytes)";
}

// The process's umask, read without changing it: umask() sets it too, and
// another thread could create a file meanwhile.
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Umask:") {
            unsigned value = 0;
            // The field is octal text: "0022" must be read as 18, not 22.
            if (status >> std::oct >> value) return static_cast<mode_t>(value);
            break;
        }
        // Drops the rest of the line, so that only the first word of a line is compared as a key.
        status.ignore(1 << 20, '\n');
    }
    // Reached when no Umask line could be read. The process has mask 022 between these two calls.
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
    // Once this is set, drain() and xsputn() refuse further work, so a later failure cannot
    // replace the first errno.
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
        // Buffered bytes go out first to keep the order. With 100000 bytes held and 50000
        // arriving, only 31072 are free: the 100000 are written, then the 50000 copied. Text of
        // 131072 bytes or more skips the buffer.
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
        // The buffer is emptied even after a failed write; error then stops anything from being
        // written after the gap.
        setp(bytes.get(), bytes.get() + size);
        return ok;
    }
    bool writeAll(const char* text, std::size_t count) {
        while (count > 0) {
            ssize_t written = ::write(fd, text, count);
            // A signal interrupted the call before any byte was written, so the same bytes are
            // tried again.
            if (written < 0 && errno == EINTR) continue;
            // A write of 0 bytes counts as EIO, as retrying it could loop forever.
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
    std::string path;
    std::unique_ptr<TemporaryFile> temporary;
    int error = 0;
    DescriptorBuffer buffer;
    // Declared after buffer, whose address it holds, so it is destroyed first. State lives on the
    // heap, which keeps that address valid when a ReportFile is moved.
    std::ostream out{&buffer};
};

ReportFile::ReportFile(const std::string& path) : state(new State) {
    State& s = *state;
    s.path = path;
    std::size_t slash = path.rfind('/');
    // The folder keeps its slash: "out/a.txt" gives "out/" and the temporary name
    // "out/.a.txt.XXXXXX". Staying in one folder lets a rename replace the destination in one
    // step.
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t stemBytes = NAME_MAX - 8;  // "." + stem + ".XXXXXX" within NAME_MAX
    s.temporary.reset(new TemporaryFile(folder + "." + name.substr(0, stemBytes) + ".XXXXXX"));
    if (s.temporary->fd() < 0) {
        s.error = s.temporary->error();
        // Output to the stream is then discarded, and the buffer stays without a descriptor.
        s.out.setstate(std::ios::badbit);
        return;
    }
    ::fchmod(s.temporary->fd(), 0666 & ~currentUmask());  // where modes cannot be set, the file keeps mkstemp's
    s.buffer.attach(s.temporary->fd());
}

ReportFile::~ReportFile() = default;  // the temporary file removes itself

ReportFile::ReportFile(ReportFile&&) noexcept = default;
ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
    // Without this check, self-assignment would move the state into gone and destroy it.
    if (this == &other) return *this;
    ReportFile gone(std::move(*this));  // removes this one's temporary file
    state = std::move(other.state);
    return *this;
}

bool ReportFile::isOpen() const { return state->temporary->fd() >= 0; }

std::ostream& ReportFile::stream() { return state->out; }

int ReportFile::error() const { return state->error; }

std::string ReportFile::leftBehind() const {
    return state->temporary->left() ? state->temporary->path() : std::string();
}

bool ReportFile::commit() {
    State& s = *state;
    if (s.temporary->fd() < 0) {
        // An error from creating the file is kept rather than replaced.
        if (s.error == 0) s.error = EBADF;  // committed before
        return false;
    }
    s.out.flush();
    int error = s.buffer.error;
    // The stream can fail without a failed write, for instance when the caller's code sets its
    // state; that must not be renamed into place either.
    if (error == 0 && s.out.fail()) error = EIO;
    // Closed before the rename because close can still report a write error, and closed after an
    // earlier failure too, whose errno takes precedence.
    const int closed = s.temporary->close();
    if (error == 0) error = closed;
    if (error == 0)
        error = s.temporary->renameTo(s.path);
    else
        s.temporary->remove();
    s.error = error;
    return error == 0;
}

bool writeReportFile(const std::string& path, const std::function<void(std::ostream&)>& write, std::string* failure) {
    ReportFile file(path);
    // When the temporary file could not be created, write is never called.
    if (file.isOpen()) {
        write(file.stream());
        if (file.commit()) return true;
    }
    std::string message =
        "cannot write " + shownPath(path) + ": " + systemReason(file.error() != 0 ? file.error() : EIO);
    const std::string left = file.leftBehind();
    if (!left.empty()) message += " (its temporary file " + shownPath(left) + " could not be removed)";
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
    // The bound ends a cycle of links, such as a to b to a.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlink(path.c_str(), &target[0], target.size());
        // readlink() cuts a long target without saying so, so a full buffer is not trusted as
        // complete.
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) break;
        target.resize(static_cast<std::size_t>(length));
        std::size_t slash = path.rfind('/');
        // A relative target counts from the link's folder: "out/a" pointing to "../b" becomes
        // "out/../b".
        if (target[0] != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        path = target;
    }
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    // Only the folder is resolved, since the file itself may not exist yet.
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
        // Device and inode reveal two hard links to one existing file; the names in targets cover
        // files not yet created.
        if (::stat(targets.back().c_str(), &status) == 0) files.emplace_back(status.st_dev, status.st_ino);
    }
    std::sort(targets.begin(), targets.end());
    std::sort(files.begin(), files.end());
    return std::adjacent_find(targets.begin(), targets.end()) == targets.end() &&
           std::adjacent_find(files.begin(), files.end()) == files.end();
}

void installReportSignalHandlers() { installStopHandlers("quellix", "reports not written are absent"); }

}  // namespace quellix
