// The lock that keeps two runs from writing one prefix's reports at once,
// and the probe of the folder the reports go to.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "run/run.h"
#include "stop/stop.h"

namespace quellix {

std::string prefixLockPath(const std::string& prefix) {
    const std::size_t slash = prefix.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return prefix.substr(0, nameStart) + "." + prefix.substr(nameStart) + ".quellix-lock";
}

PrefixLock::PrefixLock(const std::string& prefix) : path(prefixLockPath(prefix)) {
    // The file is removed when the lock is given up, so a run that opened it
    // just before may lock a file no longer there: it opens it again.
    for (int tries = 0; tries < 100; ++tries) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        const int error = errno;
        // another user's lock file: a lock needs no write access
        if (fd < 0 && error == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) fail(prefix, 0, "cannot create report files: " + systemReason(error));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int lockError = errno;
            ::close(fd);
            fd = -1;
            if (lockError == EWOULDBLOCK) fail(prefix, 0, "another quellix run is writing these reports");
            // a file system without locks: the run goes on, unguarded
            printWarning(prefix + ": cannot lock the reports (" + systemReason(lockError) +
                         "): another run on this prefix would not be noticed");
            ::unlink(path.c_str());
            return;
        }
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            removal.reset(new RemovedOnStop(path));
            return;
        }
        ::close(fd);
        fd = -1;
    }
    fail(prefix, 0, "another quellix run is writing these reports");
}

PrefixLock::~PrefixLock() {
    if (fd < 0) return;
    removal.reset();
    ::unlink(path.c_str());  // while held: a run waiting on it opens the file again
    ::close(fd);
}

PrefixLock::PrefixLock(PrefixLock&& other) noexcept
    : path(std::move(other.path)), fd(std::exchange(other.fd, -1)), removal(std::move(other.removal)) {}

void probeReportCycle(const std::string& prefix, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string prefixName = prefix.substr(folder.size() <= prefix.size() ? folder.size() : 0);
    const std::string probeName = folder + "." + prefixName + ".quellix-probe";
    auto stop = [&](const std::string& step, int error, const std::string& left) {
        fail(prefix, 0,
             step + ": " + systemReason(error) + (left.empty() ? "" : " (and " + left + " could not be removed)"));
    };
    // as a report is written: a temporary file beside it, written, renamed
    // into place; then the probe's file is removed
    TemporaryFile probe(folder + "." + name.substr(0, NAME_MAX - 8) + ".XXXXXX");
    if (probe.fd() < 0) stop("cannot create report files", probe.error() != 0 ? probe.error() : EIO, "");
    int error = 0;
    const char byte = '\n';
    for (ssize_t written; error == 0 && (written = ::write(probe.fd(), &byte, 1)) != 1;)
        if (written >= 0 || errno != EINTR) error = written < 0 ? errno : EIO;
    if (error == 0) error = probe.close();
    if (error != 0) {
        const int removal = probe.remove();
        stop("cannot write report files", error, removal != 0 ? probe.path() : "");
    }
    error = probe.renameTo(probeName);
    if (error != 0) stop("cannot rename report files into place", error, probe.left() ? probe.path() : "");
    if (::unlink(probeName.c_str()) != 0 && errno != ENOENT) {
        error = errno;
        stop("cannot remove files beside the reports", error, probeName);
    }
}

}  // namespace quellix
