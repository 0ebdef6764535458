// The read-count table: field splitting, count conversion, the two readers'
// trace, the split into total and mutant matrices, and the faults that stop
// the run (bad count fields, short rows, a table that cannot be read).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/input.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

using testfiles::TempDir;

struct ReadResult {
    IntMatrix raw;
    std::vector<std::string> ids;
    FileStatus status;
    std::string trace;
};

ReadResult readBoth(const std::string& file) {
    ReadResult r;
    std::ostringstream trace;
    r.raw = readTableFile(file, trace, &r.status);
    r.ids = readMutIds(file, trace);
    r.trace = trace.str();
    return r;
}

// The message a bad table throws, with the trace printed before it.
std::string readError(const std::string& file, std::string* trace = nullptr) {
    std::ostringstream out;
    std::string message;
    try {
        readTableFile(file, out);
    } catch (const QuellixError& e) {
        message = e.what();
    } catch (const std::exception& e) {
        message = std::string("unexpected exception: ") + e.what();
    }
    if (trace) *trace = out.str();
    return message;
}

using Row = std::vector<int>;

TEST(ReadCountLine, FieldsBecomeIdentifierAndCountPairs) {
    struct Case {
        const char* name;
        const char* line;  // the whole file
        const char* id;
        Row raw, total, mutant;
    };
    const Case cases[] = {
        {"plain", "s7\t1001\tx\ty\t30\t4\t25\t0\n", "s7_1001", {30, 4, 25, 0}, {30, 25}, {4, 0}},
        {"crlf", "s7\t1001\tx\ty\t30\t4\t25\t0\r\n", "s7_1001", {30, 4, 25, 0}, {30, 25}, {4, 0}},
        {"tab before crlf", "s7\t1001\tx\ty\t30\t4\t25\t0\t\r\n", "s7_1001", {30, 4, 25, 0}, {30, 25}, {4, 0}},
        {"trailing tab", "s7\t1001\tx\ty\t30\t4\t25\t0\t\n", "s7_1001", {30, 4, 25, 0}, {30, 25}, {4, 0}},
        {"no final line feed", "s7\t1001\tx\ty\t30\t4\t25\t0", "s7_1001", {30, 4, 25, 0}, {30, 25}, {4, 0}},
        {"odd count fields", "a\tb\tc\td\t30\t4\t25\n", "a_b", {30, 4, 25}, {30, 25}, {4}},
        {"four fields", "a\tb\tc\td\n", "a_b", {}, {}, {}},
        {"one field", "x\n", "x_", {}, {}, {}},
        {"lone cr field dropped anywhere", "a\tb\tc\td\t\r\t5\t0\n", "a_b", {5, 0}, {5}, {0}},
        {"empty identifier parts", "\t\tc\td\t1\t0\n", "_", {1, 0}, {1}, {0}},
        {"stoi manner",
         "a\tb\tc\td\t 12\t+7\t12abc\t2147483647\t-0\t0x5\n",
         "a_b",
         {12, 7, 12, 2147483647, 0, 0},
         {12, 12, 0},
         {7, 2147483647, 0}},
        {"leading zeros, digits then text", "a\tb\tc\td\t007\t3x\t0\t9\t\n", "a_b", {7, 3, 0, 9}, {7, 0}, {3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ReadResult r = readBoth(dir.write("counts.tsv", c.line));
        ASSERT_EQ(r.raw.size(), 1u);
        EXPECT_EQ(r.raw[0], c.raw);
        ASSERT_EQ(r.ids.size(), 1u);
        EXPECT_EQ(r.ids[0], c.id);
        EXPECT_EQ(getTotalReadCount(r.raw), IntMatrix{c.total});
        EXPECT_EQ(getMutReadCount(r.raw), IntMatrix{c.mutant});
    }
}

TEST(ReadCountFile, EveryLineIsAMutationBlankLinesIncluded) {
    TempDir dir;
    std::string file = dir.write("counts.tsv", "a\t1\tx\ty\t5\t1\n\nb\t2\tx\ty\t6\t2\n\n");
    ReadResult r = readBoth(file);
    EXPECT_EQ(r.raw, (IntMatrix{{5, 1}, {}, {6, 2}, {}}));
    EXPECT_EQ(r.ids, (std::vector<std::string>{"a_1", "_", "b_2", "_"}));
    EXPECT_EQ(r.trace, "opening read count file: " + file + "\n4 lines read from " + file + "\n" + file +
                           " open\n4 lines read\n");
    EXPECT_TRUE(r.status.opened);
    EXPECT_FALSE(r.status.empty);
}

TEST(ReadCountFile, UnreadableTableGivesOneEmptyRowAndTheFullTrace) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::string trace;
        bool opened;
        bool empty;
        int error;
    };
    std::string missing = (dir.path / "missing.tsv").string();
    std::string empty = dir.write("empty.tsv", "");
    std::string folder = (dir.path / "folder").string();
    fs::create_directory(folder);
    const Case cases[] = {
        {"missing", missing,
         "opening read count file: " + missing + "\nnot open\nno line read\n1 lines read from " + missing +
             "\nnot open\nno line read\n1 lines read\n",
         false, false, ENOENT},
        {"empty", empty,
         "opening read count file: " + empty + "\nno line read\n1 lines read from " + empty + "\n" + empty +
             " open\nno line read\n1 lines read\n",
         true, true, 0},
        {"directory", folder,
         "opening read count file: " + folder + "\nnot open\nno line read\n1 lines read from " + folder +
             "\nnot open\nno line read\n1 lines read\n",
         false, false, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadResult r = readBoth(c.file);
        EXPECT_EQ(r.trace, c.trace);
        EXPECT_EQ(r.raw, IntMatrix{{}});
        EXPECT_EQ(r.ids, std::vector<std::string>{"_"});
        EXPECT_EQ(r.status.opened, c.opened);
        EXPECT_EQ(r.status.empty, c.empty);
        EXPECT_EQ(r.status.error, c.error);
    }
}

TEST(ReadCountFile, BadCountFieldNamesFileLineAndField) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // after "FILE:"
    };
    const Case cases[] = {
        {"header line", "chrom\tpos\tref\talt\ttotal_B\tmut_B\n",
         "1: field 5 \"total_B\" is not a whole number (is this a header line?)"},
        {"word on line 2", "a\tb\tc\td\t1\t0\na\tb\tc\td\t3\tmany\n", "2: field 6 \"many\" is not a whole number"},
        {"empty field", "a\tb\tc\td\t1\t0\na\tb\tc\td\t\t0\n", "2: field 5 \"\" is not a whole number"},
        {"lone sign", "a\tb\tc\td\t1\t0\na\tb\tc\td\t-\t0\n", "2: field 5 \"-\" is not a whole number"},
        {"negative", "a\tb\tc\td\t1\t0\na\tb\tc\td\t5\t-1\n", "2: field 6 \"-1\" is a negative read count"},
        {"above int", "a\tb\tc\td\t1\t0\na\tb\tc\td\t2147483648\t0\n", "2: field 5 \"2147483648\" is out of range"},
        {"below int", "a\tb\tc\td\t1\t0\na\tb\tc\td\t1\t-2147483649\n", "2: field 6 \"-2147483649\" is out of range"},
        {"far above long", "a\tb\tc\td\t99999999999999999999999\t0\n",
         "1: field 5 \"99999999999999999999999\" is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.write("counts.tsv", c.text);
        std::string trace;
        std::string message = readError(file, &trace);
        EXPECT_EQ(message.rfind(file + ":" + c.message, 0), 0u) << message;
        // the reader stops at the bad line, before its closing line
        EXPECT_EQ(trace, "opening read count file: " + file + "\n");
    }
}

TEST(ReadCountCheck, RowsNeedOneCountPairPerSample) {
    struct Case {
        const char* name;
        IntMatrix raw;
        int samples;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {"exact", {{1, 0, 2, 1}, {3, 0, 4, 0}}, 2, ""},
        {"extra pairs unused", {{1, 0, 2, 1, 9, 9}}, 2, ""},
        {"no samples", {{}}, 0, ""},
        {"second row short",
         {{1, 0, 2, 1}, {3, 0}},
         2,
         "counts.tsv:2: 1 count pair, but the description table lists 2 samples"},
        {"odd entry does not make a pair", {{1, 0, 2}}, 2, "counts.tsv:1: 1 count pair, but"},
        {"empty row", {{1, 0}, {}, {}}, 1, "counts.tsv:2: 0 count pairs, but the description table lists 1 sample"},
    };
    FileStatus opened;
    opened.opened = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        try {
            checkReadCounts("counts.tsv", opened, c.raw, c.samples);
        } catch (const QuellixError& e) {
            message = e.what();
        } catch (const std::exception& e) {
            message = std::string("unexpected exception: ") + e.what();
        }
        if (*c.message == '\0')
            EXPECT_EQ(message, "");
        else
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

TEST(ReadCountCheck, TableThatCouldNotBeReadStopsWithItsReason) {
    struct Case {
        const char* name;
        std::string file;
        FileStatus status;
        const char* message;
    };
    const Case cases[] = {
        {"missing",
         "counts.tsv",
         {false, ENOENT, false},
         "counts.tsv: cannot open the read-count table: no such file or directory"},
        {"unreadable",
         "counts.tsv",
         {false, EACCES, false},
         "counts.tsv: cannot open the read-count table: permission denied"},
        {"directory", "counts.tsv", {false, EISDIR, false}, "counts.tsv: is a directory"},
        {"empty", "counts.tsv", {true, 0, true}, "counts.tsv: the read-count table is empty"},
        {"no path", "", {false, ENOENT, false}, "no read-count table given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        try {
            checkReadCounts(c.file, c.status, IntMatrix{{}}, 1);
        } catch (const QuellixError& e) {
            message = e.what();
        } catch (const std::exception& e) {
            message = std::string("unexpected exception: ") + e.what();
        }
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

}  // namespace

}  // namespace quellix
