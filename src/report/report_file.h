// Report files written whole or not at all, and the signals that remove
// those in flight (through stop/stop.h).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quellix {

// One report being written, so that it is whole or absent: the bytes go to a
// temporary file beside path (".NAME.XXXXXX"), which commit() renames onto
// path. A link at path is replaced, not written through. The file gets the
// permissions of a plain create, 0666 less the umask.
class ReportFile {
  public:
    explicit ReportFile(const std::string& path);
    ~ReportFile();  // removes the temporary file unless committed
    ReportFile(ReportFile&&) noexcept;
    ReportFile& operator=(ReportFile&&) noexcept;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    // Whether the temporary file was created; if not, error() says why.
    bool isOpen() const;
    // The report's bytes; a failed write sets it bad and keeps its errno.
    std::ostream& stream();
    // Flushes, closes and renames onto the path; on any failure removes the
    // temporary file and returns false.
    bool commit();
    // The errno of the first failure, on whichever thread it happened; 0 while none.
    int error() const;
    // The temporary file that a failed commit could not remove, or "".
    std::string leftBehind() const;
    struct State;

  private:
    std::unique_ptr<State> state;
};
// Writes path through a ReportFile; on failure returns false, leaving no
// file, and prints "quellix: cannot write PATH: reason", or leaves that
// message (without "quellix: ") in failure when it is given.
bool writeReportFile(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string* failure = nullptr);
// Whether the report paths name different files: no two the same name, and
// none a link (followed to its end, also when it dangles) to another's file.
bool distinctFiles(const std::vector<std::string>& paths);
// Every stop signal of stop/stop.h (unless ignored when the program
// started) removes the temporary files of the reports in flight, prints
// "quellix: stopped by signal N (NAME); reports not written are absent" and
// exits with 128 + N. SIGXFSZ is ignored, so that a write over the file size
// limit fails with "file too large" like any other failed write.
void installReportSignalHandlers();

}  // namespace quellix
