// The consensus tree: clades counted by their cell sets whatever the node
// numbers, the majority rule, support and mutation labels, and the DOT text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "report/consensus.h"
#include "report/report.h"

namespace quellix {

namespace {

using Edges = std::set<std::pair<std::string, std::string>>;

std::string dotOf(const ConsensusCounts& counts, const std::vector<std::string>& labels,
                  const std::vector<std::string>& ids, int trees) {
    std::ostringstream out;
    writeConsensusDot(out, counts, labels, ids, trees);
    return out.str();
}

// "  a -> b ..." lines as (a, b).
Edges edgesOf(const std::string& dot) {
    Edges edges;
    std::istringstream lines(dot);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // Position 2 skips the indent, and the cut at a blank or semicolon drops any attribute
        // list: "  root -> leaf2 [label=...];" gives ("root", "leaf2").
        std::string from = line.substr(2, arrow - 2);
        std::string to = line.substr(arrow + 4);
        to = to.substr(0, to.find_first_of(" ;"));
        edges.insert({from, to});
    }
    return edges;
}

// The statement of one node or edge: the line that starts with it.
std::string lineOf(const std::string& dot, const std::string& start) {
    // The match is on a prefix, so callers end a node's name with a blank or " [": this keeps
    // "leaf1 " from matching leaf10, and "root [" from matching an edge that leaves the root.
    std::istringstream lines(dot);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, start.size() + 2, "  " + start) == 0) return line;
    return "";
}

// The node whose cells are exactly these leaves, or -1.
int cladeNode(const ConsensusTree& tree, const std::set<int>& cells) {
    // Each node's leaves are gathered by a walk down its children, so the answer does not depend
    // on how the tree numbers its clades. A single cell finds its leaf node.
    for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
        std::set<int> below;
        std::vector<int> stack{static_cast<int>(k)};
        while (!stack.empty()) {
            int x = stack.back();
            stack.pop_back();
            if (tree.nodes[x].leaf >= 0) below.insert(tree.nodes[x].leaf);
            for (int c : tree.nodes[x].children) stack.push_back(c);
        }
        if (below == cells) return static_cast<int>(k);
    }
    return -1;
}

// The Newick tests expect the label texts A to D; in the DOT text the same leaves are named leaf0
// to leaf3.
const std::vector<std::string> fourLabels = {
    "a [shape=box,label=\"A\",fillcolor=red,image=\"\"]",
    "b [shape=box,label=\"B\",fillcolor=red,image=\"\"]",
    "c [shape=box,label=\"C\",fillcolor=blue,image=\"\"]",
    "d [shape=box,label=\"D\",fillcolor=blue,image=\"\"]",
};
const std::vector<std::string> threeIds = {"chr1_10", "chr1_20", "chr1_30"};

// Four trees over four cells:
//   ((0,1),(2,3)) twice, the second time with the inner nodes swapped,
//   ((0,2),(1,3)), and (((0,1),2),3).
// {0,1} is in 3 of 4 trees, {2,3} in exactly half.
// Mutation 0 sits on {0,1} in 3 trees, mutation 1 in 2, mutation 2 on leaf 2 in 2.
ConsensusCounts fourTrees() {
    // A tree is given by the parent of each node but the root: cells 0 to 3, inner nodes 4 and 5,
    // root 6. The second list holds the node of each mutation, the last argument the number of
    // cells.
    ConsensusCounts counts;
    updateConsensus(counts, {4, 4, 5, 5, 6, 6}, {4, 4, 2}, 4);
    updateConsensus(counts, {5, 5, 4, 4, 6, 6}, {5, 5, 2}, 4);
    // Node 4 is {0,2} here, so this is the one tree where mutation 0 is not on {0,1}. Mutation 1
    // is on cell 0 and mutation 2 on the root.
    updateConsensus(counts, {4, 5, 4, 5, 6, 6}, {4, 0, 6}, 4);
    // Node 5 joins node 4 = {0,1} with cell 2, so mutations 1 and 2 sit on {0,1,2}, a clade of
    // this tree alone.
    updateConsensus(counts, {4, 4, 5, 6, 5, 6}, {4, 5, 5}, 4);
    return counts;
}

TEST(Consensus, CladesAreCountedByCellsNotByNodeNumbers) {
    ConsensusCounts counts;
    updateConsensus(counts, {4, 4, 5, 5, 6, 6}, {4, 5}, 4);
    updateConsensus(counts, {5, 5, 4, 4, 6, 6}, {5, 4}, 4);
    ConsensusTree tree = buildConsensusTree(counts, 4, 2);
    int ab = cladeNode(tree, {0, 1}), cd = cladeNode(tree, {2, 3});
    // These stop the test on a missing clade, since -1 would be used as an index below.
    ASSERT_GE(ab, 0);
    ASSERT_GE(cd, 0);
    EXPECT_DOUBLE_EQ(tree.nodes[ab].support, 1.0);
    EXPECT_DOUBLE_EQ(tree.nodes[cd].support, 1.0);
    // Node 4 is {0,1} in one tree and {2,3} in the other: the mutations follow the cells.
    EXPECT_EQ(tree.nodes[ab].mutations, std::vector<int>({0}));
    EXPECT_EQ(tree.nodes[cd].mutations, std::vector<int>({1}));
    EXPECT_EQ(tree.nodes.size(), 4u + 3u);  // leaves, root, two clades
}

TEST(Consensus, MajorityRuleNeedsMoreThanHalfTheTrees) {
    ConsensusTree tree = buildConsensusTree(fourTrees(), 4, 4);
    EXPECT_GE(cladeNode(tree, {0, 1}), 0);
    EXPECT_EQ(cladeNode(tree, {2, 3}), -1);  // exactly half
    EXPECT_EQ(cladeNode(tree, {0, 1, 2}), -1);
    EXPECT_EQ(cladeNode(tree, {0, 2}), -1);

    Edges edges = edgesOf(dotOf(fourTrees(), fourLabels, threeIds, 4));
    // Were {2,3} let in at exactly half, there would be six edges: two from the root and two from
    // each clade.
    ASSERT_EQ(edges.size(), 5u);
    // The number in a clade's name is not fixed by this test, so the name is taken from the parent
    // of leaf0.
    std::string ab;
    for (const auto& edge : edges)
        if (edge.second == "leaf0") ab = edge.first;
    ASSERT_EQ(ab.compare(0, 5, "clade"), 0);
    EXPECT_EQ(edges, Edges({{"root", ab}, {ab, "leaf0"}, {ab, "leaf1"}, {"root", "leaf2"}, {"root", "leaf3"}}));
}

TEST(Consensus, SupportAndMutationLabels) {
    std::string dot = dotOf(fourTrees(), fourLabels, threeIds, 4);
    std::string ab = edgesOf(dot).begin()->first;  // "clade..." sorts before "root"
    EXPECT_NE(lineOf(dot, ab + " [").find("label=\"0.75\""), std::string::npos) << dot;
    EXPECT_NE(lineOf(dot, "root [").find("label=\"1\""), std::string::npos) << dot;
    // Mutation 1 on {0,1} in exactly half of the trees still counts.
    EXPECT_NE(lineOf(dot, "root -> " + ab).find("[label=\"chr1_10\\nchr1_20\"]"), std::string::npos) << dot;
    // Mutation 2 is on cell 2 in the first two trees, again exactly half.
    EXPECT_NE(lineOf(dot, "root -> leaf2").find("[label=\"chr1_30\"]"), std::string::npos) << dot;
    // Mutation 1 was on cell 0 in one tree of four, too few for a label.
    EXPECT_EQ(lineOf(dot, ab + " -> leaf0").find("label"), std::string::npos) << dot;
}

TEST(Consensus, LeavesKeepTheirOwnAttributeList) {
    std::vector<std::string> labels = {
        "s1 [shape=box,style=filled,label=\"s1_A\",fillcolor=red,image=\"x.png\"]\r",
        "s1 [shape=box,style=filled,label=\"s1_B\",fillcolor=red,image=\"x.png\"]\r",
        "no brackets \"q\" \\ here",
    };
    ConsensusCounts counts;
    // Cells 0 and 1 share node 3, which hangs with cell 2 from root 4; no mutations are placed.
    updateConsensus(counts, {3, 3, 4, 4}, {}, 3);
    std::string dot = dotOf(counts, labels, {}, 1);
    // Everything from the bracket on is kept, the name before it becomes leaf0, and the carriage
    // return at the end is gone. Two statements with the same name, s1, thus stay two nodes.
    EXPECT_EQ(lineOf(dot, "leaf0 "), "  leaf0 [shape=box,style=filled,label=\"s1_A\",fillcolor=red,image=\"x.png\"];");
    EXPECT_EQ(lineOf(dot, "leaf1 "), "  leaf1 [shape=box,style=filled,label=\"s1_B\",fillcolor=red,image=\"x.png\"];");
    // A label without an attribute list becomes the label text as a whole, with its quotes and
    // backslashes escaped.
    EXPECT_EQ(lineOf(dot, "leaf2 "), "  leaf2 [label=\"no brackets \\\"q\\\" \\\\ here\"];");
}

TEST(Consensus, AtMostTenMutationsThenACount) {
    struct Case {
        int mutations;
        int named;
        std::string more;
    };
    for (const Case& c : {Case{1, 1, ""}, Case{10, 10, ""}, Case{11, 10, "\\n+1 more"}, Case{25, 10, "\\n+15 more"}}) {
        std::vector<std::string> ids;
        for (int r = 0; r < c.mutations; ++r) ids.push_back("m" + std::to_string(r));
        ConsensusCounts counts;
        // The smallest tree, two cells under root 2, with all mutations on cell 0, so that a
        // single edge carries the whole list.
        updateConsensus(counts, {2, 2}, std::vector<int>(c.mutations, 0), 2);
        std::string edge = lineOf(dotOf(counts, {"a [label=\"a\"]", "b [label=\"b\"]"}, ids, 1), "root -> leaf0");
        std::string expected = "[label=\"m0";
        for (int r = 1; r < c.named; ++r) expected += "\\nm" + std::to_string(r);
        expected += c.more + "\"]";
        EXPECT_NE(edge.find(expected), std::string::npos) << c.mutations << ": " << edge;
        // The first name past the limit must be absent: with 11 mutations m10 exists, but is only
        // counted in "+1 more".
        EXPECT_EQ(edge.find("\\nm" + std::to_string(c.named)), std::string::npos) << edge;
    }
}

TEST(Consensus, MutationIdentifiersAreEscaped) {
    ConsensusCounts counts;
    updateConsensus(counts, {2, 2}, {1}, 2);
    std::string dot = dotOf(counts, {"a [label=\"a\"]", "b [label=\"b\"]"}, {"chr\"1\\x_5\r"}, 1);
    // The quote and the backslash each gain a backslash, and the carriage return turns into a
    // blank.
    EXPECT_NE(lineOf(dot, "root -> leaf1").find("[label=\"chr\\\"1\\\\x_5 \"]"), std::string::npos) << dot;
}

TEST(Consensus, CellSetsWiderThanOneWord) {
    // A caterpillar over 70 cells, numbered twice in opposite inner orders.
    const int m = 70;
    std::vector<int> forward(2 * m - 2), backward(2 * m - 2);
    // Reverses the inner nodes 70 to 137 (70 becomes 137 and back) and leaves the cells and root
    // 138 as they are.
    auto rename = [&](int node) { return node >= m && node < 2 * m - 2 ? 3 * m - 3 - node : node; };
    forward[0] = forward[1] = m;
    // Each inner node takes the one before it and one more cell: node 71 holds node 70 and cell 2,
    // node 137 holds node 136 and cell 68. The root then joins node 137 with cell 69.
    for (int k = 1; k < m - 2; ++k) {
        forward[m + k - 1] = m + k;
        forward[k + 1] = m + k;
    }
    forward[2 * m - 3] = forward[m - 1] = 2 * m - 2;
    // Both the node and its parent are renamed, so backward is the same tree under other numbers.
    for (int k = 0; k < 2 * m - 2; ++k) backward[rename(k)] = rename(forward[k]);
    ConsensusCounts counts;
    // The mutation sits on cells 0 to 68 in both trees, as node 137 here and as node 70 in the
    // next call.
    updateConsensus(counts, forward, {2 * m - 3}, m);
    updateConsensus(counts, backward, {rename(2 * m - 3)}, m);
    ConsensusTree tree = buildConsensusTree(counts, m, 2);
    // Both trees agree, so no clade is lost: 70 cells, 68 inner nodes and the root make 139.
    EXPECT_EQ(tree.nodes.size(), static_cast<std::size_t>(2 * m - 1));
    std::set<int> bigClade;
    for (int k = 0; k < m - 1; ++k) bigClade.insert(k);
    int node = cladeNode(tree, bigClade);
    ASSERT_GE(node, 0);
    EXPECT_DOUBLE_EQ(tree.nodes[node].support, 1.0);
    EXPECT_EQ(tree.nodes[node].mutations, std::vector<int>({0}));
    // In this caterpillar {0,1} is the only clade of two cells; 63 and 64 are neighbours on either
    // side of a 64-bit boundary.
    EXPECT_EQ(cladeNode(tree, {63, 64}), -1);
    EXPECT_GE(cladeNode(tree, {0, 1}), 0);
}

TEST(Consensus, ZeroTreesGiveTheLeavesUnderAnUnsupportedRoot) {
    ConsensusCounts counts;
    std::string dot = dotOf(counts, fourLabels, threeIds, 0);
    EXPECT_NE(lineOf(dot, "root [").find("label=\"no trees\""), std::string::npos) << dot;
    EXPECT_EQ(edgesOf(dot), Edges({{"root", "leaf0"}, {"root", "leaf1"}, {"root", "leaf2"}, {"root", "leaf3"}}));
    // The text ends with the closing brace and a newline, so the graph is complete even without
    // trees.
    EXPECT_EQ(dot.rfind("}\n"), dot.size() - 2);
}

std::string newickOf(const ConsensusCounts& counts, const std::vector<std::string>& labels, int trees) {
    std::ostringstream out;
    writeConsensusNewick(out, counts, labels, trees);
    return out.str();
}

// {0,1} in 3 of 4 trees; mutations on {0,1}: 2 + 2 + 1 placements, on cell 0:
// 1, on cell 2: 2, on the root: 1; those on {0,2} and {0,1,2} hang on no
// branch of the consensus.
TEST(ConsensusNewick, SupportsAndMeanMutationsPerTree) {
    // A support stands before the colon and the placements divided by the trees after it: 5 / 4 =
    // 1.25 on {0,1}, 2 / 4 = 0.5 on C, 1 / 4 = 0.25 on A and on the root. That is 9 of the 12
    // placements.
    EXPECT_EQ(newickOf(fourTrees(), fourLabels, 4), "((A:0.25,B:0)0.75:1.25,C:0.5,D:0)1:0.25;\n");
    // One tree: every clade of it, supports 1, lengths whole counts.
    ConsensusCounts one;
    // Two mutations are on {0,1}, one on the root and one on cell 2, which leaves {0,1,2} with
    // length 0.
    updateConsensus(one, {4, 4, 5, 6, 5, 6}, {4, 4, 6, 2}, 4);
    EXPECT_EQ(newickOf(one, fourLabels, 1), "(((A:0,B:0)1:2,C:1)1:0,D:0)1:1;\n");
}

TEST(ConsensusNewick, ZeroTreesGiveTheShapeAlone) {
    // Supports and lengths are both shares of the number of trees, so with none they are left out
    // rather than written as 0.
    EXPECT_EQ(newickOf(ConsensusCounts(), fourLabels, 0), "(A,B,C,D);\n");
}

TEST(ConsensusNewick, LeafNamesAreLabelTextsQuotedWhereNeeded) {
    struct Case {
        std::string name, label;
    };
    // A single quote inside a name is doubled and the name then quoted, so two quotes become six.
    // An empty name is quoted too, tabs and line ends turn into blanks, and the accented letters
    // need no quotes.
    const Case cases[] = {
        {"A", "A"},
        {"a-b.c+1", "a-b.c+1"},
        {"s01_A", "'s01_A'"},  // an unquoted "_" reads as a blank
        {"a b", "'a b'"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"", "''"},
        {"x(1)", "'x(1)'"},
        {"[a]", "'[a]'"},
        {"a:b", "'a:b'"},
        {"a;b", "'a;b'"},
        {"a,b", "'a,b'"},
        {"a\"b", "'a\"b'"},
        {"tab\tand\nline\r", "'tab and line '"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(newickLabel(c.name), c.label) << c.name;

    // The label text of the node statement, without its double quotes.
    ConsensusCounts counts;
    updateConsensus(counts, {2, 2}, {}, 2);
    // The second label has no double quotes, so its text ends at the comma.
    const std::vector<std::string> labels = {"s [shape=box,label=\"it's one\",fillcolor=red,image=\"\"]\r",
                                             "t [shape=box,label=plain,fillcolor=blue]"};
    EXPECT_EQ(newickOf(counts, labels, 1), "('it''s one':0,plain:0)1:0;\n");
}

TEST(ConsensusNewick, NumbersAreTheShortestTextThatReadsBack) {
    struct Case {
        double value;
        std::string text;
    };
    // A third needs 16 digits to read back, while 0.1 must not grow the extra digits that a fixed
    // 17 would show.
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {0.75, "0.75"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {2.0 / 3, "0.6666666666666666"},
        {1e-5, "1e-05"},
        {123456789, "123456789"},
        {0.925, "0.925"},
    };
    for (const Case& c : cases) EXPECT_EQ(roundTripText(c.value), c.text) << c.text;
    // Every fraction a run can report reads back exactly.
    for (int trees : {3, 7, 40, 997})
        for (int count = 0; count <= 3 * trees; ++count) {
            // Counts up to three times the trees cover supports, at most 1, as well as mean
            // mutation numbers above 1.
            const double value = static_cast<double>(count) / trees;
            // Compared exactly, with no tolerance: one lost digit would give another double.
            EXPECT_EQ(std::strtod(roundTripText(value).c_str(), nullptr), value) << count << "/" << trees;
        }
}

}  // namespace

}  // namespace quellix
