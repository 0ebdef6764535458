// The true cell tree, nearest-neighbour interchanges, and subtree contents.
#include <algorithm>
#include <set>

#include "sim/sim.h"

namespace quellix {
namespace sim {

namespace {

// Chance that a tumour sample hangs outside the clade of its colour group,
// so that groups cluster without being perfectly separated.
const double strayChance = 0.15;

// Joins subtrees pairwise at random (a Yule-like shape) and numbers the new
// inner nodes in the order they are made.
class Joiner {
  public:
    // Leaves are numbered 0 to m-1, so new nodes start at m. Joining m leaves into one tree takes
    // m-1 new nodes, the last being 2m-2, the root, whose entry stays -1.
    Joiner(Rng& rng, int m) : rng_(rng), parent_(2 * m - 1, -1), next_(m) {}

    // Returns the node on top of the joined parts: -1 for no parts, and a single part as it is,
    // without making a node. Numbering runs on across calls, so subtrees from earlier calls can be
    // parts of later ones.
    int join(std::vector<int> parts) {
        if (parts.empty()) return -1;
        while (parts.size() > 1) {
            const int n = static_cast<int>(parts.size());
            const int i = rng_.below(n);
            // Drawn from one fewer and shifted past i, so the two differ and each pair is equally
            // likely: with n = 4 and i = 1, a draw of 1 becomes 2.
            int j = rng_.below(n - 1);
            if (j >= i) ++j;
            const int node = next_++;
            parent_[parts[i]] = node;
            parent_[parts[j]] = node;
            // The new node takes the lower slot, which is never the last one, so pop_back cannot
            // drop it.
            parts[std::min(i, j)] = node;
            parts[std::max(i, j)] = parts.back();
            parts.pop_back();
        }
        return parts[0];
    }

    std::vector<int>& parent() { return parent_; }

  private:
    Rng& rng_;
    std::vector<int> parent_;
    int next_;
};

}  // namespace

// Cells are numbered through the samples in order, each sample's white blood cells first; code
// that maps cells back to samples relies on this. Tumour cells are joined per sample, then per
// group, then with the strays and ungrouped samples.
std::vector<int> drawCellTree(Rng& rng, const std::vector<Sample>& samples) {
    int m = 0;
    int groups = 0;
    for (const auto& sample : samples) {
        m += sample.cells;
        groups = std::max(groups, sample.group + 1);
    }
    Joiner joiner(rng, m);

    // White blood cells are normal cells: their own clade beside the tumour.
    std::vector<int> normal;
    std::vector<std::vector<int>> groupParts(groups);
    std::vector<int> topParts;
    int cell = 0;
    for (const auto& sample : samples) {
        std::vector<int> tumourCells;
        for (int k = 0; k < sample.cells; ++k, ++cell) (k < sample.wbc ? normal : tumourCells).push_back(cell);
        if (tumourCells.empty()) continue;
        const int unit = joiner.join(tumourCells);
        // Drawn even for a sample without a group, so having one does not change how many numbers
        // are taken here.
        const bool stray = rng.uniform() < strayChance;
        if (sample.group >= 0 && !stray)
            groupParts[sample.group].push_back(unit);
        else
            topParts.push_back(unit);
    }
    for (auto& parts : groupParts)
        if (!parts.empty()) topParts.push_back(joiner.join(parts));
    const int tumour = joiner.join(topParts);
    const int normals = joiner.join(normal);
    std::vector<int> rootParts;
    if (normals >= 0) rootParts.push_back(normals);
    if (tumour >= 0) rootParts.push_back(tumour);
    joiner.join(rootParts);  // the last node made: 2m-2

    // Inner nodes get random labels so that nothing may lean on parents
    // having larger numbers than their children.
    std::vector<int>& built = joiner.parent();
    // Only nodes m to 2m-3 are shuffled: leaves must keep their cell numbers and the root must
    // stay 2m-2. With m = 4, nodes 4 and 5 may swap while 6 stays.
    const int inner = m - 2;
    std::vector<int> label(2 * m - 1);
    for (int k = 0; k < 2 * m - 1; ++k) label[k] = k;
    for (int i = inner - 1; i > 0; --i) std::swap(label[m + i], label[m + rng.below(i + 1)]);
    std::vector<int> parent(2 * m - 2);
    for (int k = 0; k < 2 * m - 2; ++k) parent[label[k]] = label[built[k]];
    return parent;
}

// Moves x, together with its parent p, onto the edge above y, so that p then joins x and y. x must
// not be the root, which has no entry in parent. False means the tree is unchanged.
bool pruneAndRegraft(std::vector<int>& parent, int m, int x, int y) {
    const int root = 2 * m - 2;
    const int p = parent[x];
    if (p == root || y == root || y == p || y == x) return false;
    // A y inside x's subtree would close a cycle.
    for (int node = y; node != root; node = parent[node])
        if (node == x) return false;
    int sibling = -1;
    for (int k = 0; k < root; ++k)
        if (parent[k] == p && k != x) sibling = k;
    // This comes first for the case where y is the sibling: parent[y] is then p's own parent, and
    // the tree ends up as it was. In the other order p would become its own parent.
    parent[sibling] = parent[p];
    parent[p] = parent[y];
    parent[y] = p;
    return true;
}

namespace {
// The cells below every node, leaves and root too, ascending.
std::vector<std::vector<int>> cellsBelow(const std::vector<int>& parent, int m) {
    const int root = static_cast<int>(parent.size());
    std::vector<std::vector<int>> below(root + 1);
    for (int cell = 0; cell < m; ++cell)
        for (int node = cell;; node = parent[node]) {
            below[node].push_back(cell);
            if (node == root) break;
        }
    return below;
}
}  // namespace

// Picks the smallest clade of the target that the tree lacks and moves one of its two parts next
// to the other. No target clade is lost, since the clades that change held one part without the
// other.
bool regainClade(std::vector<int>& parent, int m, const std::vector<int>& target) {
    const std::vector<std::vector<int>> have = cellsBelow(parent, m), want = cellsBelow(target, m);
    const std::set<std::vector<int>> present(have.begin(), have.end());
    int lacking = -1;
    for (int node = m; node < 2 * m - 2; ++node)
        if (!present.count(want[node]) && (lacking < 0 || want[node].size() < want[lacking].size())) lacking = node;
    if (lacking < 0) return false;
    // its two parts are smaller clades of the target, so the tree has them
    std::vector<int> parts;
    for (int k = 0; k < 2 * m - 2; ++k)
        if (target[k] == lacking)
            for (int q = 0; q < 2 * m - 1; ++q)
                if (have[q] == want[k]) parts.push_back(q);
    // A move fails if its part hangs from the root. Both parts cannot, as together they would then
    // hold every cell, and the root's clade is never the lacking one.
    return parts.size() == 2 &&
           (pruneAndRegraft(parent, m, parts[0], parts[1]) || pruneAndRegraft(parent, m, parts[1], parts[0]));
}

// Inner nodes are not relabelled here, so parents have larger numbers than their children.
std::vector<int> drawRandomTree(Rng& rng, int m) {
    Joiner joiner(rng, m);
    std::vector<int> cells(m);
    for (int k = 0; k < m; ++k) cells[k] = k;
    joiner.join(cells);
    std::vector<int> parent = joiner.parent();
    parent.pop_back();  // the root's entry
    return parent;
}

// Leaves and the root are left out, as every tree of the same cells has them. Cells are visited in
// ascending order and the clades sorted, so equal clades compare equal and cladesMissing can
// search them.
std::vector<std::vector<int>> treeClades(const std::vector<int>& parent, int m) {
    const int nodes = static_cast<int>(parent.size()) + 1;
    std::vector<std::vector<int>> below(nodes);
    for (int cell = 0; cell < m; ++cell)
        for (int node = parent[cell]; node != nodes - 1; node = parent[node]) below[node].push_back(cell);
    std::vector<std::vector<int>> clades;
    for (int node = m; node < nodes - 1; ++node)
        if (below[node].size() > 1) clades.push_back(below[node]);
    std::sort(clades.begin(), clades.end());
    return clades;
}

// Target must be sorted. Two binary trees of m cells have m-2 clades each, so the count is the
// same whichever tree is searched for the other's.
int cladesMissing(const std::vector<std::vector<int>>& tree, const std::vector<std::vector<int>>& target) {
    int missing = 0;
    for (const auto& clade : tree) missing += std::binary_search(target.begin(), target.end(), clade) ? 0 : 1;
    return missing;
}

void interchange(Rng& rng, std::vector<int>& parent, int m) {
    if (m < 3) return;
    // Every inner node but the root hangs from an inner edge.
    const int u = m + rng.below(m - 2);
    interchangeAt(parent, m, u, rng.below(2));
}

// Swaps one child of u with u's sibling: ((a,b),c) becomes ((c,b),a) if a is moved. u must be an
// inner node other than the root, and which is 0 or 1, the children being in ascending order.
void interchangeAt(std::vector<int>& parent, int m, int u, int which) {
    const int p = parent[u];
    int children[2];
    int found = 0;
    int sibling = -1;
    for (int k = 0; k < 2 * m - 2; ++k) {
        if (parent[k] == u)
            children[found++] = k;
        else if (parent[k] == p && k != u)
            sibling = k;
    }
    const int moved = children[which];
    parent[moved] = p;
    parent[sibling] = u;
}

// Entry [node][s] is the number of cells of sample s at or below the node, white blood cells
// included. The samples must be in the order the tree was drawn with.
std::vector<std::vector<int>> subtreeSampleCounts(const std::vector<int>& parent, const std::vector<Sample>& samples) {
    const int nodes = static_cast<int>(parent.size()) + 1;
    const int root = nodes - 1;
    std::vector<std::vector<int>> counts(nodes, std::vector<int>(samples.size(), 0));
    int cell = 0;
    for (std::size_t s = 0; s < samples.size(); ++s)
        for (int k = 0; k < samples[s].cells; ++k, ++cell) {
            int node = cell;
            for (;;) {
                ++counts[node][s];
                if (node == root) break;
                node = parent[node];
            }
        }
    return counts;
}

}  // namespace sim
}  // namespace quellix
