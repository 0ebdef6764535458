// The table goes to standard output only once the whole input was read, and
// to an output file through a hidden temporary file renamed over it at the
// end (quellix's own report files, which a stop signal removes).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "counts/counts.h"
#include "input/input.h"
#include "report/report_file.h"

namespace quellix {
namespace counts {

namespace {

// Bytes held before they go to the temporary file.
const std::size_t spillSize = 1 << 20;

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void checkOutputIsNoInput(const Options& options) {
    if (options.output.empty()) return;
    struct stat table;
    // a new file is no input, and a device or pipe is not replaced
    if (::stat(options.output.c_str(), &table) != 0 || !S_ISREG(table.st_mode)) return;
    struct stat read;
    const bool fromStandardInput = options.input == "-";
    if ((fromStandardInput ? ::fstat(0, &read) : ::stat(options.input.c_str(), &read)) == 0 && sameFile(table, read))
        fail(options.output, 0,
             std::string("the table would overwrite the VCF") + (fromStandardInput ? " (standard input)" : ""));
    if (!options.description.empty() && ::stat(options.description.c_str(), &read) == 0 && sameFile(table, read))
        fail(options.output, 0, "the table would overwrite the sample description table");
}

TableOutput::TableOutput(const std::string& path) : path_(path) {
    if (path_.empty()) return;
    std::error_code ec;
    if (std::filesystem::is_directory(path_, ec)) throw QuellixError("cannot write " + path_ + ": it is a directory");
    // A device or a pipe (/dev/null, /dev/stdout) is written as standard
    // output is, at the end: a temporary file renamed over it would replace it.
    struct stat target;
    if (::stat(path_.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) {
        direct_ = true;
        return;
    }
    file_.reset(new ReportFile(path_));
    if (!file_->isOpen()) cannotWrite(file_->error());
}

TableOutput::~TableOutput() = default;  // an uncommitted ReportFile removes its temporary file

void TableOutput::cannotWrite(int err) const {
    throw QuellixError("cannot write " + (path_.empty() ? std::string("standard output") : path_) + ": " +
                       (err ? systemReason(err) : std::string("write failed")));
}

void TableOutput::add(const std::string& text) {
    pending_ += text;
    if (file_ && pending_.size() >= spillSize) spill();
}

void TableOutput::spill() {
    std::ostream& out = file_->stream();
    out.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    if (!out) {
        file_->commit();  // fails on the write's error, removes the temporary file and keeps the errno
        cannotWrite(file_->error());
    }
    pending_.clear();
}

void TableOutput::commit() {
    if (!file_) {
        errno = 0;
        std::FILE* out = direct_ ? std::fopen(path_.c_str(), "wb") : stdout;
        if (!out) cannotWrite(errno);
        bool written = std::fwrite(pending_.data(), 1, pending_.size(), out) == pending_.size();
        written = (direct_ ? std::fclose(out) : std::fflush(out)) == 0 && written;
        if (!written) cannotWrite(errno);
        pending_.clear();
        return;
    }
    spill();
    if (!file_->commit()) cannotWrite(file_->error());
}

}  // namespace counts
}  // namespace quellix
