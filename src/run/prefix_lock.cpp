// The lock that keeps two runs from writing one prefix's reports at once.
#include <fcntl.h>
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
        if (fd < 0) fail(prefix, 0, "cannot create report files: " + systemReason(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            fd = -1;
            if (error == EWOULDBLOCK) fail(prefix, 0, "another quellix run is writing these reports");
            // a file system without locks: the run goes on, unguarded
            printWarning(prefix + ": cannot lock the reports (" + systemReason(error) +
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

}  // namespace quellix
