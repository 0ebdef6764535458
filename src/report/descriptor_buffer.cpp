/*
 * Collects stream output in one block of memory and hands it to a file descriptor with write(2).
 * Characters arrive through xsputn or overflow, and drain empties the block through writeAll,
 * which notes a failure in error. Once error is set nothing more is written, and after decides
 * whether the stream learns of it or the rest is dropped. attach has to run before output, since
 * it makes the block.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "report/report_file.h"

namespace quellix {

DescriptorBuffer::DescriptorBuffer(std::size_t size, AfterFailure after, bool flushAtLineEnds)
    : size(size), after(after), lineEnds(flushAtLineEnds) {}

// Writes nothing out, so bytes still held are lost unless the stream was flushed before.
DescriptorBuffer::~DescriptorBuffer() = default;

void DescriptorBuffer::attach(int descriptor) {
    fd = descriptor;
    bytes.reset(new char[size]);
    setp(bytes.get(), bytes.get() + size);
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
    // With dropRest a failed drain still empties the block, so the character below has room.
    if (!drain() && after == AfterFailure::failStream) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    if (lineEnds && traits_type::to_char_type(c) == '\n') drain();
    return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* text, std::streamsize count) {
    // after a failure: nothing taken, or everything taken and dropped
    const std::streamsize refused = after == AfterFailure::failStream ? 0 : count;
    if (error != 0 || fd < 0) return refused;
    // With size 8 and 5 bytes held, a text of 4 drains first and is then copied; a text of 8 goes
    // straight to writeAll. Draining first keeps the bytes in order.
    if (count > epptr() - pptr()) {
        if (!drain()) return refused;
        if (static_cast<std::size_t>(count) >= size)
            return writeAll(text, static_cast<std::size_t>(count)) ? count : refused;
    }
    std::memcpy(pptr(), text, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    if (lineEnds && traits_type::find(text, static_cast<std::size_t>(count), '\n') != nullptr) drain();
    return count;
}

int DescriptorBuffer::sync() { return drain() || after == AfterFailure::dropRest ? 0 : -1; }

bool DescriptorBuffer::drain() {
    if (error != 0 || fd < 0) {
        setp(pbase(), epptr());  // what is held is dropped
        return false;
    }
    bool ok = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    setp(bytes.get(), bytes.get() + size);
    return ok;
}

bool DescriptorBuffer::writeAll(const char* text, std::size_t count) {
    while (count > 0) {
        ssize_t written = ::write(fd, text, count);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno == EAGAIN) {
            struct pollfd ready = {fd, POLLOUT, 0};  // a non-blocking descriptor: wait until it takes more
            ::poll(&ready, 1, -1);
            continue;
        }
        if (written <= 0) {
            // A write that takes nothing counts as EIO, as retrying it could loop forever.
            error = written < 0 ? errno : EIO;
            return false;
        }
        text += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace quellix
