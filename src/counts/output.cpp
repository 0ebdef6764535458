// The table goes to standard output only once the whole input was read, and
// to an output file through a temporary file renamed over it at the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "counts/counts.h"
#include "input/input.h"

namespace quellix {
namespace counts {

namespace {

// Bytes held before they go to the temporary file.
const std::size_t spillSize = 1 << 20;

[[noreturn]] void cannotWrite(const std::string& path, int err) {
    throw QuellixError("cannot write " + path + ": " + (err ? systemReason(err) : std::string("write failed")));
}

}  // namespace

TableOutput::TableOutput(const std::string& path) : path_(path) {
    if (path_.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_directory(path_, ec)) throw QuellixError("cannot write " + path_ + ": it is a directory");
    // A new name beside the target, so that the rename stays in one file system;
    // mode 0666 less the umask, as a plain new file gets.
    const std::string stem = path_ + ".tmp" + std::to_string(static_cast<long>(::getpid()));
    for (int attempt = 0;; ++attempt) {
        temporary_ = stem + (attempt ? "." + std::to_string(attempt) : "");
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            file_ = ::fdopen(fd, "wb");
            if (!file_) {
                const int err = errno;
                ::close(fd);
                std::remove(temporary_.c_str());
                cannotWrite(path_, err);
            }
            return;
        }
        if (errno != EEXIST || attempt >= 100) cannotWrite(path_, errno);
    }
}

TableOutput::~TableOutput() {
    if (file_) std::fclose(file_);
    if (!committed_ && !temporary_.empty()) std::remove(temporary_.c_str());
}

void TableOutput::add(const std::string& text) {
    pending_ += text;
    if (file_ && pending_.size() >= spillSize) spill();
}

void TableOutput::spill() {
    errno = 0;
    if (std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size()) cannotWrite(path_, errno);
    pending_.clear();
}

void TableOutput::commit() {
    if (!file_) {
        errno = 0;
        const bool written = std::fwrite(pending_.data(), 1, pending_.size(), stdout) == pending_.size();
        if (!written || std::fflush(stdout) != 0) cannotWrite("standard output", errno);
        pending_.clear();
        committed_ = true;
        return;
    }
    spill();
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) cannotWrite(path_, errno);
    std::error_code ec;
    std::filesystem::rename(temporary_, path_, ec);
    if (ec) throw QuellixError("cannot write " + path_ + ": " + ec.message());
    committed_ = true;
}

}  // namespace counts
}  // namespace quellix
