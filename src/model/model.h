// Mutation placement model: the per-sample read-count likelihood and the
// posterior over placements with its draw.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/input.h"
#include "tree/tree.h"

namespace quellix {

// exp(x), bit for bit. Where the build found it links (a shared glibc on
// x86-64), this calls the library's exp routine without its errno wrapper
// (the wrapper calls the same routine and only sets errno on overflow and
// underflow), which saves a call and a test on each of the tens of millions
// of exps of a run.
#if defined(QUELLIX_EXP_ROUTINE)
extern "C" double __exp_finite(double);
__asm__(".symver __exp_finite,__exp_finite@GLIBC_2.15");
inline double plainExp(double x) { return __exp_finite(x); }
#else
inline double plainExp(double x) { return std::exp(x); }
#endif

// For a running sum of exps: the shifted value below which exp(shifted) is
// under a quarter of half an ulp of sum, so that sum + exp(shifted) rounds
// to sum and the exp need not be computed; -infinity unless sum is a normal
// finite number (0 and subnormal sums take every term).
inline double absorbedBelow(double sum) {
    std::uint64_t bits;
    std::memcpy(&bits, &sum, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // sum in [2^e, 2^(e+1))
    if (exponent < -1022 || exponent > 1023) return -std::numeric_limits<double>::infinity();
    // exp(shifted) < 2^(e-55) < half an ulp of sum, 2^(e-53)
    return (exponent - 55) * 0.6931471805599453;
}
// exp of anything below this is 0 in double precision, so a term adds 0.
constexpr double expUnderflow = -750.0;
// To a sum of at least 1, an exp of anything below this adds nothing.
inline const double absorbedAfterOne = absorbedBelow(1.0);

// ---- per-sample read-count likelihood: the terms both versions share -------
double logBinomCoeff(int N, int K);
double logBetaBinom(int k, int r, int v, int w, int i, int j, double c);
// count * logValue, where a count of 0 gives 0 even for a logarithm of -inf.
double countTimesLog(int count, double logValue);
// The "k > r: " line and its pause, as one sample score with k > r gives it.
void reportMoreMutantThanTotal(int k, int r, std::ostream& trace, Pause pause);

// ---- the placement engine used by the run -----------------------------------
// Computes the same numbers as the reference getMutPlacement (tests/reference) with the same operations in
// the same order, but shares what repeats: a sample score depends only on
// (allele count, v, k, r) and the tree's rates, so it is computed once per
// distinct combination and rate set, not once per mutation and tree.

// The distinct (allele count, mutant reads, total reads) combinations of the
// run and where each (mutation, sample) finds its scores in a score table.
struct ScoreLayout {
    int samples = 0;
    int mutations = 0;
    int maxAlleles = 0;             // largest allele count
    int maxCells = 0;               // largest number of leaves of one sample
    std::vector<int> comboAlleles;  // per combination: allele count a
    std::vector<int> comboCells;    // largest v: the sample's leaf count
    std::vector<int> comboMutant;   // k
    std::vector<int> comboTotal;    // r
    std::vector<int> comboOffset;   // where its scores for v = 0.. start
    std::vector<int> base;          // [mutation * samples + s]: offset of P[s][0]
    std::size_t tableSize = 0;
    // (k, r, how many times) for every sample score with k > r and r > 0, in
    // the order the scores are asked for: each prints "k > r: " and pauses.
    struct MoreMutantThanTotal {
        int k, r, times;
    };
    std::vector<MoreMutantThanTotal> warnings;
    std::vector<double> comboLogBinom;  // per combination: logBinomCoeff(r, k)
    int binomSide = 0;                  // logBinom holds N, K < binomSide
    std::vector<double> logBinom;       // logBinomCoeff(N, K) at [N * binomSide + K]
    // Per combination: the rank of k, of r - k and of r among the distinct
    // values of each, by which the log-gamma parts are kept per rate set.
    std::vector<int> comboMutantRank, comboRestRank, comboTotalRank;
    std::vector<int> cellsOfSample;  // [s]: its leaves, so its scores run v = 0..cells
    int mutantValues = 0, restValues = 0, totalValues = 0;
};
ScoreLayout buildScoreLayout(const IntMatrix& mutReads, const IntMatrix& totalReads,
                             const std::vector<int>& alleleCount, const std::vector<int>& leavesOfSample);
// Replays the "k > r: " lines and pauses of one tree's sample scores.
void reportLayoutWarnings(const ScoreLayout& layout, std::ostream& trace, Pause pause);

// Per-thread memo of the beta-binomial parts. Stamped by rate set: the
// parts that depend only on the surviving allele counts (x mutated, y not),
// and the three log-gamma values of each (x, y) with k, with r - k and of
// x + y with r. Per combination: the whole beta-binomial of each (x, y).
struct alignas(64) ScoreScratch {
    std::vector<double> terms;
    std::vector<double> g1, alpha, beta, concentration;
    std::vector<long> g1Stamp;
    std::vector<double> betaBinom;         // [x * binomSide + y]
    std::vector<double> dropLog, keepLog;  // n * log(d) and n * log(1 - d) by count n
    struct Memo {
        std::vector<double> value;
        std::vector<long> stamp;
    };
    Memo lgMutant, lgRest, lgTotal;
};

// Fills table[comboOffset[c] + v] for combinations [begin, end) at rates
// d, e and concentration exp(omega); rateStamp names the rate set (a new
// value for each different set) so the scratch memo stays exact. Returns
// true when a beta-binomial part is not a number because its log-gamma
// values overflow (a concentration near the largest double), which makes
// scores of the table NaN.
bool computeScoreTable(const ScoreLayout& layout, double d, double e, double omega, long rateStamp, int begin, int end,
                       ScoreScratch& scratch, double* table);

// Leaves of one sample below one node. A sample holds at most 191 cells
// (the cell suffixes run out), so a byte holds the count; the node-count
// matrices of a tree of thousands of samples are then a quarter the size.
using LeafCount = std::uint8_t;
const int maxLeafCount = 255;

// What the node scores of one tree need: its nodes in an order that puts
// children first, each leaf's sample (from which assignColumns forms the
// leaves of each sample below each node, one node at a time) and the WBC
// penalty.
struct TreeShape {
    int nodes = 0;  // 2m-1
    int samples = 0;
    std::vector<int> order;           // every node, each after its children
    TreeChildren children;            // each node's children
    std::vector<int> leafSample;      // [leaf]: its sample
    std::vector<std::uint64_t> hash;  // [q]: sum of count times sampleHash over q's leaf counts
    std::vector<double> penalty;      // [q]: chi_wbc * WBC leaves below q (0 at the root)
    std::vector<int> column;          // [q]: the column of q's counts in its ColumnSums
};
TreeShape buildTreeShape(const int* parent, int m, int S, const std::vector<int>& sampleOfLeaf,
                         const std::vector<bool>& wbc, double chi_wbc);
// The same into shape, whose buffers are reused (their pages stay mapped).
void buildTreeShape(TreeShape& shape, const int* parent, int m, int S, const std::vector<int>& sampleOfLeaf,
                    const std::vector<bool>& wbc, double chi_wbc);

// Column ids by the hash of their counts, in one flat table (open addressing)
// rather than a node each: finding a tree's columns allocates only when the
// table grows, not once per new column, so that workers finding columns at
// once do not wait on the allocator, nor leave it pieces of freed nodes.
class ColumnIndex {
  public:
    // The first id added with this hash for which matches(id) is true, or -1.
    template <class Matches>
    int find(std::uint64_t hash, Matches matches) const {
        if (slots.empty()) return -1;
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = slotOf(hash) & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots[at];
            if (slot.id < 0) return -1;
            if (slot.hash == hash && matches(slot.id)) return slot.id;
        }
    }
    void add(std::uint64_t hash, int id);
    bool empty() const { return count == 0; }
    // Bytes held: at most 4 slots a column once it has grown.
    std::size_t bytes() const { return slots.capacity() * sizeof(Slot); }

  private:
    struct Slot {
        std::uint64_t hash;
        int id;  // -1: empty
    };
    static std::size_t slotOf(std::uint64_t hash) { return static_cast<std::size_t>(hash ^ (hash >> 29)); }
    std::vector<Slot> slots;  // a power of 2 of them, at most half in use
    std::size_t count = 0;
};

// A node's sum over the samples, in sample order, of P[s][leaves of s below
// it] depends only on that column of counts and the rate set. Nodes with the
// same column (the cells of one sample; a clade met again in a later tree
// with the same rates) share one computed sum per mutation.
struct ColumnSums {
    int samples = 0;
    int mutations = 0;
    ColumnIndex index;                               // hash of a column of counts -> id
    std::vector<LeafCount> counts;                   // [id * samples + s]
    std::vector<int> firstSample;                    // [id]: first sample with a count, samples when none
    std::vector<double*> sums;                       // [id]: one sum per mutation
    std::vector<std::unique_ptr<double[]>> storage;  // the blocks the sums live in
    std::size_t freeInLast = 0;                      // columns still free in the last block
};
// Blocks for column sums, all of one size, taken back when a rate set's
// columns are dropped and handed out again, so that their pages are reused
// rather than faulted in afresh.
struct ColumnBlocks {
    std::size_t columnsPerBlock = 16;
    std::vector<std::unique_ptr<double[]>> spare;
};
// Empties columns, giving its blocks back.
void releaseColumns(ColumnSums& columns, ColumnBlocks& blocks);
// A hash of a column of counts: the sum over the samples of the count times
// a fixed random number of the sample, so that a node's hash is the sum of
// its children's (arithmetic modulo 2^64, exact).
std::uint64_t sampleHash(int s);
// Gives every node of the tree its column id, adding new columns to columns;
// the ids added are appended to added.
void assignColumns(TreeShape& shape, ColumnSums& columns, std::vector<int>& added);
// The order in which a list of new columns is summed. A column's running
// sum after the samples before t depends only on its counts there: put in
// order by their counts, each column shares with the one before it the
// running sum up to where they first differ (its shared length), and starts
// there from the value of its parent, the nearest column before it with a
// shorter shared length (or the sum of zero counts). The ranks go by shared
// length, so the columns summing at sample s are the first active[s].
struct ColumnPlan {
    std::vector<int> ids;                        // [rank]: by shared length
    std::vector<int> active;                     // [s]: how many of ids have a shared length <= s
    std::vector<int> parent;                     // [rank]: its parent's rank, -1 for the sum of zero counts
    std::vector<const LeafCount*> countsOfRank;  // [rank]: its column's counts, [s]
    // [s * ids + rank]: the same, transposed, for one pass over the samples;
    // made only for few samples and many mutations, else empty (each column
    // is then swept on its own from countsOfRank)
    std::vector<LeafCount> countByRank;
};
// Also gives the new columns their storage, left to computeColumnSums to
// fill, unless storage is false (their sums then go to a window). The plan
// reads the columns' counts: it holds while no column is added to them.
// The plan takes over the buffers of reuse (a plan no longer needed).
ColumnPlan planColumns(ColumnSums& columns, const std::vector<int>& added, ColumnBlocks& blocks, bool storage = true,
                       ColumnPlan reuse = ColumnPlan());

// Where the sums of mutation mu of each column id are: sums[id][mu - first],
// in the columns' storage (first 0) or in a window of a few mutations.
struct SumsView {
    double* const* sums = nullptr;
    int first = 0;
};

// The instruction sets the column sums can run on. Each adds the same
// numbers in the same order (8 or 16 mutations side by side, every lane adding
// its samples in sample order), so each gives the same bits.
enum class SumKernel { plain, avx2, avx512 };
const int sumLanes = 8;
// With the transposed counts, a pass sums up to 16 mutations (two groups of
// 8), so that the counts are read once for 16; each column's sums are then
// passLanes apart in the scratch, sumLanes apart otherwise.
const int passLanes = 2 * sumLanes;
inline int sumsStride(const ColumnPlan& plan) { return plan.countByRank.empty() ? sumLanes : passLanes; }
// The widest this processor has, or the one the environment variable
// QUELLIX_SUM_KERNEL names (plain, avx2, avx512; for checking that each
// gives the same bytes); plain in a QUELLIX_PORTABLE build. A named set the
// processor lacks stops the run.
SumKernel chooseSumKernel(const char* named);
const char* sumKernelName(SumKernel kernel);

// At least size doubles of area, from a cache line's boundary (the sums
// load and store 8 doubles at once: one line, not two). The area only
// grows, so that its pages stay mapped and the same size gives the same
// place; what it holds does not outlive the caller.
inline double* lineAligned(std::vector<double>& area, std::size_t size) {
    const std::size_t line = 64 / sizeof(double);
    if (area.size() < size + line) area.resize(size + line);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(area.data());
    return area.data() + (line - at / sizeof(double) % line) % line;
}

struct alignas(64) PlacementScratch {
    std::vector<double> sums;  // through lineAligned: a pass's sums of each column, sumsStride apart
    std::vector<const double*> columnOf;
    SumKernel kernel = SumKernel::plain;
    std::vector<double*> windowSums;  // [id]: where its sums of a few mutations are
    std::vector<int> rowStart;        // [s]: where sample s's scores start in the packed scores
    // One area for what the sums and the placing use in turn, never at once:
    // the column sums' packed scores, [(rowStart[s] + v) * lanes + lane] (P[s][v]
    // of mutation first + lane, 8 or 16 lanes), and the running sums of zero counts; the
    // placing's node scores of 8 mutations and one mutation's weights
    // (through lineAligned).
    std::vector<double> work;
};
// Adds, for every sample s in order and every column rank active at s, the
// packed row of the column's count to its groups * 8 sums (the kernel of the
// next; groups is 2 only with the transposed counts).
// A column starts at its shared length from start[rank], which its parent
// leaves there (start may be sums itself: a column reads its start before
// it adds to its sums); prefix holds the running sums of zero counts (for a
// sweep: a pass forms them as it goes, and prefix may be null).
void addPackedRows(SumKernel kernel, const double* packed, const int* rowStart, const ColumnPlan& plan,
                   const double* prefix, int S, double* start, double* sums, int groups = 1);
// Fills columns.sums[id][mu] for the planned columns and mutations [begin, end),
// sumsStride(plan) mutations at a time on the scratch's kernel (8 when fewer
// than 9 are left).
void computeColumnSums(const ScoreLayout& layout, const double* table, const ColumnPlan& plan, int begin, int end,
                       PlacementScratch& scratch, ColumnSums& columns);
void computeColumnSums(const ScoreLayout& layout, const double* table, const ColumnPlan& plan, int begin, int end,
                       PlacementScratch& scratch, SumsView out);
// Places mutations [begin, end) of a tree whose columns are computed;
// draws[mu] = rand() % 100 + 1 for mutation mu. With logLikelihood, also
// sets logLikelihood[mu] to the log of the sum over the nodes of
// exp(node score), the normaliser of the mutation's posterior.
void placeFromColumns(const ColumnSums& columns, const TreeShape& shape, const unsigned char* draws, int begin, int end,
                      PlacementScratch& scratch, int* placements);
void placeFromColumns(SumsView in, const TreeShape& shape, const unsigned char* draws, int begin, int end,
                      PlacementScratch& scratch, int* placements, double* logLikelihood = nullptr);
// All of it for one tree at once.
void placeMutations(const ScoreLayout& layout, const double* table, TreeShape& shape, const unsigned char* draws,
                    int begin, int end, PlacementScratch& scratch, int* placements);

// ---- score tables by rate set ------------------------------------------------
// The rates of a tree; equal when bit for bit the same.
struct RateSet {
    double d = 0, e = 0, omega = 0;  // dropout rate, error rate, log concentration
    bool operator==(const RateSet& other) const;
};

// Score tables by rate set, so trees with the same rates share one, and with
// it the node sums of every column of counts met so far. The cache holds
// exactly what computeScoreTable and computeColumnSums gave for those rates.
class ScoreTableCache {
  public:
    struct Entry {
        RateSet rates;
        long stamp = 0;    // names the rate set for the scratch memo
        long lastUse = 0;  // the last batch that used it
        std::vector<double> table;
        ColumnSums columns;
        // A rate set met for the first time keeps no sums: its trees' sums
        // are formed a window of mutations at a time and placed at once, so
        // that memory does not grow with the trees in flight. Met again in
        // a later batch, it keeps them from then on.
        bool windowed = false;
    };
    // Keeps the tables of kept rate sets besides those of the batch in
    // flight, and column sums within columnBudget bytes. kept grows towards
    // maxKept by one each time a rate set comes back after it gave way, so
    // that recurring rate sets stay while rates that never recur hold no
    // more tables than kept.
    ScoreTableCache(std::size_t kept, std::size_t maxKept, double columnBudget, int mutations);
    ScoreTableCache(const ScoreTableCache&) = delete;
    ScoreTableCache& operator=(const ScoreTableCache&) = delete;

    // The entry of these rates; a new one (fresh) when there is none, taking
    // the place of the least recently used one that batch batchNo, with
    // inFlight trees, does not use. A fresh entry must be readied.
    // Rates that gave way within the last kept misses keep one more.
    Entry* findOrMake(const RateSet& rates, std::size_t inFlight, long batchNo, bool& fresh);
    // Empties the fresh entries' columns and drops the columns of other rate
    // sets, oldest first, while they are over the budget; their blocks of
    // sums are kept for reuse within half of it. So the columns of the cache
    // take at most 1.5 times the budget, and what a batch adds.
    void dropOld(const std::vector<Entry*>& fresh);
    // Bytes of one column: its sums and its place in the index, at most.
    static double columnBytes(int mutations, int samples);
    // Bytes the columns of an entry hold now.
    static double heldBytes(const ColumnSums& columns, std::size_t columnsPerBlock);
    // Sizes a fresh entry's table and empties its columns. Safe to call for
    // different entries at once, as is plan.
    void ready(Entry& entry, const ScoreLayout& layout);
    // Storage for the columns a batch added to entry; the plan takes over
    // the buffers of reuse.
    ColumnPlan plan(Entry& entry, const std::vector<int>& added, ColumnPlan reuse = ColumnPlan());
    // Once its batch is placed, a windowed entry's columns serve nothing (met
    // again, it starts them afresh): they are let go at once rather than
    // held until the entry gives way. With tableToo, so is its table, which
    // the next fresh entry takes over, so that the tables held grow with the
    // rate sets placed at once, not with the batch; met again, the entry has
    // no table (needsTable) and is readied and computed anew, to the same
    // bits.
    void placed(Entry& entry, bool tableToo);
    static bool needsTable(const Entry& entry) { return entry.table.empty(); }

  private:
    Entry* find(const RateSet& rates) const;

    std::vector<std::unique_ptr<Entry>> entries;
    long stamps = 0;
    // the rates of the last entries that gave way (at most kept), oldest first
    std::vector<RateSet> gaveWay;
    std::size_t kept, maxKept;
    double columnBudget;
    int mutations;
    ColumnBlocks blocks;  // storage of dropped column sums, for reuse
    // The buffers of counts dropped entries held, emptied, smallest first
    // (at most maxSpareCounts): a fresh entry takes over the largest, so
    // that its counts grow into pages already mapped rather than through
    // ever larger new ones, as many at once as there are rate sets placed
    // at once.
    std::vector<std::vector<LeafCount>> spareCounts;
    std::vector<std::vector<double>> spareTables;  // the same for score tables
    static constexpr std::size_t maxSpareCounts = 16;
    void release(ColumnSums& columns);  // with blocksMutex held
    std::mutex blocksMutex;
};

}  // namespace quellix
