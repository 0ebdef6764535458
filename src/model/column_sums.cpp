#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/model.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUELLIX_PORTABLE)
#define QUELLIX_WIDE_SUMS 1
#else
#define QUELLIX_WIDE_SUMS 0
#endif

namespace quellix {

namespace {

// 8 doubles side by side; the compiler adds them with the widest vectors
// of the target (one AVX-512 add, two AVX2 adds, four SSE2 adds).
typedef double Lanes __attribute__((vector_size(sumLanes * sizeof(double))));

// Vectors as wide as a target's registers, for sums kept in registers:
// GCC lowers a vector wider than the target's through the stack.
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));

// Columns swept side by side: their sums stay in registers, and the adds
// of different columns do not wait on each other.
const int sweepWidth = 4;

// Adds the packed rows of samples [from, to) to the 8 sums of each of the
// first `width` columns of a sweep, sample by sample, each its own count's
// row, in Piece-wide parts.
template <class Piece, int width>
inline __attribute__((always_inline)) void sweepSamples(const double* packed, const int* rowStart,
                                                        const LeafCount* const* counts, int from, int to,
                                                        double (*sum)[sumLanes]) {
    const int lanes = sumLanes;
    const int step = sizeof(Piece) / sizeof(double);
    const int parts = sumLanes / step;
    // local copies, unrolled, so that the sums stay in registers
    Piece local[width][parts];
    const LeafCount* column[width];
#pragma GCC unroll 4
    for (int k = 0; k < width; ++k) {
        std::memcpy(local[k], sum[k], sizeof local[k]);
        column[k] = counts[k];
    }
    for (int s = from; s < to; ++s) {
        const double* row = packed + static_cast<std::size_t>(rowStart[s]) * lanes;
#pragma GCC unroll 4
        for (int k = 0; k < width; ++k) {
            const double* x = row + static_cast<std::size_t>(column[k][s]) * lanes;
#pragma GCC unroll 4
            for (int part = 0; part < parts; ++part) {
                Piece b;
                std::memcpy(&b, x + part * step, sizeof b);
                local[k][part] = local[k][part] + b;
            }
        }
    }
#pragma GCC unroll 4
    for (int k = 0; k < width; ++k) std::memcpy(sum[k], local[k], sizeof local[k]);
}

// The columns go by rank, a few at a time, each from its shared length to
// the last sample with its sum in a register. A column starts from the
// running sum of zero counts, or from its parent's running sum before its
// shared length, which the parent (of a lower rank, so swept before or in
// the same sweep) leaves in start when its sweep reaches that sample.
template <class Piece>
inline __attribute__((always_inline)) void addRowsBySweep(const double* packed, const int* rowStart,
                                                          const ColumnPlan& plan, const double* prefix, int S,
                                                          double* start, double* sums) {
    const int lanes = sumLanes;
    const int count = static_cast<int>(plan.ids.size());
    const int* parent = plan.parent.data();
    const LeafCount* const* countsOfRank = plan.countsOfRank.data();
    // each rank's shared length; its children, in the order they start
    std::vector<int> from(count, S), firstChild(count + 1, 0), children(count);
    for (int s = 0, rank = 0; s < S; ++s)
        for (; rank < plan.active[s]; ++rank) from[rank] = s;
    for (int rank = 0; rank < count; ++rank)
        if (parent[rank] >= 0) ++firstChild[parent[rank] + 1];
    for (int rank = 0; rank < count; ++rank) firstChild[rank + 1] += firstChild[rank];
    {
        std::vector<int> fill(firstChild.begin(), firstChild.end() - 1);
        for (int rank = 0; rank < count; ++rank)
            if (parent[rank] >= 0) children[fill[parent[rank]]++] = rank;  // by rank, so by shared length
    }
    for (int first = 0; first < count; first += sweepWidth) {
        const int width = std::min(sweepWidth, count - first);
        double sum[sweepWidth][sumLanes];
        const LeafCount* counts[sweepWidth];
        int nextChild[sweepWidth];
        for (int k = 0; k < width; ++k) {
            counts[k] = countsOfRank[first + k];
            nextChild[k] = firstChild[first + k];
        }
        int joined = 0;  // members of the sweep begun
        int s = from[first];
        for (;;) {
            // children starting here take their parent's running sum, then
            // the members starting here begin
            for (int k = 0; k < joined; ++k)
                for (; nextChild[k] < firstChild[first + k + 1] && from[children[nextChild[k]]] == s; ++nextChild[k])
                    std::memcpy(start + static_cast<std::size_t>(children[nextChild[k]]) * lanes, &sum[k],
                                sizeof sum[k]);
            for (; joined < width && from[first + joined] == s; ++joined) {
                const int rank = first + joined;
                const double* begin = parent[rank] < 0 ? prefix + static_cast<std::size_t>(s) * lanes
                                                       : start + static_cast<std::size_t>(rank) * lanes;
                std::memcpy(&sum[joined], begin, sizeof sum[joined]);
            }
            if (s == S) break;
            // up to the next sample at which anything starts
            int until = joined < width ? from[first + joined] : S;
            for (int k = 0; k < joined; ++k)
                if (nextChild[k] < firstChild[first + k + 1]) until = std::min(until, from[children[nextChild[k]]]);
            switch (joined) {
                case 1:
                    sweepSamples<Piece, 1>(packed, rowStart, counts, s, until, sum);
                    break;
                case 2:
                    sweepSamples<Piece, 2>(packed, rowStart, counts, s, until, sum);
                    break;
                case 3:
                    sweepSamples<Piece, 3>(packed, rowStart, counts, s, until, sum);
                    break;
                default:
                    sweepSamples<Piece, sweepWidth>(packed, rowStart, counts, s, until, sum);
                    break;
            }
            s = until;
        }
        for (int k = 0; k < width; ++k)
            std::memcpy(sums + static_cast<std::size_t>(first + k) * lanes, &sum[k], sizeof sum[k]);
    }
}

// Columns taken together, so that their sums (8 or 16 doubles each) stay in
// the first-level cache while every sample adds to them.
const int rankBlock = 256;

// With the plan's transposed counts (few samples, many mutations): for every
// sample in order, the columns active there add their counts' rows, a block
// of columns at a time. The rows hold groups * 8 mutations side by side, so
// that each pass reads the counts once for all of them; a column's sums are
// passLanes apart whatever the groups.
template <int groups>
inline __attribute__((always_inline)) void addRowsByPass(const double* packed, const int* rowStart,
                                                         const ColumnPlan& plan, int S, double* start, double* sums) {
    const int lanes = sumLanes * groups;
    const int stride = passLanes;
    const int count = static_cast<int>(plan.ids.size());
    const int* active = plan.active.data();
    const int* parent = plan.parent.data();
    const LeafCount* countByRank = plan.countByRank.empty() ? nullptr : plan.countByRank.data();
    const LeafCount* const* countsOfRank = plan.countsOfRank.data();
    for (int from = 0; from < count; from += rankBlock) {
        const int to = from + rankBlock < count ? from + rankBlock : count;
        int begun = 0;  // ranks that have started before sample s
        // the running sum of zero counts before sample s, formed here rather
        // than read from a table of every sample's (the same adds)
        Lanes zero[groups];
        for (int group = 0; group < groups; ++group) zero[group] = Lanes{};
        for (int s = 0; s < S; ++s) {
            const double* row = packed + static_cast<std::size_t>(rowStart[s]) * lanes;
            // the columns whose shared length is s start now: from their
            // parent's running sum before s (left in start while the
            // parent's block runs) or from the sum of zero counts
            // (a column of an earlier block has its sums already: passed over)
            for (int rank = begun > from ? begun : from; rank < active[s]; ++rank) {
                const int p = parent[rank];
                double* into = start + static_cast<std::size_t>(rank) * stride;
                if (p < 0) {
                    std::memcpy(into, zero, lanes * sizeof(double));
                } else if (p >= from && p < to) {
                    std::memcpy(into, sums + static_cast<std::size_t>(p) * stride, lanes * sizeof(double));
                }
                if (rank < to && into != sums + static_cast<std::size_t>(rank) * stride)
                    std::memcpy(sums + static_cast<std::size_t>(rank) * stride, into, lanes * sizeof(double));
            }
            for (int group = 0; group < groups; ++group) {
                Lanes b;
                std::memcpy(&b, row + group * sumLanes, sizeof b);
                zero[group] = zero[group] + b;
            }
            begun = active[s];
            const int last = active[s] < to ? active[s] : to;
            if (last <= from) continue;
            // one add per lane, lanes side by side: an IEEE add each
            auto add = [&](int rank, LeafCount count) {
                const double* x = row + static_cast<std::size_t>(count) * lanes;
                double* y = sums + static_cast<std::size_t>(rank) * stride;
#pragma GCC unroll 2
                for (int group = 0; group < groups; ++group) {
                    Lanes a, b;
                    std::memcpy(&a, y + group * sumLanes, sizeof a);
                    std::memcpy(&b, x + group * sumLanes, sizeof b);
                    a = a + b;
                    std::memcpy(y + group * sumLanes, &a, sizeof a);
                }
            };
            // (countByRank is never null here; with the branch the compiler
            // lays out the loop better than without it, 4% fewer instructions)
            if (countByRank != nullptr) {
                const LeafCount* counts = countByRank + static_cast<std::size_t>(s) * count;
                for (int rank = from; rank < last; ++rank) add(rank, counts[rank]);
            } else {
                for (int rank = from; rank < last; ++rank) add(rank, countsOfRank[rank][s]);
            }
        }
        // a column of zero counts (an inner node without children) shares
        // all of the sum of zero counts
        for (int rank = begun > from ? begun : from; rank < to; ++rank)
            std::memcpy(sums + static_cast<std::size_t>(rank) * stride, zero, lanes * sizeof(double));
    }
}

// One body for every instruction set: inlined into each caller below and
// compiled for its target, once for each way (a sweep per column without
// the transposed counts, a pass over the samples with them). Each lane adds
// its samples in sample order, so the sums are those of one mutation at a
// time, bit for bit, either way.
// The pass takes 8 or 16 mutations (groups 1 or 2) and forms the sums of
// zero counts itself (prefix may be null); the sweep takes 8.
template <class Piece, bool sweep>
inline __attribute__((always_inline)) void addRows(const double* packed, const int* rowStart, const ColumnPlan& plan,
                                                   const double* prefix, int S, double* start, double* sums,
                                                   int groups) {
    if (sweep) {
        addRowsBySweep<Piece>(packed, rowStart, plan, prefix, S, start, sums);
    } else if (groups == 2) {
        addRowsByPass<2>(packed, rowStart, plan, S, start, sums);
    } else {
        addRowsByPass<1>(packed, rowStart, plan, S, start, sums);
    }
}

template <bool sweep>
void addRowsPlain(const double* packed, const int* rowStart, const ColumnPlan& plan, const double* prefix, int S,
                  double* start, double* sums, int groups) {
    addRows<Pair, sweep>(packed, rowStart, plan, prefix, S, start, sums, groups);
}

#if QUELLIX_WIDE_SUMS
template <bool sweep>
__attribute__((target("avx2"))) void addRowsAvx2(const double* packed, const int* rowStart, const ColumnPlan& plan,
                                                 const double* prefix, int S, double* start, double* sums, int groups) {
    addRows<Quad, sweep>(packed, rowStart, plan, prefix, S, start, sums, groups);
}

template <bool sweep>
__attribute__((target("avx512f"))) void addRowsAvx512(const double* packed, const int* rowStart, const ColumnPlan& plan,
                                                      const double* prefix, int S, double* start, double* sums, int groups) {
    addRows<Lanes, sweep>(packed, rowStart, plan, prefix, S, start, sums, groups);
}
#endif

bool supported(SumKernel kernel) {
#if QUELLIX_WIDE_SUMS
    if (kernel == SumKernel::avx512) return __builtin_cpu_supports("avx512f");
    if (kernel == SumKernel::avx2) return __builtin_cpu_supports("avx2");
#endif
    return kernel == SumKernel::plain;
}

}  // namespace

const char* sumKernelName(SumKernel kernel) {
    switch (kernel) {
        case SumKernel::avx512:
            return "avx512";
        case SumKernel::avx2:
            return "avx2";
        default:
            return "plain";
    }
}

SumKernel chooseSumKernel(const char* named) {
    const SumKernel all[] = {SumKernel::avx512, SumKernel::avx2, SumKernel::plain};
    if (named != nullptr && *named != '\0') {
        for (SumKernel kernel : all) {
            if (std::string(named) != sumKernelName(kernel)) continue;
            if (!supported(kernel))
                fail("", 0, std::string("QUELLIX_SUM_KERNEL=") + named + ": this build or processor cannot run it");
            return kernel;
        }
        fail("", 0, std::string("QUELLIX_SUM_KERNEL=") + named + ": not plain, avx2 or avx512");
    }
    for (SumKernel kernel : all)
        if (supported(kernel)) return kernel;
    return SumKernel::plain;
}

void addPackedRows(SumKernel kernel, const double* packed, const int* rowStart, const ColumnPlan& plan,
                   const double* prefix, int S, double* start, double* sums, int groups) {
    const bool sweep = plan.countByRank.empty();
#if QUELLIX_WIDE_SUMS
    if (kernel == SumKernel::avx512)
        return sweep ? addRowsAvx512<true>(packed, rowStart, plan, prefix, S, start, sums, groups)
                     : addRowsAvx512<false>(packed, rowStart, plan, prefix, S, start, sums, groups);
    if (kernel == SumKernel::avx2)
        return sweep ? addRowsAvx2<true>(packed, rowStart, plan, prefix, S, start, sums, groups)
                     : addRowsAvx2<false>(packed, rowStart, plan, prefix, S, start, sums, groups);
#endif
    (void)kernel;
    if (sweep) {
        addRowsPlain<true>(packed, rowStart, plan, prefix, S, start, sums, groups);
    } else {
        addRowsPlain<false>(packed, rowStart, plan, prefix, S, start, sums, groups);
    }
}

}  // namespace quellix
