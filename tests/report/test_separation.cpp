// Minimum separation: the per-tree update, the separation report and the
// scatter report.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/input.h"
#include "report/leaf_labels.h"
#include "report/report.h"
#include "report/report_path.h"
#include "report/separation.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// Checks the minimum separation of leaf pairs at three levels: the sums that one tree adds, two
// ways of computing a row of them, and the text of the separation and scatter reports. Trees are
// parent vectors, where entry x is the parent of node x, with the m leaves first and the root last
// at 2m-2, which has no entry. The hand-made trees pass through a SeparationReport, and their sums
// are read back above the diagonal. The row test instead compares the walk over ancestors with the
// precomputed SeparationTree. The text tests skip trees and fill the sums by hand, so their
// expected quotients can be worked out directly.
SeparationSums emptySums(int m) { return SeparationSums(m, SeparationSums::value_type(m, 0)); }

// One tree through the separation report, as the run adds it; its sums added to sums.
void addTree(SeparationSums& sums, const std::vector<int>& parent, const std::vector<int>& placements) {
    int m = static_cast<int>(sums.size());
    const InputTables in = reportInputs({}, m, static_cast<int>(placements.size()));
    // A new report for each call holds the sums of this tree alone, so the += below does not count
    // an earlier tree twice.
    SeparationReport report(in);
    addBatch(report, {{parent, placements}}, m);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) sums[i][j] += report.sums()[i][j];
}

// The sums above the diagonal, pairs in order (0,1), (0,2), ..., (1,2), ...
std::vector<long long> upper(const SeparationSums& sums) {
    std::vector<long long> values;
    for (std::size_t i = 0; i < sums.size(); ++i)
        for (std::size_t j = i + 1; j < sums.size(); ++j) values.push_back(static_cast<long long>(sums[i][j]));
    return values;
}

}  // namespace

TEST(Separation, WorkedExample) {
    SeparationSums sums = emptySums(3);
    addTree(sums, {3, 3, 4, 4}, {0, 3, 1, 1, 4});
    // Leaves 0 and 1 meet at node 3. Below it leaf 0 has one mutation and leaf 1 has two, and the
    // smaller number, 1, counts. Leaf 2 has none, so both its pairs stay 0.
    EXPECT_EQ(upper(sums), (std::vector<long long>{1, 0, 0}));
    addTree(sums, {3, 3, 4, 4}, {0, 3, 1, 1, 4});
    // The same tree again doubles the sum, which shows that trees add up and do not replace one
    // another.
    EXPECT_EQ(upper(sums), (std::vector<long long>{2, 0, 0}));
}

TEST(Separation, HandMadePlacements) {
    // node 4 joins leaves 0 and 1, node 5 joins 2 and 4, the root 6 joins 3 and 5.
    // LCAs: (0,1) 4; (0,2) and (1,2) 5; pairs with leaf 3 the root.
    std::vector<int> parent = {4, 4, 5, 6, 5, 6};
    struct Case {
        std::string name;
        std::vector<int> placements;
        std::vector<long long> sums;  // (0,1) (0,2) (0,3) (1,2) (1,3) (2,3)
    } cases[] = {
        {"one on each leaf of a cherry", {0, 1}, {1, 0, 0, 0, 0, 0}},
        {"on the LCA and on a leaf", {4, 2}, {0, 1, 0, 1, 0, 0}},
        {"on the LCA, the root and a leaf", {5, 3, 6}, {0, 0, 1, 0, 1, 1}},
        {"another branch below the LCA", {1, 2}, {0, 0, 0, 1, 0, 0}},
        {"the smaller side counts", {1, 1, 1, 0, 2, 2}, {1, 1, 0, 2, 0, 0}},
        {"only the root", {6, 6}, {0, 0, 0, 0, 0, 0}},
        {"no mutations", {}, {0, 0, 0, 0, 0, 0}},
    };
    // A pair's value is the smaller of the two mutation counts on the paths from its leaves up to,
    // but not including, their LCA. In "the smaller side counts" leaves 0, 1 and 2 carry 1, 3 and
    // 2, so (0,1) gives 1, (0,2) gives 1 and (1,2) gives 2. In "on the LCA and on a leaf" the
    // mutation on node 4 is lost to (0,1) but counts for (0,2) and (1,2), whose LCA is node 5.
    for (const Case& c : cases) {
        SeparationSums sums = emptySums(4);
        addTree(sums, parent, c.placements);
        EXPECT_EQ(upper(sums), c.sums) << c.name;
    }
}

// A random tree on m leaves: nodes m to 2m-3 join the pieces left in turn,
// a third of them three pieces at once (leaving a childless node at the
// end), and the root takes what is left.
std::vector<int> randomTree(int m, std::mt19937& random) {
    std::vector<int> parent(2 * m - 2), pieces(m);
    for (int leaf = 0; leaf < m; ++leaf) pieces[leaf] = leaf;
    for (int node = m; node < 2 * m - 2 && pieces.size() > 2; ++node) {
        // Three are taken only from four pieces or more, so at least two are left for the root.
        // Each such join lowers the number of pieces by two, not one, and so leaves one inner node
        // without children.
        const int take = pieces.size() > 3 && random() % 3 == 0 ? 3 : 2;
        for (int k = 0; k < take; ++k) {
            const std::size_t at = random() % pieces.size();
            parent[pieces[at]] = node;
            pieces.erase(pieces.begin() + static_cast<long>(at));
        }
        // Added only after its children are drawn, so a node cannot become its own child.
        pieces.push_back(node);
    }
    std::vector<bool> placed(2 * m - 2, false);
    for (int x = 0; x < 2 * m - 2; ++x)
        if (parent[x] >= m) placed[x] = true;
    // Entries start at 0 and a join writes a node of at least m, so 0 marks what was never joined:
    // the last pieces and the unused inner nodes. All of them go below the root.
    for (int x = 0; x < 2 * m - 2; ++x)
        if (!placed[x] && parent[x] == 0) parent[x] = 2 * m - 2;
    return parent;
}

TEST(Separation, RowsFromTheNeighbourJoinsMatchTheWalks) {
    // a chain, a balanced tree, one with a node of three children and an
    // inner node without any, one whose childless node comes first below
    // its parent, a chain numbered from the root down, and random trees of
    // both kinds of nodes
    std::vector<std::vector<int>> trees = {
        {9, 9, 10, 11, 12, 13, 14, 15, 16, 10, 11, 12, 13, 14, 15, 16},
        {6, 6, 7, 7, 8, 8, 9, 9, 10, 10},
        {5, 5, 5, 8, 8, 8, 7, 8},
        {8, 6, 6, 8, 8, 7, 7, 8},
        {15, 15, 14, 13, 12, 11, 10, 9, 16, 16, 9, 10, 11, 12, 13, 14},
    };
    std::mt19937 random(11);
    for (int m : {2, 3, 17, 64, 200}) trees.push_back(randomTree(m, random));
    for (const std::vector<int>& parent : trees) {
        // The vector has 2m-2 entries, so 16 entries give m = 9.
        int m = static_cast<int>(parent.size()) / 2 + 1;
        BoolMatrix anc = parentVector2ancMatrixWithRoot(parent.data(), 2 * m - 2);
        for (int spread : {1, 7, 40}) {
            std::vector<int> placements;
            // The modulus 2m-1 lets mutations fall on the root too. The term mu / 3 shifts the
            // sequence every third step: with spread 1 it begins 0, 1, 2, 4, 5, 6, 8.
            for (int mu = 0; mu < 40; ++mu) placements.push_back((mu * spread + mu / 3) % (2 * m - 1));
            std::vector<long long> onRootPath = getMutationsOnRootPaths(placements, parent.data(), m);
            const SeparationTree tree = getSeparationTree(onRootPath, parent.data(), m);
            for (int i = 0; i < m; ++i) {
                // Both rows start at 5, not 0, so a function that overwrites entries instead of
                // adding to them, or touches different ones, shows up as a difference.
                std::vector<long long> walked(m, 5), joined(m, 5);
                addSeparationRow(walked, i, onRootPath, parent.data(), anc, m);
                addSeparationRow(joined, i, tree);
                ASSERT_EQ(joined, walked) << "m " << m << " spread " << spread << " row " << i;
            }
        }
    }
}

TEST(SeparationReport, GroupLayout) {
    std::vector<std::string> labels = labelsWithColours({"red", "blue", "gray93", "red", "blue", "blue"});
    BoolMatrix same = getSameColorMatrix(labels);
    SeparationSums sums = emptySums(6);
    sums[0][3] = 2;
    sums[1][4] = 1;
    sums[1][5] = 4;
    sums[4][5] = 0;
    sums[0][1] = 3;  // not in one group: never written here
    std::ostringstream out;
    writeSeparationReport(out, sums, same, labels, 4);
    // Four trees turn the sums 2, 1, 4 and 0 into 0.5, 0.25, 1 and 0, and a pair with sum 0 is
    // still listed. There is one blank line per leaf, six in all: a group is written at its first
    // leaf, before that leaf's blank line, and the other leaves give only the blank line.
    EXPECT_EQ(out.str(),
              "red\n"
              "\"L0\"   \"L3\"   0.5\n"
              "\n"
              "blue\n"
              "\"L1\"   \"L4\"   0.25\n"
              "\"L1\"   \"L5\"   1\n"
              "\"L4\"   \"L5\"   0\n"
              "\n"
              "\n"
              "\n"
              "\n"
              "\n");
}

TEST(SeparationReport, GroupOfOneAndNoGroups) {
    std::vector<std::string> labels = labelsWithColours({"gray93", "ghostwhite", "gray93"});
    BoolMatrix same = getSameColorMatrix(labels);
    SeparationSums sums = emptySums(3);
    sums[0][1] = 5;
    std::ostringstream none;
    writeSeparationReport(none, sums, same, labels, 2);
    // Neither gray93 nor ghostwhite forms a group, so the sum of 5 for the two leaves does not
    // appear and three blank lines remain.
    EXPECT_EQ(none.str(), "\n\n\n");

    labels = labelsWithColours({"gray93", "green", "gray93"});
    std::ostringstream single;
    writeSeparationReport(single, sums, getSameColorMatrix(labels), labels, 2);
    // A group of one leaf gets its heading but no pair.
    EXPECT_EQ(single.str(), "\ngreen\n\n\n");
}

TEST(ScatterReport, EveryPairOnce) {
    std::vector<std::string> labels = labelsWithColours({"red", "gray93", "red", "blue"});
    SeparationSums sums = emptySums(4);
    sums[0][1] = 1;
    sums[0][2] = 3;
    sums[1][3] = 100000;
    sums[2][3] = 7;
    std::ostringstream out;
    writeScatterReport(out, sums, labels, 100000);
    // Colours play no part here: every pair i < j has a line, including those with sum 0.
    EXPECT_EQ(out.str(),
              "\"L0\"_\"L1\"\t1e-05\n"
              "\"L0\"_\"L2\"\t3e-05\n"
              "\"L0\"_\"L3\"\t0\n"
              "\"L1\"_\"L2\"\t0\n"
              "\"L1\"_\"L3\"\t1\n"
              "\"L2\"_\"L3\"\t7e-05\n");
    std::ostringstream sevenths;
    writeScatterReport(sevenths, sums, labels, 7);
    // Six significant digits, the stream's default: 3/7 is 0.428571 and 100000/7 is 14285.7.
    EXPECT_NE(sevenths.str().find("\"L0\"_\"L2\"\t0.428571\n"), std::string::npos) << sevenths.str();
    EXPECT_NE(sevenths.str().find("\"L1\"_\"L3\"\t14285.7\n"), std::string::npos) << sevenths.str();
}

TEST(SeparationReport, ZeroTrees) {
    std::vector<std::string> labels = labelsWithColours({"red", "red"});
    SeparationSums sums = emptySums(2);
    // The text of a NaN, its sign included, differs between platforms, so the expected text comes
    // from a real 0/0. The volatile keeps the division at run time instead of letting it be folded
    // to a constant.
    volatile double zero = 0;
    std::ostringstream nanText;
    nanText << zero / zero;
    std::ostringstream grouped, scatter;
    writeSeparationReport(grouped, sums, getSameColorMatrix(labels), labels, 0);
    writeScatterReport(scatter, sums, labels, 0);
    EXPECT_EQ(grouped.str(), "red\n\"L0\"   \"L1\"   " + nanText.str() + "\n\n\n");
    EXPECT_EQ(scatter.str(), "\"L0\"_\"L1\"\t" + nanText.str() + "\n");
}

}  // namespace quellix
