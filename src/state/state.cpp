#include "state/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUELLIX_PORTABLE)
#include <immintrin.h>
#endif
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

void StateWriter::spill() {
    if (packing == Packing::stored) {
        // the bytes as they are, wrapped into a stream at the cut
        segment.insert(segment.end(), pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        used = 0;
    } else {
        flush(Z_NO_FLUSH);
    }
}

void StateWriter::count(std::uint64_t value) {
    started = true;
    if (used > pending.size() - longestStateCount) spill();
    used = static_cast<std::size_t>(putStateCount(pending.data() + used, value) - pending.data());
}

void StateWriter::text(const std::string& value) {
    count(value.size());
    for (char c : value) {
        if (used == pending.size()) spill();
        pending[used++] = static_cast<unsigned char>(c);
    }
}

void StateWriter::encoded(const unsigned char* bytes, std::size_t size) {
    if (size == 0) return;
    started = true;
    if (packing == Packing::stored) {
        spill();
        segment.insert(segment.end(), bytes, bytes + size);
        return;
    }
    while (size > 0) {
        if (used == pending.size()) flush(Z_NO_FLUSH);
        const std::size_t some = std::min(size, pending.size() - used);
        std::memcpy(pending.data() + used, bytes, some);
        used += some;
        bytes += some;
        size -= some;
    }
}

namespace {
// The largest stored block of a deflate stream.
const std::size_t longestStored = 65535;

// A segment's length, a state count, which comes before its bytes.
void writeSegmentSize(std::ostream& out, std::uint64_t bytes) {
    unsigned char size[longestStateCount];
    const unsigned char* const sizeEnd = putStateCount(size, bytes);
    out.write(reinterpret_cast<const char*>(size), static_cast<std::streamsize>(sizeEnd - size));
}

// The bytes as a segment of a zlib stream of stored blocks, as deflate at
// level 0 writes it (header, blocks of 65,535 bytes and the rest, the
// Adler-32), made here: deflate would copy every byte and take its Adler-32
// a byte at a time.
void writeStoredSegment(std::ostream& out, const std::vector<unsigned char>& bytes) {
    const std::size_t blocks = std::max<std::size_t>(1, (bytes.size() + longestStored - 1) / longestStored);
    const std::uint32_t adler = stateAdler32(1, bytes.data(), bytes.size());
    writeSegmentSize(out, 2 + 5 * blocks + bytes.size() + 4);
    out.write("\x78\x01", 2);  // deflate, a 32 KiB window, no dictionary, the fastest level
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t from = block * longestStored;
        const std::size_t length = std::min(longestStored, bytes.size() - from);
        const unsigned char head[5] = {
            static_cast<unsigned char>(block + 1 == blocks ? 1 : 0), static_cast<unsigned char>(length & 0xff),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(~length & 0xff),
            static_cast<unsigned char>((~length >> 8) & 0xff)};
        out.write(reinterpret_cast<const char*>(head), sizeof head);
        out.write(reinterpret_cast<const char*>(bytes.data() + from), static_cast<std::streamsize>(length));
    }
    const unsigned char check[4] = {static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
                                    static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
    out.write(reinterpret_cast<const char*>(check), sizeof check);
}
}  // namespace

void StateWriter::cut(Packing next) {
    if (started && packing == Packing::stored) {
        spill();
        writeStoredSegment(out, segment);
    } else if (started) {
        flush(Z_FINISH);
        writeSegmentSize(out, segment.size());
        out.write(reinterpret_cast<const char*>(segment.data()), static_cast<std::streamsize>(segment.size()));
        deflateReset(&zs);
    }
    segment.clear();
    started = false;
    packing = next;  // the deflate stream is only used for deflated segments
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

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUELLIX_PORTABLE)
namespace {
// Adler-32 in blocks of 32 bytes: the byte sums for s1 and the sums weighted
// 32 down to 1 for s2, in four lanes, reduced modulo 65521 after at most
// 5,552 bytes as zlib's own is; the rest by zlib.
__attribute__((target("ssse3"))) std::uint32_t adler32Ssse3(std::uint32_t adler, const unsigned char* bytes,
                                                            std::size_t size) {
    std::uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
    std::size_t blocks = size / 32;
    size -= blocks * 32;
    const __m128i tap1 = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i tap2 = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    while (blocks > 0) {
        std::size_t n = std::min<std::size_t>(blocks, 5552 / 32);
        blocks -= n;
        __m128i previous = _mm_set_epi32(0, 0, 0, static_cast<int>(s1 * n));
        __m128i sum2 = _mm_set_epi32(0, 0, 0, static_cast<int>(s2));
        __m128i sum1 = zero;
        do {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
            previous = _mm_add_epi32(previous, sum1);
            sum1 = _mm_add_epi32(sum1, _mm_sad_epu8(first, zero));
            sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(first, tap1), ones));
            sum1 = _mm_add_epi32(sum1, _mm_sad_epu8(second, zero));
            sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(second, tap2), ones));
            bytes += 32;
        } while (--n > 0);
        sum2 = _mm_add_epi32(sum2, _mm_slli_epi32(previous, 5));
        sum1 = _mm_add_epi32(sum1, _mm_shuffle_epi32(sum1, _MM_SHUFFLE(1, 0, 3, 2)));
        s1 += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum1));
        sum2 = _mm_add_epi32(sum2, _mm_shuffle_epi32(sum2, _MM_SHUFFLE(2, 3, 0, 1)));
        sum2 = _mm_add_epi32(sum2, _mm_shuffle_epi32(sum2, _MM_SHUFFLE(1, 0, 3, 2)));
        s2 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum2));
        s1 %= 65521;
        s2 %= 65521;
    }
    return static_cast<std::uint32_t>(::adler32(s1 | (s2 << 16), bytes, static_cast<uInt>(size)));
}
}  // namespace
#endif

std::uint32_t stateAdler32(std::uint32_t adler, const unsigned char* bytes, std::size_t size) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUELLIX_PORTABLE)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) return adler32Ssse3(adler, bytes, size);
#endif
    for (; size > 0;) {  // zlib takes at most a uInt at once
        const std::size_t some = std::min<std::size_t>(size, 1u << 30);
        adler = static_cast<std::uint32_t>(::adler32(adler, bytes, static_cast<uInt>(some)));
        bytes += some;
        size -= some;
    }
    return adler;
}

bool StateReader::takeStored(std::size_t size) {
    const unsigned char* const start = raw.data();
    const unsigned char* p = start;
    const unsigned char* const end = start + size;
    // zlib's header: deflate, no preset dictionary, its check
    if (size < 2 || (p[0] & 0x0f) != 8 || (p[0] >> 4) > 7 || (p[1] & 0x20) != 0 || ((p[0] << 8) | p[1]) % 31 != 0)
        return false;
    p += 2;
    stored.clear();
    std::uint32_t adler = 1;
    for (bool last = false; !last;) {
        // a stored block starts at a byte, as every block after a stored one does
        if (end - p < 5 || (p[0] & 0x06) != 0) return false;
        last = (p[0] & 1) != 0;
        const std::size_t length = p[1] | (p[2] << 8);
        if (static_cast<std::size_t>(p[3] | (p[4] << 8)) != (~length & 0xffff)) return false;
        p += 5;
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (length > 0) stored.emplace_back(static_cast<std::size_t>(p - start), length);
        adler = stateAdler32(adler, p, length);
        p += length;
    }
    if (end - p != 4) return false;
    const std::uint32_t check = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (p[2] << 8) | p[3];
    if (check != adler) return false;
    storedNext = 0;
    return true;
}

bool StateReader::refill(bool nextSegments) {
    at = filled = 0;
    while (filled == 0) {
        if (storedLeft) {
            // the stored blocks' bytes, served where they lie in the segment read
            if (storedNext == stored.size()) {
                storedLeft = false;
                ended = true;
                continue;
            }
            served = raw.data() + stored[storedNext].first;
            filled = stored[storedNext].second;
            ++storedNext;
            continue;
        }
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
            // A segment read alone and whole whose stream holds only stored
            // blocks, its check right, is read where it lies: inflating it
            // would copy every byte and take its Adler-32 a byte at a time.
            // Anything else is inflated, which words what is wrong.
            if (alone && !triedStored && left == 0) {
                triedStored = true;
                if (takeStored(got)) {
                    storedLeft = true;
                    continue;
                }
            }
            triedStored = true;
            zs.next_in = raw.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        served = inflated.data();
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
    return served[at++];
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
        const unsigned char* const bytes = served;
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
            if (!takeStateCount(bytes, place, values[k])) {
                at = place;
                damaged("a number is too long");
            }
            ++k;
        }
        at = place;
        if (k < size) values[k++] = count();
    }
}

std::pair<const unsigned char*, std::size_t> StateReader::unread() {
    if (at == filled && !refill(true)) return {nullptr, 0};
    return {served + at, filled - at};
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
