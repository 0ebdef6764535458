#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "run/run.h"

namespace quellix {

void ensureStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open takes the lowest free descriptor, which is fd itself here
        int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

// Descriptor 1 through one buffer. The first write that fails keeps its
// errno and ends all writing: what follows is taken and dropped, so the run
// goes on to its reports.
class StandardOutput::Buffer : public std::streambuf {
  public:
    Buffer() : lineEnds(::isatty(1) == 1) { setp(bytes, bytes + sizeof bytes); }
    int error = 0;
    bool dropping = false;  // -q: everything is taken and dropped, nothing written

  protected:
    int_type overflow(int_type c) override {
        empty();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        if (lineEnds && traits_type::to_char_type(c) == '\n') empty();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        std::streamsize put = std::streambuf::xsputn(text, count);
        if (lineEnds && traits_type::find(text, static_cast<std::size_t>(count), '\n') != nullptr) empty();
        return put;
    }
    int sync() override {
        empty();
        return 0;
    }

  private:
    char bytes[1 << 16];
    const bool lineEnds;  // a terminal: written at each line end

    // Writes out the buffer, or after a failure drops it.
    void empty() {
        const char* at = pbase();
        const char* end = pptr();
        while (!dropping && error == 0 && at < end) {
            ssize_t wrote = ::write(1, at, static_cast<std::size_t>(end - at));
            if (wrote > 0) {
                at += wrote;
            } else if (wrote < 0 && errno == EAGAIN) {
                struct pollfd ready = {1, POLLOUT, 0};  // a non-blocking descriptor: wait until it takes more
                ::poll(&ready, 1, -1);
            } else if (wrote == 0 || errno != EINTR) {
                error = wrote == 0 ? EIO : errno;
            }
        }
        setp(bytes, bytes + sizeof bytes);
    }
};

StandardOutput::StandardOutput() : buffer(new Buffer) {
    ::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not the end of the process
    std::cout.flush();
    before = std::cout.rdbuf(buffer.get());
}

StandardOutput::~StandardOutput() {
    std::cout.flush();
    std::cout.rdbuf(before);
}

void StandardOutput::discard() {
    std::cout.flush();
    buffer->dropping = true;
}

int StandardOutput::close(int status) {
    std::cout.flush();
    if (buffer->error == 0) return status;
    printError("cannot write standard output: " + systemReason(buffer->error));
    return 1;
}

}  // namespace quellix
