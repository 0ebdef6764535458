#include "state/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "input/input.h"

namespace quellix {

const char* const stateMagic = "quellix state";
const int stateFormat = 2;

namespace {
const std::size_t blockBytes = 1 << 18;
std::string firstLine() { return std::string(stateMagic) + " " + std::to_string(stateFormat) + "\n"; }
}  // namespace

StateWriter::StateWriter(std::ostream& out) : out(out), pending(blockBytes), deflated(blockBytes) {
    if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK) throw std::bad_alloc();
    out << firstLine();
}

StateWriter::~StateWriter() { deflateEnd(&zs); }

void StateWriter::flush(int mode) {
    zs.next_in = pending.data();
    zs.avail_in = static_cast<uInt>(used);
    int status = Z_OK;
    do {
        zs.next_out = deflated.data();
        zs.avail_out = static_cast<uInt>(deflated.size());
        status = deflate(&zs, mode);
        segment.insert(segment.end(), deflated.begin(), deflated.end() - zs.avail_out);
    } while (zs.avail_out == 0 || (mode == Z_FINISH && status != Z_STREAM_END));
    used = 0;
}

void StateWriter::count(std::uint64_t value) {
    started = true;
    if (used > pending.size() - longestStateCount) flush(Z_NO_FLUSH);
    used = static_cast<std::size_t>(putStateCount(pending.data() + used, value) - pending.data());
}

void StateWriter::text(const std::string& value) {
    count(value.size());
    for (char c : value) {
        if (used == pending.size()) flush(Z_NO_FLUSH);
        pending[used++] = static_cast<unsigned char>(c);
    }
}

void StateWriter::encoded(const unsigned char* bytes, std::size_t size) {
    if (size == 0) return;
    started = true;
    while (size > 0) {
        if (used == pending.size()) flush(Z_NO_FLUSH);
        const std::size_t some = std::min(size, pending.size() - used);
        std::memcpy(pending.data() + used, bytes, some);
        used += some;
        bytes += some;
        size -= some;
    }
}

void StateWriter::cut(Packing next) {
    if (started) {
        flush(Z_FINISH);
        unsigned char size[longestStateCount];
        const unsigned char* const sizeEnd = putStateCount(size, segment.size());
        out.write(reinterpret_cast<const char*>(size), static_cast<std::streamsize>(sizeEnd - size));
        out.write(reinterpret_cast<const char*>(segment.data()), static_cast<std::streamsize>(segment.size()));
        segment.clear();
        deflateReset(&zs);
        started = false;
    }
    if (next != packing) {
        // the stream is new, with nothing given yet: the level changes at once
        if (deflateParams(&zs, next == Packing::stored ? Z_NO_COMPRESSION : Z_BEST_SPEED, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
        packing = next;
    }
}

void StateWriter::finish() {
    cut();
    out.put('\0');  // the end mark
}

StateReader::StateReader(const std::string& path)
    : file(path), raw(blockBytes), inflated(blockBytes), opened(std::make_shared<const OpenStateFile>(path)) {
    fileBytes = opened->size();
    // the first line, up to its line feed or the end; a file that cannot be
    // read (a folder) has none
    std::string line;
    bool whole = false;
    for (int error = 0; !whole && error == 0;) {
        unsigned char some[4096];
        const std::size_t got = opened->readUpTo(some, sizeof some, position, error);
        if (got == 0) break;
        const unsigned char* const feed = static_cast<const unsigned char*>(std::memchr(some, '\n', got));
        whole = feed != nullptr;
        const std::size_t taken = whole ? static_cast<std::size_t>(feed - some) : got;
        line.append(reinterpret_cast<const char*>(some), taken);
        position += taken + (whole ? 1 : 0);
    }
    const std::string magic(stateMagic);
    if (line.compare(0, magic.size() + 1, magic + " ") != 0) fail(path, 0, "not a quellix state file");
    if (line != firstLine().substr(0, firstLine().size() - 1))
        fail(path, 0,
             "a state file of format " + line.substr(magic.size() + 1) + "; this quellix reads format " +
                 std::to_string(stateFormat));
    // last: only a reader made whole runs its destructor, which ends the stream
    if (inflateInit(&zs) != Z_OK) throw std::bad_alloc();
}

StateReader::StateReader(const StateSegment& segment)
    : file(segment.file),
      raw(std::min<std::uint64_t>(blockBytes, std::max<std::uint64_t>(segment.bytes, 1))),
      inflated(blockBytes),
      left(segment.bytes),
      opened(segment.opened ? segment.opened : std::make_shared<const OpenStateFile>(segment.file)),
      position(segment.offset),
      ended(false),
      alone(true) {
    if (inflateInit(&zs) != Z_OK) throw std::bad_alloc();
}

OpenStateFile::OpenStateFile(const std::string& path) : path(path), descriptor(::open(path.c_str(), O_RDONLY)) {
    if (descriptor < 0) fail(path, 0, "cannot open the state file: " + systemReason(errno));
}

std::uint64_t OpenStateFile::size() const {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) fail(path, 0, "read error: " + systemReason(errno));
    return S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
}

OpenStateFile::~OpenStateFile() { ::close(descriptor); }

std::size_t OpenStateFile::readUpTo(unsigned char* to, std::size_t size, std::uint64_t offset, int& error) const {
    for (;;) {
        const ssize_t got = ::pread(descriptor, to, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) {
            error = errno;
            return 0;
        }
    }
}

std::size_t OpenStateFile::read(unsigned char* to, std::size_t size, std::uint64_t offset) const {
    int error = 0;
    const std::size_t got = readUpTo(to, size, offset, error);
    if (error != 0) fail(path, 0, "read error: " + systemReason(error));
    return got;
}

StateReader::~StateReader() { inflateEnd(&zs); }

void StateReader::damaged(const std::string& what) const { fail(file, 0, "damaged state file: " + what); }

void StateReader::truncated() const { fail(file, 0, "truncated state file: it ends before its last part"); }

bool StateReader::openSegment() {
    // the byte count, read with one call however long it is
    unsigned char head[longestStateCount];
    const std::size_t got = opened->read(head, sizeof head, position);
    std::uint64_t size = 0;
    std::size_t used = 0;
    for (int shift = 0;; shift += 7) {
        if (shift > 63) damaged("a segment's byte count is too long");
        if (used == got) truncated();
        const unsigned char byte = head[used++];
        size |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
    }
    position += used;
    if (size == 0) {
        atEnd = true;
        return false;
    }
    if (position > fileBytes || size > fileBytes - position) truncated();
    left = size;
    ended = false;
    inflateReset(&zs);
    zs.avail_in = 0;
    return true;
}

bool StateReader::refill(bool nextSegments) {
    at = filled = 0;
    while (filled == 0) {
        if (ended) {
            if (alone || !nextSegments || atEnd || !openSegment()) return false;
            continue;
        }
        if (zs.avail_in == 0) {
            if (left == 0) damaged("a segment ends inside its stream");
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size, left));
            const std::size_t got = opened->read(raw.data(), want, position);
            position += got;
            if (got == 0) truncated();
            left -= static_cast<std::uint64_t>(got);
            zs.next_in = raw.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = inflated.data();
        zs.avail_out = static_cast<uInt>(inflated.size);
        const int status = inflate(&zs, Z_NO_FLUSH);
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT) damaged(zs.msg != nullptr ? zs.msg : "bad data");
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        filled = inflated.size - zs.avail_out;
        ended = status == Z_STREAM_END;
        if (ended && (zs.avail_in != 0 || left != 0)) damaged("a segment goes on after its stream");
    }
    return true;
}

unsigned char StateReader::next() {
    if (at == filled && !refill(true)) truncated();
    return inflated.data()[at++];
}

std::uint64_t StateReader::count() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        if (shift > 63) damaged("a number is too long");
        const unsigned char byte = next();
        value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

namespace {
// Eight one-byte numbers as they are: written out, as no compiler here
// unrolls the loop of eight.
inline void widenEight(const unsigned char* from, std::uint64_t* to) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = from[3];
    to[4] = from[4];
    to[5] = from[5];
    to[6] = from[6];
    to[7] = from[7];
}
}  // namespace

void StateReader::counts(std::uint64_t* values, std::size_t size) {
    std::size_t k = 0;
    while (k < size) {
        // where a whole number is surely in the buffer, without a check a
        // byte; the place is held apart from the reader while the values are
        // stored, which could otherwise be the reader's own bytes to the
        // compiler, and read again after every store
        const unsigned char* const bytes = inflated.data();
        const std::size_t end = filled;
        std::size_t place = at;
        while (k < size && end - place >= longestStateCount) {
            // most numbers are one byte: eight at once when none of the next
            // eight bytes goes on into the next
            if (size - k >= 8) {
                std::uint64_t word;
                std::memcpy(&word, bytes + place, sizeof word);
                if ((word & 0x8080808080808080u) == 0) {
                    widenEight(bytes + place, values + k);
                    k += 8;
                    place += 8;
                    continue;
                }
            }
            std::uint64_t value = 0;
            std::size_t length = 0;
            for (;;) {
                const unsigned char byte = bytes[place + length];
                value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * length);
                ++length;
                if ((byte & 0x80) == 0) break;
                if (length == longestStateCount) {
                    at = place;
                    damaged("a number is too long");
                }
            }
            place += length;
            values[k++] = value;
        }
        at = place;
        if (k < size) values[k++] = count();
    }
}

std::uint64_t StateReader::countUpTo(std::uint64_t limit, const char* what) {
    const std::uint64_t value = count();
    if (value > limit) damaged(std::string(what) + " is " + std::to_string(value) + ", over " + std::to_string(limit));
    return value;
}

std::string StateReader::text() {
    const std::uint64_t size = countUpTo(1u << 30, "a text's length");
    std::string value;
    value.reserve(size);
    for (std::uint64_t k = 0; k < size; ++k) value.push_back(static_cast<char>(next()));
    return value;
}

StateSegment StateReader::skipSegment() {
    if (at != filled || refill(false)) damaged("a block does not start a segment");
    if (alone || atEnd || !openSegment()) truncated();
    StateSegment segment{file, position, left, opened};
    position += left;
    left = 0;
    ended = true;
    return segment;
}

void StateReader::finish() {
    if (at != filled) damaged("bytes after its last part");
    // the stream's end, with its checksum, must have been read, and the end mark
    if (refill(true)) damaged("bytes after its last part");
    if (!alone && position < opened->size()) damaged("bytes after the end of its stream");
}

}  // namespace quellix
