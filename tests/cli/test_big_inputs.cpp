// The built program on inputs at the edges of what it can take: a 10 MB line
// in each input file, 200,000 mutations, read counts near INT_MAX, bytes
// outside ASCII, a single mutation. Each run ends in a clear error (one
// "quellix: " line, exit status 1) or in a correct run, never in a crash; in
// the sanitized build any sanitizer report fails the run as well.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

const std::string binary = QUELLIX_BINARY;
const fs::path examples = QUELLIX_EXAMPLES;
const std::size_t big = 10 * 1024 * 1024;

using testfiles::readFile;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// piece, times times over.
std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t k = 0; k < times; ++k) text += piece;
    return text;
}

std::string replaceFirst(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

using testfiles::replaceAll;

// The example data set: 40 mutations, 8 samples of 20 cells, 40 trees.
struct Inputs {
    std::string counts = readFile(examples / "example_counts.tsv");
    std::string description = readFile(examples / "example_description.tsv");
    std::string trees = readFile(examples / "example_trees.txt");
};

Inputs withTrees(int lines) {
    Inputs in;
    std::vector<std::string> all = linesOf(in.trees);
    all.resize(static_cast<std::size_t>(lines));
    in.trees = joinLines(all);
    return in;
}

using Outcome = testfiles::ProgramRun;

// Runs the program in a fresh directory on c.tsv, d.tsv and t.txt, standard
// input from /dev/null.
Outcome run(const Inputs& in) {
    testfiles::TempDir scratch{"quellix_big"};
    testfiles::writeFile(scratch.path / "c.tsv", in.counts);
    testfiles::writeFile(scratch.path / "d.tsv", in.description);
    testfiles::writeFile(scratch.path / "t.txt", in.trees);
    return testfiles::runProgram(scratch.path, "-i c.tsv -description d.tsv -samples t.txt -threads 2");
}

// What the examples give with the first `lines` trees, run once.
const Outcome& plainRun(int lines) {
    static std::map<int, Outcome> runs;
    auto found = runs.find(lines);
    if (found == runs.end()) found = runs.emplace(lines, run(withTrees(lines))).first;
    return found->second;
}

using testfiles::namesOf;

void expectCleanRun(const Outcome& r) {
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.created.size(), 6u) << namesOf(r);
}

// A run that stopped with exactly this standard error and wrote no report.
void expectStopped(const Outcome& r, const std::string& error) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, error);
    EXPECT_TRUE(r.created.empty()) << namesOf(r);
}

TEST(BigInputs, ExamplesRunCleanly) {
    const Outcome& r = plainRun(40);
    expectCleanRun(r);
    EXPECT_EQ(r.created.count("t_red.txt"), 1u);
}

// One line of 10 MB in each of the three files, in each of the ways a line
// can be long: one long field, very many fields, no tab at all.
TEST(BigInputs, TenMegabyteLines) {
    struct Case {
        const char* name;
        std::function<void(Inputs&)> change;
        int trees;              // tree lines kept
        std::string error;      // the whole of standard error, for a run that stops
        bool sameReports;       // the reports are those of the plain run
        std::string inReports;  // text one of the reports must hold
    };
    const std::string longId = "chr1" + std::string(big, 'x');
    const std::string longLabel = "s01" + std::string(big, 'z');
    const Case cases[] = {
        {"counts: a 10 MB identifier",
         [&](Inputs& in) { in.counts = replaceFirst(in.counts, "chr1\t", longId + "\t"); }, 40, "", false,
         longId + "_61442588\t"},
        {"counts: 10 MB of count fields past the samples",
         [](Inputs& in) { in.counts = replaceFirst(in.counts, "\n", repeated("\t1", big / 2) + "\n"); }, 40, "", true,
         ""},
        {"counts: a count of 10 MB of leading zeros",
         [](Inputs& in) { in.counts = replaceFirst(in.counts, "\t13\t", "\t" + std::string(big, '0') + "13\t"); }, 40,
         "", true, ""},
        {"counts: a count of 10 MB of digits",
         [](Inputs& in) { in.counts = replaceFirst(in.counts, "\t13\t", "\t" + std::string(big, '1') + "\t"); }, 40,
         "quellix: c.tsv:1: field 5 \"1111111111111111111111111111111111111111\" (10485760 bytes, cut) is out of "
         "range\n",
         false, ""},
        {"counts: a 10 MB line without a tab", [](Inputs& in) { in.counts = std::string(big, 'y') + "\n" + in.counts; },
         40, "quellix: c.tsv:1: 0 count pairs, but the description table lists 8 samples\n", false, ""},
        {"description: a 10 MB sample name",
         [](Inputs& in) { in.description = std::string(big, 'q') + in.description; }, 40, "", true, ""},
        {"description: a 10 MB label",
         [&](Inputs& in) {
             in.description = replaceFirst(in.description, "label=\"s01\"", "label=\"" + longLabel + "\"");
         },
         1, "", false, "\"" + longLabel + "_A\""},
        {"description: a 10 MB line without a tab",
         [](Inputs& in) { in.description = std::string(big, 'w') + "\n" + in.description; }, 40,
         "quellix: d.tsv:1: 1 field, but a sample needs at least 5 (name, cell count, -, WBC count, node "
         "statement)\n",
         false, ""},
        {"trees: a 10 MB tree name", [](Inputs& in) { in.trees = std::string(big, 'n') + in.trees; }, 40, "", true, ""},
        {"trees: 10 MB of parent entries past the tree",
         [](Inputs& in) { in.trees = replaceFirst(in.trees, "\n", repeated(" 21", big / 3) + "\n"); }, 40, "", true,
         ""},
        {"trees: a parent entry of 10 MB of leading zeros",
         [](Inputs& in) { in.trees = replaceFirst(in.trees, " 34 25\n", " 34 " + std::string(big, '0') + "25\n"); }, 40,
         "", true, ""},
        {"trees: a 10 MB line without a tab", [](Inputs& in) { in.trees = std::string(big, 'v') + "\n" + in.trees; },
         40,
         "quellix: t.txt:1: 1 field, but a tree line needs 5 (name, error rate, dropout rate, overdispersion, parent "
         "vector)\n",
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in = withTrees(c.trees);
        c.change(in);
        Outcome r = run(in);
        if (!c.error.empty()) {
            expectStopped(r, c.error);
            continue;
        }
        expectCleanRun(r);
        if (c.sameReports) {
            EXPECT_TRUE(r.created == plainRun(c.trees).created) << namesOf(r);
        }
        if (!c.inReports.empty()) {
            bool found = false;
            for (const auto& entry : r.created) found = found || entry.second.find(c.inReports) != std::string::npos;
            EXPECT_TRUE(found);
        }
    }
}

// A 10 MB fill colour would name a 10 MB report file, which no file system
// takes: the run stops before the trees, naming the description line, cut
// to a readable length, and writes nothing.
TEST(BigInputs, TenMegabyteColourStopsTheRunBeforeTheTrees) {
    Inputs in = withTrees(3);
    in.description = replaceAll(in.description, "fillcolor=blue", "fillcolor=blue" + std::string(big, 'b'));
    Outcome r = run(in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quellix: d.tsv:1: the colour group \"bluebbbb", 0), 0u) << r.err.substr(0, 200);
    EXPECT_LT(r.err.size(), 400u);
    const std::string reason = " bytes, more than the 255 a file name may have\n";
    ASSERT_GE(r.err.size(), reason.size());
    EXPECT_EQ(r.err.substr(r.err.size() - reason.size()), reason);
    EXPECT_EQ(r.out.find("file read"), std::string::npos);
    EXPECT_TRUE(r.created.empty()) << namesOf(r);
}

// 300 samples of 191 cells: the tables that grow with the square of the
// number of cells (57,300 here) cannot fit, and the run says so as soon as
// the description is read, before it expands the samples into cells.
TEST(BigInputs, TooManyCellsStopBeforeTheCellsAreExpanded) {
    double memory = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGE_SIZE));
    if (memory > 57300.0 * 57300.0 * 9) GTEST_SKIP() << "this machine has room for the tables";
    Inputs in;
    in.description.clear();
    std::string row = "chr1\t1\tA\tC";
    for (int s = 0; s < 300; ++s) {
        in.description += "S" + std::to_string(s) + "\t191\tCTC\t0\tS [shape=box,label=\"S" + std::to_string(s) +
                          "\",fillcolor=red,image=\"\"]\n";
        row += "\t10\t2";
    }
    in.counts = row + "\n";
    Outcome r = run(in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quellix: separation sums and ancestor matrices for 57,300 cells need ", 0), 0u) << r.err;
    EXPECT_EQ(r.out.find("getting leaf labels"), std::string::npos);
    EXPECT_TRUE(r.created.empty()) << namesOf(r);
}

// The mutations of a read-count table, repeated up to `rows` rows.
std::string manyMutations(int rows) {
    std::vector<std::string> example = linesOf(Inputs().counts);
    std::string text;
    text.reserve(static_cast<std::size_t>(rows) * 64);
    for (int i = 0; i < rows; ++i) {
        std::string line = example[static_cast<std::size_t>(i) % example.size()];
        std::size_t second = line.find('\t', line.find('\t') + 1);
        text += "chr1\t" + std::to_string(i + 1) + line.substr(second) + "\n";
    }
    return text;
}

// Co-occurrence counts for three colour groups of 200,000 mutations take
// 240 GB: the run says so before it starts on the trees.
TEST(BigInputs, TwoHundredThousandMutationsNeedMoreMemoryThanThereIs) {
    double memory = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGE_SIZE));
    if (memory > 240e9) GTEST_SKIP() << "this machine has room for the counts";
    Inputs in = withTrees(3);
    in.counts = manyMutations(200000);
    Outcome r = run(in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("quellix: co-occurrence counts for 3 colour groups and 200,000 mutations need 240 GB, but "
                          "this machine has ",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.created.empty()) << namesOf(r);
    EXPECT_EQ(r.out.find("line 0 "), std::string::npos) << "the trees were started on";
}

// Without colour groups there are no co-occurrence counts to keep, so
// 200,000 mutations are a run like any other: the splits depend on the trees
// alone and are those of the examples.
TEST(BigInputs, TwoHundredThousandMutationsWithoutColourGroupsRun) {
    Inputs in = withTrees(3);
    in.counts = manyMutations(200000);
    for (const char* colour : {"red", "blue", "forestgreen"})
        in.description = replaceAll(in.description, std::string("fillcolor=") + colour + ",", "fillcolor=gray93,");
    Outcome r = run(in);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.created.count("t_splits.txt"), 1u) << namesOf(r);
    EXPECT_EQ(r.created["t_splits.txt"], plainRun(3).created.at("t_splits.txt"));
    EXPECT_EQ(r.created.size(), 3u) << namesOf(r);
}

// Every count field of row `row` (0-based) set to total / mutant.
std::string withRowCounts(const std::string& counts, std::size_t row, const std::string& total,
                          const std::string& mutant) {
    std::vector<std::string> lines = linesOf(counts);
    std::vector<std::string> fields;
    std::istringstream in(lines[row]);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    for (std::size_t f = 4; f + 1 < fields.size(); f += 2) {
        fields[f] = total;
        fields[f + 1] = mutant;
    }
    std::string line;
    for (std::size_t f = 0; f < fields.size(); ++f) line += (f ? "\t" : "") + fields[f];
    lines[row] = line;
    return joinLines(lines);
}

bool holdsNonNumber(const Outcome& r) {
    for (const auto& entry : r.created)
        if (entry.second.find("nan") != std::string::npos || entry.second.find("inf") != std::string::npos) return true;
    return false;
}

TEST(BigInputs, ReadCountsNearIntMax) {
    const std::string max = std::to_string(INT_MAX);
    const std::string belowMax = std::to_string(INT_MAX - 1);
    const std::string halfMax = std::to_string(INT_MAX / 2);
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> change;
        std::string error;    // the whole of standard error, for a run that stops
        std::string printed;  // part of the trace of a run that goes on
        int line;             // the line whose pairs are warned of on standard error, 0 for none
        std::string warned;   // how each of those pairs is warned of, after "sample \"sNN\" (fields ...)"
    };
    const Case cases[] = {
        {"every count of every row near INT_MAX",
         [&](const std::string& c) {
             std::string out = c;
             for (std::size_t row = 0; row < 40; ++row) out = withRowCounts(out, row, max, halfMax);
             return out;
         },
         "", "", 0, ""},
        {"totals and mutants at INT_MAX", [&](const std::string& c) { return withRowCounts(c, 0, max, max); }, "", "",
         0, ""},
        {"more mutant reads than a total near INT_MAX",
         [&](const std::string& c) { return withRowCounts(c, 3, belowMax, max); }, "",
         "k > r: 2147483647 > 2147483646\n", 4, ": 2147483647 mutant reads, but 2147483646 in all"},
        {"INT_MAX mutant reads of no reads at all", [&](const std::string& c) { return withRowCounts(c, 1, "0", max); },
         "", "", 2, ": 2147483647 mutant reads, but 0 in all"},
        {"one past INT_MAX", [&](const std::string& c) { return withRowCounts(c, 0, "2147483648", "0"); },
         "quellix: c.tsv:1: field 5 \"2147483648\" is out of range\n", "", 0, ""},
        {"far past INT_MAX", [&](const std::string& c) { return withRowCounts(c, 2, "5", "99999999999999999999"); },
         "quellix: c.tsv:3: field 6 \"99999999999999999999\" is out of range\n", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        in.counts = c.change(in.counts);
        Outcome r = run(in);
        if (!c.error.empty()) {
            expectStopped(r, c.error);
            continue;
        }
        std::string warned;
        if (c.line > 0) {
            std::vector<std::string> lines = linesOf(in.counts);
            const std::string& row = lines[static_cast<std::size_t>(c.line - 1)];
            std::string id = row.substr(0, row.find('\t'));
            std::size_t second = row.find('\t', id.size() + 1);
            id += "_" + row.substr(id.size() + 1, second - id.size() - 1);
            for (int s = 0; s < 8; ++s)
                warned += "quellix: warning: c.tsv:" + std::to_string(c.line) + ": mutation \"" + id +
                          "\", sample \"s0" + std::to_string(s + 1) + "\" (fields " + std::to_string(5 + 2 * s) +
                          " and " + std::to_string(6 + 2 * s) + ")" + c.warned + "\n";
        }
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
        EXPECT_EQ(r.err, warned);
        EXPECT_EQ(r.created.size(), 6u) << namesOf(r);
        EXPECT_FALSE(holdsNonNumber(r));
        EXPECT_NE(r.out.find(c.printed), std::string::npos);
    }
}

// Names, labels, colours and identifiers are bytes: UTF-8, stray high bytes,
// control bytes and a NUL go through to the trace and the reports unchanged;
// only "/" in a colour is written as %2F in the file name.
TEST(BigInputs, BytesOutsideAscii) {
    Inputs in;
    in.description = replaceFirst(in.description, "label=\"s03\"",
                                  "label=\"s\xff\xfe"
                                  "03\"");
    in.description = replaceFirst(in.description, "label=\"s01\"", "label=\"s\xc3\xa9\xe4\xb8\xad\"");
    in.description = replaceAll(in.description, "fillcolor=red",
                                "fillcolor=r\xe9"
                                "d\x01/..");
    in.description = replaceFirst(in.description, "s05\t",
                                  "s\x80"
                                  "05\t");
    in.counts = replaceFirst(in.counts, "chr2\t",
                             std::string("chr\xff\0"
                                         "2\t",
                                         7));
    Outcome r = run(in);
    expectCleanRun(r);
    const std::string red =
        "t_r\xe9"
        "d\x01%2F...txt";
    ASSERT_EQ(r.created.count(red), 1u) << namesOf(r);
    EXPECT_NE(r.created[red].find(std::string("\tchr\xff\0"
                                              "2_9878124\t",
                                              16)),
              std::string::npos);
    EXPECT_NE(r.created["t_sepMinStatsScatter.txt"].find("\"s\xff\xfe"
                                                         "03_A\""),
              std::string::npos);
    EXPECT_NE(r.created["t_sepMinStats.txt"].find("\"s\xc3\xa9\xe4\xb8\xad_B\""), std::string::npos);
    EXPECT_NE(r.out.find("r\xe9"
                         "d\x01/..\t"),
              std::string::npos);
    // the numbers are those of the plain run
    std::string scatter = replaceAll(r.created["t_sepMinStatsScatter.txt"],
                                     "s\xff\xfe"
                                     "03_",
                                     "s03_");
    scatter = replaceAll(scatter, "s\xc3\xa9\xe4\xb8\xad_", "s01_");
    EXPECT_EQ(scatter, plainRun(40).created.at("t_sepMinStatsScatter.txt"));
}

// One mutation: no pair of mutations to count in a colour group.
TEST(BigInputs, SingleMutationWithColourGroups) {
    Inputs in = withTrees(3);
    in.counts = linesOf(in.counts)[0] + "\n";
    Outcome r = run(in);
    expectCleanRun(r);
    ASSERT_EQ(r.created.count("t_red.txt"), 1u) << namesOf(r);
    EXPECT_EQ(r.created["t_red.txt"].rfind("\tchr1_61442588\nchr1_61442588\t", 0), 0u) << r.created["t_red.txt"];
}

}  // namespace

}  // namespace quellix
