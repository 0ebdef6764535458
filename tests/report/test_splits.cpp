// Split frequencies: leaf names, split keys, their order and the report.
#include <algorithm>
#include <iostream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/input.h"
#include "report/report.h"
#include "report/report_path.h"
#include "report/splits.h"
#include "test_files.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// A leaf label as the description table gives it, with the label text as is.
std::string leafLabel(const std::string& labelText, const std::string& colour = "gray93") {
    return "n [shape=box,style=filled,label=" + labelText + ",fillcolor=" + colour + ",image=\"\"]";
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::vector<std::string> quotedLabels(const std::vector<std::string>& texts) {
    std::vector<std::string> labels;
    for (const std::string& text : texts) labels.push_back(leafLabel(quoted(text)));
    return labels;
}

std::string report(const std::vector<std::string>& labels, const std::vector<std::vector<int>>& trees,
                   int treeCount = -1) {
    // through the split report, as the run adds the trees (and names the non-binary ones)
    const int m = static_cast<int>(labels.size());
    const InputTables in = reportInputs(labels, m, 0);
    SplitReport splits(in);
    for (const auto& parent : trees) {
        reportNonBinaryNodes(countNonBinaryNodes(parent.data(), m, static_cast<int>(parent.size())), std::cerr);
        addBatch(splits, {{parent, {}}}, m);
    }
    testfiles::TempDir dir;
    ReportOutput output;
    output.prefix = (dir.path / "run").string();
    output.trees = treeCount >= 0 ? treeCount : static_cast<int>(trees.size());
    EXPECT_TRUE(splits.write(output));
    return testfiles::readFile(output.prefix + "_splits.txt");
}

// The split report as the plain version formed it: every key as a string,
// counted in a map ordered by the strings.
std::string plainReport(const std::vector<std::string>& names, const std::vector<std::vector<int>>& trees) {
    const int m = static_cast<int>(names.size());
    std::map<std::string, int> table;
    for (const auto& parent : trees) {
        const int N = static_cast<int>(parent.size());
        BoolMatrix anc = parentVector2ancMatrixWithRoot(parent.data(), N);
        std::vector<std::string> lists(N);
        for (int i = 0; i < N; ++i) {
            std::vector<std::string> below;
            for (int j = 0; j < m; ++j)
                if (anc[i][j]) below.push_back(names[j]);
            std::sort(below.begin(), below.end());
            for (std::size_t k = 0; k < below.size(); ++k) lists[i] += (k > 0 ? ", " : "") + below[k];
        }
        for (int v = m; v < N; ++v) {
            std::vector<int> children;
            for (int p = 0; p < N; ++p)
                if (parent[p] == v) children.push_back(p);
            if (children.size() < 2) continue;
            std::string forward = lists[children[0]] + " | " + lists[children[1]] + " | all other samples";
            std::string reverse = lists[children[1]] + " | " + lists[children[0]] + " | all other samples";
            if (table.count(forward))
                table[forward] += 1;
            else if (table.count(reverse))
                table[reverse] += 1;
            else
                table[forward] = 1;
        }
    }
    std::ostringstream out;
    for (const auto& entry : table)
        out << static_cast<double>(entry.second) / static_cast<double>(trees.size()) << '\t' << entry.first << '\n';
    return out.str();
}

// A random tree of m leaves, its inner nodes numbered at random; with
// threeWay, some nodes take three children, and the inner nodes left over
// hang childless below others.
std::vector<int> randomTree(int m, bool threeWay, std::mt19937& random) {
    const int root = 2 * m - 2;
    std::vector<int> inner(m - 2);
    std::iota(inner.begin(), inner.end(), m);
    std::shuffle(inner.begin(), inner.end(), random);
    std::vector<int> parent(root, root), active(m);
    std::iota(active.begin(), active.end(), 0);
    std::size_t used = 0;
    while (active.size() > 2 && used < inner.size()) {
        std::shuffle(active.begin(), active.end(), random);
        const std::size_t take = threeWay && active.size() > 3 && random() % 3 == 0 ? 3 : 2;
        const int node = inner[used++];
        for (std::size_t k = 0; k < take; ++k) parent[active[active.size() - 1 - k]] = node;
        active.resize(active.size() - take);
        active.push_back(node);
    }
    for (; used < inner.size(); ++used) parent[inner[used]] = used > 0 ? inner[used - 1] : root;
    return parent;
}

// A chain-shaped tree of m leaves in a random order along it, its inner
// nodes numbered at random.
std::vector<int> randomChain(int m, std::mt19937& random) {
    const int root = 2 * m - 2;
    std::vector<int> leaves(m), inner(m - 2);
    std::iota(leaves.begin(), leaves.end(), 0);
    std::shuffle(leaves.begin(), leaves.end(), random);
    std::iota(inner.begin(), inner.end(), m);
    std::shuffle(inner.begin(), inner.end(), random);
    inner.push_back(root);
    std::vector<int> parent(root);
    parent[leaves[0]] = inner[0];
    for (int k = 1; k < m; ++k) {
        parent[leaves[k]] = inner[k - 1];
        if (k < m - 1) parent[inner[k - 1]] = inner[k];
    }
    return parent;
}

}  // namespace

TEST(LeafName, Table) {
    struct Case {
        std::string labelText, name;
    } cases[] = {
        {quoted("S7_B"), "S7"},
        {quoted("S7"), "S7"},
        {quoted("S7_3"), "S7_3"},    // digit after "_" stays
        {quoted("S7B"), "S7B"},      // letter without "_" stays
        {quoted("S7_b"), "S7"},      // lower-case letters are letters too
        {quoted("S7_B_C"), "S7_B"},  // one suffix at most
        {quoted("S7__"), "S7__"},
        {quoted("S7_\xC3"), "S7_\xC3"},  // not a letter in the C locale
        {"xS7x", "S7"},                  // no quotation marks: still loses both ends
        {"xS7_Ax", "S7"},
        {quoted("_B"), ""},  // two characters remain, and they are a suffix
        {quoted("B"), "B"},  // three characters: one remains
        {quoted(""), ""},
        {"\"", ""},
        {"", ""},
        {"abc", "b"},
        {"_A", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(getLeafName(leafLabel(c.labelText)), c.name) << c.labelText;
}

TEST(SplitReport, WorkedExampleOfTwoTrees) {
    std::vector<std::string> labels = quotedLabels({"A", "B", "C_A", "C_B"});
    EXPECT_EQ(report(labels, {{4, 4, 5, 5, 6, 6}, {5, 4, 4, 6, 5, 6}}),
              "0.5\tA | B | all other samples\n"
              "0.5\tA | B, C | all other samples\n"
              "0.5\tB | C | all other samples\n"
              "0.5\tC | C | all other samples\n");
}

TEST(SplitReport, KeysAndCounts) {
    // m = 6 shapes: ((A,B),(C,D)) below E, numbered two ways
    std::vector<int> abFirst = {6, 6, 7, 7, 9, 10, 8, 8, 9, 10};
    std::vector<int> cdFirst = {7, 7, 6, 6, 9, 10, 8, 8, 9, 10};
    struct Case {
        std::string name;
        std::vector<std::string> labels;
        std::vector<std::vector<int>> trees;
        std::string expected;
    } cases[] = {
        {"equal names on both sides count under one key",
         {"C_A", "C_B", "D", "E"},
         {{4, 4, 5, 6, 5, 6}, {4, 4, 5, 6, 5, 6}},
         "1\tC | C | all other samples\n"
         "1\tD | C, C | all other samples\n"},
        {"byte order: S10 before S2, upper case before lower case",
         {"b", "S2", "S10", "B"},
         {{5, 4, 4, 6, 5, 6}},
         "1\tS2 | S10 | all other samples\n"
         "1\tb | S10, S2 | all other samples\n"},
        {"the reverse key adds to the first orientation",
         {"A", "B", "C", "D", "E", "F"},
         {abFirst, cdFirst},
         "1\tA | B | all other samples\n"
         "1\tA, B | C, D | all other samples\n"
         "1\tC | D | all other samples\n"
         "1\tE | A, B, C, D | all other samples\n"},
        {"the first tree decides the orientation",
         {"A", "B", "C", "D", "E", "F"},
         {cdFirst, abFirst},
         "1\tA | B | all other samples\n"
         "1\tC | D | all other samples\n"
         "1\tC, D | A, B | all other samples\n"
         "1\tE | A, B, C, D | all other samples\n"},
        {"one split twice in one tree",
         {"S1_A", "S2_A", "S1_B", "S2_B"},
         {{4, 4, 5, 5, 6, 6}},
         "2\tS1 | S2 | all other samples\n"},
        {"frequencies below one",
         {"A", "B", "C"},
         {{3, 3, 4, 4}, {4, 3, 3, 4}, {3, 4, 3, 4}},
         "0.333333\tA | B | all other samples\n"
         "0.333333\tA | C | all other samples\n"
         "0.333333\tB | C | all other samples\n"},
        {"two leaves: no inner node below the root", {"A", "B"}, {{2, 2}, {2, 2}}, ""},
        {"no trees", {"A", "B", "C"}, {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(report(quotedLabels(c.labels), c.trees), c.expected) << c.name;
}

TEST(SplitReport, NodesWithOtherThanTwoChildren) {
    struct Case {
        std::string name;
        std::vector<int> parent;
        int messages;
        std::string expected;
    } cases[] = {
        // node 4 holds leaves 0, 1, 2; node 5 holds leaf 3 alone
        {"three children and one", {4, 4, 4, 5, 6, 6}, 2, "1\tA | B | all other samples\n"},
        // nodes 4 and 5 have no children at all
        {"no children", {6, 6, 6, 6, 6, 6}, 2, ""},
        // node 4 has leaf 1 and node 5; node 5 has leaves 0, 2 and 3
        {"three children below an inner child",
         {5, 4, 5, 5, 6, 4},
         1,
         "1\tA | C | all other samples\n"
         "1\tB | A, C, D | all other samples\n"},
        {"binary",
         {4, 4, 5, 6, 5, 6},
         0,
         "1\tA | B | all other samples\n"
         "1\tC | A, B | all other samples\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        std::string text = report(quotedLabels({"A", "B", "C", "D"}), {c.parent});
        std::string err = testing::internal::GetCapturedStderr();
        std::string messages;
        for (int i = 0; i < c.messages; ++i) messages += "not a binary tree\n";
        EXPECT_EQ(err, messages) << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

TEST(SplitReport, SmallFrequenciesInExponentForm) {
    // (A,B) once and (A,C) three times, below the third leaf
    std::vector<int> ab = {3, 3, 4, 4}, ac = {3, 4, 3, 4};
    EXPECT_EQ(report(quotedLabels({"A", "B", "C"}), {ab, ac, ac, ac}, 100000),
              "1e-05\tA | B | all other samples\n"
              "3e-05\tA | C | all other samples\n");
}

}  // namespace quellix

namespace quellix {

// The compact keys against keys kept as strings, on names that make their
// texts tricky: equal names, names that are prefixes of one another or sort
// around the separators' bytes, names holding ", " or " | " (so that two
// different clade pairs can give one key text), and empty names.
TEST(SplitReport, CompactKeysGiveThePlainReport) {
    std::vector<std::vector<std::string>> nameSets = {
        {"A", "A", "B", "B", "C", "AB"},
        {"A", "A!", "A,", "A, B", "B", "A B", "AB", " A"},
        {"A, B", "A", "B", "C", "A, B, C", "C"},
        {"A | B", "A", "B", "A | B | all other samples", "B | A", "all other samples"},
        {"", "", "A", ",", "|", " ", ", ", "A, "},
        {"S10", "S2", "S1", "s1", "S1_", "\xC3\xA9", "~", "S1"},
        // distinct names, none empty, without ',' or '|', whose keys are found
        // by their leaves; and with one empty name, which an empty clade matches
        {"S10", "S2", "S1", "s1", "S1_", "\xC3\xA9", "~", " A", "A B"},
        {"S10", "S2", "S1", "s1", "S1_", "\xC3\xA9", "~", " A", "", "A B"},
        // names of 14 bytes and less, whose text is written 16 bytes a name with its ", "
        {"ABCDEFGHIJKLMN", "A", "ABCDEFGHIJKLM", "B", "ABCDEFGHIJKLMN", "NMLKJIHGFEDCBA"},
    };
    // and enough leaves for gaps of more than one byte and bit sets of many,
    // with one name twice and with all distinct
    std::vector<std::string> many, distinct;
    for (int k = 0; k < 301; ++k) many.push_back("S" + std::to_string(k % 150 == 7 ? 7 : k));
    for (int k = 0; k < 301; ++k) distinct.push_back("S" + std::to_string(k));
    nameSets.push_back(many);
    nameSets.push_back(distinct);
    // and names that recur every 38 leaves, so that many keys begin alike
    std::vector<std::string> recurring;
    for (int k = 0; k < 301; ++k) recurring.push_back("S" + std::to_string(k % 38));
    nameSets.push_back(recurring);
    // and four names of about 75 leaves each, interleaved, and one name for
    // all: runs of places longer than a word, which the clades fill from the front
    std::vector<std::string> longRuns, oneName(301, "S");
    for (int k = 0; k < 301; ++k) longRuns.push_back("R" + std::to_string(k * 7 % 4));
    nameSets.push_back(longRuns);
    nameSets.push_back(oneName);
    std::mt19937 random(15);
    for (std::size_t set = 0; set < nameSets.size(); ++set) {
        const std::vector<std::string>& names = nameSets[set];
        const int m = static_cast<int>(names.size());
        for (bool threeWay : {false, true}) {
            std::vector<std::vector<int>> trees;
            for (int t = 0; t < (m > 100 ? 6 : 60); ++t) trees.push_back(randomTree(m, threeWay, random));
            // chains two leaf swaps apart, whose keys share long runs of places
            const std::vector<int> chain = randomChain(m, random);
            for (int t = 0; t < (m > 100 ? 6 : 20); ++t) {
                trees.push_back(chain);
                for (int k = 0; k < 2; ++k) std::swap(trees.back()[random() % m], trees.back()[random() % m]);
            }
            std::vector<std::string> labels;
            for (const std::string& name : names) labels.push_back(leafLabel(quoted(name)));
            testing::internal::CaptureStderr();
            std::string compact = report(labels, trees);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(compact, plainReport(names, trees))
                << "name set " << set << (threeWay ? ", three-way nodes" : "");
        }
    }
}

// Two clade pairs with one text count under one key: the leaf "C" beside the
// leaf "A, B", and "C" beside the clade of "A" and "B".
TEST(SplitReport, OneTextOneKey) {
    std::vector<std::string> names = {"C", "A, B", "A", "B", "D"};
    std::vector<int> leafPair = {5, 5, 6, 6, 7, 7, 8, 8};   // node 5: leaves 0 and 1
    std::vector<int> cladePair = {6, 7, 5, 5, 7, 6, 8, 8};  // node 6: leaf 0 and node 5 of leaves 2 and 3
    std::vector<std::string> labels;
    for (const std::string& name : names) labels.push_back(leafLabel(quoted(name)));
    std::string text = report(labels, {leafPair, cladePair});
    EXPECT_EQ(text, plainReport(names, {leafPair, cladePair}));
    EXPECT_NE(text.find("1\tC | A, B | all other samples\n"), std::string::npos) << text;
}

}  // namespace quellix
