// The state file's reader and writer: what is written is read back, and a
// file that is cut short, damaged, followed by other bytes or of another
// format stops with a message naming it.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "input/input.h"
#include "state/state.h"
#include "test_files.h"

namespace quellix {

namespace {

// A state file of a few numbers and texts, big enough to span refills.
std::string sampleState() {
    std::ostringstream bytes;
    StateWriter out(bytes);
    out.count(0);
    out.count(127);
    out.count(128);
    out.count(~std::uint64_t{0});
    out.text("");
    out.text(std::string("a\0b", 3));
    out.cut();  // the rest in a segment of its own
    for (std::uint64_t k = 0; k < 300000; ++k) out.count(k % 1000 * 1000);
    out.text("end");
    out.finish();
    return bytes.str();
}

// Reads the sample; a damaged stream may give other values until its
// checksum is read at the end, so only an intact one (check) is compared.
void readSample(StateReader& in, bool check) {
    std::vector<std::uint64_t> counts;
    for (int k = 0; k < 4; ++k) counts.push_back(in.count());
    const std::string empty = in.text(), nul = in.text();
    for (std::uint64_t k = 0; k < 300000; ++k) counts.push_back(in.count());
    const std::string end = in.text();
    in.finish();
    if (!check) return;
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[1], 127u);
    EXPECT_EQ(counts[2], 128u);
    EXPECT_EQ(counts[3], ~std::uint64_t{0});
    EXPECT_EQ(empty, "");
    EXPECT_EQ(nul, std::string("a\0b", 3));
    for (std::uint64_t k = 0; k < 300000; ++k) ASSERT_EQ(counts[4 + k], k % 1000 * 1000);
    EXPECT_EQ(end, "end");
}

// The message that reading the whole of bytes stops with; empty when none.
std::string readingError(const std::string& bytes, bool check = false) {
    testfiles::TempDir dir;
    const std::string path = dir.write("part.qxstate", bytes);
    try {
        StateReader in(path);
        readSample(in, check);
    } catch (const QuellixError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        return message.substr(path.size() + 2);
    }
    return "";
}

}  // namespace

TEST(StateFile, ReadsBackWhatWasWritten) {
    const std::string bytes = sampleState();
    EXPECT_EQ(bytes.rfind("quellix state " + std::to_string(stateFormat) + "\n", 0), 0u);
    EXPECT_LT(bytes.size(), 100000u);  // compressed
    EXPECT_EQ(readingError(bytes, true), "");
}

TEST(StateFile, CutShortAnywhereIsTruncated) {
    const std::string bytes = sampleState();
    const std::string head = "quellix state " + std::to_string(stateFormat) + "\n";
    for (std::size_t size = head.size(); size < bytes.size(); size += 1 + size / 7) {
        const std::string message = readingError(bytes.substr(0, size));
        EXPECT_EQ(message.rfind("truncated state file", 0), 0u) << size << ": " << message;
    }
    EXPECT_EQ(readingError(bytes.substr(0, bytes.size() - 1)).rfind("truncated state file", 0), 0u);
}

TEST(StateFile, DamagedOrForeignBytesStop) {
    const std::string bytes = sampleState();
    std::string flipped = bytes;
    flipped[bytes.size() / 2] ^= 0x10;
    EXPECT_EQ(readingError(flipped).rfind("damaged state file", 0), 0u) << readingError(flipped);
    std::string checksum = bytes;
    checksum[bytes.size() - 2] ^= 0x01;  // in the stream's Adler-32
    EXPECT_EQ(readingError(checksum).rfind("damaged state file", 0), 0u) << readingError(checksum);
    EXPECT_EQ(readingError(bytes + "x"), "damaged state file: bytes after the end of its stream");
    EXPECT_EQ(readingError("mutation\tfrequency\tcells\n"), "not a quellix state file");
    EXPECT_EQ(readingError(""), "not a quellix state file");
    const std::string head = "quellix state " + std::to_string(stateFormat);
    EXPECT_EQ(readingError(head).rfind("truncated state file", 0), 0u) << "the first line alone, no line feed";
    EXPECT_EQ(readingError(head + "\n").rfind("truncated state file", 0), 0u);
    EXPECT_EQ(readingError(head + std::string(10000, 'x') + "\n" + bytes.substr(head.size() + 1)),
              "a state file of format " + std::to_string(stateFormat) + std::string(10000, 'x') +
                  "; this quellix reads format " + std::to_string(stateFormat));
    testfiles::TempDir dir;
    std::string message;
    try {
        StateReader folder(dir.path.string());
    } catch (const QuellixError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, dir.path.string() + ": not a quellix state file");
    const std::string body = bytes.substr(bytes.find('\n') + 1);
    for (int format : {stateFormat - 1, stateFormat + 1})
        EXPECT_EQ(readingError("quellix state " + std::to_string(format) + "\n" + body),
                  "a state file of format " + std::to_string(format) + "; this quellix reads format " +
                      std::to_string(stateFormat));
}

// Numbers of every length, decoded many at a time, across refills of the
// buffer, are those written; and one-byte numbers in runs of every length
// up to 40 between longer ones (a run of eight or more is decoded at once).
TEST(StateFile, CountsInBulkAreTheCountsOneByOne) {
    std::vector<std::uint64_t> written;
    for (std::uint64_t k = 0; k < 200000; ++k) written.push_back((std::uint64_t{1} << (k % 64)) - 1 + k % 3);
    for (std::uint64_t run = 0; written.size() < 400000; run = (run + 1) % 41) {
        for (std::uint64_t k = 0; k < run; ++k) written.push_back((run * 31 + k * 7) % 128);
        written.push_back(128 + run * 1000);
    }
    std::ostringstream bytes;
    StateWriter out(bytes);
    for (std::uint64_t value : written) out.count(value);
    out.finish();
    testfiles::TempDir dir;
    StateReader in(dir.write("part.qxstate", bytes.str()));
    std::vector<std::uint64_t> read(written.size());
    for (std::size_t k = 0; k < read.size();) {
        const std::size_t some = std::min<std::size_t>(read.size() - k, 1 + k % 997);
        in.counts(&read[k], some);
        k += some;
    }
    in.finish();
    EXPECT_TRUE(read == written);
}

// A number that goes on past ten bytes is damaged, read one at a time or in
// bulk, after runs of one-byte numbers of every length up to 20 (the bulk
// reading takes such runs a window at a time), in batches large and small.
TEST(StateFile, ANumberPastTenBytesIsDamagedWherever) {
    for (std::size_t run = 0; run <= 20; ++run) {
        for (std::size_t batch : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
            SCOPED_TRACE("run " + std::to_string(run) + ", batch " + std::to_string(batch));
            std::ostringstream bytes;
            StateWriter out(bytes);
            std::vector<unsigned char> numbers(run, 5);
            numbers.insert(numbers.end(), longestStateCount, 0x81);  // ten bytes, each going on
            numbers.push_back(1);
            numbers.insert(numbers.end(), 40, 7);
            out.encoded(numbers.data(), numbers.size());
            out.finish();
            testfiles::TempDir dir;
            StateReader in(dir.write("part.qxstate", bytes.str()));
            std::vector<std::uint64_t> read(run + 41);
            std::string message;
            try {
                for (std::size_t k = 0; k < read.size(); k += batch)
                    in.counts(&read[k], std::min(batch, read.size() - k));
            } catch (const QuellixError& error) {
                message = error.what();
            }
            EXPECT_NE(message.find(": damaged state file: a number is too long"), std::string::npos) << message;
            for (std::size_t k = 0; k + batch <= run; ++k) EXPECT_EQ(read[k], 5u) << k;
        }
    }
}

// The Adler-32 of the state file's reader is zlib's, for every length up to
// past a few of zlib's 5,552-byte rounds, bytes of every value and runs of
// 255 (the largest sums), from any start.
TEST(StateFile, Adler32IsZlibs) {
    std::vector<unsigned char> bytes(3 * 5552 + 100);
    std::uint32_t seed = 12345;
    for (unsigned char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(seed >> 23);
    }
    std::vector<unsigned char> full(40000, 255);
    for (const std::vector<unsigned char>* data : {&bytes, &full})
        for (std::size_t size = 0; size <= data->size(); size += size < 200 ? 1 : 97)
            for (std::uint32_t start : {1u, 0xfff0fff0u % 65521u * 65537u, 65520u | (65520u << 16)}) {
                const std::uint32_t zlib =
                    static_cast<std::uint32_t>(adler32(start, data->data(), static_cast<uInt>(size)));
                ASSERT_EQ(stateAdler32(start, data->data(), size), zlib) << size << " from " << start;
            }
}

// A stored block read alone, with a bit of its stream flipped, gives
// back what was written (a bit that the format leaves unused) or stops as
// damaged or truncated: never other numbers.
TEST(StateFile, AFlippedBitOfAStoredBlockIsNeverReadAsNumbers) {
    std::ostringstream bytes;
    StateWriter out(bytes);
    out.count(3);
    out.cut(Packing::stored);
    for (std::uint64_t k = 0; k < 300; ++k) out.count(k * 5);
    out.cut();
    out.finish();
    testfiles::TempDir dir;
    const std::string path = dir.write("part.qxstate", bytes.str());
    StateReader in(path);
    ASSERT_EQ(in.count(), 3u);
    const StateSegment block = in.skipSegment();
    const std::string whole = bytes.str();
    for (std::size_t at = block.offset; at < block.offset + block.bytes; ++at) {
        // every bit of the headers and the check, one of each byte between
        const bool edge = at < block.offset + 8 || at + 4 >= block.offset + block.bytes;
        for (int bit = 0; bit < (edge ? 8 : 1); ++bit) {
            std::string flipped = whole;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
            const std::string damaged = dir.write("damaged.qxstate", flipped);
            StateSegment segment = block;
            segment.file = damaged;
            segment.opened.reset();
            std::string message;
            bool same = true;
            try {
                StateReader alone(segment);
                for (std::uint64_t k = 0; k < 300; ++k) same = alone.count() == k * 5 && same;
                alone.finish();
            } catch (const QuellixError& error) {
                message = error.what();
            }
            if (message.empty()) {
                EXPECT_TRUE(same) << "byte " << at - block.offset << ", bit " << bit;
            } else {
                EXPECT_TRUE(message.find(": damaged state file") != std::string::npos ||
                            message.find(": truncated state file") != std::string::npos)
                    << message;
            }
        }
    }
}

// A segment passed over is read apart, alone, and holds what was written
// into it; read in turn, the same file gives every number in order.
TEST(StateFile, SegmentsAreReadApartOrInTurn) {
    std::ostringstream bytes;
    StateWriter out(bytes);
    out.count(7);
    out.cut(Packing::stored);
    for (std::uint64_t k = 0; k < 100000; ++k) out.count(k * 3);
    out.cut();
    out.cut();  // an empty segment is not written
    out.text("after");
    out.finish();
    testfiles::TempDir dir;
    const std::string path = dir.write("part.qxstate", bytes.str());
    StateReader in(path);
    EXPECT_EQ(in.count(), 7u);
    const StateSegment block = in.skipSegment();
    EXPECT_EQ(in.text(), "after");
    in.finish();
    EXPECT_EQ(block.file, path);
    // stored: the numbers of 2 and 3 bytes as they are; the rest deflated
    EXPECT_GT(block.bytes, 2 * 100000u);
    EXPECT_LT(bytes.str().size(), block.bytes + 100u);
    StateReader alone(block);
    for (std::uint64_t k = 0; k < 100000; ++k) ASSERT_EQ(alone.count(), k * 3);
    alone.finish();
    StateReader over(block);
    for (std::uint64_t k = 0; k < 100000; ++k) over.count();
    EXPECT_THROW(over.count(), QuellixError);  // the segment ends; the rest of the file is not its own
    StateReader partly(block);
    partly.count();
    EXPECT_THROW(partly.finish(), QuellixError);
    StateReader inTurn(path);
    EXPECT_EQ(inTurn.count(), 7u);
    for (std::uint64_t k = 0; k < 100000; ++k) ASSERT_EQ(inTurn.count(), k * 3);
    EXPECT_EQ(inTurn.text(), "after");
    inTurn.finish();
    // a segment is passed over only where one starts
    StateReader inside(path);
    inside.count();
    inside.count();  // the block's first
    EXPECT_THROW(inside.skipSegment(), QuellixError);
}

// A stored segment's stream is the one deflate writes at level 0 for the
// same bytes, at sizes around its blocks of 65,535 bytes, and is read back
// alone and in turn; the numbers given one by one and those given encoded
// make one sequence.
TEST(StateFile, AStoredSegmentIsDeflatesStoredStream) {
    for (std::size_t size : {std::size_t{1}, std::size_t{65534}, std::size_t{65535}, std::size_t{65536},
                             std::size_t{131070}, std::size_t{200001}, std::size_t{700000}}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> payload(size);
        for (std::size_t k = 0; k < size; ++k) payload[k] = static_cast<unsigned char>((k * 37 + k / 300) & 0x7f);
        std::ostringstream bytes;
        {
            StateWriter out(bytes);
            out.count(9);
            out.cut(Packing::stored);
            out.count(300);  // two bytes, then the payload's one-byte numbers
            out.encoded(payload.data(), payload.size());
            out.cut();
            out.text("after");
            out.finish();
        }
        testfiles::TempDir dir;
        const std::string path = dir.write("part.qxstate", bytes.str());
        StateReader in(path);
        EXPECT_EQ(in.count(), 9u);
        const StateSegment block = in.skipSegment();
        EXPECT_EQ(in.text(), "after");
        in.finish();
        std::vector<unsigned char> given = {0xac, 0x02};  // 300
        given.insert(given.end(), payload.begin(), payload.end());
        if (size <= 200001) {  // deflate fills its own buffer first for more
            uLongf deflatedSize = compressBound(static_cast<uLong>(given.size()));
            std::vector<unsigned char> deflated(deflatedSize);
            ASSERT_EQ(compress2(deflated.data(), &deflatedSize, given.data(), static_cast<uLong>(given.size()), 0),
                      Z_OK);
            EXPECT_EQ(bytes.str().substr(block.offset, block.bytes),
                      std::string(deflated.begin(), deflated.begin() + static_cast<std::ptrdiff_t>(deflatedSize)));
        }
        StateReader alone(block);
        EXPECT_EQ(alone.count(), 300u);
        for (std::size_t k = 0; k < size; ++k) ASSERT_EQ(alone.count(), payload[k]) << k;
        alone.finish();
        StateReader inTurn(path);
        EXPECT_EQ(inTurn.count(), 9u);
        EXPECT_EQ(inTurn.count(), 300u);
        for (std::size_t k = 0; k < size; ++k) ASSERT_EQ(inTurn.count(), payload[k]) << k;
        EXPECT_EQ(inTurn.text(), "after");
        inTurn.finish();
    }
}

TEST(StateFile, MoreThanWasWrittenIsDamaged) {
    testfiles::TempDir dir;
    const std::string path = dir.write("part.qxstate", sampleState());
    StateReader in(path);
    in.count();
    EXPECT_THROW(in.finish(), QuellixError);
    StateReader sizes(path);
    for (int k = 0; k < 3; ++k) sizes.count();
    EXPECT_THROW(sizes.countUpTo(1000, "a size"), QuellixError);
}

}  // namespace quellix
