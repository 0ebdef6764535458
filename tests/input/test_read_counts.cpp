// The read-count table: field splitting, count conversion, the one read
// checked against the reference's two, the split into total and mutant
// matrices, and the faults that stop the run (bad count fields, short rows,
// a table that cannot be read).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "input/input.h"
#include "reference/reference.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

using testfiles::TempDir;

// What one reading of a table gives, kept together so that two ways of reading can be compared
// member by member. Row i of raw and entry i of ids belong to the same line of the file.
struct ReadResult {
    IntMatrix raw;
    std::vector<std::string> ids;
    FileStatus status;
    std::string trace;
};

// The table read the way the run reads it, in one pass; the reference's two
// reads (counts, then identifiers) must give the same rows, identifiers,
// status and trace.
ReadResult readBoth(const std::string& file) {
    // No QuellixError is caught here, so this helper suits tables that both readers accept;
    // refused tables go through readError. The result returned is that of the single pass, which
    // the callers then compare with literal values.
    ReadResult r;
    std::ostringstream trace;
    // With nullptr for the samples no row is checked for its number of count pairs, so blank and
    // short lines come back as rows.
    CountTable table = readCountTable(file, trace, nullptr);
    r.raw = table.raw;
    r.ids = table.mutIds;
    r.status = table.status;
    r.trace = trace.str();
    ReadResult twice;
    // Both reference reads write to this one stream, and their order matters: the single pass
    // reports on the file twice in its trace, first for the counts and then for the identifiers.
    std::ostringstream twiceTrace;
    // Only the read of the counts is handed a status to fill; the read of the identifiers below
    // has none to compare.
    twice.raw = readTableFile(file, twiceTrace, &twice.status);
    twice.ids = readMutIds(file, twiceTrace);
    EXPECT_EQ(twice.raw, r.raw);
    EXPECT_EQ(twice.ids, r.ids);
    EXPECT_EQ(twice.status.opened, r.status.opened);
    EXPECT_EQ(twice.status.empty, r.status.empty);
    EXPECT_EQ(twice.status.error, r.status.error);
    EXPECT_EQ(twiceTrace.str(), r.trace);
    return r;
}

// The message a bad table throws, with the trace printed before it; the
// reference's read of the counts throws the same after the same trace.
std::string readError(const std::string& file, std::string* trace = nullptr) {
    // Runs one of the two readers and turns whatever it throws into text. An accepted table gives
    // an empty message, which then fails the caller's comparison with the message it expects.
    auto attempt = [&](bool reference, std::string& traced) {
        std::ostringstream out;
        std::string message;
        try {
            if (reference)
                readTableFile(file, out);
            else
                readCountTable(file, out, nullptr);
        } catch (const QuellixError& e) {
            message = e.what();
        } catch (const std::exception& e) {
            // The prefix keeps another kind of exception from passing for the expected refusal,
            // which begins with the file's path, and puts its text in the failure report.
            message = std::string("unexpected exception: ") + e.what();
        }
        // Taken after the handlers, so that what the reader wrote before it threw is still
        // returned.
        traced = out.str();
        return message;
    };
    std::string traced, referenceTrace;
    std::string message = attempt(false, traced);
    EXPECT_EQ(attempt(true, referenceTrace), message);
    EXPECT_EQ(referenceTrace, traced);
    // The trace is optional: a caller that wants the message alone leaves the pointer null.
    if (trace) *trace = traced;
    return message;
}

using Row = std::vector<int>;

// The identifier is the first two fields joined by an underscore, and counts begin at field 5.
// Counts at even positions, from 0, go to the total matrix and those at odd positions to the
// mutant one: 30, 4, 25, 0 splits into totals 30, 25 and mutants 4, 0, while 30, 4, 25 leaves the
// mutant row one shorter.
TEST(ReadCountLine, FieldsBecomeIdentifierAndCountPairs) {
    struct Case {
        const char* name;
        const char* line;  // the whole file
        const char* id;
        Row raw, total, mutant;
    };
    // A field holding just a CR is dropped, not converted, which is why a tab before CRLF adds no
    // count and why in "\r", 5, 0 the 5 becomes the first total. Conversion skips leading blanks
    // and stops at the first character that is no digit: " 12" and "12abc" both give 12, and "0x5"
    // gives 0.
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
        {"many leading zeros, digits then a blank or CR",
         "a\tb\tc\td\t000000000000000000002147483647\t0000000000000\t12 3\t4\r\n",
         "a_b",
         {2147483647, 0, 12, 4},
         {2147483647, 12},
         {0, 4}},
        {"digits in the first four fields are not counts", "1\t2\t3\t4\t5\t6\n", "1_2", {5, 6}, {5}, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ReadResult r = readBoth(dir.write("counts.tsv", c.line));
        // ASSERT rather than EXPECT, because the next line indexes the first row and must not run
        // on an empty matrix. The identifiers are guarded the same way.
        ASSERT_EQ(r.raw.size(), 1u);
        EXPECT_EQ(r.raw[0], c.raw);
        ASSERT_EQ(r.ids.size(), 1u);
        EXPECT_EQ(r.ids[0], c.id);
        // The braces make a matrix of one row. For a line without counts that is one empty row,
        // not a matrix without rows.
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

// A table that cannot be read gives the same row and identifier as a file of one blank line,
// namely an empty row and "_". Only the status tells them apart, so code using the result must
// look at the status before it trusts the row.
TEST(ReadCountFile, UnreadableTableGivesOneEmptyRowAndTheFullTrace) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::string trace;
        bool opened;
        bool empty;
        // The errno value of the failed open, 0 when the file was opened. An empty file is
        // therefore opened, empty and without an error.
        int error;
    };
    std::string missing = (dir.path / "missing.tsv").string();
    std::string empty = dir.write("empty.tsv", "");
    std::string folder = (dir.path / "folder").string();
    // A directory exists but cannot be read as a table: it must be reported as not opened, with
    // EISDIR, and not as an empty file.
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

// Lines and fields are both numbered from 1, and the four leading fields are counted too, so the
// first count of a row is field 5 and its mutant partner field 6.
TEST(ReadCountFile, BadCountFieldNamesFileLineAndField) {
    struct Case {
        const char* name;
        const char* text;
        const char* message;  // after "FILE:"
    };
    // The range cases sit at the edges of int. 2147483648 is one past its maximum, and 4294967296
    // cut to 32 bits would be 0 and pass for a plain count. Leading zeros do not count towards the
    // size, and text after the digits does not excuse an overflow: 00002147483648x is refused. In
    // the last case "1 " converts to 1, so the fault lies in the empty field 6 after it.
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
        {"ten times int", "a\tb\tc\td\t1\t21474836470\n", "1: field 6 \"21474836470\" is out of range"},
        {"two to the 32", "a\tb\tc\td\t4294967296\t0\n", "1: field 5 \"4294967296\" is out of range"},
        {"past int after leading zeros", "a\tb\tc\td\t1\t0\na\tb\tc\td\t1\t00002147483648x\n",
         "2: field 6 \"00002147483648x\" is out of range"},
        {"a blank before the tab is read past", "a\tb\tc\td\t1 \t\t0\n", "1: field 6 \"\" is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.write("counts.tsv", c.text);
        std::string trace;
        std::string message = readError(file, &trace);
        // rfind with position 0 matches only at the start, so this is a prefix test: the message
        // may go on after the part given in the case.
        EXPECT_EQ(message.rfind(file + ":" + c.message, 0), 0u) << message;
        // the reader stops at the bad line, before its closing line
        EXPECT_EQ(trace, "opening read count file: " + file + "\n");
    }
}

// Only the names differ between the samples; the other members are the same filler for each. The
// names are taken by value so that they can be moved into the table.
SampleTable samplesNamed(std::vector<std::string> names) {
    SampleTable samples;
    for (std::string& name : names)
        samples.push_back({std::move(name), 1, 0, "x [label=\"x\",fillcolor=red,image=\"\"]"});
    return samples;
}

// readCountTable, as the run calls it: what it returned or the error that
// stopped it, its trace and what it printed on standard error.
struct CheckedRead {
    // Stays default-built when the read throws, since the assignment is then never reached.
    CountTable table;
    std::string message, trace, warned;
};

CheckedRead readChecked(const std::string& file, const SampleTable* samples, CountsKept kept = CountsKept::all) {
    CheckedRead r;
    std::ostringstream trace, captured;
    // Warnings go straight to std::cerr and not to a stream passed in, so its buffer is swapped
    // for the length of the call to catch them.
    std::streambuf* before = std::cerr.rdbuf(captured.rdbuf());
    try {
        r.table = readCountTable(file, trace, samples, kept);
    } catch (const QuellixError& e) {
        r.message = e.what();
    }
    // Must come before captured goes out of scope, or std::cerr would be left pointing at a
    // destroyed buffer.
    std::cerr.rdbuf(before);
    r.trace = trace.str();
    r.warned = captured.str();
    return r;
}

// The run reads the description table first, so each row is checked as it
// is read: the first short row stops the run before later lines are held
// (a file of blank lines stops at its first).
TEST(ReadCountTable, RowsAreCheckedAgainstTheSamplesAsTheyAreRead) {
    // With two samples a row needs at least four counts after its four leading fields.
    const SampleTable two = samplesNamed({"s01", "s02"});
    struct Case {
        const char* name;
        std::string text;
        std::string message;  // after "FILE:"; empty: accepted
    };
    const Case cases[] = {
        {"whole rows", "a\t1\tx\ty\t5\t1\t6\t0\nb\t2\tx\ty\t7\t2\t8\t1\n", ""},
        {"short row before a bad field", "a\t1\tx\ty\t5\t1\nb\t2\tx\ty\tword\t2\t8\t1\n",
         "1: 1 count pair, but the description table lists 2 samples"},
        {"blank lines", "\n\n\n\n", "1: 0 count pairs, but the description table lists 2 samples"},
        {"blank line after a row", "a\t1\tx\ty\t5\t1\t6\t0\n\n",
         "2: 0 count pairs, but the description table lists 2 samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.write("counts.tsv", c.text);
        CheckedRead r = readChecked(file, &two);
        EXPECT_EQ(r.message, c.message.empty() ? "" : file + ":" + c.message);
        // On a refusal the trace ends after its opening line, because the closing lines are
        // written only when the table has been read to its end.
        if (!c.message.empty()) {
            EXPECT_EQ(r.trace, "opening read count file: " + file + "\n");
        }
    }
    // without the samples (a description table that could not be read) no row is checked
    TempDir dir;
    // Two line feeds make two blank lines, hence two empty rows, each of which would have been
    // refused with a sample table.
    CheckedRead r = readChecked(dir.write("counts.tsv", "\n\n"), nullptr);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.table.raw, (IntMatrix{{}, {}}));
}

// Warnings at reading time, the rows read as before: a repeated mutation
// identifier names both lines; a count pair of a sample with more mutant
// than total reads names the line, the mutation and the sample, whatever
// the share of such pairs. Ten of each are named, the rest counted.
TEST(ReadCountTable, RepeatedIdentifiersAndMoreMutantThanTotalAreWarnedOf) {
    const SampleTable two = samplesNamed({"s01", "s02"});
    const std::string w = "quellix: warning: ";
    // twelve rows of one site; the pairs of s02 and, from the fifth row, of s01 have more mutant reads
    std::string many, manyWarned;
    // Both counters run on past ten while the expected text stops growing there; the totals in the
    // closing warnings come from the full counts.
    int repeats = 0, pairs = 0;
    for (int i = 0; i < 12; ++i) {
        const std::string line = "FILE:" + std::to_string(i + 1) + ": ";
        many += "1\t2000\tA\tC\t3\t" + std::to_string(i) + "\t1\t5\n";
        if (i > 0 && ++repeats <= 10)
            manyWarned += w + line +
                          "the mutation identifier \"1_2000\" is also that of line 1 (two alleles of one site?); the "
                          "reports cannot tell the two apart\n";
        if (i > 3 && ++pairs <= 10)
            manyWarned += w + line + "mutation \"1_2000\", sample \"s01\" (fields 5 and 6): " + std::to_string(i) +
                          " mutant reads, but 3 in all\n";
        if (++pairs <= 10)
            manyWarned +=
                w + line + "mutation \"1_2000\", sample \"s02\" (fields 7 and 8): 5 mutant reads, but 1 in all\n";
    }
    struct Case {
        const char* name;
        std::string text;
        std::string warned;  // FILE stands for the file's path
    };
    // Sample k, from 1, has its pair in fields 3 + 2k and 4 + 2k, so s02 is named with fields 7
    // and 8. In the case of the pair past the samples, 9 mutant of 1 read would be worth a
    // warning, but only the first two pairs belong to a sample.
    const Case cases[] = {
        {"plain table", "1\t100\tA\tC\t5\t1\t6\t0\n1\t200\tA\tC\t7\t2\t8\t1\n", ""},
        {"two alleles of one site", "1\t100\tA\tC\t5\t1\t6\t0\n1\t2000\tA\tC\t7\t2\t8\t1\n1\t2000\tA\tG\t7\t1\t8\t0\n",
         w + "FILE:3: the mutation identifier \"1_2000\" is also that of line 2 (two alleles of one site?); the "
             "reports "
             "cannot tell the two apart\n"},
        {"one pair of the second sample", "1\t100\tA\tC\t5\t1\t6\t0\n1\t200\tA\tC\t7\t2\t2\t5\n",
         w + "FILE:2: mutation \"1_200\", sample \"s02\" (fields 7 and 8): 5 mutant reads, but 2 in all\n"},
        {"mutant reads of no reads", "1\t100\tA\tC\t0\t3\t6\t0\n",
         w + "FILE:1: mutation \"1_100\", sample \"s01\" (fields 5 and 6): 3 mutant reads, but 0 in all\n"},
        {"pairs past the samples are not looked at", "1\t100\tA\tC\t5\t1\t6\t0\t1\t9\n", ""},
        {"ten of each named, then counted", many,
         manyWarned + w +
             "FILE: 11 lines repeat the mutation identifier of an earlier line; the first 10 are named "
             "above\n" +
             w + "FILE: 20 count pairs have more mutant than total reads; the first 10 are named above\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.write("counts.tsv", c.text);
        CheckedRead r = readChecked(file, &two);
        EXPECT_EQ(r.message, "");
        // The path is known only once the file is written, so the expected text carries FILE until
        // here.
        EXPECT_EQ(r.warned, testfiles::replaceAll(c.warned, "FILE", file));
        // the rows and the trace are those of the readers of old
        ReadResult plain = readBoth(file);
        EXPECT_EQ(r.table.raw, plain.raw);
        EXPECT_EQ(r.table.mutIds, plain.ids);
        EXPECT_EQ(r.trace, plain.trace);
    }
}

// What checkReadCounts says of a table: its message, and its warnings.
std::string checkedText(const std::string& file, const FileStatus& status, const CountRowTally* tally,
                        const IntMatrix* raw, int samples) {
    // Either the tally or the rows are checked. The rows are dereferenced when the tally is null,
    // so a caller must then pass them; with a tally both the rows and the number of samples are
    // ignored.
    std::ostringstream captured;
    std::streambuf* before = std::cerr.rdbuf(captured.rdbuf());
    std::string message;
    try {
        if (tally)
            checkReadCounts(file, status, *tally);
        else
            checkReadCounts(file, status, *raw, samples);
    } catch (const QuellixError& e) {
        message = e.what();
    }
    std::cerr.rdbuf(before);
    // Warnings and refusal are joined into one text, so that a single comparison covers both.
    return captured.str() + message;
}

// A merge reads the names only: every row is still read and checked, so the
// same table gives the same identifiers, trace, warnings and refusal (its
// later rows included), and the tally gives the checks of the rows.
TEST(ReadCountTable, ReadingTheNamesOnlyChecksEveryRowAsTheWholeRead) {
    const SampleTable two = samplesNamed({"s01", "s02"});
    // The total is i % 7 and the mutant count i % 5, so row i = 7 has 2 mutant of 0 reads. That
    // makes 84 of the 600 pairs with more mutant reads: enough to pass the ten named while reading
    // and to bring the warning about swapped columns afterwards.
    std::string longTable;
    for (int i = 0; i < 300; ++i)
        longTable += "1\t" + std::to_string(1000 + i) + "\tA\tC\t" + std::to_string(i % 7) + "\t" +
                     std::to_string(i % 5) + "\t8\t1\n";
    struct Case {
        const char* name;
        std::string text;  // empty: no such file
    };
    const Case cases[] = {
        {"plain", "1\t100\tA\tC\t5\t1\t6\t0\n1\t200\tA\tC\t7\t2\t8\t1\n"},
        {"crlf, a tab before it", "1\t100\tA\tC\t5\t1\t6\t0\t\r\n1\t200\tA\tC\t7\t2\t8\t1\r\n"},
        {"many rows, some more mutant than total", longTable},
        {"swapped columns", "1\t100\tA\tC\t1\t5\t0\t6\n1\t200\tA\tC\t2\t7\t1\t8\n"},
        {"extra pairs in every row", "1\t100\tA\tC\t5\t1\t6\t0\t1\t1\n1\t1\tA\tC\t7\t2\t8\t1\t3\t3\t4\t4\n"},
        {"a repeated identifier", "1\t100\tA\tC\t5\t1\t6\t0\n1\t100\tA\tG\t7\t2\t8\t1\n"},
        {"a word in a later row", longTable + "1\t9\tA\tC\t5\tmany\t6\t0\n" + longTable},
        {"a negative count in a later row", longTable + "1\t9\tA\tC\t5\t1\t6\t-1\n"},
        {"a count past int in a later row", longTable + "1\t9\tA\tC\t5\t1\t2147483648\t0\n"},
        {"a short later row", longTable + "1\t9\tA\tC\t5\t1\n" + longTable},
        {"a blank later row", longTable + "\n" + longTable},
        {"empty", ""},
        {"no such file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Empty text serves two cases, told apart by name: "empty" writes a file of no bytes, the
        // other gets a path at which nothing was written.
        const std::string file = c.text.empty() && std::string(c.name) != "empty" ? (dir.path / "missing.tsv").string()
                                                                                  : dir.write("counts.tsv", c.text);
        // The cast gives both elements of the braced list one type; a bare nullptr has a type of
        // its own, and the list could not be deduced.
        for (const SampleTable* samples : {&two, static_cast<const SampleTable*>(nullptr)}) {
            const CheckedRead all = readChecked(file, samples);
            const CheckedRead names = readChecked(file, samples, CountsKept::namesOnly);
            EXPECT_EQ(names.message, all.message);
            EXPECT_EQ(names.warned, all.warned);
            EXPECT_EQ(names.trace, all.trace);
            EXPECT_EQ(names.table.mutIds, all.table.mutIds);
            EXPECT_EQ(names.table.status.opened, all.table.status.opened);
            EXPECT_EQ(names.table.status.empty, all.table.status.empty);
            // Kept in both modes, since with namesOnly there is no first row left from which to
            // take the number of counts.
            EXPECT_EQ(names.table.firstRowCounts, all.table.firstRowCounts);
            EXPECT_TRUE(names.table.raw.empty()) << "no counts are kept";
            // A refused read left nothing to check, and the comparison below needs the number of
            // samples.
            if (!all.message.empty() || !samples) continue;
            // front() has a row to return even for an empty or missing file, which gives one empty
            // row.
            EXPECT_EQ(all.table.firstRowCounts, all.table.raw.front().size());
            // the checks after reading, from the tally and from the rows
            const std::string fromRows =
                checkedText(file, all.table.status, nullptr, &all.table.raw, static_cast<int>(samples->size()));
            // The tally must lead to the same text as the rows, whether it comes from the read
            // that dropped them or from the read that kept them. For the empty and the missing
            // file that text is the refusal itself.
            EXPECT_EQ(checkedText(file, names.table.status, &names.table.tally, nullptr, 0), fromRows);
            EXPECT_EQ(checkedText(file, all.table.status, &all.table.tally, nullptr, 0), fromRows);
        }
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
    // Without this the check would stop at a table that was not opened and never come to the rows.
    // The rows are given directly; no file is written.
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
        // An accepted table needs its own comparison: every string starts with the empty one, so
        // the prefix test would pass whatever the message was.
        if (*c.message == '\0')
            EXPECT_EQ(message, "");
        else
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

// Warnings on standard error, the run going on: counts that look like
// swapped columns, and count pairs that no sample uses.
TEST(ReadCountCheck, SuspiciousCountsAreNamedOnStandardError) {
    const std::string warning = "quellix: warning: counts.tsv: ";
    // Starts after the numbers, so that each case puts its own share in front, such as "3 of 4".
    const std::string swapped =
        " count pairs have more mutant than total reads; are the total and mutant columns swapped? Each sample's "
        "pair is the total read count, then the mutant read count\n";
    struct Case {
        const char* name;
        IntMatrix raw;
        int samples;
        std::string warned;
    };
    // In the swapped case 2/10, 0/8 and 0/12 have more mutant reads and 9/3 has not: 3 of 4. Equal
    // counts, as in 12/12, are not more. One pair in ten brings the warning, one in eleven does
    // not. Unused pairs are reported only when every row has some: rows of 3 and 5 pairs for one
    // sample leave 2 and 4 over, 6 in all.
    const Case cases[] = {
        {"plain counts", {{10, 2, 8, 0}, {12, 12, 0, 0}}, 2, ""},
        {"swapped columns", {{2, 10, 0, 8}, {0, 12, 9, 3}}, 2, warning + "3 of 4" + swapped},
        // a few such pairs only pause the run, as before
        {"one in eleven",
         {{10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {2, 5}},
         1,
         ""},
        {"one in ten",
         {{10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {10, 2}, {2, 5}},
         1,
         warning + "1 of 10" + swapped},
        // pairs after the samples' are not looked at
        {"more mutant only in unused pairs", {{10, 2, 0, 9}, {10, 2}}, 1, ""},
        {"every row one pair too many",
         {{10, 2, 8, 0, 5, 5}, {12, 0, 9, 3, 1, 1}},
         2,
         warning +
             "every line holds more count pairs than the 2 samples of the description table: 2 count pairs in all "
             "(1 per line) are not used; does the description table lack samples?\n"},
        {"one row, one pair, one sample",
         {{10, 2, 8, 0}},
         1,
         warning + "every line holds more count pairs than the 1 sample of the description table: 1 count pair in all "
                   "(1 per line) is not used; does the description table lack samples?\n"},
        {"rows with different extras",
         {{10, 2, 8, 0, 1, 1}, {12, 0, 9, 3, 1, 1, 1, 1, 1, 1}},
         1,
         warning + "every line holds more count pairs than the 1 sample of the description table: 6 count pairs in all "
                   "(2 to 4 per line) are not used; does the description table lack samples?\n"},
        {"one row without extra pairs", {{10, 2, 8, 0, 5, 5}, {12, 0, 9, 3}}, 2, ""},
        {"odd entry is no pair", {{10, 2, 8, 0, 5}, {12, 0, 9, 3, 1}}, 2, ""},
    };
    FileStatus opened;
    opened.opened = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream captured;
        std::streambuf* before = std::cerr.rdbuf(captured.rdbuf());
        // The macro records an exception as a failure and goes on, so the line that puts the
        // buffer back is still reached.
        EXPECT_NO_THROW(checkReadCounts("counts.tsv", opened, c.raw, c.samples));
        std::cerr.rdbuf(before);
        EXPECT_EQ(captured.str(), c.warned);
    }
}

// Each case passes one empty row for one sample, which would itself be refused as too short.
// Getting the reason from the status instead shows that the status is looked at before the rows.
TEST(ReadCountCheck, TableThatCouldNotBeReadStopsWithItsReason) {
    struct Case {
        const char* name;
        std::string file;
        // Set in the order opened, errno value, empty.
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
