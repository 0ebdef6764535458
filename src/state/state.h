// The state file of a part of a run: a first line naming the format, then
// segments, each one zlib stream after its byte count, whose contents in
// order are one sequence of whole numbers (LEB128) and texts, written and
// read in order; a byte count of 0 ends the file. A run cut into parts saves
// its accumulators in one each; a merge adds them up in tree order. A
// segment of its own holds a block that a merge reads apart from the rest,
// so that the blocks of every part are added on several workers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace quellix {

// The first line of every state file; the number is the format's version.
extern const char* const stateMagic;  // "quellix state"
extern const int stateFormat;

// How a segment's stream holds its bytes: deflated, or stored as they are
// (for blocks of counts that deflate shrinks little and a merge reads at
// once: inflating them would be most of the reading).
enum class Packing { deflated, stored };

// A whole number as a state file holds it, LEB128: 7 bits a byte, low
// first, the high bit set on all but the last; at most 10 bytes.
constexpr std::size_t longestStateCount = 10;
// Writes value at at, which has room for longestStateCount bytes; returns
// the end.
inline unsigned char* putStateCount(unsigned char* at, std::uint64_t value) {
    while (value >= 0x80) {
        *at++ = static_cast<unsigned char>(value | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<unsigned char>(value);
    return at;
}
// Reads a number at bytes[place], which holds at least longestStateCount
// bytes, and moves place past it; false, place unmoved, when it goes on past
// them.
inline bool takeStateCount(const unsigned char* bytes, std::size_t& place, std::uint64_t& value) {
    value = 0;
    for (std::size_t length = 0; length < longestStateCount; ++length) {
        const unsigned char byte = bytes[place + length];
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * length);
        if ((byte & 0x80) == 0) {
            place += length + 1;
            return true;
        }
    }
    return false;
}

// Deflates what it is given into out, which gets the first line at once.
class StateWriter {
  public:
    explicit StateWriter(std::ostream& out);
    ~StateWriter();
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;
    void count(std::uint64_t value);
    void text(const std::string& value);
    // Numbers written by putStateCount, as many count() calls would give them.
    void encoded(const unsigned char* bytes, std::size_t size);
    // Ends the segment; what follows starts a new one, packed as next says.
    // Nothing is written when the segment is empty.
    void cut(Packing next = Packing::deflated);
    // Ends the last segment and the file; nothing may follow.
    void finish();

  private:
    void flush(int mode);
    void spill();  // pending full: deflated, or kept as they are for a stored segment
    std::ostream& out;
    z_stream zs{};
    bool started = false;  // something was given since the last cut
    Packing packing = Packing::deflated;
    // pending: its first used bytes given; segment: a deflated segment's
    // stream, or a stored one's bytes
    std::vector<unsigned char> pending, deflated, segment;
    std::size_t used = 0;
};

// A state file opened once for reading at any offset, by the readers of its
// segments on several threads at once (a merge reads 64 blocks of every
// colour group of every part).
class OpenStateFile {
  public:
    explicit OpenStateFile(const std::string& path);  // stops when it cannot be opened
    ~OpenStateFile();
    OpenStateFile(const OpenStateFile&) = delete;
    OpenStateFile& operator=(const OpenStateFile&) = delete;
    // Up to size bytes at offset into to; how many (0 at the end of the file).
    // Stops on a read error.
    std::size_t read(unsigned char* to, std::size_t size, std::uint64_t offset) const;
    // The same, a read error given in error (0 read) rather than stopping.
    std::size_t readUpTo(unsigned char* to, std::size_t size, std::uint64_t offset, int& error) const;
    // The file's size in bytes now (0 for what is no regular file).
    std::uint64_t size() const;

  private:
    std::string path;
    int descriptor = -1;
};

// The Adler-32 of size bytes after the one of the bytes before them (1 for
// none), as zlib's adler32 gives it, on the processor's vectors where it
// has them.
std::uint32_t stateAdler32(std::uint32_t adler, const unsigned char* bytes, std::size_t size);

// Where a segment lies in a state file, to be read apart.
struct StateSegment {
    std::string file;
    std::uint64_t offset = 0, bytes = 0;  // of its zlib stream
    std::shared_ptr<const OpenStateFile> opened;  // the file, shared by its segments
};

// Reads a state file written by StateWriter. A file that cannot be opened,
// is not a state file, is of another format, ends early or is damaged stops
// the run with a message naming it.
class StateReader {
  public:
    explicit StateReader(const std::string& path);
    // Reads the one segment alone.
    explicit StateReader(const StateSegment& segment);
    ~StateReader();
    StateReader(const StateReader&) = delete;
    StateReader& operator=(const StateReader&) = delete;
    std::uint64_t count();
    // count() into values[0..size), many at a time.
    void counts(std::uint64_t* values, std::size_t size);
    // The bytes at hand not yet read, refilled when none are left (none only
    // at the end of the data), for a caller that decodes numbers where they
    // lie; pass then moves over the bytes it took.
    std::pair<const unsigned char*, std::size_t> unread();
    void pass(std::size_t bytes) { at += bytes; }
    // A count that must not be over limit, for sizes read before allocating.
    std::uint64_t countUpTo(std::uint64_t limit, const char* what);
    std::string text();
    // Passes over the next segment, which must start here, and says where it is.
    StateSegment skipSegment();
    // Stops unless the file (or the one segment) ends here and nothing follows it.
    void finish();
    // Stops the run: "PATH: damaged state file: what".
    [[noreturn]] void damaged(const std::string& what) const;
    [[noreturn]] void truncated() const;
    const std::string& path() const { return file; }

  private:
    unsigned char next();
    bool refill(bool nextSegments);  // false at the end of the data
    bool openSegment();              // false at the end mark
    // Whether the first size bytes of raw, a whole segment, are a zlib
    // stream of stored blocks alone with its check right; then stored holds
    // where their bytes lie.
    bool takeStored(std::size_t size);
    std::string file;
    z_stream zs{};
    // Bytes left as they come: each is written before it is read, and a
    // merge makes a reader for every block of every part.
    struct Buffer {
        explicit Buffer(std::size_t size) : bytes(new unsigned char[size]), size(size) {}
        unsigned char* data() const { return bytes.get(); }
        std::unique_ptr<unsigned char[]> bytes;
        std::size_t size;
    };
    Buffer raw, inflated;
    const unsigned char* served = nullptr;                    // the bytes at and filled count in: inflated's, or raw's
    std::vector<std::pair<std::size_t, std::size_t>> stored;  // (offset in raw, bytes) of each stored block
    std::size_t storedNext = 0;
    bool storedLeft = false;   // stored blocks are being served
    bool triedStored = false;  // the segment's first read was looked at for them
    std::size_t at = 0, filled = 0;
    std::uint64_t left = 0;  // bytes of the segment not yet read from the file
    // the file opened for reading at position (the next byte not read): that
    // of a segment read alone, or the whole file's, which its reader hands
    // to the segments it passes over; the reader keeps its place itself, so
    // passing over a segment costs no call
    std::shared_ptr<const OpenStateFile> opened;
    std::uint64_t position = 0;
    std::uint64_t fileBytes = 0;
    bool ended = true;   // the segment's stream has ended
    bool alone = false;  // one segment only
    bool atEnd = false;  // the end mark has been read
};

}  // namespace quellix
