// The true cell tree, nearest-neighbour interchanges, and subtree contents.
#include <algorithm>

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
    Joiner(Rng& rng, int m) : rng_(rng), parent_(2 * m - 1, -1), next_(m) {}

    int join(std::vector<int> parts) {
        if (parts.empty()) return -1;
        while (parts.size() > 1) {
            const int n = static_cast<int>(parts.size());
            const int i = rng_.below(n);
            int j = rng_.below(n - 1);
            if (j >= i) ++j;
            const int node = next_++;
            parent_[parts[i]] = node;
            parent_[parts[j]] = node;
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
    const int inner = m - 2;
    std::vector<int> label(2 * m - 1);
    for (int k = 0; k < 2 * m - 1; ++k) label[k] = k;
    for (int i = inner - 1; i > 0; --i) std::swap(label[m + i], label[m + rng.below(i + 1)]);
    std::vector<int> parent(2 * m - 2);
    for (int k = 0; k < 2 * m - 2; ++k) parent[label[k]] = label[built[k]];
    return parent;
}

void interchange(Rng& rng, std::vector<int>& parent, int m) {
    if (m < 3) return;
    // Every inner node but the root hangs from an inner edge.
    const int u = m + rng.below(m - 2);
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
    const int moved = children[rng.below(2)];
    parent[moved] = p;
    parent[sibling] = u;
}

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
