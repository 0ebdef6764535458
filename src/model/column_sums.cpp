#include <cstdlib>
#include <cstring>
#include <string>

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

// Columns taken together, so that their sums (8 doubles each) stay in the
// first-level cache while every sample adds to them.
const int rankBlock = 256;

// One body for every instruction set: inlined into each caller below and
// compiled for its target. Each lane adds its samples in sample order, so
// the sums are those of one mutation at a time, bit for bit.
inline __attribute__((always_inline)) void addRows(const double* packed, const int* rowStart, const ColumnPlan& plan,
                                                   const double* prefix, int S, double* start, double* sums) {
    const int lanes = sumLanes;
    const int count = static_cast<int>(plan.ids.size());
    const int* active = plan.active.data();
    const int* parent = plan.parent.data();
    const LeafCount* countByRank = plan.countByRank.empty() ? nullptr : plan.countByRank.data();
    const LeafCount* const* countsOfRank = plan.countsOfRank.data();
    for (int from = 0; from < count; from += rankBlock) {
        const int to = from + rankBlock < count ? from + rankBlock : count;
        int begun = 0;  // ranks that have started before sample s
        for (int s = 0; s < S; ++s) {
            // the columns whose shared length is s start now: from their
            // parent's running sum before s (left in start while the
            // parent's block runs) or from the sum of zero counts
            for (int rank = begun; rank < active[s]; ++rank) {
                const int p = parent[rank];
                double* into = start + static_cast<std::size_t>(rank) * lanes;
                if (p < 0) {
                    std::memcpy(into, prefix + static_cast<std::size_t>(s) * lanes, lanes * sizeof(double));
                } else if (p >= from && p < to) {
                    std::memcpy(into, sums + static_cast<std::size_t>(p) * lanes, lanes * sizeof(double));
                }
                if (rank >= from && rank < to)
                    std::memcpy(sums + static_cast<std::size_t>(rank) * lanes, into, lanes * sizeof(double));
            }
            begun = active[s];
            const int last = active[s] < to ? active[s] : to;
            if (last <= from) continue;
            const double* row = packed + static_cast<std::size_t>(rowStart[s]) * lanes;
            // one add per lane, lanes side by side: an IEEE add each
            auto add = [&](int rank, LeafCount count) {
                const double* x = row + static_cast<std::size_t>(count) * lanes;
                double* y = sums + static_cast<std::size_t>(rank) * lanes;
                Lanes a, b;
                std::memcpy(&a, y, sizeof a);
                std::memcpy(&b, x, sizeof b);
                a = a + b;
                std::memcpy(y, &a, sizeof a);
            };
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
            std::memcpy(sums + static_cast<std::size_t>(rank) * lanes, prefix + static_cast<std::size_t>(S) * lanes,
                        lanes * sizeof(double));
    }
}

void addRowsPlain(const double* packed, const int* rowStart, const ColumnPlan& plan, const double* prefix, int S,
                  double* start, double* sums) {
    addRows(packed, rowStart, plan, prefix, S, start, sums);
}

#if QUELLIX_WIDE_SUMS
__attribute__((target("avx2"))) void addRowsAvx2(const double* packed, const int* rowStart, const ColumnPlan& plan,
                                                 const double* prefix, int S, double* start, double* sums) {
    addRows(packed, rowStart, plan, prefix, S, start, sums);
}

__attribute__((target("avx512f"))) void addRowsAvx512(const double* packed, const int* rowStart, const ColumnPlan& plan,
                                                      const double* prefix, int S, double* start, double* sums) {
    addRows(packed, rowStart, plan, prefix, S, start, sums);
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
                   const double* prefix, int S, double* start, double* sums) {
#if QUELLIX_WIDE_SUMS
    if (kernel == SumKernel::avx512) return addRowsAvx512(packed, rowStart, plan, prefix, S, start, sums);
    if (kernel == SumKernel::avx2) return addRowsAvx2(packed, rowStart, plan, prefix, S, start, sums);
#endif
    (void)kernel;
    addRowsPlain(packed, rowStart, plan, prefix, S, start, sums);
}

}  // namespace quellix
