// Placement posterior: the per-node tables, the draw and getMutPlacement.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/model.h"
#include "reference/reference.h"
#include "tree/tree.h"

namespace quellix {

namespace {

struct AncDeleter {
    void operator()(bool** matrix) const { freeBoolMatrix(matrix); }
};
using AncPtr = std::unique_ptr<bool*, AncDeleter>;

// m = 4: node 4 joins leaves 0 and 1, node 5 joins 2 and 4, the root 6 joins 3 and 5.
const std::vector<int> exampleParent = {4, 4, 5, 6, 5, 6};

AncPtr ancestorMatrix(const std::vector<int>& parent) {
    return AncPtr(parentVector2ancMatrix(parent.data(), static_cast<int>(parent.size())));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(PlacementTables, CountsBelowEachNode) {
    AncPtr anc = ancestorMatrix(exampleParent);
    // leaves 0 and 1 are cells of sample 0, leaf 2 of sample 1, leaf 3 of sample 2
    std::vector<int> sampleOfLeaf = {0, 0, 1, 2};
    IntMatrix expected = {
        // nodes 0  1  2  3  4  5  6
        {1, 1, 0, 0, 2, 2, 2},
        {0, 0, 1, 0, 0, 1, 1},
        {0, 0, 0, 1, 0, 0, 1},
    };
    EXPECT_EQ(getExpVarAlleleCount(4, 3, anc.get(), sampleOfLeaf), expected);

    IntMatrix freqs = getExpAlleleCountFreqs(4, 3, anc.get(), sampleOfLeaf);
    ASSERT_EQ(freqs.size(), 3u);
    EXPECT_EQ(freqs[0], std::vector<int>(3, 0));
    EXPECT_EQ(freqs[1], std::vector<int>(2, 0));
    EXPECT_EQ(freqs[2], std::vector<int>(2, 0));
}

TEST(PlacementTables, WbcBelowEachNodeAndNoneAtTheRoot) {
    AncPtr anc = ancestorMatrix(exampleParent);
    std::vector<bool> wbc = {false, true, false, true};
    EXPECT_EQ(getWBC_count_below(4, 3, anc.get(), wbc), (std::vector<int>{0, 1, 0, 1, 1, 1, 0}));
    std::vector<bool> all = {true, true, true, true};
    EXPECT_EQ(getWBC_count_below(4, 4, anc.get(), all), (std::vector<int>{1, 1, 1, 1, 2, 3, 0}));
}

TEST(Draw, EveryPercentInTurn) {
    struct Case {
        std::vector<double> probabilities;
        std::vector<int> expected;  // for t = 1 .. 100
    };
    std::vector<Case> cases;
    {
        Case c{{1.0 / 300, 299.0 / 300}, std::vector<int>(100, 1)};
        cases.push_back(c);
    }
    {
        Case c{{0.5, 0.5}, std::vector<int>(100, 1)};
        for (int t = 1; t <= 50; ++t) c.expected[t - 1] = 0;
        cases.push_back(c);
    }
    {
        // the floating sum stops short of 1: t = 100 goes to the last index
        Case c{{0.5, 0.49999999, 0.0}, std::vector<int>(100, 1)};
        for (int t = 1; t <= 50; ++t) c.expected[t - 1] = 0;
        c.expected[99] = 2;
        cases.push_back(c);
    }
    {
        Case c{{0.1, 0.2, 0.3, 0.4}, std::vector<int>(100, 3)};
        for (int t = 1; t <= 10; ++t) c.expected[t - 1] = 0;
        for (int t = 11; t <= 30; ++t) c.expected[t - 1] = 1;
        // 0.1 + 0.2 + 0.3 is 0.6000000000000001 in double, so t = 60 still goes to 2
        for (int t = 31; t <= 60; ++t) c.expected[t - 1] = 2;
        cases.push_back(c);
    }
    {
        Case c{{kNaN, kNaN, kNaN}, std::vector<int>(100, 2)};
        cases.push_back(c);
    }
    {
        Case c{{0.7, kNaN, 0.3}, std::vector<int>(100, 2)};
        for (int t = 1; t <= 70; ++t) c.expected[t - 1] = 0;
        cases.push_back(c);
    }
    {
        Case c{{1.0}, std::vector<int>(100, 0)};
        cases.push_back(c);
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (int t = 1; t <= 100; ++t)
            EXPECT_EQ(sampleEventAt(cases[i].probabilities, t), cases[i].expected[t - 1]) << "case " << i << " t=" << t;
}

TEST(Draw, OneRandPerDrawAsModuloHundredPlusOne) {
    std::vector<double> probabilities = {0.13, 0.27, 0.05, 0.55};
    std::srand(7);
    std::vector<int> drawn;
    for (int i = 0; i < 50; ++i) drawn.push_back(sampleEvent(probabilities));
    std::srand(7);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(drawn[i], sampleEventAt(probabilities, std::rand() % 100 + 1)) << i;
}

namespace {

// Four one-cell samples on the m = 4 tree; every sample has 100 reads.
struct SmallCase {
    int m = 4;
    int S = 4;
    std::vector<int> alleleCount = {2, 2, 2, 2};
    std::vector<int> sampleOfLeaf = {0, 1, 2, 3};
    std::vector<bool> wbc = {false, false, false, false};
    IntMatrix mutReads;
    IntMatrix totalReads;
    std::vector<std::vector<int>> mutatedLeaves;
    std::vector<int> expected;

    SmallCase() {
        // mutation -> leaves with half their reads mutant; the node that holds exactly them
        struct Row {
            std::vector<int> leaves;
            int node;
        } rows[] = {{{0}, 0}, {{1}, 1}, {{2}, 2}, {{3}, 3}, {{0, 1}, 4}, {{0, 1, 2}, 5}, {{0, 1, 2, 3}, 6}};
        for (const Row& row : rows) {
            std::vector<int> mut(4, 0);
            for (int leaf : row.leaves) mut[leaf] = 50;
            mutReads.push_back(mut);
            totalReads.push_back(std::vector<int>(4, 100));
            mutatedLeaves.push_back(row.leaves);
            expected.push_back(row.node);
        }
    }
    int n() const { return static_cast<int>(expected.size()); }
};

}  // namespace

TEST(MutPlacement, NoMutationsGivesNothingAndDrawsNothing) {
    SmallCase c;
    AncPtr anc = ancestorMatrix(exampleParent);
    std::srand(5);
    std::vector<int> placements =
        getMutPlacement(c.m, 0, c.S, anc.get(), c.alleleCount, c.sampleOfLeaf, {}, {}, 0.1, 0.01, 1.0, c.wbc, 1.0);
    int next = std::rand();
    EXPECT_TRUE(placements.empty());
    std::srand(5);
    EXPECT_EQ(std::rand(), next);
}

TEST(MutPlacement, ZeroRatesFollowTheReads) {
    SmallCase c;
    AncPtr anc = ancestorMatrix(exampleParent);
    struct Rates {
        double d, e;
        bool exact;  // without dropout the reads name the node outright
    } rates[] = {{0.0, 0.01, true}, {0.0, 0.0, true}, {0.01, 0.0, false}};
    int root = 2 * c.m - 2;
    BoolMatrix rooted = parentVector2ancMatrixWithRoot(exampleParent.data(), root);
    for (const Rates& rate : rates) {
        SCOPED_TRACE("d=" + std::to_string(rate.d) + " e=" + std::to_string(rate.e));
        std::srand(1);
        std::vector<int> placements = getMutPlacement(c.m, c.n(), c.S, anc.get(), c.alleleCount, c.sampleOfLeaf,
                                                      c.mutReads, c.totalReads, rate.d, rate.e, 5.0, c.wbc, 1.0);
        ASSERT_EQ(placements.size(), c.expected.size());
        for (int mu = 0; mu < c.n(); ++mu) {
            int p = placements[mu];
            ASSERT_GE(p, 0);
            ASSERT_LE(p, root);
            if (rate.exact) {
                EXPECT_EQ(p, c.expected[mu]) << "mutation " << mu;
                continue;
            }
            // without errors the node must hold every leaf with mutant reads
            for (int leaf : c.mutatedLeaves[mu]) EXPECT_TRUE(rooted[p][leaf]) << "mutation " << mu << " at " << p;
            if (c.expected[mu] != root) {
                EXPECT_NE(p, root) << "mutation " << mu;
            }
        }
    }
}

TEST(MutPlacement, FullDropoutSendsEveryMutationWithReadsToTheRoot) {
    SmallCase c;
    AncPtr anc = ancestorMatrix(exampleParent);
    std::srand(1);
    std::vector<int> placements = getMutPlacement(c.m, c.n(), c.S, anc.get(), c.alleleCount, c.sampleOfLeaf, c.mutReads,
                                                  c.totalReads, 1.0, 0.01, 1.0, c.wbc, 1.0);
    EXPECT_EQ(placements, std::vector<int>(c.n(), 6));
}

TEST(MutPlacement, EmptySampleSendsMutationsWithItsReadsToTheRoot) {
    // sample 1 has no cells (allele count 0) but reads for mutation 0
    AncPtr anc = ancestorMatrix(exampleParent);
    std::vector<int> alleleCount = {2, 0, 2, 2, 2};
    std::vector<int> sampleOfLeaf = {0, 2, 3, 4};
    IntMatrix mut = {{50, 3, 0, 0, 0}, {50, 0, 0, 0, 0}};
    IntMatrix total = {{100, 10, 100, 100, 100}, {100, 0, 100, 100, 100}};
    std::srand(1);
    std::vector<int> placements = getMutPlacement(4, 2, 5, anc.get(), alleleCount, sampleOfLeaf, mut, total, 0.1, 0.01,
                                                  3.0, std::vector<bool>(4, false), 1.0);
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements[0], 6);
    EXPECT_NE(placements[1], 6);
}

TEST(MutPlacement, PlacementsStayInRange) {
    // two-cell sample with a WBC, varied reads, several seeds
    std::vector<int> parent = {6, 7, 6, 8, 9, 9, 7, 10, 10, 8};  // m = 6, root 10
    AncPtr anc = ancestorMatrix(parent);
    std::vector<int> alleleCount = {4, 2, 2, 2, 2};
    std::vector<int> sampleOfLeaf = {0, 0, 1, 2, 3, 4};
    std::vector<bool> wbc = {false, false, false, true, false, false};
    IntMatrix mut, total;
    for (int mu = 0; mu < 40; ++mu) {
        std::vector<int> k(5), r(5);
        for (int s = 0; s < 5; ++s) {
            r[s] = (mu * 7 + s * 13) % 30;
            k[s] = r[s] == 0 ? 0 : (mu * 11 + s * 5) % (r[s] + 1);
        }
        mut.push_back(k);
        total.push_back(r);
    }
    for (unsigned seed : {1u, 2u, 99u}) {
        std::srand(seed);
        std::vector<int> placements =
            getMutPlacement(6, 40, 5, anc.get(), alleleCount, sampleOfLeaf, mut, total, 0.2, 0.02, 1.0, wbc, 1.0);
        ASSERT_EQ(placements.size(), 40u);
        for (int p : placements) {
            EXPECT_GE(p, 0);
            EXPECT_LE(p, 10);
        }
    }
}

// ---- the engine the run uses against the straightforward placement ----------------

namespace {

bool sameBits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

}  // namespace

TEST(PlacementEngine, SameScoresAndPlacementsAsTheStraightforwardWay) {
    // m = 6, root 10; sample 0 has two cells, sample 3 is a WBC, sample 5 has no cells
    std::vector<int> parent = {6, 7, 6, 8, 9, 9, 7, 10, 10, 8};
    const int m = 6, S = 6, n = 30;
    AncPtr anc = ancestorMatrix(parent);
    std::vector<int> alleleCount = {4, 2, 2, 2, 2, 0};
    std::vector<int> sampleOfLeaf = {0, 0, 1, 2, 3, 4};
    std::vector<int> leavesOfSample = {2, 1, 1, 1, 1, 0};
    std::vector<bool> wbc = {false, false, false, false, true, false};
    IntMatrix mut, total;
    for (int mu = 0; mu < n; ++mu) {
        std::vector<int> k(S), r(S);
        for (int s = 0; s < S; ++s) {
            r[s] = (mu * 7 + s * 13) % 25;
            k[s] = r[s] == 0 ? 0 : (mu * 11 + s * 5) % (r[s] + 1);
        }
        if (mu % 3 == 0) r[5] = 0;  // the empty sample mostly has no reads
        mut.push_back(k);
        total.push_back(r);
    }
    mut[4][1] = total[4][1] + 2;  // one count with more mutant than total reads

    ScoreLayout layout = buildScoreLayout(mut, total, alleleCount, leavesOfSample);
    TreeShape shape = buildTreeShape(parent.data(), m, S, sampleOfLeaf, wbc, 1.0);
    ScoreScratch scratch;  // shared by every rate set, as the run shares it
    PlacementScratch placeScratch;
    int combos = static_cast<int>(layout.comboAlleles.size());

    struct Rates {
        double d, e, omega;
    } rates[] = {{0.1, 0.01, 1.0}, {0.0, 0.01, 2.0}, {0.2, 0.0, 0.5},  {0.0, 0.0, 1.0},
                 {1.0, 0.01, 1.0}, {0.3, 1.0, -1.0}, {0.1, 0.01, 1.0}, {0.1, 0.01, 3.0}};
    long stamp = 0;
    for (const Rates& rate : rates) {
        SCOPED_TRACE("d=" + std::to_string(rate.d) + " e=" + std::to_string(rate.e) +
                     " omega=" + std::to_string(rate.omega));
        std::vector<double> table(layout.tableSize);
        computeScoreTable(layout, rate.d, rate.e, rate.omega, ++stamp, 0, combos, scratch, table.data());
        double c = std::exp(rate.omega);
        testing::internal::CaptureStdout();
        for (int mu = 0; mu < n; ++mu)
            for (int s = 0; s < S; ++s)
                for (int v = 0; v <= leavesOfSample[s]; ++v) {
                    double expected =
                        computeLogSampleScore(v, alleleCount[s], mut[mu][s], total[mu][s], rate.d, rate.e, c);
                    double actual = table[layout.base[static_cast<std::size_t>(mu) * S + s] + v];
                    EXPECT_TRUE(sameBits(actual, expected))
                        << "mutation " << mu << " sample " << s << " v " << v << ": " << actual << " vs " << expected;
                }
        testing::internal::GetCapturedStdout();

        std::srand(11);
        testing::internal::CaptureStdout();
        std::vector<int> reference = getMutPlacement(m, n, S, anc.get(), alleleCount, sampleOfLeaf, mut, total, rate.d,
                                                     rate.e, rate.omega, wbc, 1.0);
        std::string referenceTrace = testing::internal::GetCapturedStdout();
        EXPECT_NE(referenceTrace.find("k > r: 18 > 16\n"), std::string::npos) << referenceTrace;
        std::srand(11);
        std::vector<unsigned char> draws(n);
        for (int mu = 0; mu < n; ++mu) draws[mu] = static_cast<unsigned char>(std::rand() % 100 + 1);
        std::vector<int> placements(n, -1);
        placeMutations(layout, table.data(), shape, draws.data(), 0, n, placeScratch, placements.data());
        EXPECT_EQ(placements, reference);

        std::ostringstream replayed;
        reportLayoutWarnings(layout, replayed, Pause::skip);
        EXPECT_EQ(replayed.str(), referenceTrace);
    }
}

namespace {
// The cache tests' inputs: two samples and two mutations; leaves 0 and 1
// (samples 0 and 1) below node 3, which joins leaf 2 (sample 1) at the root.
struct SmallCacheCase {
    ScoreLayout layout;
    TreeShape shape;
};
SmallCacheCase smallCacheCase() {
    IntMatrix mut = {{1, 0}, {0, 2}}, total = {{5, 4}, {3, 6}};
    const std::vector<int> parent = {3, 3, 4, 4};
    const std::vector<int> sampleOfLeaf = {0, 1, 1};
    return {buildScoreLayout(mut, total, {2, 4}, {1, 2}),
            buildTreeShape(parent.data(), 3, 2, sampleOfLeaf, std::vector<bool>(3, false), 1.0)};
}
}  // namespace

// A rate set met for the first time keeps no sums (its trees sum a window of
// mutations at a time); met again in a later batch, its columns start over
// and keep their sums from then on.
TEST(ScoreTableCache, RatesMetAgainKeepTheirSums) {
    const SmallCacheCase small = smallCacheCase();
    const ScoreLayout& layout = small.layout;
    TreeShape shape = small.shape;
    ScoreTableCache cache(16, 16, 256e6, 2);
    const RateSet rates{0.1, 0.01, 1.0};
    bool fresh = false;
    ScoreTableCache::Entry* entry = cache.findOrMake(rates, 2, 1, fresh);
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(entry->windowed);
    cache.ready(*entry, layout);
    std::vector<int> added;
    assignColumns(shape, entry->columns, added);
    ColumnPlan plan = cache.plan(*entry, added);
    EXPECT_EQ(plan.ids.size(), added.size());
    for (double* sums : entry->columns.sums) EXPECT_EQ(sums, nullptr) << "no storage for a first meeting";
    // the same batch: still windowed
    EXPECT_EQ(cache.findOrMake(rates, 2, 1, fresh), entry);
    EXPECT_FALSE(fresh);
    EXPECT_TRUE(entry->windowed);
    // a later batch: the columns start over, with storage
    EXPECT_EQ(cache.findOrMake(rates, 2, 2, fresh), entry);
    EXPECT_FALSE(fresh);
    EXPECT_FALSE(entry->windowed);
    EXPECT_TRUE(entry->columns.sums.empty());
    added.clear();
    assignColumns(shape, entry->columns, added);
    cache.plan(*entry, added);
    for (double* sums : entry->columns.sums) EXPECT_NE(sums, nullptr);
}

// Rate sets met once each keep no sums, but their columns' counts and index
// count against the budget all the same and give way, oldest first.
TEST(ScoreTableCache, ColumnsWithoutSumsGiveWayToo) {
    const SmallCacheCase small = smallCacheCase();
    const ScoreLayout& layout = small.layout;
    TreeShape shape = small.shape;
    struct Case {
        const char* name;
        double budget;
        int holding;  // entries that still hold columns after the last batch
    } cases[] = {
        {"room for none", 1, 0},
        {"room for all", 1e9, 4},
    };
    for (const Case& c : cases) {
        ScoreTableCache cache(16, 16, c.budget, 2);
        std::vector<ScoreTableCache::Entry*> met;
        for (int batch = 1; batch <= 4; ++batch) {
            bool fresh = false;
            ScoreTableCache::Entry* entry = cache.findOrMake(RateSet{0.1, 0.01 * batch, 1.0}, 1, batch, fresh);
            ASSERT_TRUE(fresh && entry->windowed) << c.name;
            cache.dropOld({entry});
            cache.ready(*entry, layout);
            std::vector<int> added;
            assignColumns(shape, entry->columns, added);
            cache.plan(*entry, added);
            met.push_back(entry);
        }
        cache.dropOld({});
        int holding = 0;
        for (ScoreTableCache::Entry* entry : met) holding += entry->columns.counts.empty() ? 0 : 1;
        EXPECT_EQ(holding, c.holding) << c.name;
    }
}

// Once placed, a first meeting's columns and table are let go, the table
// to the next fresh entry; met again, the entry is readied and computed
// anew to the same bits. Kept sums and tables stay through placed() and
// serve the next batch.
TEST(ScoreTableCache, PlacedLetsGoOfWindowedColumnsAndTableOnly) {
    const SmallCacheCase small = smallCacheCase();
    const ScoreLayout& layout = small.layout;
    TreeShape shape = small.shape;
    ScoreTableCache cache(16, 16, 256e6, 2);
    const RateSet rates{0.1, 0.01, 1.0};
    auto compute = [&](ScoreTableCache::Entry& entry) {
        ScoreScratch scratch;
        computeScoreTable(layout, entry.rates.d, entry.rates.e, entry.rates.omega, entry.stamp, 0,
                          static_cast<int>(layout.comboAlleles.size()), scratch, entry.table.data());
    };
    bool fresh = false;
    ScoreTableCache::Entry* entry = cache.findOrMake(rates, 1, 1, fresh);
    EXPECT_TRUE(ScoreTableCache::needsTable(*entry));
    cache.ready(*entry, layout);
    compute(*entry);
    const std::vector<double> first = entry->table;
    const double* buffer = entry->table.data();
    std::vector<int> added;
    assignColumns(shape, entry->columns, added);
    cache.plan(*entry, added);
    ASSERT_FALSE(entry->columns.counts.empty());
    cache.placed(*entry, true);
    EXPECT_TRUE(entry->columns.counts.empty());
    EXPECT_TRUE(entry->columns.index.empty());
    EXPECT_TRUE(entry->columns.sums.empty());
    EXPECT_TRUE(ScoreTableCache::needsTable(*entry));
    // the next fresh entry takes the table over
    ScoreTableCache::Entry* other = cache.findOrMake(RateSet{0.2, 0.01, 1.0}, 1, 2, fresh);
    ASSERT_TRUE(fresh);
    cache.ready(*other, layout);
    EXPECT_EQ(other->table.data(), buffer);
    compute(*other);
    EXPECT_NE(other->table, first);
    cache.placed(*other, true);
    // met again: not fresh for the cache, but without a table: readied and
    // computed anew, the same bits; columns from nothing, with storage
    EXPECT_EQ(cache.findOrMake(rates, 1, 3, fresh), entry);
    EXPECT_FALSE(fresh);
    EXPECT_FALSE(entry->windowed);
    ASSERT_TRUE(ScoreTableCache::needsTable(*entry));
    cache.ready(*entry, layout);
    compute(*entry);
    for (std::size_t k = 0; k < first.size(); ++k)
        EXPECT_EQ(std::memcmp(&entry->table[k], &first[k], sizeof(double)), 0) << k;
    added.clear();
    assignColumns(shape, entry->columns, added);
    EXPECT_EQ(added.size(), 4u) << "two leaf columns (one shared), two clades";
    cache.plan(*entry, added);
    cache.placed(*entry, true);
    ASSERT_EQ(entry->columns.sums.size(), 4u);
    for (double* sums : entry->columns.sums) EXPECT_NE(sums, nullptr);
    EXPECT_FALSE(ScoreTableCache::needsTable(*entry));
    // a first meeting placed without its table: the columns go, the table stays
    ScoreTableCache::Entry* third = cache.findOrMake(RateSet{0.3, 0.01, 1.0}, 1, 3, fresh);
    ASSERT_TRUE(fresh);
    cache.ready(*third, layout);
    compute(*third);
    std::vector<int> thirdAdded;
    assignColumns(shape, third->columns, thirdAdded);
    cache.plan(*third, thirdAdded);
    cache.placed(*third, false);
    EXPECT_TRUE(third->columns.counts.empty());
    EXPECT_FALSE(ScoreTableCache::needsTable(*third));
    EXPECT_EQ(third->table.size(), layout.tableSize);
    // the next batch finds every column
    EXPECT_EQ(cache.findOrMake(rates, 1, 4, fresh), entry);
    added.clear();
    assignColumns(shape, entry->columns, added);
    EXPECT_TRUE(added.empty());
}

TEST(ScoreTableCache, RecurringRatesAreKeptUpToTheLimit) {
    // one tree a batch, its rates cycling among `cycle` sets; the third round
    // finds every set when the cache may grow to hold them, none when not
    struct Case {
        const char* name;
        int cycle;
        std::size_t maxKept;
        int freshInThirdRound;
    } cases[] = {
        {"fewer sets than kept", 10, 16, 0},
        {"more sets than kept, room to grow", 30, 100, 0},
        {"more sets than may be kept", 30, 20, 30},
    };
    for (const Case& c : cases) {
        ScoreTableCache cache(16, c.maxKept, 256e6, 2);
        long batchNo = 0;
        int freshCount = 0;
        for (int round = 0; round < 3; ++round)
            for (int k = 0; k < c.cycle; ++k) {
                bool fresh = false;
                ScoreTableCache::Entry* entry = cache.findOrMake(RateSet{0.1, 0.01 * (k + 1), 1.0}, 1, ++batchNo, fresh);
                EXPECT_EQ(entry->rates, (RateSet{0.1, 0.01 * (k + 1), 1.0})) << c.name;
                if (round == 2 && fresh) ++freshCount;
            }
        EXPECT_EQ(freshCount, c.freshInThirdRound) << c.name;
    }
}

TEST(ScoreTableCache, RatesThatNeverRecurKeepNoMore) {
    // 100 sets met once each: the cache stays at its first size, holding
    // the last 16 besides the one in flight and not the one before them
    ScoreTableCache cache(16, 1000, 256e6, 2);
    bool fresh = false;
    long batchNo = 0;
    for (int k = 0; k < 100; ++k) cache.findOrMake(RateSet{0.1, 0.001 * (k + 1), 1.0}, 1, ++batchNo, fresh);
    for (int k = 99; k >= 83; --k) {
        cache.findOrMake(RateSet{0.1, 0.001 * (k + 1), 1.0}, 1, ++batchNo, fresh);
        EXPECT_FALSE(fresh) << k;
    }
    cache.findOrMake(RateSet{0.1, 0.001 * 83, 1.0}, 1, ++batchNo, fresh);
    EXPECT_TRUE(fresh);
}

// Node sums where many weights are too small to change Z, before and after
// the largest: every draw from 1 to 100 lands where computing every weight
// first would put it, and the normaliser has the same bits.
TEST(PlacementEngine, DrawsOverWeightsTooSmallToCountLandAsWithEveryWeight) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<double> sums, penalties;
    } cases[] = {
        // tiny weights before and after the largest, one past the underflow cut
        {{-50, -45, 0, -39, -40, -100, -745, -760, -38, -20, -38.2}, {}},
        // Z below 1 for good: every tiny weight counts
        {{0, -39, -39, -39, -39, -39, -39, -39, -39, -39}, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Z at 1 and weights just large enough to count in it
        {{0, -36.5, -36.5, -36.5, -36.5, -36.5, -36.5, -37.5, -37.5, -37.5}, {}},
        // the largest first and a weight that counts last: high draws pass the tiny ones
        {{0, -39, -40, -50, -700, -1}, {}},
        // the largest sum's node is penalised: Z stays below 1 for a while
        {{-50, 0, -39, -40, -2, -100, -38.5, -1}, {0, 3, 0, 0, 0, 0, 0, 2}},
        // everything but the last node far below the largest: draws run to the end
        {{-300, -200, -40, -60, -39, 0}, {}},
        // ties for the largest, and -inf sums
        {{0, -inf, -40, 0, -41, -inf, -39}, {}},
        // a NaN sum makes Z NaN: every draw goes to the last node
        {{0, -40, kNaN, -45, -2}, {}},
        // negative penalties: scores above the largest sum, Z far above 1
        {{0, -40, -3, -45, -60}, {-50, 0, 0, -1, 0}},
    };
    for (const Case& c : cases) {
        const int nodes = static_cast<int>(c.sums.size());
        const int n = 100;  // mutation mu draws mu + 1
        TreeShape shape;
        shape.nodes = nodes;
        shape.penalty = c.penalties.empty() ? std::vector<double>(nodes, 0.0) : c.penalties;
        std::vector<std::vector<double>> columns(nodes, std::vector<double>(n));
        std::vector<double*> sums(nodes);
        for (int q = 0; q < nodes; ++q) {
            shape.column.push_back(q);
            for (int mu = 0; mu < n; ++mu) columns[q][mu] = c.sums[q];
            sums[q] = columns[q].data();
        }
        std::vector<unsigned char> draws(n);
        for (int mu = 0; mu < n; ++mu) draws[mu] = static_cast<unsigned char>(mu + 1);
        PlacementScratch scratch;
        std::vector<int> placements(n, -1);
        std::vector<double> logLikelihood(n);
        placeFromColumns(SumsView{sums.data(), 0}, shape, draws.data(), 0, n, scratch, placements.data(),
                         logLikelihood.data());

        // every weight computed first
        double M = std::numeric_limits<double>::lowest();
        for (double sum : c.sums)
            if (M < sum) M = sum;
        std::vector<double> weights(nodes);
        double Z = 0;
        for (int q = 0; q < nodes; ++q) {
            const double shifted = (c.sums[q] - shape.penalty[q]) - M;
            weights[q] = shifted < -750.0 ? 0.0 : std::exp(shifted);
            Z = Z + weights[q];
        }
        const double expectedLog = M + std::log(Z);
        for (int mu = 0; mu < n; ++mu) {
            double cum = weights[0] / Z;
            int idx = 0;
            while (idx < nodes - 1 && !(100 * cum >= draws[mu])) {
                cum = weights[idx + 1] / Z + cum;
                ++idx;
            }
            EXPECT_EQ(placements[mu], idx) << "case of " << nodes << " nodes, draw " << mu + 1;
            EXPECT_EQ(std::memcmp(&logLikelihood[mu], &expectedLog, sizeof(double)), 0) << nodes << " " << mu;
        }
    }
}

}  // namespace quellix
