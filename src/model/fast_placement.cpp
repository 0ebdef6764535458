#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "model/model.h"
#include "tree/tree.h"

namespace quellix {

namespace {
// two doubles, one operation on each
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
// With fewer samples than this and at least this many mutations, the column
// sums pass over the samples once for all columns (8 mutations a pass) and
// read a transposed copy of the counts; otherwise they sweep each column on
// its own, reading its counts where they are kept.
const int transposeBelowSamples = 256;
const int transposeFrom = 4 * sumLanes;
// The length from which two columns of S counts differ, known to agree
// before from: 32 counts at a time, then 8, then one by one.
inline int sharedLength(const LeafCount* x, const LeafCount* y, int from, int S) {
    int length = from;
    while (length + 32 <= S) {
        std::uint64_t a[4], b[4];
        std::memcpy(a, x + length, sizeof a);
        std::memcpy(b, y + length, sizeof b);
        if (((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) != 0) break;
        length += 32;
    }
    while (length + 8 <= S && std::memcmp(x + length, y + length, 8) == 0) length += 8;
    while (length < S && x[length] == y[length]) ++length;
    return length;
}

// Puts distinct columns of counts (ids into counts, S counts each) in the
// order of their counts, sample 0 first, as a byte-wise comparison would,
// and gives shared[k], the length the columns at k - 1 and k share (0 for
// k = 0). A merge sort that keeps what each run's head shares with the
// column last put out: two heads are compared only when they share as
// much with it, and then from there on, so each count of the long prefixes
// that nested clades share is read about once, not once a comparison.
void sortByCounts(const LeafCount* counts, int S, std::vector<int>& ids, std::vector<int>& shared) {
    const int count = static_cast<int>(ids.size());
    const std::size_t samples = static_cast<std::size_t>(S);
    auto countsOf = [&](int id) { return counts + static_cast<std::size_t>(id) * samples; };
    shared.assign(count, 0);
    std::vector<int> ids2(count), shared2(count);
    for (int width = 1; width < count; width *= 2) {
        for (int begin = 0; begin < count; begin += 2 * width) {
            const int middle = std::min(count, begin + width), end = std::min(count, begin + 2 * width);
            int a = begin, b = middle, out = begin;
            // what the heads share with the column put out last (the start
            // of neither run before the first is put out)
            int sharedA = 0, sharedB = 0;
            while (a < middle && b < end) {
                bool takeA;
                if (sharedA != sharedB) {
                    takeA = sharedA > sharedB;
                } else {
                    const LeafCount* x = countsOf(ids[a]);
                    const LeafCount* y = countsOf(ids[b]);
                    const int length = sharedLength(x, y, sharedA, S);
                    takeA = length == S || x[length] < y[length];
                    // the other head shares length with the one put out
                    if (takeA) {
                        sharedB = length;
                    } else {
                        sharedA = length;
                    }
                }
                if (takeA) {
                    ids2[out] = ids[a];
                    shared2[out++] = sharedA;
                    if (++a < middle) sharedA = shared[a];
                } else {
                    ids2[out] = ids[b];
                    shared2[out++] = sharedB;
                    if (++b < end) sharedB = shared[b];
                }
            }
            for (; a < middle; ++a, ++out) {
                ids2[out] = ids[a];
                shared2[out] = out == begin ? 0 : sharedA;
                if (a + 1 < middle) sharedA = shared[a + 1];
            }
            for (; b < end; ++b, ++out) {
                ids2[out] = ids[b];
                shared2[out] = out == begin ? 0 : sharedB;
                if (b + 1 < end) sharedB = shared[b + 1];
            }
        }
        ids.swap(ids2);
        shared.swap(shared2);
    }
}

}  // namespace

std::uint64_t sampleHash(int s) {
    // splitmix64 of the sample number
    std::uint64_t z = static_cast<std::uint64_t>(s) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void buildTreeShape(TreeShape& shape, const int* parent, int m, int S, const std::vector<int>& sampleOfLeaf,
                    const std::vector<bool>& wbc, double chi_wbc) {
    const int nodes = 2 * m - 1;
    const int root = nodes - 1;
    shape.nodes = nodes;
    shape.samples = S;
    shape.leafSample.assign(sampleOfLeaf.begin(), sampleOfLeaf.begin() + m);
    shape.hash.assign(nodes, 0);
    // each node's children, in the shape's own buffers (a shape taken over
    // from the spares keeps their pages)
    getChildren(parent, m, shape.children);
    const std::vector<int>& first = shape.children.first;
    const std::vector<int>& children = shape.children.child;
    // children before parents
    std::vector<int>& order = shape.order;
    order.clear();
    order.reserve(nodes);
    std::vector<int> stack = {root};
    std::vector<int> next(first.begin(), first.end() - 1);
    while (!stack.empty()) {
        const int x = stack.back();
        if (next[x] == first[x + 1]) {
            order.push_back(x);
            stack.pop_back();
        } else {
            stack.push_back(children[next[x]++]);
        }
    }
    std::vector<int> wbcBelow(nodes, 0);
    for (int x : order) {
        if (x < m) {
            shape.hash[x] = sampleHash(sampleOfLeaf[x]);
            wbcBelow[x] = wbc[x] ? 1 : 0;
            continue;
        }
        for (int k = first[x]; k < first[x + 1]; ++k) {
            const int child = children[k];
            shape.hash[x] += shape.hash[child];
            wbcBelow[x] += wbcBelow[child];
        }
    }
    shape.penalty.resize(nodes);
    // the root's WBC count is not penalised
    for (int q = 0; q < nodes; ++q) shape.penalty[q] = q == root ? chi_wbc * 0 : chi_wbc * wbcBelow[q];
    shape.column.assign(nodes, -1);
}

TreeShape buildTreeShape(const int* parent, int m, int S, const std::vector<int>& sampleOfLeaf,
                         const std::vector<bool>& wbc, double chi_wbc) {
    TreeShape shape;
    buildTreeShape(shape, parent, m, S, sampleOfLeaf, wbc, chi_wbc);
    return shape;
}

void assignColumns(TreeShape& shape, ColumnSums& columns, std::vector<int>& added) {
    const int S = shape.samples;
    const std::size_t samples = static_cast<std::size_t>(S);
    const int m = static_cast<int>(shape.leafSample.size());
    columns.samples = S;
    // A node's counts are the sum of its children's, whose columns are
    // found before it: one row at a time, so no tree holds the counts of
    // all its nodes.
    std::vector<LeafCount> row(samples);
    LeafCount* count = row.data();
    for (int q : shape.order) {
        if (q < m) {
            std::fill(row.begin(), row.end(), 0);
            count[shape.leafSample[q]] = 1;
        } else if (shape.children.first[q] == shape.children.first[q + 1]) {
            std::fill(row.begin(), row.end(), 0);
        } else {
            for (int k = shape.children.first[q]; k < shape.children.first[q + 1]; ++k) {
                const LeafCount* below =
                    columns.counts.data() + static_cast<std::size_t>(shape.column[shape.children.child[k]]) * samples;
                if (k == shape.children.first[q]) {
                    std::memcpy(count, below, samples);
                } else {
                    for (int s = 0; s < S; ++s) count[s] = static_cast<LeafCount>(count[s] + below[s]);
                }
            }
        }
        const std::uint64_t hash = shape.hash[q];
        int id = columns.index.find(hash, [&](int other) {
            return std::equal(count, count + S, columns.counts.begin() + static_cast<std::size_t>(other) * S);
        });
        if (id < 0) {
            id = static_cast<int>(columns.firstSample.size());
            columns.index.add(hash, id);
            columns.counts.insert(columns.counts.end(), count, count + S);
            // its first count: eight zeros at a time, then one by one
            int first = 0;
            for (std::uint64_t eight = 0; first + 8 <= S; first += 8) {
                std::memcpy(&eight, count + first, 8);
                if (eight != 0) break;
            }
            while (first < S && count[first] == 0) ++first;
            columns.firstSample.push_back(first);
            columns.sums.push_back(nullptr);
            added.push_back(id);
        }
        shape.column[q] = id;
    }
}

void ColumnIndex::add(std::uint64_t hash, int id) {
    if (2 * (count + 1) > slots.size()) {
        std::vector<Slot> old(std::max<std::size_t>(16, 2 * slots.size()), Slot{0, -1});
        old.swap(slots);
        count = 0;
        for (const Slot& slot : old)
            if (slot.id >= 0) add(slot.hash, slot.id);
    }
    const std::size_t mask = slots.size() - 1;
    std::size_t at = slotOf(hash) & mask;
    while (slots[at].id >= 0) at = (at + 1) & mask;
    slots[at] = Slot{hash, id};
    ++count;
}

void releaseColumns(ColumnSums& columns, ColumnBlocks& blocks) {
    for (std::unique_ptr<double[]>& block : columns.storage) blocks.spare.push_back(std::move(block));
    int mutations = columns.mutations;
    columns = ColumnSums();
    columns.mutations = mutations;
}

ColumnPlan planColumns(ColumnSums& columns, const std::vector<int>& added, ColumnBlocks& blocks, bool storage,
                       ColumnPlan reuse) {
    ColumnPlan plan = std::move(reuse);  // every buffer is filled anew below
    const int S = columns.samples;
    // Blocks are not zeroed: every sum is written before it is read.
    const std::size_t n = static_cast<std::size_t>(columns.mutations);
    for (int id : storage ? added : std::vector<int>()) {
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
    const std::size_t samples = static_cast<std::size_t>(S);
    auto countsOf = [&](int id) { return columns.counts.data() + static_cast<std::size_t>(id) * samples; };
    // by counts, sample 0 first; a column shares with the one before it
    // what the sort found, the first with the zero counts up to its first count
    std::vector<int> byCounts = added;
    std::vector<int> shared;
    sortByCounts(columns.counts.data(), S, byCounts, shared);
    const int count = static_cast<int>(byCounts.size());
    if (count > 0) shared[0] = columns.firstSample[byCounts[0]];
    std::vector<int> parentAt(count);
    std::vector<int> open;  // positions of shorter shared length, nearest last
    for (int k = 0; k < count; ++k) {
        const int length = shared[k];
        while (!open.empty() && shared[open.back()] >= length) open.pop_back();
        parentAt[k] = open.empty() ? -1 : open.back();
        open.push_back(k);
    }
    // ranks by shared length; a parent's shared length is shorter, so its rank is lower
    std::vector<int> order(count);
    for (int k = 0; k < count; ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return shared[x] < shared[y]; });
    std::vector<int> rankOf(count);
    for (int rank = 0; rank < count; ++rank) rankOf[order[rank]] = rank;
    plan.ids.resize(count);
    plan.parent.resize(count);
    for (int rank = 0; rank < count; ++rank) {
        plan.ids[rank] = byCounts[order[rank]];
        const int p = parentAt[order[rank]];
        plan.parent[rank] = p < 0 ? -1 : rankOf[p];
    }
    plan.active.assign(S, 0);
    int active = 0;
    for (int s = 0; s < S; ++s) {
        while (active < count && shared[order[active]] <= s) ++active;
        plan.active[s] = active;
    }
    plan.countsOfRank.resize(count);
    for (int rank = 0; rank < count; ++rank) plan.countsOfRank[rank] = countsOf(plan.ids[rank]);
    if (S >= transposeBelowSamples || columns.mutations < transposeFrom) {
        plan.countByRank.clear();
        return plan;
    }
    // transposed in tiles of 64 columns by 64 samples, so that the writes of
    // a tile stay in a few cache lines; through a local pointer, as the byte
    // stores would make the compiler reload the vector's
    plan.countByRank.resize(samples * count);
    LeafCount* byRank = plan.countByRank.data();
    const int tile = 64;
    for (int rank0 = 0; rank0 < count; rank0 += tile) {
        const int rankEnd = std::min(count, rank0 + tile);
        for (int s0 = 0; s0 < S; s0 += tile) {
            const int sEnd = std::min(S, s0 + tile);
            for (int rank = rank0; rank < rankEnd; ++rank) {
                const LeafCount* mine = countsOf(plan.ids[rank]);
                for (int s = s0; s < sEnd; ++s) byRank[static_cast<std::size_t>(s) * count + rank] = mine[s];
            }
        }
    }
    return plan;
}

void computeColumnSums(const ScoreLayout& layout, const double* table, const ColumnPlan& plan, int begin, int end,
                       PlacementScratch& scratch, ColumnSums& columns) {
    computeColumnSums(layout, table, plan, begin, end, scratch, SumsView{columns.sums.data(), 0});
}

void computeColumnSums(const ScoreLayout& layout, const double* table, const ColumnPlan& plan, int begin, int end,
                       PlacementScratch& scratch, SumsView outSums) {
    const int S = layout.samples;
    const int count = static_cast<int>(plan.ids.size());
    if (count == 0) return;
    // 16 mutations a pass with the transposed counts, 8 otherwise
    const int stride = sumsStride(plan);
    // the scores of a pass's mutations side by side, sample by sample
    scratch.rowStart.resize(static_cast<std::size_t>(S) + 1);
    int* rowStart = scratch.rowStart.data();
    rowStart[0] = 0;
    for (int s = 0; s < S; ++s) rowStart[s + 1] = rowStart[s] + layout.cellsOfSample[s] + 1;
    // the packed scores, then (for a sweep) the running sums of zero counts,
    // which a pass forms as it goes
    const bool pass = !plan.countByRank.empty();
    const std::size_t widest = static_cast<std::size_t>(end - begin > sumLanes ? stride : sumLanes);
    const std::size_t packedRows = static_cast<std::size_t>(rowStart[S]);
    double* packed = lineAligned(scratch.work, (packedRows + (pass ? 0 : static_cast<std::size_t>(S) + 1)) * widest);
    double* sums = lineAligned(scratch.sums, static_cast<std::size_t>(count) * stride);
    // A column's starting value is left in its own sums, which it reads
    // before it first adds to them: no buffer of its own.
    double* starts = sums;
    const int* base = layout.base.data();
    for (int first = begin; first < end;) {
        // 8 lanes when no more are left
        const int lanes = end - first > sumLanes ? stride : sumLanes;
        const int used = std::min(lanes, end - first);
        double* prefix = pass ? nullptr : packed + packedRows * lanes;
        for (int s = 0; s < S; ++s) {
            double* row = packed + static_cast<std::size_t>(rowStart[s]) * lanes;
            const int cells = layout.cellsOfSample[s];
            for (int lane = 0; lane < lanes; ++lane) {
                // lanes past the last mutation repeat the first; their sums are not kept
                const int mu = first + (lane < used ? lane : 0);
                const double* P = table + base[static_cast<std::size_t>(mu) * S + s];
                for (int v = 0; v <= cells; ++v) row[static_cast<std::size_t>(v) * lanes + lane] = P[v];
            }
        }
        // Every sum runs over the samples in order from 0; a column shares
        // the running sum of its first samples with the columns of the same
        // counts there (the plan's parents), and with the sum of zero counts
        // before its first count.
        if (!pass) {
            for (int lane = 0; lane < lanes; ++lane) prefix[lane] = 0;
            for (int s = 0; s < S; ++s) {
                const double* row = packed + static_cast<std::size_t>(rowStart[s]) * lanes;
                double* before = prefix + static_cast<std::size_t>(s) * lanes;
                for (int lane = 0; lane < lanes; ++lane) before[lanes + lane] = before[lane] + row[lane];
            }
        }
        addPackedRows(scratch.kernel, packed, rowStart, plan, prefix, S, starts, sums, lanes / sumLanes);
        for (int rank = 0; rank < count; ++rank) {
            double* out = outSums.sums[plan.ids[rank]] + (first - outSums.first);
            const double* sum = sums + static_cast<std::size_t>(rank) * stride;
            for (int lane = 0; lane < used; ++lane) out[lane] = sum[lane];
        }
        first += used;
    }
}

void placeFromColumns(const ColumnSums& columns, const TreeShape& shape, const unsigned char* draws, int begin, int end,
                      PlacementScratch& scratch, int* placements) {
    placeFromColumns(SumsView{columns.sums.data(), 0}, shape, draws, begin, end, scratch, placements);
}

void placeFromColumns(SumsView in, const TreeShape& shape, const unsigned char* draws, int begin, int end,
                      PlacementScratch& scratch, int* placements, double* logLikelihood) {
    const int nodes = shape.nodes;
    // The scores of 8 mutations side by side, node by node: each node's
    // column gives its 8 sums from one cache line.
    const int block = 8;
    // the scores, then the weights of one mutation
    double* scores = lineAligned(scratch.work, static_cast<std::size_t>(nodes) * (block + 1));
    double* weights = scores + static_cast<std::size_t>(nodes) * block;
    scratch.columnOf.resize(nodes);
    const double** columnOf = scratch.columnOf.data();
    const double* penalty = shape.penalty.data();
    for (int q = 0; q < nodes; ++q) columnOf[q] = in.sums[shape.column[q]];
    for (int first = begin; first < end; first += block) {
        // the largest sum of each mutation, not the largest score
        double largest[block];
        for (int lane = 0; lane < block; ++lane) largest[lane] = std::numeric_limits<double>::lowest();
        const int used = std::min(block, end - first);
        if (used == block) {
            // the same operations, two lanes at a time
            Pair top[block / 2];
            std::memcpy(top, largest, sizeof top);
            for (int q = 0; q < nodes; ++q) {
                Pair sum[block / 2];
                std::memcpy(sum, columnOf[q] + (first - in.first), sizeof sum);
                double* score = scores + static_cast<std::size_t>(q) * block;
                for (int pair = 0; pair < block / 2; ++pair) {
                    const Pair penalised = sum[pair] - penalty[q];
                    std::memcpy(score + 2 * pair, &penalised, sizeof penalised);
                    top[pair] = top[pair] < sum[pair] ? sum[pair] : top[pair];
                }
            }
            std::memcpy(largest, top, sizeof top);
        } else {
            for (int q = 0; q < nodes; ++q) {
                const double* sum = columnOf[q] + (first - in.first);
                double* score = scores + static_cast<std::size_t>(q) * block;
                for (int lane = 0; lane < used; ++lane) {
                    score[lane] = sum[lane] - penalty[q];
                    largest[lane] = largest[lane] < sum[lane] ? sum[lane] : largest[lane];
                }
            }
        }
        for (int lane = 0; lane < used; ++lane) {
            const int mu = first + lane;
            const double M = largest[lane];
            const double* score = scores + lane;
            // A weight too small to change Z (below absorbed) adds nothing to
            // it: it is kept as its shifted score, a negative number where
            // weights are never negative, and its exp is computed only if the
            // draw comes to it.
            double Z = 0;
            double absorbed = expUnderflow;
            for (int q = 0; q < nodes; ++q) {
                double shifted = score[static_cast<std::size_t>(q) * block] - M;
                if (shifted < absorbed) {
                    weights[q] = shifted < expUnderflow ? 0.0 : shifted;
                    continue;
                }
                weights[q] = plainExp(shifted);
                Z = Z + weights[q];
                if (Z >= 1) absorbed = absorbedAfterOne;
            }
            auto weight = [weights](int q) { return weights[q] < 0 ? plainExp(weights[q]) : weights[q]; };
            if (logLikelihood != nullptr) logLikelihood[mu] = M + std::log(Z);
            const double t = draws[mu];
            const int last = nodes - 1;
            double cum = weight(0) / Z;
            int idx = 0;
            while (idx < last) {
                if (100 * cum >= t) break;
                cum = weight(idx + 1) / Z + cum;
                idx = idx + 1;
            }
            placements[mu] = idx;
        }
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
