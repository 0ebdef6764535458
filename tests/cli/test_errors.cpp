// End to end through the built program: every input fault ends the run with
// one "quellix: " line on standard error, exit status 1, the trace cut at its
// documented point and no report on disk. Also: read-only tables, pauses at
// the end of input and closed standard streams.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

// Only the probe in the read-only table test uses this path. The runs themselves go through
// testfiles::runProgram.
const std::string binary = QUELLIX_BINARY;

// Two samples: A of two cells (one WBC), B of one cell; three leaves, so a
// parent vector has four entries and the root is node 4.
const std::string countsText =
    "chr1\t100\tA\tC\t10\t2\t8\t0\n"
    "chr1\t200\tA\tC\t12\t0\t9\t3\n";
// Field 2 is the number of cells and field 5 the node statement, from which the leaf labels are
// made. Two cells turn "A" into the leaves "A_A" and "A_B", whereas the single cell of B keeps its
// plain name. The faults below remove one marker or field at a time from rows of this shape.
const std::string rowA = "A\t2\tx\t1\t\"A\" [shape=box,label=\"A\",fillcolor=red,image=\"a.png\"]";
const std::string rowB = "B\t1\tx\t0\t\"B\" [shape=box,label=\"B\",fillcolor=blue,image=\"b.png\"]";
const std::string descriptionText = rowA + "\n" + rowB + "\n";
// Entry k of the last field is the parent of node k. With leaves 0 to 2 and root 4, "3 3 4 4"
// joins both cells of A under node 3, then hangs leaf 2 and node 3 from the root.
const std::string tree0 = "t0\t0.01\t0.2\t0\t3 3 4 4";
// Here node 3 joins leaves 0 and 2, a cell of A with the cell of B, so the two trees of the
// fixture group the cells differently.
const std::string tree1 = "t1\t0.01\t0.2\t0\t3 4 3 4";
const std::string treesText = tree0 + "\n" + tree1 + "\n";
const std::string arguments = "-i counts.tsv -description description.tsv -samples trees.txt";

using testfiles::readFile;
using testfiles::replaceAll;

using Outcome = testfiles::ProgramRun;

// A fresh directory with the three inputs in run/; the program starts in run/.
struct Scratch {
    testfiles::TempDir temp{"quellix_errors"};
    // Members are initialised in the order they are declared, so temp has to stay ahead of root
    // and run, which are built from its path.
    fs::path root = temp.path, run = root / "run";
    Scratch() {
        fs::create_directory(run);
        write("counts.tsv", countsText);
        write("description.tsv", descriptionText);
        write("trees.txt", treesText);
    }
    // The unnamed stream is flushed and closed at the end of the statement, so the content is on
    // disk before a run starts. An existing file is replaced. Binary mode and a std::string keep
    // the bytes as given, including a missing final line feed or an embedded NUL.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(run / name, std::ios::binary) << text;
    }
    void remove(const std::string& name) const { fs::remove(run / name); }
    // The file has to go first, because create_directory does not replace a regular file of the
    // same name.
    void makeDirectory(const std::string& name) const {
        fs::remove(run / name);
        fs::create_directory(run / name);
    }
    // Lists whatever is in run/ at the moment, inputs and links included, unlike the created map
    // of an Outcome, which leaves out what was there before the start.
    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(run)) found.insert(entry.path().filename().string());
        return found;
    }
    // prefix: put in front of the program (a wrapper); redirect: the last
    // redirections, standard input's source or a descriptor to close.
    Outcome start(const std::string& args = arguments, const std::string& redirect = "< /dev/null",
                  const std::string& prefix = "") const {
        // By default standard input is /dev/null, so a pause meets the end of input at once. A
        // caller whose wrapper pipes into the program passes an empty redirect, since a
        // redirection here would take the place of that pipe.
        testfiles::RunSetup setup;
        setup.redirect = redirect;
        setup.wrapper = prefix;
        return testfiles::runProgram(run, args, setup);
    }
};

// Without the size test, a text shorter than the ending would make the unsigned subtraction wrap
// round, and compare would throw for a position past the end.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The sample count comes from the first row: eight fields, less the four that name the mutation,
// make two pairs. The text stops at the name of the description table, which is printed before
// that table is opened, so it is also the complete trace of a run that cannot open it.
const std::string traceToSampleCount =
    "counts.tsv\n"
    "opening read count file: counts.tsv\n"
    "2 lines read from counts.tsv\n"
    "counts.tsv open\n"
    "2 lines read\n"
    "sample count = 2\n"
    "description.tsv\n";

// Built from the strings above, so it must stay below them: globals of one file are initialised
// from top to bottom. After the labels, "0 0 1" gives the sample of each leaf. The "3 samples" are
// really the cells, 2 + 1, and the alleles are two per cell, hence 4 for sample 0 and 2 for sample
// 1.
const std::string traceToAlleles = traceToSampleCount + "line      : " + rowA + "\nline      : " + rowB +
                                   "\n2\n"
                                   "getting leaf labels\n"
                                   "count is 2\n"
                                   "label: \"A_A\" [shape=box,label=\"A\",fillcolor=red,image=\"a.png\"]\n"
                                   "label: \"A_B\" [shape=box,label=\"A\",fillcolor=red,image=\"a.png\"]\n"
                                   "count is 1\n"
                                   "label: \"B\" [shape=box,label=\"B\",fillcolor=blue,image=\"b.png\"]\n"
                                   "0\n0\n1\n"
                                   "3 samples\n"
                                   "2 muts\n"
                                   "sample 0: 4 alleles\n"
                                   "sample 1: 2 alleles\n"
                                   "end of allele counts:\n";

// The fixture and a few variants that must run to the end, so that each
// fault below is the only thing wrong with its run.
TEST(RunErrors, FixtureAndItsBenignVariantsRunToTheEnd) {
    // An empty file name leaves the fixture as it is; otherwise text replaces that one file.
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        std::string traceAfterAlleles;
        int sampleCount = 2;  // entries of the first mutant row
    };
    const std::string bothTrees = "line 0    : " + tree0 + "\nline 1    : " + tree1 + "\nfile read\n";
    // The case with extra pairs has a first row of ten fields, which gives (10 - 4) / 2 = 3 as the
    // sample count although the description lists two samples. Its second row ends in half a pair
    // and is accepted as well.
    const Case cases[] = {
        {"as written", "", "", bothTrees},
        {"no final line feed", "trees.txt", tree0 + "\n" + tree1, bothTrees},
        {"extra count pairs", "counts.tsv", "chr1\t100\tA\tC\t10\t2\t8\t0\t5\t5\nchr1\t200\tA\tC\t12\t0\t9\t3\t1\n",
         bothTrees, 3},
        // the largest terms that still fit a double
        {"overdispersion 700", "trees.txt", tree0 + "\nt1\t0.01\t0.2\t700\t3 4 3 4\n",
         "line 0    : " + tree0 + "\nline 1    : t1\t0.01\t0.2\t700\t3 4 3 4\nfile read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        if (*c.file) dir.write(c.file, c.text);
        Outcome r = dir.start();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string expected = traceToAlleles + c.traceAfterAlleles;
        std::string count = "sample count = ";
        // Replaces exactly one character, the digit after the first "sample count = ". That works
        // while the shared trace has a count of one digit there.
        expected.replace(expected.find(count) + count.size(), 1, std::to_string(c.sampleCount));
        // A match of rfind at position 0 is a test for a prefix: the trace must begin with the
        // expected text, and what is printed after "file read" is left open.
        EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r.out;
        EXPECT_TRUE(r.created.count("trees_splits.txt"));
        EXPECT_TRUE(r.created.count("trees_sepMinStats.txt"));
        EXPECT_TRUE(r.created.count("trees_sepMinStatsScatter.txt"));
        EXPECT_TRUE(r.created.count("trees_red.txt"));
        EXPECT_TRUE(r.created.count("trees_blue.txt"));
    }
}

// How a fault alters its file: write gives it new content, remove deletes it, and directory puts a
// directory of the same name in its place.
enum class Change { write, remove, directory };

struct Fault {
    const char* name;
    const char* file;
    Change change;
    std::string text;      // new content when change is write
    std::string message;   // the whole text after "quellix: ", or its start when it ends in "..."
    std::string traceEnd;  // standard output ends with this
};

// Each fault changes one file of a fresh fixture. The run must then end with status 1, a single
// error line, a trace that stops exactly at traceEnd and no new file. A new fault needs a traceEnd
// long enough to tell its stopping point from the neighbouring ones.
TEST(RunErrors, EachInputFaultStopsAtItsPoint) {
    const std::string afterEcho0 = "line 0    : ";
    // The cases follow the order in which the run meets the faults, and lines and fields in
    // messages count from 1. A row of six fields has (6 - 4) / 2 = 1 count pair. With three cells
    // the leaves are nodes 0 to 2, so a parent may only be 3 or 4: "3 3 5 4" fails at node 2. In
    // "3 3 4 3" node 3 is its own parent, the shortest possible cycle, although each entry is in
    // range.
    const Fault faults[] = {
        // a run without trees has no results
        {"empty tree-sample file", "trees.txt", Change::write, "", "trees.txt: the tree-sample file holds no tree",
         "end of allele counts:\n"},
        // read-count table: reported while it is read
        {"header line", "counts.tsv", Change::write,
         "chrom\tpos\tref\talt\ttotal_A\tmut_A\ttotal_B\tmut_B\n" + countsText,
         "counts.tsv:1: field 5 \"total_A\" is not a whole number (is this a header line?)",
         "counts.tsv\nopening read count file: counts.tsv\n"},
        {"negative count", "counts.tsv", Change::write, "chr1\t100\tA\tC\t10\t2\t8\t0\nchr1\t200\tA\tC\t12\t0\t9\t-3\n",
         "counts.tsv:2: field 8 \"-3\" is a negative read count", "counts.tsv\nopening read count file: counts.tsv\n"},
        {"count out of int range", "counts.tsv", Change::write,
         "chr1\t100\tA\tC\t10\t2\t8\t0\nchr1\t200\tA\tC\t3000000000\t0\t9\t3\n",
         "counts.tsv:2: field 5 \"3000000000\" is out of range", "counts.tsv\nopening read count file: counts.tsv\n"},
        // read-count table: checked once the number of samples is printed
        {"short count row", "counts.tsv", Change::write, "chr1\t100\tA\tC\t10\t2\t8\t0\nchr1\t200\tA\tC\t12\t0\n",
         "counts.tsv:2: 1 count pair, but the description table lists 2 samples",
         "line      : " + rowA + "\nline      : " + rowB + "\n2\n"},
        {"missing count table", "counts.tsv", Change::remove, "",
         "counts.tsv: cannot open the read-count table: no such file or directory",
         "counts.tsv\nopening read count file: counts.tsv\nnot open\nno line read\n1 lines read from counts.tsv\n"
         "not open\nno line read\n1 lines read\nsample count = 0\ndescription.tsv\nline      : " +
             rowA + "\nline      : " + rowB + "\n2\n"},
        {"empty count table", "counts.tsv", Change::write, "", "counts.tsv: the read-count table is empty",
         "counts.tsv open\nno line read\n1 lines read\nsample count = 0\ndescription.tsv\nline      : " + rowA +
             "\nline      : " + rowB + "\n2\n"},
        {"count table is a directory", "counts.tsv", Change::directory, "", "counts.tsv: is a directory...",
         "line      : " + rowB + "\n2\n"},
        // description table: reported right after the bad row's echo
        {"description row of four fields", "description.tsv", Change::write, rowA + "\nB\t1\tx\t0\n",
         "description.tsv:2: 4 fields, but a sample needs at least 5...", "line      : B\t1\tx\t0\n"},
        {"blank description line", "description.tsv", Change::write, rowA + "\n\n" + rowB + "\n",
         "description.tsv:2: 1 field, but a sample needs at least 5...", "line      : " + rowA + "\nline      : \n"},
        {"bad cell count", "description.tsv", Change::write,
         rowA + "\nB\tone\tx\t0\t\"B\" [shape=box,label=\"B\",fillcolor=blue,image=\"b.png\"]\n",
         "description.tsv:2: field 2 (cell count) \"one\" is not a whole number",
         "line      : B\tone\tx\t0\t\"B\" [shape=box,label=\"B\",fillcolor=blue,image=\"b.png\"]\n"},
        {"no label marker", "description.tsv", Change::write,
         "A\t2\tx\t1\t\"A\" [label=\"A\",fillcolor=red,image=\"a.png\"]\n" + rowB + "\n",
         "description.tsv:1: the node statement has no \",label=\"",
         "line      : A\t2\tx\t1\t\"A\" [label=\"A\",fillcolor=red,image=\"a.png\"]\n"},
        {"no fillcolor marker", "description.tsv", Change::write,
         rowA + "\nB\t1\tx\t0\t\"B\" [shape=box,label=\"B\",color=blue,image=\"b.png\"]\n",
         "description.tsv:2: the node statement has no \",fillcolor=\"",
         "line      : B\t1\tx\t0\t\"B\" [shape=box,label=\"B\",color=blue,image=\"b.png\"]\n"},
        {"several cells without a quote", "description.tsv", Change::write,
         "A\t2\tx\t1\tA [shape=box,label=A,fillcolor=red,image=a.png]\n" + rowB + "\n",
         "description.tsv:1: the node statement of a sample of 2 cells needs a quoted name...",
         "line      : A\t2\tx\t1\tA [shape=box,label=A,fillcolor=red,image=a.png]\n"},
        {"missing description table", "description.tsv", Change::remove, "",
         "description.tsv: cannot open the sample description table: no such file or directory", traceToSampleCount},
        {"description table is a directory", "description.tsv", Change::directory, "",
         "description.tsv: is a directory...", traceToSampleCount},
        // fewer than two cells: right after the " muts" line
        {"one cell in all", "description.tsv", Change::write,
         "A\t1\tx\t0\t\"A\" [shape=box,label=\"A\",fillcolor=red,image=\"a.png\"]\nB\t0\tx\t0\tempty\n",
         "description.tsv: the samples hold 1 cell in all, but the trees need at least two cells",
         "count is 0\n0\n1 samples\n2 muts\n"},
        // tree-sample file: before the loop
        {"missing tree-sample file", "trees.txt", Change::remove, "",
         "trees.txt: cannot open the tree-sample file: no such file or directory", traceToAlleles},
        {"tree-sample file is a directory", "trees.txt", Change::directory, "", "trees.txt: is a directory...",
         traceToAlleles},
        // tree lines: after the line's own messages
        {"tree line of four fields", "trees.txt", Change::write, tree0 + "\nt1\t0.01\t0.2\t0\n",
         "trees.txt:2: 4 fields, but a tree line needs 5...",
         afterEcho0 + tree0 + "\nline 1    : t1\t0.01\t0.2\t0\nwrong number of tabs in line: 4\n"},
        {"non-numeric rate", "trees.txt", Change::write, "t0\tlow\t0.2\t0\t3 3 4 4\n",
         "trees.txt:1: field 2 (sequencing error rate) \"low\" is not a number",
         afterEcho0 + "t0\tlow\t0.2\t0\t3 3 4 4\n"},
        {"rate 1.5", "trees.txt", Change::write, "t0\t0.01\t1.5\t0\t3 3 4 4\n",
         "trees.txt:1: field 3 (dropout rate) \"1.5\" is not a rate from 0 to 1",
         afterEcho0 + "t0\t0.01\t1.5\t0\t3 3 4 4\n"},
        {"rate NaN", "trees.txt", Change::write, tree0 + "\nt1\tNaN\t0.2\t0\t3 3 4 4\n",
         "trees.txt:2: field 2 (sequencing error rate) \"NaN\" is not a rate from 0 to 1",
         "line 1    : t1\tNaN\t0.2\t0\t3 3 4 4\n"},
        {"omega 1000", "trees.txt", Change::write, "t0\t0.01\t0.2\t1000\t3 3 4 4\n",
         "trees.txt:1: field 4 (overdispersion) \"1000\" gives a concentration...",
         afterEcho0 + "t0\t0.01\t0.2\t1000\t3 3 4 4\n"},
        {"parent vector too short", "trees.txt", Change::write, "t0\t0.01\t0.2\t0\t3 3 4\n",
         "trees.txt:1: the parent vector has 3 entries, but the description table gives 3 cells, which need 4",
         "size error\n"},
        {"parent entry out of range", "trees.txt", Change::write, "t0\t0.01\t0.2\t0\t3 3 5 4\n",
         "trees.txt:1: parent of node 2 is 5, not an inner node or the root (3 to 4)",
         afterEcho0 + "t0\t0.01\t0.2\t0\t3 3 5 4\n"},
        {"parent cycle", "trees.txt", Change::write, "t0\t0.01\t0.2\t0\t3 3 4 3\n",
         "trees.txt:1: the parents of node 3 form a cycle that never reaches the root 4",
         afterEcho0 + "t0\t0.01\t0.2\t0\t3 3 4 3\n"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        Scratch dir;
        // At most one of the three branches runs, and text is used only by the first.
        if (f.change == Change::write) dir.write(f.file, f.text);
        if (f.change == Change::remove) dir.remove(f.file);
        if (f.change == Change::directory) dir.makeDirectory(f.file);
        Outcome r = dir.start();
        EXPECT_EQ(r.status, 1);
        // one line on standard error
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(endsWith(r.err, "\n")) << r.err;
        std::string expected = "quellix: " + f.message;
        // The dots are a marker of this table and not part of the message. They are cut off and
        // the rest is compared as a prefix; a message without them must match to its last byte,
        // line feed included.
        if (endsWith(expected, "..."))
            EXPECT_EQ(r.err.rfind(expected.substr(0, expected.size() - 3), 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, expected + "\n");
        // Comparing the end of the output, rather than searching in it, proves that nothing more
        // was printed once the fault was found.
        EXPECT_TRUE(endsWith(r.out, f.traceEnd)) << r.out;
        // "file read" follows the last tree line of a complete run, so its absence shows that the
        // tree loop did not finish.
        EXPECT_EQ(r.out.find("file read"), std::string::npos);
        EXPECT_TRUE(r.created.empty()) << testfiles::namesOf(r);
    }
}

// Leaves out one required option at a time while the three input files are all in place. Just the
// start of the message is compared, so other text may follow it on standard error.
TEST(RunErrors, MissingOptionsAreErrors) {
    struct Case {
        const char* name;
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"no -i", "-description description.tsv -samples trees.txt", "quellix: no read-count table given"},
        {"no -description", "-i counts.tsv -samples trees.txt", "quellix: no sample description table given"},
        {"no -samples", "-i counts.tsv -description description.tsv", "quellix: no tree-sample file given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        Outcome r = dir.start(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_TRUE(r.created.empty());
    }
}

// Gives up write access to both tables, runs the program as another user and expects the usual
// trace and reports. The change of user matters because root may write to a file whatever its mode
// says, so a run as root could not show that reading is enough.
TEST(RunInputs, ReadOnlyTablesAreReadByAnUnprivilegedUser) {
    // Clearing the supplementary groups keeps the new user from gaining access through a group of
    // the user who started the tests.
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    Scratch dir;
    // the unprivileged user must reach the binary and the scratch directory
    fs::permissions(dir.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir.run, fs::perms::all);  // reports are written here
    // The mode is replaced as a whole, so the owner loses write access too.
    for (const char* name : {"counts.tsv", "description.tsv"})
        fs::permissions(dir.run / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The probe fails when setpriv is absent or may not change the user, when that user cannot
    // reach the program or read the table, and also when the table is still writable, since the
    // run would then prove nothing. Single quotes guard the paths inside the double-quoted command
    // of sh.
    std::string probe = asNobody + " sh -c \"test -x '" + binary + "' && test -r '" +
                        (dir.run / "counts.tsv").string() + "' && ! test -w '" + (dir.run / "counts.tsv").string() +
                        "'\" 2>/dev/null";
    // A failed probe says something about the machine and nothing about the program, so the test
    // is skipped instead of failed.
    if (std::system(probe.c_str()) != 0) GTEST_SKIP() << "cannot run the program as an unprivileged user here";
    Outcome r = dir.start(arguments, "< /dev/null", asNobody);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("opening read count file: counts.tsv\n2 lines read from counts.tsv\ncounts.tsv open\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("line      : " + rowB + "\n2\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nfile read\n"), std::string::npos);
    EXPECT_TRUE(r.created.count("trees_splits.txt"));
    // the tables are never written
    EXPECT_EQ(readFile(dir.run / "counts.tsv"), countsText);
    EXPECT_EQ(readFile(dir.run / "description.tsv"), descriptionText);
}

// Stops a run that would wait on standard input after two minutes, with
// timeout(1) where there is one (macOS has none out of the box).
std::string hangGuard() {
#if defined(__linux__) && !defined(QUELLIX_PORTABLE)
    // When the time is up, timeout ends the program and returns a status other than 0, so a run
    // that hangs shows up as a failed status check.
    return "timeout 120";
#else
    // Without the command the guard is empty and the run starts with no time limit.
    return std::system("command -v timeout > /dev/null 2>&1") == 0 ? "timeout 120" : "";
#endif
}

// A run that pauses on every tree for a count with more mutant than total
// reads, and once each for a line of six fields and a parent vector one entry
// too long. The tree-sample file is longer than a stream buffer, so a pause
// that read from it instead of from standard input would eat trees.
Scratch& withPauses(Scratch& dir) {
    // The second row gives sample A two reads in total but five mutant reads, which is what prints
    // "k > r: 5 > 2".
    dir.write("counts.tsv", "chr1\t100\tA\tC\t10\t2\t8\t0\nchr1\t200\tA\tC\t2\t5\t9\t3\n");
    // The added tab makes a sixth field on the first line. The added " 4" makes five parents on
    // the second, where three cells need four.
    std::string trees = tree0 + "\textra\n" + tree1 + " 4\n";
    // Each of these lines takes 22 bytes, so the file comes to about 22,000.
    for (int k = 0; k < 1000; ++k) trees += (k % 3 == 0 ? tree1 : tree0) + "\n";
    dir.write("trees.txt", trees);
    return dir;
}

// Runs the pausing fixture with a standard input that has nothing to give, once as a pipe and once
// as a file. The run must print its complaints about the odd lines and still go on to the last
// tree and write its reports.
TEST(RunInputs, PausesDoNotWaitAtTheEndOfInput) {
    struct Case {
        const char* name;
        std::string input;
        std::string prefix;
    };
    // The shell's ":" exits without writing, so the reader of the pipe gets the end of input. The
    // guard stands after the bar so that it limits the program and not the ":".
    const Case cases[] = {
        {"empty pipe", "", ": | " + hangGuard()},
        {"empty file", "< empty-input", hangGuard()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        withPauses(dir);
        dir.write("empty-input", "");
        Outcome r = dir.start(arguments, c.input, c.prefix);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("k > r: 5 > 2\n"), std::string::npos);
        EXPECT_NE(r.out.find("line 0    : " + tree0 + "\textra\nwrong number of tabs in line: 6\n"), std::string::npos);
        EXPECT_NE(r.out.find("line 1    : " + tree1 + " 4\nsize error\n"), std::string::npos);
        EXPECT_NE(r.out.find("\nfile read\n"), std::string::npos);
        EXPECT_TRUE(r.created.count("trees_splits.txt"));
    }
}

// A newly opened file gets the lowest free descriptor. With 0, 1 or 2 closed, a table or report
// could take that number, and the trace or a message would then be written into it, or a pause
// would read from it. Comparing reports and inputs byte for byte with an ordinary run would reveal
// either.
TEST(RunInputs, ClosedStandardStreamsTakeNoInputOrReportFile) {
    Scratch first;
    withPauses(first);
    Outcome reference = first.start();
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::map<std::string, std::string>& reports = reference.created;
    struct Case {
        const char* name;
        const char* redirect;
        // False for the stream that the case closes, because nothing can be captured from it.
        bool sameOut, sameErr;
    };
    // Redirections apply from left to right, so in the first case standard input is opened and
    // then closed again, and the program starts without it.
    const Case cases[] = {
        {"standard input closed", "< /dev/null <&-", true, true},
        {"standard output closed", "< /dev/null >&-", false, true},
        {"standard error closed", "< /dev/null 2>&-", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        withPauses(dir);
        // Taken before the run, as withPauses has replaced these two tables and the fixture's
        // constants no longer describe them.
        std::string counts = readFile(dir.run / "counts.tsv");
        std::string trees = readFile(dir.run / "trees.txt");
        Outcome r = dir.start(arguments, c.redirect);
        EXPECT_EQ(r.status, 0) << r.err;
        // long outputs: compare without printing them
        if (c.sameOut) {
            EXPECT_TRUE(r.out == reference.out)
                << "standard output differs (" << r.out.size() << " vs " << reference.out.size() << " bytes)";
        }
        if (c.sameErr) {
            EXPECT_EQ(r.err, reference.err);
        }
        EXPECT_EQ(testfiles::namesOf(r), testfiles::namesOf(reference));
        // Reads the reports from disk and compares them with those of the reference run, so trace
        // text that strayed into one would count as a difference.
        for (const auto& [name, text] : reports) EXPECT_TRUE(readFile(dir.run / name) == text) << name << " differs";
        EXPECT_TRUE(readFile(dir.run / "counts.tsv") == counts);
        EXPECT_EQ(readFile(dir.run / "description.tsv"), descriptionText);
        EXPECT_TRUE(readFile(dir.run / "trees.txt") == trees);
    }
}

}  // namespace

// With several threads tree lines are read in batches ahead of their
// processing; a bad line late in the file must end the run exactly as it
// does on one thread: the same trace up to the bad line, the same error, no
// report.
// The log-gamma values of the read-count terms overflow from about 702 on:
// the first line with such rates stops the run, whichever batch it is in.
TEST(RunErrors, OverflowingOverdispersionStopsAtItsLineOnEveryThreadCount) {
    std::string trees;
    for (int t = 0; t < 37; ++t) trees += (t % 2 == 0 ? tree0 : tree1) + "\n";
    trees += "t37\t0.01\t0.2\t705\t3 3 4 4\n" + tree1 + "\nt39\t0.01\t0.2\t709\t3 3 4 4\n";
    for (int t = 0; t < 20; ++t) trees += tree0 + "\n";
    // The single thread gives the plain order, and the other counts move the batch borders to
    // different places around the bad line.
    for (int threads : {1, 2, 3, 5}) {
        Scratch dir;
        dir.write("trees.txt", trees);
        Outcome r = dir.start(arguments + " -threads " + std::to_string(threads));
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err,
                  "quellix: trees.txt:38: field 4 (overdispersion) \"705\" makes the read-count terms overflow\n")
            << threads;
        EXPECT_NE(r.out.find("line 37    : t37\t0.01\t0.2\t705\t3 3 4 4\n"), std::string::npos) << threads;
        EXPECT_EQ(r.out.find("file read"), std::string::npos) << threads;
        EXPECT_TRUE(r.created.empty()) << threads;
    }
}

// The line with three fields comes after 37 good ones and has 20 more behind it, so with several
// threads good lines may already have been read past it. None of them may leave a mark in the
// trace.
TEST(RunErrors, BadTreeLineAfterManyGoodOnesSameOnEveryThreadCount) {
    std::string trees;
    for (int t = 0; t < 37; ++t) trees += (t % 2 == 0 ? tree0 : tree1) + "\n";
    trees += "t37\t0.01\t0.2\n";
    for (int t = 0; t < 20; ++t) trees += tree0 + "\n";
    Outcome first;
    for (int threads : {1, 2, 3, 5}) {
        Scratch dir;
        dir.write("trees.txt", trees);
        Outcome r = dir.start(arguments + " -threads " + std::to_string(threads));
        EXPECT_EQ(r.status, 1) << threads;
        EXPECT_EQ(r.err.rfind("quellix: trees.txt:38: 3 fields, but a tree line needs 5", 0), 0u) << r.err;
        EXPECT_TRUE(endsWith(r.out, "line 37    : t37\t0.01\t0.2\nwrong number of tabs in line: 3\n")) << threads;
        EXPECT_TRUE(r.created.empty()) << threads;
        // The run on one thread is the reference for the others, so 1 has to stay first in the
        // list.
        if (threads == 1) {
            first = r;
            continue;
        }
        // Equality of the whole output also covers what was printed for the 37 good trees, which
        // the check of the ending does not see.
        EXPECT_EQ(r.out, first.out) << threads;
        EXPECT_EQ(r.err, first.err) << threads;
    }
}

}  // namespace quellix

namespace quellix {

// A count table that can be read only once, from a pipe, gives the trace and
// the reports of the same table in a file: counts and identifiers come from
// one read.
TEST(RunInputs, CountTableFromAPipeKeepsItsIdentifiers) {
    Scratch plain;
    const Outcome reference = plain.start();
    ASSERT_EQ(reference.status, 0) << reference.err;
    Scratch piped;
    piped.write("table.tsv", countsText);
    // mkfifo fails if the name is taken, so the regular file has to be removed first. The rows
    // stay available in table.tsv for the writer.
    piped.remove("counts.tsv");
    ASSERT_EQ(::mkfifo((piped.run / "counts.tsv").c_str(), 0600), 0);
    // The writer has to run in the background: opening a FIFO for writing waits until someone
    // opens it for reading, so in the foreground cat would block and the program would never
    // start. The rows pass through the pipe once, and a second read could not get them again.
    const Outcome r = piped.start(arguments, "< /dev/null", "cat table.tsv > counts.tsv &");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference.out);
    // Compares names and contents of the reports together. Neither table.tsv nor the FIFO appears
    // in the map, as both exist before the run starts.
    EXPECT_EQ(r.created, reference.created);
    // An identifier is the chromosome and the position joined by an underscore: "chr1" and "100"
    // give chr1_100. This check makes sure that the two equal runs did not both lose them.
    EXPECT_NE(r.created.at("trees_red.txt").find("\tchr1_100\tchr1_200\n"), std::string::npos)
        << r.created.at("trees_red.txt");
}

}  // namespace quellix

namespace quellix {

// Before the first tree the run refuses report names that would destroy an
// input, that two reports would share, or that no file can have: exit 1, one
// message, no file written and every input as it was.
TEST(RunErrors, ReportNamesRefusedBeforeTheTrees) {
    // The second replacement works on the result of the first, so a new first colour that begins
    // with "blue" would be changed again.
    auto recolour = [](const std::string& red, const std::string& blue) {
        return replaceAll(replaceAll(descriptionText, "fillcolor=red", "fillcolor=" + red), "fillcolor=blue",
                          "fillcolor=" + blue);
    };
    // Each prepare step sets up one clash in a fresh fixture by renaming, linking or recolouring.
    // Relative link targets are resolved from run/, so "../run/trees.txt" reaches the tree file by
    // a different spelling. The slash in a colour is written as %2F, which is why "a/b" and
    // "a%2Fb" meet in one file name. The colour with a NUL needs its explicit length 3, or the
    // string would end after "b".
    struct Case {
        std::string name;
        std::function<void(const Scratch&)> prepare;
        std::string args;
        std::string message;  // after "quellix: "
    } cases[] = {
        {"count table named as a group file",
         [](const Scratch& dir) { fs::rename(dir.run / "counts.tsv", dir.run / "trees_red.txt"); },
         "-i trees_red.txt -description description.tsv -samples trees.txt",
         "trees_red.txt: the colour group \"red\" would overwrite the read-count table"},
        {"description table named as the split report",
         [](const Scratch& dir) { fs::rename(dir.run / "description.tsv", dir.run / "trees_splits.txt"); },
         "-i counts.tsv -description trees_splits.txt -samples trees.txt",
         "trees_splits.txt: the split report would overwrite the sample description table"},
        {"a report name linked to the count table",
         [](const Scratch& dir) { fs::create_symlink("counts.tsv", dir.run / "trees_sepMinStats.txt"); }, arguments,
         "trees_sepMinStats.txt: the separation report would overwrite the read-count table"},
        {"a group file hard-linked to the description table",
         [](const Scratch& dir) { fs::create_hard_link(dir.run / "description.tsv", dir.run / "trees_blue.txt"); },
         arguments, "trees_blue.txt: the colour group \"blue\" would overwrite the sample description table"},
        {"a group file linked to the tree-sample file",
         [](const Scratch& dir) { fs::create_symlink("../run/trees.txt", dir.run / "trees_red.txt"); }, arguments,
         "trees_red.txt: the colour group \"red\" would overwrite the tree-sample file"},
        {"a colour named as a fixed report",
         [&](const Scratch& dir) { dir.write("description.tsv", recolour("red", "sepMinStats")); }, arguments,
         "description.tsv:2: the separation report and the colour group \"sepMinStats\" would both be written to "
         "trees_sepMinStats.txt"},
        {"two colours with one file name",
         [&](const Scratch& dir) { dir.write("description.tsv", recolour("a/b", "a%2Fb")); }, arguments,
         "description.tsv:1: the colour group \"a/b\" and the colour group \"a%2Fb\" (line 2) would both be written "
         "to trees_a%2Fb.txt"},
        {"a colour holding a NUL byte",
         [&](const Scratch& dir) { dir.write("description.tsv", recolour("red", std::string("b\0c", 3))); }, arguments,
         "description.tsv:2: the colour group \"b\\x00c\" cannot be a report file: it would hold a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        c.prepare(dir);
        std::map<std::string, std::string> before;
        // The snapshot follows prepare so that it holds renamed inputs under their new names and
        // links as further entries. An input damaged through a link would then differ under both
        // names.
        for (const std::string& name : dir.names()) before[name] = readFile(dir.run / name);
        Outcome r = dir.start(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quellix: " + c.message + "\n");
        EXPECT_EQ(r.out.find("file read"), std::string::npos);
        EXPECT_TRUE(r.created.empty()) << testfiles::namesOf(r);
        for (const auto& [name, bytes] : before) EXPECT_EQ(readFile(dir.run / name), bytes) << name;
    }
}

}  // namespace quellix
