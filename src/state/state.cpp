#include "state/state.h"

#include <cerrno>
#include <cstring>
#include <ostream>

#include "input/input.h"

namespace quellix {

const char* const stateMagic = "quellix state";
const int stateFormat = 1;

namespace {
const std::size_t blockBytes = 1 << 18;
std::string firstLine() { return std::string(stateMagic) + " " + std::to_string(stateFormat) + "\n"; }
}  // namespace

StateWriter::StateWriter(std::ostream& out) : out(out), deflated(blockBytes) {
    if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK) throw std::bad_alloc();
    pending.reserve(blockBytes);
    out << firstLine();
}

StateWriter::~StateWriter() { deflateEnd(&zs); }

void StateWriter::flush(int mode) {
    zs.next_in = pending.data();
    zs.avail_in = static_cast<uInt>(pending.size());
    int status = Z_OK;
    do {
        zs.next_out = deflated.data();
        zs.avail_out = static_cast<uInt>(deflated.size());
        status = deflate(&zs, mode);
        out.write(reinterpret_cast<const char*>(deflated.data()),
                  static_cast<std::streamsize>(deflated.size() - zs.avail_out));
    } while (zs.avail_out == 0 || (mode == Z_FINISH && status != Z_STREAM_END));
    pending.clear();
}

void StateWriter::count(std::uint64_t value) {
    while (value >= 0x80) {
        pending.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    pending.push_back(static_cast<unsigned char>(value));
    if (pending.size() >= blockBytes - 16) flush(Z_NO_FLUSH);
}

void StateWriter::text(const std::string& value) {
    count(value.size());
    for (char c : value) {
        pending.push_back(static_cast<unsigned char>(c));
        if (pending.size() >= blockBytes) flush(Z_NO_FLUSH);
    }
}

void StateWriter::finish() { flush(Z_FINISH); }

StateReader::StateReader(const std::string& path)
    : file(path), in(path, std::ios::binary), raw(blockBytes), inflated(blockBytes) {
    if (!in) fail(path, 0, "cannot open the state file: " + systemReason(errno));
    std::string line;
    std::getline(in, line);
    const std::string magic(stateMagic);
    if (line.compare(0, magic.size() + 1, magic + " ") != 0) fail(path, 0, "not a quellix state file");
    if (line != firstLine().substr(0, firstLine().size() - 1))
        fail(path, 0,
             "a state file of format " + line.substr(magic.size() + 1) + "; this quellix reads format " +
                 std::to_string(stateFormat));
    // last: only a reader made whole runs its destructor, which ends the stream
    if (inflateInit(&zs) != Z_OK) throw std::bad_alloc();
}

StateReader::~StateReader() { inflateEnd(&zs); }

void StateReader::damaged(const std::string& what) const { fail(file, 0, "damaged state file: " + what); }

bool StateReader::refill() {
    at = filled = 0;
    while (filled == 0 && !ended) {
        if (zs.avail_in == 0) {
            in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
            zs.next_in = raw.data();
            zs.avail_in = static_cast<uInt>(in.gcount());
            if (zs.avail_in == 0) {
                if (in.bad()) fail(file, 0, "read error: " + systemReason(errno));
                fail(file, 0, "truncated state file: it ends before its last part");
            }
        }
        zs.next_out = inflated.data();
        zs.avail_out = static_cast<uInt>(inflated.size());
        const int status = inflate(&zs, Z_NO_FLUSH);
        if (status == Z_DATA_ERROR || status == Z_NEED_DICT) damaged(zs.msg != nullptr ? zs.msg : "bad data");
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        filled = inflated.size() - zs.avail_out;
        ended = status == Z_STREAM_END;
    }
    return filled != 0;
}

unsigned char StateReader::next() {
    if (at == filled && !refill()) fail(file, 0, "truncated state file: it ends before its last part");
    return inflated[at++];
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

void StateReader::finish() {
    if (at != filled) damaged("bytes after its last part");
    // the stream's end, with its checksum, must have been read
    if (refill()) damaged("bytes after its last part");
    char extra;
    if (zs.avail_in != 0 || in.read(&extra, 1).gcount() != 0) damaged("bytes after the end of its stream");
}

}  // namespace quellix
