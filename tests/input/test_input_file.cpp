// InputFile: plain and gzip-compressed files read line by line, the same
// text either way; gzip members one after another; cut-short and corrupt
// streams as read errors; compressed bytes through a FIFO.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/gzip_bytes.h"
#include "input/input.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;
using testfiles::bgzfBlock;
using testfiles::gzipBytes;
using testfiles::TempDir;

struct Read {
    std::vector<std::string> lines;
    std::string error;
    bool compressed = false;
};

Read readLines(const std::string& path) {
    InputFile file;
    int error = 0;
    Read r;
    if (!file.open(path, error)) {
        r.error = "not opened: " + systemReason(error);
        return r;
    }
    std::string line;
    while (std::getline(file.stream(), line)) r.lines.push_back(line);
    r.error = file.readError();
    r.compressed = file.compressed();
    return r;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Lines of many lengths, some far longer than a read, so that lines and
// members cross every kind of buffer boundary.
std::string longText() {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += "t" + std::to_string(i) + "\t0.01\t0.2\t0\t";
        text += std::string(static_cast<std::size_t>((i * 7919) % 400), static_cast<char>('a' + i % 26));
        if (i % 1000 == 999) text += std::string(200000, 'x');
        text += "\n";
    }
    return text;
}

}  // namespace

TEST(InputFile, CompressedAndPlainReadTheSame) {
    const std::string small = "a\tb\n\nlast line without a line feed";
    const std::string big = longText();
    std::string manyMembers;
    std::string manyText;
    for (int i = 0; i < 2000; ++i) {
        std::string part = "member " + std::to_string(i) + "\t" + std::string(static_cast<std::size_t>(i % 97), 'm');
        part += i % 3 == 0 ? "\n" : "";  // lines that run on from one member into the next
        manyText += part;
        manyMembers += gzipBytes(part, i % 10);
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;  // what reading gives
        bool compressed;
    };
    const Case cases[] = {
        {"plain", small, small, false},
        {"gzip", gzipBytes(small), small, true},
        {"empty plain file", "", "", false},
        {"gzip of an empty file", gzipBytes(""), "", true},
        {"two members", gzipBytes("first\nsec") + gzipBytes("ond\nthird\n"), "first\nsecond\nthird\n", true},
        {"an empty member between two", gzipBytes("a\n") + gzipBytes("") + gzipBytes("b\n"), "a\nb\n", true},
        {"bytes after the last member that begin no member", gzipBytes("kept\n") + "junk\n", "kept\n", true},
        {"plain text larger than many reads", big, big, false},
        {"gzip larger than many reads, stored", gzipBytes(big, 0), big, true},
        {"gzip larger than many reads, compressed", gzipBytes(big, 9), big, true},
        {"two thousand members", manyMembers, manyText, true},
        {"plain beginning with 1f alone", "\x1f", "\x1f", false},
        {"plain beginning with 1f, then not 8b", "\x1f\x8c rest\n", "\x1f\x8c rest\n", false},
        {"plain beginning with 8b 1f", "\x8b\x1f\n", "\x8b\x1f\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Read r = readLines(dir.write("input", c.bytes));
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.compressed, c.compressed);
        EXPECT_EQ(r.lines, linesOf(c.text));
    }
}

TEST(InputFile, CutShortOrCorruptGzipIsAReadError) {
    const std::string text = longText();
    const std::string whole = gzipBytes(text);
    std::string flipped = whole;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    std::string badCheck = whole;
    badCheck[badCheck.size() - 6] = static_cast<char>(badCheck[badCheck.size() - 6] ^ 1);  // in the CRC
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;  // the reason, or its start when it ends in "..."
        bool startKept;     // the lines before the fault come out as written
    };
    const Case cases[] = {
        {"cut in the middle", whole.substr(0, whole.size() / 2), "gzip: unexpected end of file", true},
        {"trailer missing", whole.substr(0, whole.size() - 8), "gzip: unexpected end of file", true},
        {"magic bytes only", "\x1f\x8b", "gzip: unexpected end of file", true},
        {"second member cut short", whole + whole.substr(0, 30), "gzip: unexpected end of file", true},
        {"a flipped byte", flipped, "gzip: ...", false},
        {"a wrong check value", badCheck, "gzip: incorrect data check", true},
        {"not deflate after the magic", std::string("\x1f\x8b\x07\x00", 4) + std::string(20, '\0'),
         "gzip: unknown compression method", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Read r = readLines(dir.write("input", c.bytes));
        EXPECT_TRUE(r.compressed);
        if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "...") == 0)
            EXPECT_EQ(r.error.rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << r.error;
        else
            EXPECT_EQ(r.error, c.error);
        if (!c.startKept) continue;
        // what came out before the fault is the start of the text, in whole lines
        std::vector<std::string> all = linesOf(text);
        ASSERT_LE(r.lines.size(), all.size());
        EXPECT_TRUE(std::equal(r.lines.begin(), r.lines.end(), all.begin()));
    }
}

// The readers stop on such a stream with the file, the line they were
// reading and zlib's reason, after the lines that came out whole.
TEST(InputFile, ReadersNameFileAndLineOfACutShortStream) {
    const std::string row = "A\t1\tx\t0\t\"A\" [shape=box,label=\"A\",fillcolor=red,image=\"a.png\"]";
    const std::string whole = gzipBytes(row + "\n" + row + "\n" + row + "\n");
    TempDir dir;
    std::string file = dir.write("description.tsv", whole.substr(0, whole.size() - 4));
    std::ostringstream traceOut;
    std::string message;
    try {
        readStringTableFile(file, traceOut);
    } catch (const QuellixError& e) {
        message = e.what();
    }
    std::string trace = traceOut.str();
    EXPECT_EQ(message, file + ":4: read error: gzip: unexpected end of file");
    EXPECT_EQ(trace, "line      : " + row + "\nline      : " + row + "\nline      : " + row + "\n");

    std::string packed = gzipBytes("c\t1\tA\tC\t5\t1\nc\t2\tA\tC\t6\t2\n");
    std::string counts = dir.write("counts.tsv", packed.substr(0, packed.size() - 4));
    std::ostringstream countsTrace;
    message.clear();
    try {
        readCountTable(counts, countsTrace, nullptr);
    } catch (const QuellixError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, counts + ":3: read error: gzip: unexpected end of file");

    // a first line cut off is line 1, not the empty line read in its place
    std::string noise;
    for (unsigned x = 1; noise.size() < 100000; x = x * 1103515245u + 12345u)
        noise += static_cast<char>('a' + (x >> 16) % 26);
    std::string first = gzipBytes("c\t1\tA\tC\t" + noise + "\n");
    std::string cut = dir.write("first.tsv", first.substr(0, first.size() / 2));
    message.clear();
    try {
        readCountTable(cut, countsTrace, nullptr);
    } catch (const QuellixError& e) {
        message = e.what();
    }
    EXPECT_EQ(message, cut + ":1: read error: gzip: unexpected end of file");
}

// Through a FIFO nothing can be read twice: the test of the first bytes
// must use the bytes read. The writer hands over the magic bytes one read
// at a time, and the second member's first byte alone, waiting each time
// until the reader has taken everything written so far.
TEST(InputFile, GzipThroughAFifo) {
    const std::string text = longText();
    const std::string first = gzipBytes(text), second = gzipBytes("one more line\n");
    TempDir dir;
    std::string fifo = (dir.path / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        // a reader that stops early makes writes fail rather than end the process
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        auto put = [fd](const std::string& bytes) {
            for (std::size_t done = 0; done < bytes.size();) {
                ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
        };
        auto drained = [fd] {
            int queued = 0;
            while (::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) {
                pollfd gone{fd, POLLOUT, 0};
                if (::poll(&gone, 1, 0) == 1 && (gone.revents & POLLERR)) return;  // the reader closed
                std::this_thread::yield();
            }
        };
        put(first.substr(0, 1));
        drained();
        put(first.substr(1));
        drained();
        put(second.substr(0, 1));
        drained();
        put(second.substr(1));
        ::close(fd);
    });
    Read r = readLines(fifo);
    writer.join();
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.compressed);
    EXPECT_EQ(r.lines, linesOf(text + "one more line\n"));
}

// A bgzip file is a series of gzip members with bgzip's extra field and an
// empty one at the end: without that end-of-file block it was cut short
// after a whole block, which gzip alone cannot tell.
TEST(InputFile, BgzipFileNeedsItsEndOfFileBlock) {
    const std::string eof = bgzfBlock("");
    ASSERT_EQ(eof, std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0\x1b\0\x03\0\0\0\0\0\0\0\0\0", 28));
    const std::string blocks = bgzfBlock("t0\t0.01\n") + bgzfBlock("t1\t0.") + bgzfBlock("02\nt2\n");
    const std::string missing = "bgzip file without its end-of-file block (cut short?)";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
        std::string error;
    };
    const Case cases[] = {
        {"whole", blocks + eof, {"t0\t0.01", "t1\t0.02", "t2"}, ""},
        {"cut after the last block", blocks, {"t0\t0.01", "t1\t0.02", "t2"}, missing},
        // the line running on into the lost blocks is not given
        {"cut after a block inside a line", bgzfBlock("t0\t0.01\n") + bgzfBlock("t1\t0."), {"t0\t0.01"}, missing},
        {"the end-of-file block alone", eof, {}, ""},
        {"plain gzip members need none", gzipBytes("a\n") + gzipBytes("b\n"), {"a", "b"}, ""},
        {"plain gzip ending in an empty member", gzipBytes("a\n") + gzipBytes(""), {"a"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.write("trees.txt.gz", c.bytes);
        InputFile file;
        int error = 0;
        ASSERT_TRUE(file.open(path, error));
        std::vector<std::string> lines;
        std::string line;
        while (file.readLine(line, 100, path, static_cast<long>(lines.size()) + 1)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(file.readError(), c.error);
        EXPECT_EQ(file.lacksEndOfFileBlock(), !c.error.empty());
        std::string message;
        try {
            failOnReadError(file, path, static_cast<long>(lines.size()) + 1);
        } catch (const QuellixError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.error.empty() ? "" : path + ": " + c.error);
    }
}

// readLine gives what getline gives, but refuses a line longer than its
// limit, naming the line, before the line is held whole.
TEST(InputFile, ReadLineStopsAtItsLimitNamingTheLine) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::vector<std::string> lines;  // given before the stop
        std::string message;             // after "FILE:", empty when every line is read
    };
    const std::string longLine(200000, 'x');  // many reads long
    const Case cases[] = {
        {"at the limit", "abcd\n\nefgh", 4, {"abcd", "", "efgh"}, ""},
        {"a byte over, line 3", "abcd\n\nefghi\nj\n", 4, {"abcd", ""}, "3: line longer than 4 bytes"},
        {"last line without a line feed over", "ab\nabcdef", 5, {"ab"}, "2: line longer than 5 bytes"},
        {"a first line of many reads", longLine + "\nshort\n", 199999, {}, "1: line longer than 199999 bytes"},
        {"the same line within its limit", longLine + "\nshort\n", 200000, {longLine, "short"}, ""},
    };
    for (const Case& c : cases) {
        for (bool packed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (packed ? ", gzip" : ", plain"));
            TempDir dir;
            std::string path = dir.write("input", packed ? gzipBytes(c.text) : c.text);
            InputFile file;
            int error = 0;
            ASSERT_TRUE(file.open(path, error));
            std::vector<std::string> lines;
            std::string line, message;
            try {
                while (file.readLine(line, c.limit, path, static_cast<long>(lines.size()) + 1)) lines.push_back(line);
            } catch (const QuellixError& e) {
                message = e.what();
            }
            EXPECT_EQ(lines, c.lines);
            EXPECT_EQ(message, c.message.empty() ? "" : path + ":" + c.message);
        }
    }
}

// The limit the readers use: room for the values a line needs and 64 MiB
// of text, so a 10 MB name still passes and a file of one 6 GB line does not.
TEST(InputFile, LineLimitGrowsWithTheValuesALineNeeds) {
    const std::size_t text = std::size_t(64) << 20;
    EXPECT_EQ(lineLimit(0), text);
    EXPECT_EQ(lineLimit(20), text + 20 * 32);
    EXPECT_EQ(lineLimit(3 + 2 * 100000), text + (3 + 2 * 100000) * 32);
    EXPECT_EQ(lineLimit(std::numeric_limits<std::size_t>::max() / 4), std::numeric_limits<std::size_t>::max());
}

TEST(InputFile, UnopenedFileGivesNothing) {
    TempDir dir;
    InputFile file;
    int error = 0;
    EXPECT_FALSE(file.open((dir.path / "missing").string(), error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(file.open(dir.path.string(), error));
    EXPECT_EQ(error, EISDIR);
    std::string line;
    EXPECT_FALSE(std::getline(file.stream(), line));
    EXPECT_FALSE(file.stream().bad());
    EXPECT_EQ(file.readError(), "");
}

}  // namespace quellix
