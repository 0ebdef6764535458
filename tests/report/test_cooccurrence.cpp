// Private-path co-occurrence: the per-tree update, the group listing and the
// group matrix files.
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "input/input.h"
#include "report/report.h"
#include "tree/tree.h"

namespace {

std::string leafLabel(const std::string& name, const std::string& colour) {
    return "n [shape=box,style=filled,label=\"" + name + "\",fillcolor=" + colour + ",image=\"\"]";
}

std::vector<std::string> labelsWithColours(const std::vector<std::string>& colours) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < colours.size(); ++i) labels.push_back(leafLabel("L" + std::to_string(i), colours[i]));
    return labels;
}

CoocCounts emptyCounts(int m, int n) { return CoocCounts(m, std::vector<std::vector<int>>(n, std::vector<int>(n, 0))); }

void addTree(CoocCounts& counts, const std::vector<int>& parent, const std::vector<int>& placements,
             const BoolMatrix& same) {
    int m = static_cast<int>(same.size());
    BoolMatrix anc = parentVector2ancMatrixWithRoot(parent.data(), 2 * m - 2);
    updateCooccurrence(counts, placements, parent.data(), anc, same, m, static_cast<int>(placements.size()));
}

using Entry = std::tuple<int, int, int>;  // leaf, mutation, mutation

// Every entry of the listed leaves' tables: 1 where listed, 0 elsewhere.
void expectCounts(const CoocCounts& counts, const std::vector<int>& leaves, const std::set<Entry>& ones) {
    for (int leaf : leaves)
        for (std::size_t r = 0; r < counts[leaf].size(); ++r)
            for (std::size_t c = 0; c < counts[leaf][r].size(); ++c)
                EXPECT_EQ(counts[leaf][r][c], ones.count(Entry(leaf, int(r), int(c))) ? 1 : 0)
                    << "[" << leaf << "][" << r << "][" << c << "]";
}

std::string matrixText(const std::vector<int>& members, const CoocCounts& counts,
                       const std::vector<std::string>& ids, int trees) {
    std::ostringstream out;
    writeColourGroupMatrix(out, members, counts, ids, trees);
    return out.str();
}

}  // namespace

TEST(Cooccurrence, WorkedExample) {
    std::vector<std::string> labels = labelsWithColours({"red", "gray93", "red", "gray93"});
    BoolMatrix same = getSameColorMatrix(labels);
    CoocCounts counts = emptyCounts(4, 4);
    addTree(counts, {4, 4, 5, 5, 6, 6}, {4, 0, 5, 6}, same);
    // leaves 1 and 3 are in no group; their tables are never reported
    expectCounts(counts, {0, 2}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {2, 2, 2}});
    EXPECT_EQ(matrixText({0, 2}, counts, {"m0", "m1", "m2", "m3"}, 1),
              "\tm0\tm1\tm2\tm3\n"
              "m0\t0\t0\t1\t1\n"
              "m1\t0\t0\t1\t1\n"
              "m2\t1\t1\t0\t1\n"
              "m3\t1\t1\t1\t0\n"
              "\n");
}

TEST(Cooccurrence, HandMadePlacements) {
    // node 4 joins leaves 0 and 1, node 5 joins 2 and 4, the root 6 joins 3 and 5.
    // red {0, 2}, blue {1, 3}. Private paths: leaf 0 {0, 4} (node 5 holds leaf 2),
    // leaf 1 {1, 4, 5}, leaf 2 {2} (its parent holds leaf 0), leaf 3 {3} (its
    // parent is the root).
    std::vector<int> parent = {4, 4, 5, 6, 5, 6};
    BoolMatrix same = getSameColorMatrix(labelsWithColours({"red", "blue", "red", "blue"}));
    struct Case {
        std::string name;
        std::vector<int> placements;
        std::set<Entry> ones;
    } cases[] = {
        {"on the leaf", {0}, {{0, 0, 0}}},
        {"on the HPA", {4}, {{0, 0, 0}, {1, 0, 0}}},
        {"above the HPA", {5}, {{1, 0, 0}}},
        {"on the root", {6}, {}},
        {"on another branch", {1}, {{1, 0, 0}}},
        {"leaf whose parent holds a member", {2}, {{2, 0, 0}}},
        {"leaf whose parent is the root", {3}, {{3, 0, 0}}},
        {"two on one node", {4, 4}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                                     {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}}},
        {"one on and one above the HPA", {0, 5}, {{0, 0, 0}, {1, 1, 1}}},
        {"leaf and above on one path", {1, 5, 2}, {{1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}, {2, 2, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoocCounts counts = emptyCounts(4, static_cast<int>(c.placements.size()));
        addTree(counts, parent, c.placements, same);
        expectCounts(counts, {0, 1, 2, 3}, c.ones);
    }
}

TEST(Cooccurrence, GroupOfOneReachesTheRootsChild) {
    // leaf 0 alone in green: its private path runs up to node 5
    std::vector<int> parent = {4, 4, 5, 6, 5, 6};
    BoolMatrix same = getSameColorMatrix(labelsWithColours({"green", "gray93", "ghostwhite", "gray93"}));
    CoocCounts counts = emptyCounts(4, 3);
    addTree(counts, parent, {5, 4, 6}, same);
    expectCounts(counts, {0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}});
}

TEST(Cooccurrence, MatrixOverTreesAndMembers) {
    // two trees, group {0, 2}: the pair (0, 1) shares leaf 0's path in the first
    // tree and leaf 2's path in the second
    std::vector<int> parent = {4, 4, 5, 5, 6, 6};
    BoolMatrix same = getSameColorMatrix(labelsWithColours({"red", "gray93", "red", "gray93"}));
    CoocCounts counts = emptyCounts(4, 3);
    addTree(counts, parent, {0, 4, 6}, same);
    addTree(counts, parent, {2, 5, 3}, same);
    addTree(counts, parent, {6, 6, 6}, same);
    addTree(counts, parent, {0, 2, 1}, same);
    EXPECT_EQ(matrixText({0, 2}, counts, {"chr1_10", "chr2_20", "chr3_30"}, 4),
              "\tchr1_10\tchr2_20\tchr3_30\n"
              "chr1_10\t0\t0.5\t1\n"
              "chr2_20\t0.5\t0\t1\n"
              "chr3_30\t1\t1\t0\n"
              "\n");
    // three trees out of seven
    CoocCounts three = emptyCounts(1, 2);
    three[0][0][1] = three[0][1][0] = 3;
    EXPECT_EQ(matrixText({0}, three, {"a", "b"}, 7), "\ta\tb\na\t0\t0.571429\nb\t0.571429\t0\n\n");
}

TEST(Cooccurrence, ZeroTreesAndNoMutations) {
    CoocCounts counts = emptyCounts(2, 2);
    volatile double zero = 0;
    std::ostringstream nanText;
    nanText << 1.0 - zero / zero;
    EXPECT_EQ(matrixText({0, 1}, counts, {"a", "b"}, 0),
              "\ta\tb\na\t0\t" + nanText.str() + "\nb\t" + nanText.str() + "\t0\n\n");
    EXPECT_EQ(matrixText({0, 1}, emptyCounts(2, 0), {}, 3), "\n\n");
}

TEST(Cooccurrence, GroupListing) {
    std::vector<std::string> labels = labelsWithColours({"red", "blue", "red", "red"});
    ColourGroup group{0, {0, 2, 3}, "red"};
    std::ostringstream out;
    writeColourGroupListing(out, group, labels);
    EXPECT_EQ(out.str(), "red\t\"L0\"\t\"L2\"\t\"L3\"\n");
}
