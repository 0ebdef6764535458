// Report files written whole or not at all, and the signals that remove
// those in flight (through stop/stop.h).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace quellix {

// A stream buffer over a file descriptor that keeps the errno of the first
// write that fails (read on the thread that wrote). A full non-blocking
// descriptor (standard output can be one; a regular file never is) is
// waited on, not taken for a failure. After a failure nothing more is
// written: with failStream the stream goes bad, with dropRest whatever
// follows is taken and dropped and the stream stays good.
class DescriptorBuffer : public std::streambuf {
  public:
    enum class AfterFailure { failStream, dropRest };
    // size bytes are held before a write; flushAtLineEnds writes at each line
    // end as well (a terminal, as stdio does).
    DescriptorBuffer(std::size_t size, AfterFailure after, bool flushAtLineEnds = false);
    ~DescriptorBuffer() override;
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;
    // Starts writing to descriptor, which stays the caller's to close.
    void attach(int descriptor);
    int firstError() const { return error; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    bool drain();
    bool writeAll(const char* text, std::size_t count);
    const std::size_t size;
    const AfterFailure after;
    const bool lineEnds;
    int fd = -1;
    int error = 0;
    std::unique_ptr<char[]> bytes;
};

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
