// An input file read through one large buffer, plain or gzip-compressed:
// the first two bytes of the file itself tell which, so pipes work as well
// as files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>

#include "input/input.h"

namespace quellix {

namespace {

// Bytes read from the file per call, and bytes inflated per refill. 64 KiB
// is eight times the buffer of a std::ifstream and still fits the processor's
// second-level cache, where the line reader finds it: on a 1 GB tree-sample
// file, reading it took half the time of an ifstream, and a 1 MiB buffer was
// slower than either.
const std::size_t chunkSize = std::size_t(1) << 16;

// Thrown out of underflow so that the stream takes its bad bit; the reason
// stays with the reader.
struct ReadFailure : std::exception {};

bool gzipMagic(const unsigned char* bytes) { return bytes[0] == 0x1f && bytes[1] == 0x8b; }

// Whether a gzip member's extra field holds bgzip's subfield: "BC", its
// length 2, and the block's size.
bool holdsBgzfField(const gz_header& header) {
    if (header.extra == Z_NULL) return false;
    const std::size_t length = std::min<std::size_t>(header.extra_len, header.extra_max);
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::size_t size = header.extra[at + 2] | (header.extra[at + 3] << 8);
        if (header.extra[at] == 'B' && header.extra[at + 1] == 'C' && size == 2) return true;
        at += 4 + size;
    }
    return false;
}

const char* const missingEndBlock = "bgzip file without its end-of-file block (cut short?)";

}  // namespace

class InputFile::Reader : public std::streambuf {
  public:
    ~Reader() override {
        if (inflating) inflateEnd(&zs);
        if (fd >= 0 && ownsFd) ::close(fd);
    }

    int fd = -1;
    bool ownsFd = true;  // false for standard input, which stays open
    std::string reason;  // why reading stopped on an error; empty while none did
    bool endBlockMissing = false;

    bool compressed() const { return gzip; }

    enum class LineEnd { line, end, tooLong };
    // The next line, up to maxBytes bytes, found in the buffer and appended
    // a buffer at a time; a line cut off by a read error is dropped.
    LineEnd takeLine(std::string& line, std::size_t maxBytes) {
        line.clear();
        bool any = false;
        while (true) {
            if (gptr() == egptr()) {
                int_type next;
                try {
                    next = underflow();
                } catch (const ReadFailure&) {
                    return LineEnd::end;
                }
                if (traits_type::eq_int_type(next, traits_type::eof())) return any ? LineEnd::line : LineEnd::end;
            }
            char* begin = gptr();
            char* end = egptr();
            char* lineEnd = static_cast<char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
            const std::size_t take = static_cast<std::size_t>((lineEnd ? lineEnd : end) - begin);
            if (take > maxBytes - line.size()) return LineEnd::tooLong;
            line.append(begin, take);
            any = true;
            if (lineEnd) {
                setg(eback(), lineEnd + 1, end);
                return LineEnd::line;
            }
            setg(eback(), end, end);
        }
    }

  protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (fd < 0 || !reason.empty()) return traits_type::eof();
        switch (mode) {
            case Mode::unknown:
                return start();
            case Mode::plain:
                return nextPlain();
            case Mode::gzip:
                return nextInflated();
            case Mode::done:
                break;
        }
        return traits_type::eof();
    }

  private:
    enum class Mode { unknown, plain, gzip, done };
    Mode mode = Mode::unknown;
    bool gzip = false;  // the first bytes were gzip's
    std::unique_ptr<unsigned char[]> raw{new unsigned char[chunkSize]};
    std::unique_ptr<char[]> inflated;
    std::size_t rawStart = 0, rawEnd = 0;  // unread raw bytes
    bool rawEof = false;
    z_stream zs{};
    bool inflating = false;   // zs holds inflate's state
    bool memberDone = false;  // the last gzip member ended; another may follow
    gz_header header{};       // of the member being inflated
    unsigned char extra[64];  // its extra field, as far as it fits
    bool bgzf = false;        // the first member carried bgzip's extra field
    bool lastEmpty = false;   // the last member that ended held no bytes
    bool first = true;        // the member being inflated is the first

    void watchHeader() {
        header = gz_header{};
        header.extra = extra;
        header.extra_max = sizeof extra;
        inflateGetHeader(&zs, &header);
    }

    [[noreturn]] void stop(const std::string& why) {
        reason = why;
        setg(nullptr, nullptr, nullptr);
        throw ReadFailure();
    }

    // Appends at most one read's bytes after the unread ones, moving those to
    // the front first; false at the end of the file.
    bool readMore() {
        if (rawStart > 0) {
            std::memmove(raw.get(), raw.get() + rawStart, rawEnd - rawStart);
            rawEnd -= rawStart;
            rawStart = 0;
        }
        while (true) {
            ssize_t got = ::read(fd, raw.get() + rawEnd, chunkSize - rawEnd);
            if (got > 0) {
                rawEnd += static_cast<std::size_t>(got);
                return true;
            }
            if (got == 0) {
                rawEof = true;
                return false;
            }
            if (errno != EINTR) stop(systemReason(errno));
        }
    }

    // At least two unread bytes unless the file ends first.
    void needTwo() {
        while (rawEnd - rawStart < 2 && !rawEof) readMore();
    }

    int_type start() {
        needTwo();
        if (rawEnd - rawStart >= 2 && gzipMagic(raw.get() + rawStart)) {
            mode = Mode::gzip;
            gzip = true;
            inflated.reset(new char[chunkSize]);
            if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK)
                stop("gzip: " + std::string(zs.msg ? zs.msg : "out of memory"));
            inflating = true;
            watchHeader();
            return nextInflated();
        }
        mode = Mode::plain;
        if (rawEnd == rawStart) return finish();
        char* begin = reinterpret_cast<char*>(raw.get());
        setg(begin + rawStart, begin + rawStart, begin + rawEnd);
        rawStart = rawEnd;
        return traits_type::to_int_type(*gptr());
    }

    int_type finish() {
        mode = Mode::done;
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }

    int_type nextPlain() {
        rawStart = rawEnd = 0;
        if (!readMore()) return finish();
        char* begin = reinterpret_cast<char*>(raw.get());
        setg(begin, begin, begin + rawEnd);
        rawStart = rawEnd;
        return traits_type::to_int_type(*gptr());
    }

    // Inflates until some bytes come out. Members follow one another as in
    // gzip; after the last one, bytes that begin no member are ignored. A
    // bgzip file ends in an empty member, so one without it was cut short
    // after a whole block.
    int_type nextInflated() {
        while (true) {
            if (memberDone) {
                needTwo();
                if (rawEnd - rawStart < 2 || !gzipMagic(raw.get() + rawStart)) {
                    if (bgzf && !lastEmpty) {
                        endBlockMissing = true;
                        stop(missingEndBlock);
                    }
                    return finish();
                }
                inflateReset(&zs);
                watchHeader();
                memberDone = false;
            }
            if (rawStart == rawEnd && !rawEof) readMore();
            zs.next_in = raw.get() + rawStart;
            zs.avail_in = static_cast<uInt>(rawEnd - rawStart);
            zs.next_out = reinterpret_cast<Bytef*>(inflated.get());
            zs.avail_out = static_cast<uInt>(chunkSize);
            int status = inflate(&zs, Z_NO_FLUSH);
            rawStart = rawEnd - zs.avail_in;
            std::size_t produced = chunkSize - zs.avail_out;
            if (status == Z_STREAM_END) {
                memberDone = true;
                if (first) bgzf = holdsBgzfField(header);
                first = false;
                lastEmpty = zs.total_out == 0;
            } else if (status == Z_BUF_ERROR || (status == Z_OK && produced == 0)) {
                // no progress: more input is needed, and there is none
                if (rawStart == rawEnd && rawEof) stop("gzip: unexpected end of file");
            } else if (status == Z_NEED_DICT) {
                stop("gzip: the stream needs a preset dictionary");
            } else if (status != Z_OK) {
                stop("gzip: " + std::string(zs.msg ? zs.msg : status == Z_MEM_ERROR ? "out of memory" : "bad data"));
            }
            if (produced > 0) {
                setg(inflated.get(), inflated.get(), inflated.get() + produced);
                return traits_type::to_int_type(*gptr());
            }
        }
    }
};

InputFile::InputFile() : reader(new Reader), in(reader.get()) {}

InputFile::~InputFile() = default;

bool InputFile::open(const std::string& path, int& error) {
    errno = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        error = errno != 0 ? errno : ENOENT;
        in.setstate(std::ios::failbit);
        return false;
    }
    reader.reset(new Reader);
    reader->fd = fd;
    in.rdbuf(reader.get());
    error = 0;
    return true;
}

void InputFile::openStandardInput() {
    reader.reset(new Reader);
    reader->fd = 0;
    reader->ownsFd = false;
    in.rdbuf(reader.get());
    in.clear();
}

std::istream& InputFile::stream() { return in; }

bool InputFile::readLine(std::string& line, std::size_t maxBytes, const std::string& fileName, long lineNo) {
    Reader::LineEnd end;
    try {
        end = reader->takeLine(line, maxBytes);
    } catch (const std::bad_alloc&) {
        line = std::string();
        fail(fileName, lineNo, "out of memory while reading this line");
    } catch (const std::length_error&) {
        line = std::string();
        fail(fileName, lineNo, "out of memory while reading this line");
    }
    if (end == Reader::LineEnd::tooLong) {
        line = std::string();
        fail(fileName, lineNo, "line longer than " + std::to_string(maxBytes) + " bytes");
    }
    return end == Reader::LineEnd::line;
}

bool InputFile::lacksEndOfFileBlock() const { return reader->endBlockMissing; }

bool InputFile::compressed() const { return reader->compressed(); }

std::string InputFile::readError() const {
    if (!reader->reason.empty()) return reader->reason;
    return in.bad() ? systemReason(errno != 0 ? errno : EIO) : "";
}

}  // namespace quellix
