/*
 * Answers ancestry questions from a parent vector with the leaves first and the root last, at
 * 2m-2. Child lists are built by counting and feed the depth-first leaf order, while cell sets are
 * merged upward from the leaves. The two path queries climb parent entries and test nodes against
 * the ancestor matrix.
 */
#include "tree/tree.h"

namespace quellix {

TreeChildren getChildren(const int* parent, int m) {
    TreeChildren tree;
    getChildren(parent, m, tree);
    return tree;
}

void getChildren(const int* parent, int m, TreeChildren& tree) {
    const int nodes = 2 * m - 1;
    const int root = nodes - 1;
    tree.first.assign(static_cast<std::size_t>(nodes) + 1, 0);
    // Counts go one slot late so that the running sum leaves first[x] at the start of x's
    // children: m = 2 with parents 2, 2 gives 0, 0, 0, 2.
    for (int q = 0; q < root; ++q) tree.first[parent[q] + 1] += 1;
    for (int q = 0; q < nodes; ++q) tree.first[q + 1] += tree.first[q];
    tree.child.resize(root > 0 ? root : 0);
    // Next free slot per node; filling in ascending q keeps siblings in node order.
    std::vector<int> fill(tree.first.begin(), tree.first.end() - 1);
    for (int q = 0; q < root; ++q) tree.child[fill[parent[q]]++] = q;
}

std::vector<std::uint64_t> getCellSets(const int* parent, std::size_t entries, int m) {
    const int nodes = 2 * m - 1;
    const int root = 2 * m - 2;
    const std::size_t words = (static_cast<std::size_t>(m) + 63) / 64;
    // pending counts the children not yet merged into a node; nodes on a cycle never reach zero,
    // so the loop still ends.
    std::vector<int> up(nodes, -1), pending(nodes, 0);
    for (int k = 0; k < root && static_cast<std::size_t>(k) < entries; ++k)
        if (parent[k] >= 0 && parent[k] < nodes && parent[k] != k) {
            up[k] = parent[k];
            ++pending[parent[k]];
        }
    std::vector<std::uint64_t> cells(static_cast<std::size_t>(nodes) * words, 0);
    // Leaf 70 sets bit 6 of its word 1.
    for (int leaf = 0; leaf < m; ++leaf) cells[static_cast<std::size_t>(leaf) * words + leaf / 64] |= 1ull << (leaf % 64);
    std::vector<int> ready;
    for (int k = 0; k < nodes; ++k)
        if (pending[k] == 0) ready.push_back(k);
    while (!ready.empty()) {
        const int x = ready.back();
        ready.pop_back();
        const int p = up[x];
        if (p < 0) continue;
        for (std::size_t w = 0; w < words; ++w)
            cells[static_cast<std::size_t>(p) * words + w] |= cells[static_cast<std::size_t>(x) * words + w];
        if (--pending[p] == 0) ready.push_back(p);
    }
    return cells;
}

LeafOrder getLeafOrder(const int* parent, int m) {
    const int nodes = 2 * m - 1;
    const int root = nodes - 1;
    const TreeChildren tree = getChildren(parent, m);
    const std::vector<int>& first = tree.first;
    const std::vector<int>& children = tree.child;
    LeafOrder order;
    order.leafAt.resize(m);
    order.begin.assign(nodes, 0);
    order.end.assign(nodes, 0);
    int position = 0;
    // depth first without recursion: each entry is a node and its next child
    std::vector<int> stack = {root};
    std::vector<int> next(nodes);
    next[root] = first[root];
    while (!stack.empty()) {
        const int x = stack.back();
        // With every child placed, position is one past the clade's last leaf.
        if (next[x] == first[x + 1]) {
            order.end[x] = position;
            stack.pop_back();
            continue;
        }
        const int child = children[next[x]++];
        order.begin[child] = position;
        if (child < m) {
            order.leafAt[position++] = child;
            order.end[child] = position;
        } else {
            next[child] = first[child];
            stack.push_back(child);
        }
    }
    return order;
}

// Climbs from a to the first node that is b or above it; the root needs no test.
int getLCA(int a, int b, const int* parent, const BoolMatrix& ancRoot, int m) {
    int root = 2 * m - 2;
    int x = a;
    while (x != root) {
        if (ancRoot[x][b]) return x;
        x = parent[x];
    }
    return root;
}

int getHPA(int leaf, const BoolMatrix& sameColour, const int* parent, const BoolMatrix& ancRoot, int m) {
    int root = 2 * m - 2;
    // Trails x by one step, so a groupmate under the leaf's own parent returns the leaf itself.
    int result = leaf;
    int x = parent[leaf];
    const std::vector<bool>& group = sameColour[leaf];
    while (x != root) {
        const std::vector<bool>& clade = ancRoot[x];
        for (int k = 0; k < m; ++k) {
            if (k == leaf) continue;
            if (group[k] && clade[k]) return result;
        }
        result = x;
        x = parent[x];
    }
    return result;
}

}  // namespace quellix
