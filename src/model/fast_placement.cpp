#include <algorithm>
#include <cmath>
#include <limits>

#include "model/model.h"

namespace quellix {

namespace {
// exp of anything below this is 0 in double precision.
const double expUnderflow = -750.0;
}  // namespace

TreeShape buildTreeShape(const int* parent, int m, int S, const std::vector<int>& sampleOfLeaf,
                         const std::vector<bool>& wbc, double chi_wbc) {
    TreeShape shape;
    const int nodes = 2 * m - 1;
    const int root = nodes - 1;
    shape.nodes = nodes;
    shape.samples = S;
    shape.count.assign(static_cast<std::size_t>(S) * nodes, 0);
    std::vector<int> wbcBelow(nodes, 0);
    for (int leaf = 0; leaf < m; ++leaf) {
        const int s = sampleOfLeaf[leaf];
        const bool isWbc = wbc[leaf];
        for (int x = leaf;; x = parent[x]) {
            shape.count[static_cast<std::size_t>(x) * S + s] += 1;
            if (x == root) break;
            if (isWbc) wbcBelow[x] += 1;
        }
    }
    shape.penalty.resize(nodes);
    for (int q = 0; q < nodes; ++q) shape.penalty[q] = chi_wbc * wbcBelow[q];
    shape.column.assign(nodes, -1);
    return shape;
}

namespace {
// A hash of a column of counts, to find it in the index by.
std::uint64_t columnHash(const int* count, int S) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int s = 0; s < S; ++s) {
        h ^= static_cast<std::uint32_t>(count[s]);
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    return h;
}
}  // namespace

void assignColumns(TreeShape& shape, ColumnSums& columns, std::vector<int>& added) {
    const int S = shape.samples;
    columns.samples = S;
    for (int q = 0; q < shape.nodes; ++q) {
        const int* count = &shape.count[static_cast<std::size_t>(q) * S];
        const std::uint64_t hash = columnHash(count, S);
        int id = -1;
        auto range = columns.index.equal_range(hash);
        for (auto it = range.first; it != range.second && id < 0; ++it)
            if (std::equal(count, count + S, columns.counts.begin() + static_cast<std::size_t>(it->second) * S))
                id = it->second;
        if (id < 0) {
            id = static_cast<int>(columns.firstSample.size());
            columns.index.emplace(hash, id);
            columns.counts.insert(columns.counts.end(), count, count + S);
            int first = S;
            for (int s = S - 1; s >= 0; --s)
                if (count[s] > 0) first = s;
            columns.firstSample.push_back(first);
            columns.sums.push_back(nullptr);
            added.push_back(id);
        }
        shape.column[q] = id;
    }
}

void releaseColumns(ColumnSums& columns, ColumnBlocks& blocks) {
    for (std::unique_ptr<double[]>& block : columns.storage) blocks.spare.push_back(std::move(block));
    int mutations = columns.mutations;
    columns = ColumnSums();
    columns.mutations = mutations;
}

ColumnPlan planColumns(ColumnSums& columns, const std::vector<int>& added, ColumnBlocks& blocks) {
    ColumnPlan plan;
    const int S = columns.samples;
    // Blocks are not zeroed: every sum is written before it is read.
    const std::size_t n = static_cast<std::size_t>(columns.mutations);
    for (int id : added) {
        if (columns.freeInLast == 0) {
            if (blocks.spare.empty()) {
                columns.storage.emplace_back(new double[blocks.columnsPerBlock * n]);
            } else {
                columns.storage.push_back(std::move(blocks.spare.back()));
                blocks.spare.pop_back();
            }
            columns.freeInLast = blocks.columnsPerBlock;
        }
        std::size_t slot = blocks.columnsPerBlock - columns.freeInLast;
        columns.sums[id] = columns.storage.back().get() + slot * n;
        columns.freeInLast -= 1;
    }
    plan.ids = added;
    std::stable_sort(plan.ids.begin(), plan.ids.end(),
                     [&](int x, int y) { return columns.firstSample[x] < columns.firstSample[y]; });
    const int count = static_cast<int>(plan.ids.size());
    plan.active.assign(S, 0);
    int active = 0;
    for (int s = 0; s < S; ++s) {
        while (active < count && columns.firstSample[plan.ids[active]] <= s) ++active;
        plan.active[s] = active;
    }
    plan.countByRank.resize(static_cast<std::size_t>(S) * count);
    for (int s = 0; s < S; ++s)
        for (int rank = 0; rank < count; ++rank)
            plan.countByRank[static_cast<std::size_t>(s) * count + rank] =
                columns.counts[static_cast<std::size_t>(plan.ids[rank]) * S + s];
    return plan;
}

void computeColumnSums(const ScoreLayout& layout, const double* table, const ColumnPlan& plan, int begin, int end,
                       PlacementScratch& scratch, ColumnSums& columns) {
    const int S = layout.samples;
    const int count = static_cast<int>(plan.ids.size());
    if (count == 0) return;
    scratch.prefix.resize(static_cast<std::size_t>(S) + 1);
    scratch.sums.resize(count);
    double* prefix = scratch.prefix.data();
    double* sums = scratch.sums.data();
    for (int mu = begin; mu < end; ++mu) {
        const int* base = &layout.base[static_cast<std::size_t>(mu) * S];
        // Every sum runs over the samples in order from 0. Up to a column's
        // first sample with a count it adds only P[s][0], so that part of
        // the running sum is the same for all columns: share it.
        prefix[0] = 0;
        for (int s = 0; s < S; ++s) prefix[s + 1] = prefix[s] + table[base[s]];
        for (int rank = 0; rank < count; ++rank) sums[rank] = prefix[columns.firstSample[plan.ids[rank]]];
        for (int s = 0; s < S; ++s) {
            const double* P = table + base[s];
            const int* counts = &plan.countByRank[static_cast<std::size_t>(s) * count];
            const int active = plan.active[s];
            for (int rank = 0; rank < active; ++rank) sums[rank] = sums[rank] + P[counts[rank]];
        }
        for (int rank = 0; rank < count; ++rank) columns.sums[plan.ids[rank]][mu] = sums[rank];
    }
}

void placeFromColumns(const ColumnSums& columns, const TreeShape& shape, const unsigned char* draws, int begin, int end,
                      PlacementScratch& scratch, int* placements, double* logLikelihood) {
    const int nodes = shape.nodes;
    scratch.scores.resize(nodes);
    scratch.weights.resize(nodes);
    scratch.columnOf.resize(nodes);
    double* scores = scratch.scores.data();
    double* weights = scratch.weights.data();
    const double** columnOf = scratch.columnOf.data();
    for (int q = 0; q < nodes; ++q) columnOf[q] = columns.sums[shape.column[q]];
    for (int mu = begin; mu < end; ++mu) {
        double M = std::numeric_limits<double>::lowest();
        for (int q = 0; q < nodes; ++q) {
            double sum = columnOf[q][mu];
            scores[q] = sum - shape.penalty[q];
            if (M < sum) M = sum;
        }
        double Z = 0;
        for (int q = 0; q < nodes; ++q) {
            double shifted = scores[q] - M;
            weights[q] = shifted < expUnderflow ? 0.0 : std::exp(shifted);
            Z = Z + weights[q];
        }
        if (logLikelihood != nullptr) logLikelihood[mu] = M + std::log(Z);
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

void placeMutations(const ScoreLayout& layout, const double* table, TreeShape& shape, const unsigned char* draws,
                    int begin, int end, PlacementScratch& scratch, int* placements) {
    ColumnSums columns;
    columns.mutations = layout.mutations;
    std::vector<int> added;
    assignColumns(shape, columns, added);
    ColumnBlocks blocks;
    computeColumnSums(layout, table, planColumns(columns, added, blocks), begin, end, scratch, columns);
    placeFromColumns(columns, shape, draws, begin, end, scratch, placements);
}

}  // namespace quellix
