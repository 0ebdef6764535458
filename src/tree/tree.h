// Tree model: parent vectors, the two ancestor matrices and the ancestry
// queries. Nodes: leaves 0..m-1, inner nodes m..2m-3, root 2m-2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "input/input.h"

namespace quellix {

// Entry [a][d] is true when a is d or an ancestor of d, over all nodes, root
// included (root = 2m-2).
BoolMatrix parentVector2ancMatrixWithRoot(const int* parent, int root);

int getLCA(int a, int b, const int* parent, const BoolMatrix& ancRoot, int m);

// The children of every node in node order: those of x are
// child[first[x]] to child[first[x + 1] - 1].
struct TreeChildren {
    std::vector<int> first;  // [node], and one past the last
    std::vector<int> child;
};
TreeChildren getChildren(const int* parent, int m);
// The same into tree's own buffers, so that one kept across trees keeps
// their pages.
void getChildren(const int* parent, int m, TreeChildren& tree);

// The leaves in a depth-first order, and for each node the range
// [begin, end) of that order its clade takes. The leaves whose lowest common
// ancestor with leaf i is a are then those of a's range outside the range of
// a's child on the path to i: each pair is met once, with no walk per pair.
struct LeafOrder {
    std::vector<int> leafAt;      // [position]: leaf
    std::vector<int> begin, end;  // [node]
};
LeafOrder getLeafOrder(const int* parent, int m);
// Each node's leaves as bits, [node * words + w] with words = (m + 63) / 64,
// from the children up: a node is done when all its children are (a walk
// from each leaf to the root would take a step per leaf and ancestor). The
// first `entries` parent entries are read; one outside the nodes, or a
// node's own number, leaves that node unattached.
std::vector<std::uint64_t> getCellSets(const int* parent, std::size_t entries, int m);
// Highest node below the root on the leaf's path whose clade holds no other
// leaf of the leaf's colour group.
int getHPA(int leaf, const BoolMatrix& sameColour, const int* parent, const BoolMatrix& ancRoot, int m);

// Inner nodes below the root (m to N-1) with other than two children.
int countNonBinaryNodes(const int* parent, int m, int N);
// "not a binary tree" on err, once per such node.
void reportNonBinaryNodes(int count, std::ostream& err);

// Checks the 2m-2 parent entries: each a node number from m to 2m-2, and every
// chain of parents reaching the root. Names the line of fileName on failure.
void checkParentVector(const std::vector<int>& parent, int m, const std::string& fileName, long line);

}  // namespace quellix
