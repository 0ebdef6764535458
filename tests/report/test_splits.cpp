// Split frequencies: leaf names, split keys, their order and the report.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/input.h"
#include "report/report.h"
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

void addTree(SplitTable& table, const std::vector<std::string>& labels, const std::vector<int>& parent) {
    int nodes = static_cast<int>(parent.size());
    BoolMatrix anc = parentVector2ancMatrixWithRoot(parent.data(), nodes);
    updateSplitCounts(table, anc, labels, nodes, parent.data());
}

std::string report(const std::vector<std::string>& labels, const std::vector<std::vector<int>>& trees) {
    SplitTable table;
    for (const auto& parent : trees) addTree(table, labels, parent);
    std::ostringstream out;
    writeSplitReport(out, table, static_cast<int>(trees.size()));
    return out.str();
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
    SplitTable table = {{"A | B | all other samples", 1}, {"A | C | all other samples", 3}};
    std::ostringstream out;
    writeSplitReport(out, table, 100000);
    EXPECT_EQ(out.str(), "1e-05\tA | B | all other samples\n3e-05\tA | C | all other samples\n");
}

}  // namespace quellix
