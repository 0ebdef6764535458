// The sample description table: field splitting, the rows it refuses, leaf
// expansion with cell suffixes, WBC flags, allele counts, label text and fill
// colour, and the colour groups built from the fill colours.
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
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

using testfiles::TempDir;

// Wraps readStringTableFile for tests that expect a readable table. An exception is turned into a
// non-fatal gtest failure, so the caller goes on with an empty table; a test that indexes rows has
// to assert the row count first. Tests of refused input call the reader directly, because here the
// error would fail them.
SampleTable readQuietly(const std::string& file, std::string* trace = nullptr) {
    std::ostringstream out;
    SampleTable rows;
    try {
        rows = readStringTableFile(file, out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reading the table threw: " << e.what();
    }
    // Copied after the try block, so that the lines echoed before an exception still reach the
    // caller.
    if (trace) *trace = out.str();
    return rows;
}

// Leaf labels etc. of a description file, with the trace of getLeafLabels and
// getAlleleCount.
struct Leaves {
    Strings labels;
    // Per leaf, the index of its row in the table, counted from 0 with samples of no cells
    // included.
    std::vector<int> sampleOfLeaf;
    std::vector<bool> wbc;
    // One entry per sample, unlike the vectors above, which have one per leaf; a sample of no
    // cells has its entry too.
    std::vector<int> alleles;
    std::string trace;
};

// Writes the text to a file, reads it back and runs the four expansion functions over the rows. An
// exception in one of them is reported as a failure, and the vectors filled before it are returned
// while the later ones stay empty.
Leaves expand(const std::string& text) {
    TempDir dir;
    SampleTable rows = readQuietly(dir.write("description.tsv", text));
    Leaves r;
    std::ostringstream trace;
    try {
        r.labels = getLeafLabels(rows, trace);
        r.sampleOfLeaf = getClusterIdOfLeaf(rows);
        r.wbc = getWbcStatus(rows);
        // Writes to the same stream as getLeafLabels, so the allele lines follow all the label
        // lines in the trace. TraceCountsLabelsAndAlleles compares the whole text and depends on
        // this order.
        r.alleles = getAlleleCount(rows, trace);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "leaf expansion threw: " << e.what();
    }
    r.trace = trace.str();
    return r;
}

// The sample name is field 1, the cell count field 2, the WBC count field 4 and the node statement
// field 5; field 3 and anything after field 5 leave no mark on the row. Tabs are not merged, so an
// empty field still counts and the later fields keep their positions.
TEST(DescriptionFile, FieldsAreCutAtEveryTab) {
    struct Case {
        const char* name;
        std::string line;
        std::string sample;
        int cells, wbcCount;
        std::string statement;
    };
    const std::string st = "\"P\" [shape=box,label=\"P\",fillcolor=red,image=\"p.png\"]";
    // A carriage return belongs to whichever field is last. Without a trailing tab that is the
    // statement, which keeps it; with one, it lands in an ignored sixth field and the statement is
    // free of it. Blanks stay in the name and the statement, while the counts are converted as
    // numbers, so " 1 " gives 1 and "3 " gives 3.
    const Case cases[] = {
        {"five fields", "P\t2\tx\t1\t" + st, "P", 2, 1, st},
        {"trailing tab opens an empty field", "P\t1\tx\t0\t" + st + "\t", "P", 1, 0, st},
        {"two tabs enclose an empty field", "\t1\t\t0\t" + st, "", 1, 0, st},
        {"carriage return stays in the last field", "P\t1\tx\t0\t" + st + "\r", "P", 1, 0, st + "\r"},
        {"cr after a trailing tab", "P\t1\tx\t0\t" + st + "\t\r", "P", 1, 0, st},
        {"blanks kept, counts read as stoi reads them", " P \t 1 \tx\t3 \t" + st + " ", " P ", 1, 3, st + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string trace;
        // Each line is read with and without a final newline, as a last line that lacks one must
        // give the same row and the same echo.
        for (const char* end : {"\n", ""}) {
            SampleTable rows = readQuietly(dir.write("d.tsv", c.line + end), &trace);
            // Fatal, because the checks below index the first row.
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].name, c.sample);
            EXPECT_EQ(rows[0].cells, c.cells);
            EXPECT_EQ(rows[0].wbcCount, c.wbcCount);
            EXPECT_EQ(rows[0].statement, c.statement);
            // The echo is the raw line, with its trailing tabs and carriage return, and not the
            // fields put together again.
            EXPECT_EQ(trace, "line      : " + c.line + "\n");
        }
    }
}

// A file of no bytes is accepted here with no rows and no echo. That differs from a blank line,
// which counts as a row of one field and is refused in the next test.
TEST(DescriptionFile, EmptyFileHasNoRows) {
    TempDir dir;
    std::string trace;
    EXPECT_TRUE(readQuietly(dir.write("d.tsv", ""), &trace).empty());
    EXPECT_EQ(trace, "");
}

// The bad row stands between two good ones. The trace must hold the first good row and the bad one
// but not the third, which shows that a row is echoed before it is checked and that reading ends
// at the first error.
TEST(DescriptionFile, BadRowStopsRightAfterItsEcho) {
    const std::string ok = "\"P\" [shape=box,label=\"P\",fillcolor=red,image=\"p.png\"]";
    const std::string good = "G\t1\tx\t0\t" + ok;
    struct Case {
        const char* name;
        std::string row;      // the second line of the file
        const char* message;  // after "FILE:2: "; empty when the row is fine
    };
    // The limits follow from int and from the suffix letters. 2147483648 is one above the largest
    // int; 1073741824 fits, but twice that, the allele count, is 2147483648 and does not. Suffixes
    // count up from 'A', code 65, so cell 191 gets code 255 and cell 192 would need 256. Both
    // counts are checked even for a sample of no cells, whereas its statement is not looked at,
    // nor is that of a negative count.
    const Case cases[] = {
        {"four fields", "P\t1\tx\t0", "4 fields, but a sample needs at least 5"},
        {"blank line", "", "1 field, but a sample needs at least 5"},
        {"cr only line", "\r", "1 field, but a sample needs at least 5"},
        {"cell count a word", "P\tx\tx\t0\t" + ok, "field 2 (cell count) \"x\" is not a whole number"},
        {"cell count empty", "P\t\tx\t0\t" + ok, "field 2 (cell count) \"\" is not a whole number"},
        {"wbc count a word", "P\t1\tx\tnone\t" + ok, "field 4 (WBC count) \"none\" is not a whole number"},
        {"wbc count of an empty sample", "P\t0\tx\tnone\tanything", "field 4 (WBC count) \"none\" is not"},
        {"cell count above int", "P\t2147483648\tx\t0\t" + ok, "field 2 (cell count) \"2147483648\" is out of range"},
        {"wbc count below int", "P\t1\tx\t-2147483649\t" + ok, "field 4 (WBC count) \"-2147483649\" is out of range"},
        {"twice the cells overflows", "P\t1073741824\tx\t0\t" + ok, "cell count 1073741824 is too large"},
        {"twice a negative count overflows", "P\t-1073741825\tx\t0\t" + ok, "cell count -1073741825 is too large"},
        {"more cells than cell suffixes", "P\t192\tx\t0\t" + ok,
         "a sample of 192 cells: the cell suffixes _A, _B, ... run out after 191 cells"},
        {"no label marker", "P\t1\tx\t0\t\"P\" [label=\"P\",fillcolor=red,image=\"p.png\"]",
         "the node statement has no \",label=\""},
        {"no fillcolor marker", "P\t1\tx\t0\t\"P\" [shape=box,label=\"P\",color=red]",
         "the node statement has no \",fillcolor=\""},
        {"several cells without a quote", "P\t2\tx\t0\tP [shape=box,label=P,fillcolor=red,image=p.png]",
         "the node statement of a sample of 2 cells needs a quoted name"},
        // rows that are fine although they look odd
        {"one cell without a quote", "P\t1\tx\t0\tP [shape=box,label=P,fillcolor=red,image=p.png]", ""},
        {"empty sample never parsed further", "P\t0\tx\t0\tno statement at all", ""},
        {"negative cell count", "P\t-3\tx\t0\t", ""},
        {"count with trailing text", "P\t1 cell\tx\t0 wbc\t" + ok, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.write("d.tsv", good + "\n" + c.row + "\nZ\t1\tx\t0\t" + ok + "\n");
        std::ostringstream out;
        std::string message;
        try {
            readStringTableFile(file, out);
        } catch (const QuellixError& e) {
            // Only a QuellixError leaves its bare message. Another exception gets a prefix that
            // matches no expected text, so the case fails and shows what was thrown.
            message = e.what();
        } catch (const std::exception& e) {
            message = std::string("unexpected exception: ") + e.what();
        }
        std::string trace = out.str();
        // For an accepted row it is enough that no error came; the trace, which would then hold
        // all three lines, is not compared.
        if (*c.message == '\0') {
            EXPECT_EQ(message, "");
            continue;
        }
        // rfind with position 0 tests for a prefix, so a case may give only the start of a
        // message, as the one ending in "is not" does. The 2 is the line number in the file,
        // counted from 1.
        EXPECT_EQ(message.rfind(file + ":2: " + c.message, 0), 0u) << message;
        EXPECT_EQ(trace, "line      : " + good + "\nline      : " + c.row + "\n");
    }
}

// The three failures have messages of their own, and all of them come before any line is echoed. A
// directory needs its own case because opening it for reading can succeed on POSIX systems, with
// the failure showing only at the first read.
TEST(DescriptionFile, FileThatCannotBeReadIsAnError) {
    TempDir dir;
    std::string missing = (dir.path / "missing.tsv").string();
    std::string folder = (dir.path / "folder").string();
    fs::create_directory(folder);
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {"missing", missing, missing + ": cannot open the sample description table: no such file or directory"},
        {"directory", folder, folder + ": is a directory"},
        {"no path", "", "no sample description table given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        std::string message;
        try {
            readStringTableFile(c.file, out);
        } catch (const QuellixError& e) {
            message = e.what();
        } catch (const std::exception& e) {
            message = std::string("unexpected exception: ") + e.what();
        }
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

// Alleles are twice the cell count, so 3 cells give 6 and -2 gives -4. The WBC flags go to the
// first cells of a sample: a count of 1 among three cells gives true, false, false, a count above
// the cells flags them all, and a negative one flags none.
TEST(LeafExpansion, CellsBecomeLeavesWithSuffixesFlagsAndAlleles) {
    struct Case {
        const char* name;
        std::string table;
        Strings labels;
        std::vector<int> sampleOfLeaf;
        std::vector<bool> wbc;
        std::vector<int> alleles;
    };
    // With several cells the suffix goes in front of the second quotation mark of the statement,
    // so "P7" becomes "P7_A" and later quotes stay untouched. With only one quotation mark it is
    // added at the very end, and a single cell gets no suffix. In the empty-sample case the leaves
    // belong to samples 0, 2 and 2, because B keeps number 1 although it has no leaf.
    const Case cases[] = {
        {"three cells, one wbc",
         "P7\t3\tx\t1\t\"P7\" [shape=box,label=\"P7\",fillcolor=red,image=\"p.png\"]\n",
         {"\"P7_A\" [shape=box,label=\"P7\",fillcolor=red,image=\"p.png\"]",
          "\"P7_B\" [shape=box,label=\"P7\",fillcolor=red,image=\"p.png\"]",
          "\"P7_C\" [shape=box,label=\"P7\",fillcolor=red,image=\"p.png\"]"},
         {0, 0, 0},
         {true, false, false},
         {6}},
        {"one cell keeps its statement",
         "S\t1\tx\t1\t\"S\" [shape=box,label=\"S\",fillcolor=red,image=\"s.png\"]\n",
         {"\"S\" [shape=box,label=\"S\",fillcolor=red,image=\"s.png\"]"},
         {0},
         {true},
         {2}},
        {"empty sample keeps its number",
         "A\t1\tx\t0\t\"A\" [,label=A,fillcolor=red,image=a]\n"
         "B\t0\tx\t0\tnothing\n"
         "C\t2\tx\t0\t\"C\" [,label=C,fillcolor=blue,image=c]\n",
         {"\"A\" [,label=A,fillcolor=red,image=a]", "\"C_A\" [,label=C,fillcolor=blue,image=c]",
          "\"C_B\" [,label=C,fillcolor=blue,image=c]"},
         {0, 2, 2},
         {false, false, false},
         {2, 0, 4}},
        {"negative cell count",
         "B\t-2\tx\t0\t\nA\t1\tx\t0\t\"A\" [,label=A,fillcolor=red,image=a]\n",
         {"\"A\" [,label=A,fillcolor=red,image=a]"},
         {1},
         {false},
         {-4, 2}},
        {"wbc count above cell count",
         "W\t2\tx\t5\t\"W\" [,label=W,fillcolor=red,image=w]\n",
         {"\"W_A\" [,label=W,fillcolor=red,image=w]", "\"W_B\" [,label=W,fillcolor=red,image=w]"},
         {0, 0},
         {true, true},
         {4}},
        {"negative wbc count",
         "W\t2\tx\t-1\t\"W\" [,label=W,fillcolor=red,image=w]\n",
         {"\"W_A\" [,label=W,fillcolor=red,image=w]", "\"W_B\" [,label=W,fillcolor=red,image=w]"},
         {0, 0},
         {false, false},
         {4}},
        {"one quotation mark: suffix at the end",
         "Q\t2\tx\t0\tq [,label=\"Q,fillcolor=red,image=q]\n",
         {"q [,label=\"Q,fillcolor=red,image=q]_A", "q [,label=\"Q,fillcolor=red,image=q]_B"},
         {0, 0},
         {false, false},
         {4}},
        {"later quotes untouched",
         "S\t2\tx\t0\t\"S\" [,label=\"S\",fillcolor=\"S\",image=\"S\"]\n",
         {"\"S_A\" [,label=\"S\",fillcolor=\"S\",image=\"S\"]", "\"S_B\" [,label=\"S\",fillcolor=\"S\",image=\"S\"]"},
         {0, 0},
         {false, false},
         {4}},
        {"crlf stays at the end",
         "P\t2\tx\t0\t\"P\" [,label=P,fillcolor=red,image=p]\r\n",
         {"\"P_A\" [,label=P,fillcolor=red,image=p]\r", "\"P_B\" [,label=P,fillcolor=red,image=p]\r"},
         {0, 0},
         {false, false},
         {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Leaves r = expand(c.table);
        EXPECT_EQ(r.labels, c.labels);
        EXPECT_EQ(r.sampleOfLeaf, c.sampleOfLeaf);
        EXPECT_EQ(r.wbc, c.wbc);
        EXPECT_EQ(r.alleles, c.alleles);
    }
}

TEST(LeafExpansion, TraceCountsLabelsAndAlleles) {
    Leaves r = expand(
        "P\t2\tx\t1\t\"P\" [,label=P,fillcolor=red,image=p]\n"
        "E\t0\tx\t0\tnothing\n");
    // The whole trace is compared. The sample of no cells still gets its "count is 0" and its
    // allele line, but no label line.
    EXPECT_EQ(r.trace,
              "getting leaf labels\n"
              "count is 2\n"
              "label: \"P_A\" [,label=P,fillcolor=red,image=p]\n"
              "label: \"P_B\" [,label=P,fillcolor=red,image=p]\n"
              "count is 0\n"
              "sample 0: 4 alleles\n"
              "sample 1: 0 alleles\n");
}

// The suffix is 'A' plus the index of the cell within its sample, as a character code. Index 25
// gives Z, index 26 gives code 91, which is [, and index 27 gives code 92, the backslash.
TEST(LeafExpansion, SuffixLettersRunOnPastZ) {
    Leaves r = expand("Big\t28\tx\t0\t\"B\" [,label=B,fillcolor=red,image=b]\n");
    ASSERT_EQ(r.labels.size(), 28u);
    EXPECT_EQ(r.labels[0].substr(0, 5), "\"B_A\"");
    EXPECT_EQ(r.labels[25].substr(0, 5), "\"B_Z\"");
    EXPECT_EQ(r.labels[26].substr(0, 5), "\"B_[\"");
    // The backslash is put in as a single plain byte. One more character is compared than in the
    // lines above, to show that the closing quote and the blank follow it directly.
    EXPECT_EQ(r.labels[27].substr(0, 6), "\"B_\\\" ");
}

// The names and labels here have no quotes, so the first quoted text is the fill colour and the
// cell suffixes land there. The two cells of N then differ in colour and no longer match each
// other, nor M, whose single cell gets no suffix: three cells make three groups.
TEST(LeafExpansion, QuotedFillColourSplitsTheCellsIntoGroups) {
    Leaves r = expand(
        "N\t2\tx\t0\tn [,label=N,fillcolor=\"blue\",image=n]\n"
        "M\t1\tx\t0\tm [,label=M,fillcolor=\"blue\",image=m]\n");
    EXPECT_EQ(r.labels,
              (Strings{"n [,label=N,fillcolor=\"blue_A\",image=n]", "n [,label=N,fillcolor=\"blue_B\",image=n]",
                       "m [,label=M,fillcolor=\"blue\",image=m]"}));
    std::vector<ColourGroup> groups = getColourGroups(getSameColorMatrix(r.labels), r.labels);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].colour, "\"blue_A\"");
    EXPECT_EQ(groups[1].colour, "\"blue_B\"");
    EXPECT_EQ(groups[2].colour, "\"blue\"");
}

// Statements the table reads otherwise than their writer meant are warned
// of on standard error, one line per description line, saying what the
// colour became; the rows read stay as they are.
TEST(NodeStatementWarnings, OtherShapesAreNamedWithWhatTheyBecame) {
    // The sound first line of several cases. Its name is unquoted, so the first pair of quotes is
    // around the label and the suffixes of its two cells go there, which leaves the colour blue
    // shared by both.
    const std::string good = "s01\t2\tCTC\t0\ts01 [shape=box,style=filled,label=\"s01\",fillcolor=blue,image=\"\"]\n";
    // This hint ends the warnings about a missing image marker or about stray characters in a
    // label or colour. Warnings that concern only the quotes or the case of a colour come without
    // it.
    const std::string order =
        " (are the attributes in another order? ,label=, ,fillcolor= and ,image= must come in "
        "that order)";
    const std::string noImage =
        "no \",image=\" after \",fillcolor=\", so the fill colour runs to the end of the "
        "statement and is ";
    struct Case {
        const char* name;
        std::string table;
        std::string warned;  // after "quellix: warning: FILE:"
    };
    const Case cases[] = {
        {"the usual shape",
         good + "s02\t1\tWBC\t1\ts02 [shape=box,style=filled,label=\"s02\",fillcolor=gray93,image=\"\"]\n", ""},
        {"a quoted label may hold anything but a quotation mark",
         "s01\t1\tCTC\t0\ts01 [shape=box,label=\"s01, left [x=1]\",fillcolor=blue,image=\"\"]\n", ""},
        {"no image: blue]", "s01\t1\tCTC\t0\ts01 [shape=box,style=filled,label=\"s01\",fillcolor=blue]\n",
         "1: " + noImage + "\"blue]\"" + order},
        {"no image: the white blood cells' gray93] is a group",
         good + "w1\t1\tWBC\t1\tw1 [shape=box,style=filled,label=\"w1\",fillcolor=gray93]\n",
         "2: " + noImage + "\"gray93]\"" + order},
        {"fillcolor before label, no image",
         "s01\t2\tCTC\t0\ts01 [shape=box,style=filled,fillcolor=blue,label=\"s01\"]\n",
         "1: " + noImage + "\"blue,label=\\\"s01\\\"]\"; the label text \"\\\"s01\\\"]\" holds ] \"" + order +
             "; the cell suffixes go into the fill colour, so each of the 2 cells is a colour group of its own"},
        {"fillcolor before label",
         "s01\t2\tCTC\t0\ts01 [shape=box,style=filled,fillcolor=blue,label=\"s01\",image=\"\"]\n",
         "1: the fill colour \"blue,label=\\\"s01\\\"\" holds \" , =; the label text \"\\\"s01\\\",image=\\\"\\\"]\" "
         "holds ] \" , =" +
             order +
             "; the cell suffixes go into the fill colour, so each of the 2 cells is a colour group of its own"},
        {"a quoted colour", "s01\t1\tCTC\t0\ts01 [shape=box,label=\"s01\",fillcolor=\"blue\",image=\"\"]\n",
         "1: the fill colour \"\\\"blue\\\"\" keeps its quotation marks, so it is a group apart from blue"},
        {"a quoted colour beside the plain one",
         good + "s02\t1\tCTC\t0\ts02 [shape=box,label=\"s02\",fillcolor=\"blue\",image=\"\"]\n",
         "2: the fill colour \"\\\"blue\\\"\" keeps its quotation marks, so it is a group apart from blue; the fill "
         "colour \"\\\"blue\\\"\" differs from \"blue\" of line 1 only by case or quotation marks: they are two colour "
         "groups"},
        {"colours differing by case",
         good + "s02\t1\tCTC\t0\ts02 [shape=box,label=\"s02\",fillcolor=Blue,image=\"\"]\n" +
             "s03\t1\tCTC\t0\ts03 [shape=box,label=\"s03\",fillcolor=Blue,image=\"\"]\n",
         "2: the fill colour \"Blue\" differs from \"blue\" of line 1 only by case or quotation marks: they are two "
         "colour groups"},
        {"Gray93 is a group", "w1\t1\tWBC\t1\tw1 [shape=box,label=\"w1\",fillcolor=Gray93,image=\"\"]\n",
         "1: the fill colour \"Gray93\" is not gray93, which means no group: its cells form a colour group"},
        {"an unquoted label holding =", "s01\t1\tCTC\t0\ts01 [shape=box,label=s01=x,fillcolor=blue,image=\"\"]\n",
         "1: the label text \"s01=x\" holds =" + order},
        {"a sample of no cells has no colour", "s01\t0\tCTC\t0\ts01 [shape=box,label=\"s01\",fillcolor=blue]\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string file = dir.write("description.tsv", c.table);
        SampleTable rows = readQuietly(file);
        std::ostringstream captured;
        // warnOfNodeStatements takes no stream and writes to std::cerr, so the buffer of std::cerr
        // is swapped for the call. It must be put back before captured goes out of scope at the
        // end of each round, or std::cerr would be left with a destroyed buffer.
        std::streambuf* before = std::cerr.rdbuf(captured.rdbuf());
        warnOfNodeStatements(file, rows);
        std::cerr.rdbuf(before);
        // The whole output is compared, so an extra warning fails a case, and a statement of the
        // usual shape must print nothing.
        EXPECT_EQ(captured.str(), c.warned.empty() ? "" : "quellix: warning: " + file + ":" + c.warned + "\n");
    }
}

TEST(LeafExpansion, CheckLeafCountNeedsTwoCells) {
    struct Case {
        int leaves;
        const char* message;
    };
    // Two leaves are the smallest number accepted. The message switches between "1 cell" and "0
    // cells", and here it is compared in full, not by its start.
    const Case cases[] = {
        {0, "d.tsv: the samples hold 0 cells in all, but the trees need at least two cells"},
        {1, "d.tsv: the samples hold 1 cell in all, but the trees need at least two cells"},
        {2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leaves);
        std::string message;
        try {
            checkLeafCount("d.tsv", c.leaves);
        } catch (const QuellixError& e) {
            message = e.what();
        } catch (const std::exception& e) {
            message = std::string("unexpected exception: ") + e.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

TEST(NodeAttributes, LabelTextAndFillColourAreCutBetweenMarkers) {
    struct Case {
        const char* name;
        std::string statement;
        std::string label;
        std::string colour;
    };
    // Each value begins after the first occurrence of its start marker and ends at the next end
    // marker behind that point, or at the end of the statement if none follows. In "n
    // [,fillcolor=red,label=A,image=i]" no ",fillcolor=" comes after the label, so the label text
    // is "A,image=i]", while the colour stops at ",image=" and is "red,label=A".
    const Case cases[] = {
        {"usual", "\"P7\" [shape=box,label=\"P7\",fillcolor=red,image=\"p.png\"]", "\"P7\"", "red"},
        {"leaf label with suffix", "\"P7_B\" [shape=box,label=\"P7\",fillcolor=red,image=\"p.png\"]", "\"P7\"", "red"},
        {"quoted colour", "n [,label=A,fillcolor=\"red\",image=i]", "A", "\"red\""},
        {"carriage return after image", "n [,label=A,fillcolor=red,image=i]\r", "A", "red"},
        {"no image: colour runs to the end", "n [,label=A,fillcolor=blue]", "A", "blue]"},
        {"label twice: first one counts", "n [,label=one,label=two,fillcolor=c,image=i]", "one,label=two", "c"},
        {"end marker must follow the start", "n [,fillcolor=red,label=A,image=i]", "A,image=i]", "red,label=A"},
        {"empty values", "n [,label=,fillcolor=,image=]", "", ""},
        {"blanks kept", "n [,label= A B ,fillcolor= red ,image=i]", " A B ", " red "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getActualLabel(c.statement), c.label);
        EXPECT_EQ(getNodeColor(c.statement), c.colour);
    }
}

// The one way the reports take quotes off a label text: the placement
// table, the Newick tree and the summary page only a pair of double quotes
// around it, the split keys its first and last byte whatever they are.
TEST(LabelText, QuotesTakenOff) {
    struct Case {
        const char* text;
        const char* paired;
        const char* ends;
    };
    // The paired column needs a double quote at both ends and at least two characters, so a lone
    // quotation mark stays. The ends column drops the first and last byte unseen: S7 becomes
    // empty, 'q' becomes q, and "x" followed by a blank loses its opening quote and the blank but
    // keeps the closing quote. A text of one byte or none gives an empty result.
    const Case cases[] = {
        {"\"S7\"", "S7", "S7"},
        {"S7", "S7", ""},
        {"\"\"", "", ""},
        {"\"", "\"", ""},
        {"", "", ""},
        {"\"a\"b\"", "a\"b", "a\"b"},
        {"'q'", "'q'", "q"},
        {"\"open", "\"open", "ope"},
        {"\"x\" ", "\"x\" ", "x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(withoutQuotes(c.text), c.paired);
        EXPECT_EQ(withoutQuotes(c.text, LabelQuotes::ends), c.ends);
        EXPECT_EQ(withoutQuotes(c.text, LabelQuotes::kept), c.text);
        // Puts the text into a complete statement, so that labelText and labelTexts are checked
        // for cutting it out between the markers and for taking off the quotes in one step.
        const std::string label = std::string("n [shape=box,label=") + c.text + ",fillcolor=red,image=\"\"]";
        EXPECT_EQ(labelText(label, LabelQuotes::paired), c.paired);
        EXPECT_EQ(labelTexts({label, label}, LabelQuotes::ends), (std::vector<std::string>{c.ends, c.ends}));
    }
}

// The smallest statement with all three markers in order, so getNodeColor gives back exactly the
// colour passed in, blanks and quotes included.
std::string labelWithColour(const std::string& colour) { return "n [,label=L,fillcolor=" + colour + ",image=i]"; }

TEST(ColourGroups, LeavesShareAGroupByExactFillColour) {
    struct Group {
        int representative;
        std::vector<int> members;
        std::string colour;
    };
    struct Case {
        const char* name;
        Strings colours;  // one per leaf
        std::vector<Group> groups;
    };
    // Groups come in the order of their lowest leaf, which is the representative and the first
    // member. In the case of leaves 2, 5 and 7, colour g first appears at leaf 2, so its group is
    // third, behind those of leaves 0 and 1. Colours are compared byte by byte: "ghostwhite " with
    // a trailing blank is not the excluded name and forms a group.
    const Case cases[] = {
        {"two and one", {"red", "red", "blue"}, {{0, {0, 1}, "red"}, {2, {2}, "blue"}}},
        {"gray93 and ghostwhite form no group", {"gray93", "gray93", "ghostwhite", "ghostwhite"}, {}},
        {"case and quotes count",
         {"red", "Red", "\"red\"", "red"},
         {{0, {0, 3}, "red"}, {1, {1}, "Red"}, {2, {2}, "\"red\""}}},
        {"only the exact names are excluded",
         {"Gray93", "\"gray93\"", "ghostwhite ", "gray93"},
         {{0, {0}, "Gray93"}, {1, {1}, "\"gray93\""}, {2, {2}, "ghostwhite "}}},
        {"leaves 2, 5 and 7",
         {"a", "b", "g", "c", "d", "g", "gray93", "g"},
         {{0, {0}, "a"}, {1, {1}, "b"}, {2, {2, 5, 7}, "g"}, {3, {3}, "c"}, {4, {4}, "d"}}},
        {"excluded leaves between members", {"ghostwhite", "x", "gray93", "x"}, {{1, {1, 3}, "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strings labels;
        for (const std::string& colour : c.colours) labels.push_back(labelWithColour(colour));
        BoolMatrix same = getSameColorMatrix(labels);
        std::size_t leaves = labels.size();
        ASSERT_EQ(same.size(), leaves);
        for (std::size_t i = 0; i < leaves; ++i) {
            ASSERT_EQ(same[i].size(), leaves);
            // An excluded leaf does not even match itself, so its row is false on the diagonal as
            // well, and this is what keeps it out of every group.
            bool excluded = c.colours[i] == "gray93" || c.colours[i] == "ghostwhite";
            for (std::size_t j = 0; j < leaves; ++j)
                EXPECT_EQ(same[i][j], !excluded && c.colours[i] == c.colours[j]) << i << "," << j;
        }
        std::vector<ColourGroup> groups = getColourGroups(same, labels);
        // Fatal, because the loop below uses the same index for the expected groups.
        ASSERT_EQ(groups.size(), c.groups.size());
        std::vector<bool> isRepresentative(leaves, false);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            EXPECT_EQ(groups[g].representative, c.groups[g].representative);
            EXPECT_EQ(groups[g].members, c.groups[g].members);
            EXPECT_EQ(groups[g].colour, c.groups[g].colour);
            isRepresentative[c.groups[g].representative] = true;
        }
        // the walk meets every group once, at its representative
        for (std::size_t i = 0; i < leaves; ++i) {
            // getGroupMembers gives an empty list for a leaf that is not a representative. For
            // red, red, blue, leaves 0 and 2 return members and leaf 1 returns none, so a loop
            // over all leaves handles a group once.
            std::vector<int> members = getGroupMembers(same, static_cast<int>(i));
            EXPECT_EQ(!members.empty(), isRepresentative[i]) << "leaf " << i;
        }
    }
}

// P has a quoted name, so its suffixes go into the name and the colour stays red for both cells.
// Together with the one cell of Q from the second line, leaves 0, 1 and 2 form a single group
// across two samples.
TEST(ColourGroups, FillColourIsReadAfterTheCellSuffix) {
    // a carriage-return line end stays in the leaf labels but not in the colour
    Leaves r = expand(
        "P\t2\tx\t0\t\"P\" [,label=P,fillcolor=red,image=p]\r\n"
        "Q\t1\tx\t0\t\"Q\" [,label=Q,fillcolor=red,image=q]\n");
    std::vector<ColourGroup> groups = getColourGroups(getSameColorMatrix(r.labels), r.labels);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].members, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(groups[0].colour, "red");
}

}  // namespace

}  // namespace quellix
