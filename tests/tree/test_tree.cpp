// Ancestor matrices, getLCA, getHPA and the parent-vector check.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reference/reference.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// Owns the bool** that parentVector2ancMatrix returns. The unique_ptr's element type is bool*, so
// get() gives back the bool** and anc.get()[a][d] reads one cell, while the rows go back through
// freeBoolMatrix even when an ASSERT leaves the test early.
struct AncDeleter {
    void operator()(bool** matrix) const { freeBoolMatrix(matrix); }
};
using AncPtr = std::unique_ptr<bool*, AncDeleter>;

// A tree of m leaves has 2m - 2 entries, one for each node but the root, so six entries give (6 +
// 2) / 2 = 4 leaves. Leaves are 0 to m - 1, and the root's number is the vector's own size.
int leavesOf(const std::vector<int>& parent) { return static_cast<int>(parent.size() + 2) / 2; }

// Same-colour matrix for the given groups of leaves; leaves in no group have an
// all-false row, as for "gray93".
BoolMatrix sameColour(int m, const std::vector<std::vector<int>>& groups) {
    // Members of a group are also marked as equal to themselves, so a leaf in no group differs
    // from a group of one by its false diagonal cell.
    BoolMatrix same(m, std::vector<bool>(m, false));
    for (const auto& group : groups)
        for (int a : group)
            for (int b : group) same[a][b] = true;
    return same;
}

// ---- brute force, straight from the meaning of the words ---------------------

// Is a equal to d or an ancestor of d? Walks up from d.
bool bruteIsAncestor(const std::vector<int>& parent, int a, int d) {
    // The root has no entry in parent, so the walk must end there before parent[x] is read again.
    int root = static_cast<int>(parent.size());
    // Testing for a before testing for the root makes the root an ancestor of every node and of
    // itself. The walk ends only on a vector without cycles.
    for (int x = d;; x = parent[x]) {
        if (x == a) return true;
        if (x == root) return false;
    }
}

std::set<int> bruteLeavesBelow(const std::vector<int>& parent, int node) {
    std::set<int> leaves;
    for (int k = 0; k < leavesOf(parent); ++k)
        if (bruteIsAncestor(parent, node, k)) leaves.insert(k);
    return leaves;
}

// The common ancestor (or self) of a and b whose subtree is smallest.
int bruteLCA(const std::vector<int>& parent, int a, int b) {
    // Starts from the root, which is above every node, with a size one more than the root + 1
    // nodes of the tree, so that the first common ancestor found replaces it.
    int root = static_cast<int>(parent.size());
    int best = root;
    std::size_t bestSize = static_cast<std::size_t>(root) + 2;
    for (int x = 0; x <= root; ++x) {
        // The common ancestors of a and b all lie on one path to the root, so their subtrees are
        // nested and no two have the same size; the strict comparison below never has a tie to
        // settle.
        if (!bruteIsAncestor(parent, x, a) || !bruteIsAncestor(parent, x, b)) continue;
        std::size_t size = 0;
        // Counts inner nodes as well as leaves, each true adding one. By leaves alone, a node with
        // a single child would tie with that child.
        for (int y = 0; y <= root; ++y) size += bruteIsAncestor(parent, x, y);
        if (size < bestSize) {
            bestSize = size;
            best = x;
        }
    }
    return best;
}

// Highest node below the root on the leaf's path whose leaves hold no other
// member of the leaf's group.
int bruteHPA(const std::vector<int>& parent, const BoolMatrix& same, int leaf) {
    int root = static_cast<int>(parent.size());
    // A leaf is private to itself whatever its group, so the answer is never lower than the leaf.
    int best = leaf;
    for (int x = leaf; x != root; x = parent[x]) {
        bool isPrivate = true;
        for (int k : bruteLeavesBelow(parent, x))
            if (k != leaf && same[leaf][k]) isPrivate = false;
        // Subtrees only grow on the way up, so once another member is inside, no higher node can
        // be private. With parents 4 4 5 6 5 6 and the group {0, 2}, leaf 0 passes node 4 (leaves
        // 0 and 1) and stops at node 5, which holds leaf 2: the result is 4.
        if (!isPrivate) break;
        best = x;
    }
    return best;
}

// ---- tree shapes ----------------------------------------------------------------

// Leaves 0 and 1 form the deepest cherry; each further leaf joins the chain.
std::vector<int> caterpillar(int m) {
    // For m = 4 this gives 4 4 5 6 5 6, the tree of the worked examples. The last inner node, 2m -
    // 3, gets 2m - 2 as its parent, which is the root.
    std::vector<int> parent(2 * m - 2);
    parent[0] = m;
    parent[1] = m;
    for (int k = 2; k < m; ++k) parent[k] = m + k - 1;
    for (int k = 0; k < m - 2; ++k) parent[m + k] = m + k + 1;
    return parent;
}

// Pairs neighbours level by level; inner nodes are numbered in reverse order of
// creation, so parents often have lower numbers than their inner children.
std::vector<int> balanced(int m) {
    std::vector<int> parent(2 * m - 2);
    std::vector<int> queue;
    for (int k = 0; k < m; ++k) queue.push_back(k);
    int created = 0;
    std::size_t head = 0;
    // Each round takes two nodes off the queue and adds one, so m leaves need m - 1 rounds. When a
    // level has an odd count, its last node is paired with the first of the next level.
    while (queue.size() - head > 1) {
        int a = queue[head++];
        int b = queue[head++];
        // The last of the m - 1 nodes must be the root, 2m - 2; those before it count down from 2m
        // - 3 to m. For m = 4, leaves 0 and 1 get node 5, leaves 2 and 3 get node 4, and both of
        // these get the root, 6.
        int node = created == m - 2 ? 2 * m - 2 : m + (m - 3 - created);
        ++created;
        parent[a] = node;
        parent[b] = node;
        queue.push_back(node);
    }
    return parent;
}

}  // namespace

// ---- worked examples -----------------------------------------------------------

TEST(AncestorMatrix, WorkedExampleM4) {
    std::vector<int> parent = {4, 4, 5, 6, 5, 6};
    AncPtr anc(parentVector2ancMatrix(parent.data(), 6));
    BoolMatrix rooted = parentVector2ancMatrixWithRoot(parent.data(), 6);
    // Only the pairs of different nodes below the root are listed; the diagonal and the root's row
    // are added where expected is worked out.
    std::set<std::pair<int, int>> below = {{4, 0}, {4, 1}, {5, 0}, {5, 1}, {5, 2}, {5, 4}};
    ASSERT_EQ(rooted.size(), 7u);
    for (int a = 0; a < 7; ++a) {
        ASSERT_EQ(rooted[a].size(), 7u);
        for (int d = 0; d < 7; ++d) {
            bool expected = a == d || a == 6 || below.count({a, d});
            EXPECT_EQ(rooted[a][d], expected) << a << "," << d;
            // The matrix without the root has just the rows and columns 0 to 5, so row or column 6
            // must not be read from it.
            if (a < 6 && d < 6) {
                EXPECT_EQ(anc.get()[a][d], expected) << a << "," << d;
            }
        }
    }
}

TEST(AncestorMatrix, BlockLayoutRowsFollowEachOther) {
    std::vector<int> parent = {4, 4, 5, 6, 5, 6};
    AncPtr anc(parentVector2ancMatrix(parent.data(), 6));
    // Pointer equality shows that the rows share one block: with six cells to a row, row i starts
    // 6 * i cells after row 0.
    for (int i = 1; i < 6; ++i) EXPECT_EQ(anc.get()[i], anc.get()[0] + 6 * i);
}

// The smallest tree: both leaves hang from the root and there is no other inner node. Here alone m
// and 2m - 2 are both 2, so the same number serves as leaf count and as node count.
TEST(AncestorMatrix, TwoLeaves) {
    std::vector<int> parent = {2, 2};
    AncPtr anc(parentVector2ancMatrix(parent.data(), 2));
    EXPECT_TRUE(anc.get()[0][0]);
    EXPECT_FALSE(anc.get()[0][1]);
    EXPECT_FALSE(anc.get()[1][0]);
    EXPECT_TRUE(anc.get()[1][1]);
    BoolMatrix rooted = parentVector2ancMatrixWithRoot(parent.data(), 2);
    EXPECT_EQ(rooted, (BoolMatrix{{true, false, false}, {false, true, false}, {true, true, true}}));
    EXPECT_EQ(getLCA(0, 1, parent.data(), rooted, 2), 2);
    BoolMatrix same = sameColour(2, {{0, 1}});
    EXPECT_EQ(getHPA(0, same, parent.data(), rooted, 2), 0);
    EXPECT_EQ(getHPA(1, same, parent.data(), rooted, 2), 1);
    BoolMatrix none = sameColour(2, {});
    // Even without groups the result is the leaf itself, since the only node above it is the root,
    // which is never an answer.
    EXPECT_EQ(getHPA(0, none, parent.data(), rooted, 2), 0);
}

TEST(AncestorMatrix, InnerParentWithHigherNumberThanChild) {
    // node 4 is the parent of inner node 5
    std::vector<int> parent = {5, 5, 4, 6, 6, 4};
    // Filling rows in rising node order from the children's rows would reach node 4 before node 5
    // was complete and lose leaves 0 and 1 from it; the expected rows below would show that.
    AncPtr anc(parentVector2ancMatrix(parent.data(), 6));
    BoolMatrix rooted = parentVector2ancMatrixWithRoot(parent.data(), 6);
    std::vector<bool> row5 = {true, true, false, false, false, true};
    std::vector<bool> row4 = {true, true, true, false, true, true};
    for (int d = 0; d < 6; ++d) {
        EXPECT_EQ(anc.get()[5][d], row5[d]) << d;
        EXPECT_EQ(anc.get()[4][d], row4[d]) << d;
        EXPECT_EQ(rooted[5][d], row5[d]) << d;
        EXPECT_EQ(rooted[4][d], row4[d]) << d;
    }
    EXPECT_EQ(getLCA(0, 2, parent.data(), rooted, 4), 4);
}

TEST(Queries, WorkedExampleLCA) {
    std::vector<int> parent = {4, 4, 5, 6, 5, 6};
    BoolMatrix rooted = parentVector2ancMatrixWithRoot(parent.data(), 6);
    struct Case {
        // The last three cases take an inner node or the same node twice: a node counts as its own
        // ancestor, so 0 and 4 meet at 4 in either order, and 2 meets itself at 2.
        int a, b, lca;
    } cases[] = {{0, 1, 4}, {0, 2, 5}, {0, 3, 6}, {0, 4, 4}, {4, 0, 4}, {2, 2, 2}};
    for (const Case& c : cases) EXPECT_EQ(getLCA(c.a, c.b, parent.data(), rooted, 4), c.lca) << c.a << "," << c.b;
}

TEST(Queries, WorkedExampleHPA) {
    std::vector<int> parent = {4, 4, 5, 6, 5, 6};
    BoolMatrix rooted = parentVector2ancMatrixWithRoot(parent.data(), 6);
    struct Case {
        std::vector<std::vector<int>> groups;
        // Expected for leaf 0, whose path is 0, 4, 5 and then the root. In the last case node 5
        // holds both members of the group {1, 2}, which does not matter to leaf 0, as only its own
        // group counts.
        int hpa0;
    } cases[] = {
        {{{0, 1}}, 0}, {{{0, 2}}, 4}, {{{0, 3}}, 5}, {{}, 5}, {{{1, 2}, {0, 3}}, 5},
    };
    for (const Case& c : cases) {
        BoolMatrix same = sameColour(4, c.groups);
        EXPECT_EQ(getHPA(0, same, parent.data(), rooted, 4), c.hpa0);
        // Leaf 3 hangs directly from the root, so no grouping can move its answer.
        EXPECT_EQ(getHPA(3, same, parent.data(), rooted, 4), 3);
    }
}

// ---- larger shapes against the brute-force walk -------------------------------

TEST(Queries, LargerTreesMatchBruteForce) {
    struct Case {
        std::string name;
        std::vector<int> parent;
    } cases[] = {
        {"caterpillar 8", caterpillar(8)}, {"caterpillar 13", caterpillar(13)}, {"balanced 8", balanced(8)},
        {"balanced 12", balanced(12)},     {"balanced 16", balanced(16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int>& parent = c.parent;
        int m = leavesOf(parent);
        int root = 2 * m - 2;
        // Has to come before the brute-force walks, which would not end on a shape with a cycle;
        // an invalid one throws here instead.
        checkParentVector(parent, m, "trees.txt", 1);  // the shapes themselves are valid

        AncPtr anc(parentVector2ancMatrix(parent.data(), root));
        BoolMatrix rooted = parentVector2ancMatrixWithRoot(parent.data(), root);
        for (int a = 0; a <= root; ++a) {
            for (int d = 0; d <= root; ++d) {
                bool expected = bruteIsAncestor(parent, a, d);
                ASSERT_EQ(rooted[a][d], expected) << a << "," << d;
                if (a < root && d < root) {
                    ASSERT_EQ(anc.get()[a][d], expected) << a << "," << d;
                }
            }
        }
        for (int a = 0; a <= root; ++a)
            for (int b = 0; b <= root; ++b)
                ASSERT_EQ(getLCA(a, b, parent.data(), rooted, m), bruteLCA(parent, a, b)) << a << "," << b;

        // The smallest shape has 8 leaves, so the numbers within each group stay distinct: for m =
        // 8 the spread group is 2, 3, 6 and the last one 4, 5, 7.
        std::vector<std::vector<std::vector<int>>> groupings = {
            {},                                // no groups: child of the root for every leaf
            {{0, m - 1}},                      // the two ends
            {{0, 1}, {2, 3, m - 2}},           // a cherry and a spread group
            {{1}, {m / 2, m / 2 + 1, m - 1}},  // a group of one
        };
        for (const auto& groups : groupings) {
            BoolMatrix same = sameColour(m, groups);
            for (int leaf = 0; leaf < m; ++leaf)
                ASSERT_EQ(getHPA(leaf, same, parent.data(), rooted, m), bruteHPA(parent, same, leaf))
                    << "leaf " << leaf;
        }
    }
}

TEST(Queries, LeafOrderRangesHoldTheClades) {
    // the third: leaves 0-2 below node 5, node 6 without children, a root of four
    const std::vector<std::vector<int>> shapes = {caterpillar(9), balanced(12), {5, 5, 5, 8, 8, 8, 7, 8}};
    for (const std::vector<int>& parent : shapes) {
        int m = leavesOf(parent);
        int root = 2 * m - 2;
        LeafOrder order = getLeafOrder(parent.data(), m);
        // The inverse of leafAt. There are m positions for m leaves, so if no leaf keeps its -1,
        // none can appear twice.
        std::vector<int> position(m, -1);
        for (int p = 0; p < m; ++p) position[order.leafAt[p]] = p;
        for (int leaf = 0; leaf < m; ++leaf) ASSERT_GE(position[leaf], 0) << "every leaf once";
        // Ranges are half open, begin included and end not. In the third shape nodes 6 and 7 have
        // no leaves below them, so no leaf's position may fall in their ranges.
        for (int x = 0; x <= root; ++x)
            for (int leaf = 0; leaf < m; ++leaf)
                ASSERT_EQ(position[leaf] >= order.begin[x] && position[leaf] < order.end[x],
                          bruteIsAncestor(parent, x, leaf))
                    << "node " << x << " leaf " << leaf;
    }
}

// ---- parent-vector check ---------------------------------------------------------

TEST(CheckParentVector, AcceptsValidTrees) {
    std::vector<std::vector<int>> valid = {
        {2, 2},
        {4, 4, 5, 6, 5, 6},
        {5, 5, 4, 6, 6, 4},
        {4, 4, 4, 5, 6, 6},  // node 4 has three children, node 5 one: acyclic and in range
        {6, 6, 6, 6, 6, 6},  // every node hangs from the root; 4 and 5 have no children
        balanced(11),
    };
    for (const auto& parent : valid) EXPECT_NO_THROW(checkParentVector(parent, leavesOf(parent), "t.txt", 3));
}

TEST(CheckParentVector, ExtraTokensAreNotChecked) {
    // With m = 4 only the first six entries belong to the tree; the -9 would be out of range if it
    // were looked at.
    std::vector<int> parent = {4, 4, 5, 6, 5, 6, -9};
    EXPECT_NO_THROW(checkParentVector(parent, 4, "t.txt", 1));
}

TEST(CheckParentVector, RejectsOutOfRangeAndCycles) {
    // The cycles use only parents that are in range, so a range check alone would accept them. Any
    // node on or leading into a cycle may be the one reported, so those cases ask only for the
    // word "node".
    struct Case {
        std::string name;
        std::vector<int> parent;
        std::string mentions;  // the offending node must be named
    } cases[] = {
        {"leaf as parent", {4, 3, 5, 6, 5, 6}, "node 1"}, {"above the root", {4, 4, 5, 6, 5, 7}, "node 5"},
        {"negative", {-1, 4, 5, 6, 5, 6}, "node 0"},      {"parent is itself", {4, 4, 5, 6, 4, 6}, "node 4"},
        {"two-node cycle", {4, 4, 5, 6, 5, 4}, "node"},   {"three-node cycle", {5, 5, 6, 7, 8, 6, 7, 5}, "node"},
        {"m = 2 leaf as parent", {2, 1}, "node 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int m = leavesOf(c.parent);
        try {
            checkParentVector(c.parent, m, "samples.txt", 17);
            // Reached only when nothing was thrown; it records a failure without ending the test,
            // so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const QuellixError& error) {
            std::string text = error.what();
            // Searching backwards from position 0 can match only at the start, so the message must
            // begin with the file name and line number passed in.
            EXPECT_EQ(text.rfind("samples.txt:17: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.mentions), std::string::npos) << text;
        }
    }
}

}  // namespace quellix
