#include <algorithm>
#include <cmath>
#include <limits>

#include "model/model.h"

namespace {
// exp of anything below this is 0 in double precision.
const double expUnderflow = -750.0;
}  // namespace

TreeShape buildTreeShape(const int* parent, int m, int S, const std::vector<int>& sampleOfLeaf,
                         const std::vector<bool>& wbc) {
    TreeShape shape;
    const int nodes = 2 * m - 1;
    const int root = nodes - 1;
    shape.nodes = nodes;
    std::vector<int> count(static_cast<std::size_t>(S) * nodes, 0);  // [s * nodes + q]
    std::vector<int> wbcBelow(nodes, 0);
    for (int leaf = 0; leaf < m; ++leaf) {
        int* row = &count[static_cast<std::size_t>(sampleOfLeaf[leaf]) * nodes];
        bool isWbc = wbc[leaf];
        for (int x = leaf;; x = parent[x]) {
            row[x] += 1;
            if (x == root) break;
            if (isWbc) wbcBelow[x] += 1;
        }
    }
    std::vector<int> first(nodes, S);
    for (int s = S - 1; s >= 0; --s)
        for (int q = 0; q < nodes; ++q)
            if (count[static_cast<std::size_t>(s) * nodes + q] > 0) first[q] = s;
    shape.order.resize(nodes);
    for (int q = 0; q < nodes; ++q) shape.order[q] = q;
    std::stable_sort(shape.order.begin(), shape.order.end(), [&](int x, int y) { return first[x] < first[y]; });
    shape.firstSample.resize(nodes);
    for (int rank = 0; rank < nodes; ++rank) shape.firstSample[rank] = first[shape.order[rank]];
    shape.active.assign(S, 0);
    int activeCount = 0;
    for (int s = 0; s < S; ++s) {
        while (activeCount < nodes && shape.firstSample[activeCount] <= s) ++activeCount;
        shape.active[s] = activeCount;
    }
    shape.countByRank.resize(static_cast<std::size_t>(S) * nodes);
    for (int s = 0; s < S; ++s)
        for (int rank = 0; rank < nodes; ++rank)
            shape.countByRank[static_cast<std::size_t>(s) * nodes + rank] =
                count[static_cast<std::size_t>(s) * nodes + shape.order[rank]];
    shape.penalty.resize(nodes);
    for (int q = 0; q < nodes; ++q) shape.penalty[q] = chi_wbc * wbcBelow[q];
    return shape;
}

void placeMutations(const ScoreLayout& layout, const double* table, const TreeShape& shape,
                    const unsigned char* draws, int begin, int end, PlacementScratch& scratch, int* placements) {
    const int S = layout.samples;
    const int nodes = shape.nodes;
    scratch.prefix.resize(static_cast<std::size_t>(S) + 1);
    scratch.sums.resize(nodes);
    scratch.scores.resize(nodes);
    scratch.weights.resize(nodes);
    double* prefix = scratch.prefix.data();
    double* sums = scratch.sums.data();
    double* scores = scratch.scores.data();
    double* weights = scratch.weights.data();
    for (int mu = begin; mu < end; ++mu) {
        const int* base = &layout.base[static_cast<std::size_t>(mu) * S];
        // Every node sums its samples' scores in sample order from 0. Up to
        // the first sample with a leaf below it a node adds only P[s][0], so
        // that part of the running sum is the same for all nodes: share it.
        prefix[0] = 0;
        for (int s = 0; s < S; ++s) prefix[s + 1] = prefix[s] + table[base[s]];
        for (int rank = 0; rank < nodes; ++rank) sums[rank] = prefix[shape.firstSample[rank]];
        for (int s = 0; s < S; ++s) {
            const double* P = table + base[s];
            const int* count = &shape.countByRank[static_cast<std::size_t>(s) * nodes];
            const int active = shape.active[s];
            for (int rank = 0; rank < active; ++rank) sums[rank] = sums[rank] + P[count[rank]];
        }
        for (int rank = 0; rank < nodes; ++rank) scores[shape.order[rank]] = sums[rank];
        double M = std::numeric_limits<double>::lowest();
        for (int q = 0; q < nodes; ++q) {
            double sum = scores[q];
            scores[q] = sum - shape.penalty[q];
            if (M < sum) M = sum;
        }
        double Z = 0;
        for (int q = 0; q < nodes; ++q) {
            double shifted = scores[q] - M;
            weights[q] = shifted < expUnderflow ? 0.0 : std::exp(shifted);
            Z = Z + weights[q];
        }
        const double t = draws[mu];
        const int last = nodes - 1;
        double cum = weights[0] / Z;
        int idx = 0;
        while (idx < last) {
            if (100 * cum >= t) break;
            cum = weights[idx + 1] / Z + cum;
            idx = idx + 1;
        }
        placements[mu] = idx;
    }
}
