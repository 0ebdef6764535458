// The descriptor stream buffer of the report files and the trace: the first
// errno is kept, the stream goes bad or stays good after it as asked, and a
// full non-blocking descriptor is waited on.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "report/report_file.h"

namespace quellix {

TEST(DescriptorBuffer, FirstFailureIsKeptAndEndsTheWriting) {
    int full = ::open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* name;
        DescriptorBuffer::AfterFailure after;
        std::size_t textBytes;  // below and above the buffer's size
        bool streamGood;
    } cases[] = {
        {"report, short texts", DescriptorBuffer::AfterFailure::failStream, 10, false},
        {"report, a text longer than the buffer", DescriptorBuffer::AfterFailure::failStream, 5000, false},
        {"trace, short texts", DescriptorBuffer::AfterFailure::dropRest, 10, true},
        {"trace, a text longer than the buffer", DescriptorBuffer::AfterFailure::dropRest, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DescriptorBuffer buffer(1024, c.after);
        buffer.attach(full);
        std::ostream out(&buffer);
        const std::string text(c.textBytes, 'x');
        for (int i = 0; i < 300; ++i) out << text << '\n';
        out.flush();
        EXPECT_EQ(buffer.firstError(), ENOSPC);
        EXPECT_EQ(out.good(), c.streamGood);
    }
    ::close(full);
}

TEST(DescriptorBuffer, FullNonBlockingPipeIsWaitedOn) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::size_t total = 4u << 20;  // far more than a pipe holds
    std::size_t received = 0;
    std::thread reader([&] {
        char bytes[4096];
        ssize_t got;
        while ((got = ::read(ends[0], bytes, sizeof bytes)) > 0) {
            received += static_cast<std::size_t>(got);
            if (received % (256 << 10) < sizeof bytes) std::this_thread::yield();
        }
    });
    {
        DescriptorBuffer buffer(1 << 16, DescriptorBuffer::AfterFailure::failStream);
        buffer.attach(ends[1]);
        std::ostream out(&buffer);
        const std::string line(1000, 'y');
        for (std::size_t sent = 0; sent < total; sent += line.size() + 1) out << line << '\n';
        out.flush();
        EXPECT_TRUE(out.good());
        EXPECT_EQ(buffer.firstError(), 0);
    }
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(received, (total + 1000) / 1001 * 1001);
}

}  // namespace quellix
