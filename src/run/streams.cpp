#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "report/report_file.h"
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

// Descriptor 1 through one buffer; a terminal gets each line as it ends.
StandardOutput::StandardOutput()
    : buffer(new DescriptorBuffer(1 << 16, DescriptorBuffer::AfterFailure::dropRest, ::isatty(1) == 1)) {
    buffer->attach(1);
    ::signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write, not the end of the process
    std::cout.flush();
    before = std::cout.rdbuf(buffer.get());
}

StandardOutput::~StandardOutput() {
    std::cout.flush();
    std::cout.rdbuf(before);
}

// Takes every byte and writes none.
class DroppedOutput : public std::streambuf {
  protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

void StandardOutput::discard() {
    static DroppedOutput dropped;
    std::cout.flush();
    std::cout.rdbuf(&dropped);
}

int StandardOutput::close(int status) {
    std::cout.flush();
    if (buffer->firstError() == 0) return status;
    printError("cannot write standard output: " + systemReason(buffer->firstError()));
    return 1;
}

}  // namespace quellix
