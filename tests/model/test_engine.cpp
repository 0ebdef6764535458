// The run's placement engine and accumulators against the straightforward
// definitions: same bits for every score, same placement for every draw,
// same counts for every tree.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "model/model.h"
#include "reference/reference.h"
#include "report/cooccurrence.h"
#include "report/report.h"
#include "report/report_path.h"
#include "report/separation.h"
#include "tree/tree.h"

namespace quellix {

namespace {

bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// A random binary tree over m leaves in the node numbering of the program.
std::vector<int> randomTree(int m, std::mt19937& rng) {
    std::vector<int> open;
    for (int leaf = 0; leaf < m; ++leaf) open.push_back(leaf);
    std::vector<int> parent(2 * m - 2);
    std::vector<int> inner;
    for (int q = m; q < 2 * m - 2; ++q) inner.push_back(q);
    std::shuffle(inner.begin(), inner.end(), rng);
    std::size_t nextInner = 0;
    while (open.size() > 2) {
        std::uniform_int_distribution<std::size_t> pick(0, open.size() - 1);
        std::size_t a = pick(rng);
        int x = open[a];
        open.erase(open.begin() + static_cast<long>(a));
        std::uniform_int_distribution<std::size_t> pick2(0, open.size() - 1);
        std::size_t b = pick2(rng);
        int y = open[b];
        open.erase(open.begin() + static_cast<long>(b));
        int p = inner[nextInner++];
        parent[x] = p;
        parent[y] = p;
        open.push_back(p);
    }
    parent[open[0]] = 2 * m - 2;
    parent[open[1]] = 2 * m - 2;
    return parent;
}

// Fills each mutation's row with S samples' total reads (0 to 30) and
// mutant reads (0 to the total), drawn in that order.
void randomCounts(int S, std::mt19937& rng, IntMatrix& mut, IntMatrix& tot) {
    for (std::size_t mu = 0; mu < tot.size(); ++mu)
        for (int s = 0; s < S; ++s) {
            int r = std::uniform_int_distribution<int>(0, 30)(rng);
            tot[mu].push_back(r);
            mut[mu].push_back(r > 0 ? std::uniform_int_distribution<int>(0, r)(rng) : 0);
        }
}

struct Rates {
    double d, e, omega;
};

}  // namespace

TEST(Engine, ScoreTableHasTheBitsOfEverySampleScore) {
    std::mt19937 rng(5);
    // samples of 0 to 5 cells; counts including r = 0, k = 0, k = r and k > r
    std::vector<int> alleles = {0, 2, 4, 6, 8, 10, -2};
    std::vector<int> cells = {0, 1, 2, 3, 4, 5, 0};
    IntMatrix mut, tot;
    for (int mu = 0; mu < 60; ++mu) {
        std::vector<int> k, r;
        for (std::size_t s = 0; s < alleles.size(); ++s) {
            int total = std::uniform_int_distribution<int>(0, 40)(rng);
            if (mu % 7 == 0) total = 0;
            int mutant = total > 0 ? std::uniform_int_distribution<int>(0, total)(rng) : 0;
            if (mu == 3 && s == 2) mutant = total + 2;  // more mutant than total reads
            k.push_back(mutant);
            r.push_back(total);
        }
        mut.push_back(k);
        tot.push_back(r);
    }
    ScoreLayout layout = buildScoreLayout(mut, tot, alleles, cells);
    std::vector<Rates> rateSets = {{0.2, 0.01, 2.3}, {0.05, 0.001, -1.0}, {0.0, 0.0, 0.5},
                                   {1.0, 0.3, 4.0},  {0.4, 1.0, 8.0},     {0.1, 0.02, 0.0}};
    ScoreScratch scratch;
    long stamp = 0;
    for (const Rates& rates : rateSets) {
        std::vector<double> table(layout.tableSize);
        int combos = static_cast<int>(layout.comboAlleles.size());
        // rates of 0 and 1 give NaN scores too, but no beta-binomial part overflows
        EXPECT_FALSE(
            computeScoreTable(layout, rates.d, rates.e, rates.omega, ++stamp, 0, combos, scratch, table.data()));
        testing::internal::CaptureStdout();
        for (int mu = 0; mu < 60; ++mu) {
            for (std::size_t s = 0; s < alleles.size(); ++s) {
                for (int v = 0; v <= cells[s]; ++v) {
                    double expected = computeLogSampleScore(v, alleles[s], mut[mu][s], tot[mu][s], rates.d, rates.e,
                                                            std::exp(rates.omega));
                    double got = table[layout.base[mu * alleles.size() + s] + v];
                    ASSERT_TRUE(sameBits(expected, got) || (std::isnan(expected) && std::isnan(got)))
                        << "mutation " << mu << " sample " << s << " v " << v << ": " << expected << " vs " << got;
                }
            }
        }
        std::string printed = testing::internal::GetCapturedStdout();
        // the reference prints its line once per score with k > r; the layout replays the same lines
        std::ostringstream replayed;
        reportLayoutWarnings(layout, replayed, Pause::skip);
        EXPECT_EQ(replayed.str(), printed);
    }
}

TEST(Engine, ScoreTableInRangesHasTheBitsOfTheWholeTable) {
    // Workers fill a table a range of combinations at a time, one scratch
    // each, and a range may end anywhere: every score of every range must be
    // written, with the bits of the table filled in one call.
    std::mt19937 rng(17);
    const int S = 6;
    IntMatrix mut, tot;
    for (int mu = 0; mu < 80; ++mu) mut.emplace_back(), tot.emplace_back();
    randomCounts(S, rng, mut, tot);
    ScoreLayout layout = buildScoreLayout(mut, tot, {2, 4, 6, 8, 4, 2}, {1, 2, 3, 4, 2, 1});
    const int combos = static_cast<int>(layout.comboAlleles.size());
    ASSERT_GT(layout.tableSize, 200u);  // more scores than one call holds back at a time
    ScoreScratch wholeScratch;
    std::vector<double> whole(layout.tableSize);
    computeScoreTable(layout, 0.15, 0.02, 1.7, 1, 0, combos, wholeScratch, whole.data());
    for (int step : {1, 3, 17, 64, 65, combos - 1}) {
        ScoreScratch scratch;
        std::vector<double> ranged(layout.tableSize, -12345.0);
        for (int first = 0; first < combos; first += step)
            computeScoreTable(layout, 0.15, 0.02, 1.7, 1, first, std::min(combos, first + step), scratch,
                              ranged.data());
        for (std::size_t at = 0; at < whole.size(); ++at)
            ASSERT_TRUE(sameBits(whole[at], ranged[at])) << "ranges of " << step << ", score " << at;
    }
}

TEST(Engine, ScoreTableSaysWhenItsLogGammaValuesOverflow) {
    // more mutant than total reads puts log-gamma arguments on poles, which
    // is no overflow (the table test above has such scores that are NaN)
    IntMatrix mut = {{0, 3}, {2, 12}}, tot = {{5, 9}, {7, 9}};
    ScoreLayout layout = buildScoreLayout(mut, tot, {4, 2}, {2, 1});
    const int combos = static_cast<int>(layout.comboAlleles.size());
    long stamp = 0;
    for (double omega : {2.3, 700.0, 705.0, 709.0}) {
        ScoreScratch scratch;
        std::vector<double> table(layout.tableSize);
        bool overflow = computeScoreTable(layout, 0.2, 0.01, omega, ++stamp, 0, combos, scratch, table.data());
        EXPECT_EQ(overflow, omega > 702) << omega;
        for (int mu = 0; mu < 2; ++mu) {
            // the first sample's scores with a mutated cell are NaN exactly
            // when the terms overflow
            const double* scores = &table[layout.base[mu * 2]];
            for (int v = 1; v <= 2; ++v) EXPECT_EQ(std::isnan(scores[v]), overflow) << omega << " " << mu << " " << v;
        }
    }
}

// The column sums of 8 or 16 mutations side by side, on every instruction
// set the processor has, against the sum of one mutation at a time in sample
// order. Columns come in blocks of 256: the second size has more, so that
// columns start from parents of an earlier block. With 11 mutations the sums
// read each column's counts in place, 8 at a time, with 37 and 45 a
// transposed copy of them, 16 at a time: 37 ends with 5 (a pass of 8), 45
// with 13 (a pass of 16 not full). Each is summed into the columns' storage,
// and into the scratch a pass at a time, as for a rate set met once.
TEST(Engine, ColumnSumsHaveTheSameBitsOnEveryKernel) {
    for (int S : {13, 60})
        for (int n : {37, 11, 45}) {
            SCOPED_TRACE(S);
            SCOPED_TRACE(n);
            std::mt19937 rng(3);
            std::vector<int> cells, alleles, sampleOfLeaf;
            for (int s = 0; s < S; ++s) {
                int c = std::uniform_int_distribution<int>(s == 4 ? 0 : 1, S > 20 ? 8 : 3)(rng);
                cells.push_back(c);
                alleles.push_back(2 * c);
                for (int k = 0; k < c; ++k) sampleOfLeaf.push_back(s);
            }
            const int m = static_cast<int>(sampleOfLeaf.size());
            IntMatrix mut(n), tot(n);
            randomCounts(S, rng, mut, tot);
            ScoreLayout layout = buildScoreLayout(mut, tot, alleles, cells);
            ScoreScratch scoreScratch;
            std::vector<double> table(layout.tableSize);
            computeScoreTable(layout, 0.2, 0.01, 2.3, 1, 0, static_cast<int>(layout.comboAlleles.size()), scoreScratch,
                              table.data());
            // a random binary tree, and one whose leaves all hang from one node
            // beside inner nodes without children (a column of zero counts)
            std::vector<int> binary = randomTree(m, rng);
            std::vector<int> wide(2 * m - 2, 2 * m - 2);
            for (int leaf = 0; leaf < m; ++leaf) wide[leaf] = m;
            // and a chain: each inner node joins the one before it and a leaf
            std::vector<int> chain(2 * m - 2);
            chain[0] = m;
            for (int leaf = 1; leaf < m; ++leaf) chain[leaf] = m + leaf - 1;
            for (int inner = m; inner < 2 * m - 2; ++inner) chain[inner] = inner + 1;
            std::vector<bool> wbc(m, false);
            int kernels = 0;
            for (const char* name : {"plain", "avx2", "avx512"})
                for (const std::vector<int>& parent : {binary, wide, chain}) {
                    SumKernel kernel;
                    try {
                        kernel = chooseSumKernel(name);
                    } catch (const QuellixError&) {
                        continue;  // this processor lacks it
                    }
                    ++kernels;
                    SCOPED_TRACE(name);
                    TreeShape shape = buildTreeShape(parent.data(), m, S, sampleOfLeaf, wbc, 1.0);
                    ColumnSums columns;
                    columns.mutations = n;
                    std::vector<int> added;
                    assignColumns(shape, columns, added);
                    ColumnBlocks blocks;
                    ColumnPlan plan = planColumns(columns, added, blocks);
                    PlacementScratch scratch;
                    scratch.kernel = kernel;
                    computeColumnSums(layout, table.data(), plan, 0, n, scratch, columns);
                    auto expected = [&](int id, int mu) {
                        double sum = 0;
                        for (int s = 0; s < S; ++s) sum = sum + table[layout.base[mu * S + s] + columns.counts[id * S + s]];
                        return sum;
                    };
                    for (int id : added)
                        for (int mu = 0; mu < n; ++mu)
                            ASSERT_TRUE(sameBits(columns.sums[id][mu], expected(id, mu)))
                                << "column " << id << " mutation " << mu;
                    // the sums left where the scratch keeps them, a pass at a time
                    EXPECT_EQ(sumsStride(plan), n > 11 ? 16 : 8);
                    const int step = sumsStride(plan);
                    double* at = lineAligned(scratch.sums, plan.ids.size() * step);
                    std::vector<double*> window(columns.sums.size(), nullptr);
                    for (std::size_t rank = 0; rank < plan.ids.size(); ++rank) window[plan.ids[rank]] = at + rank * step;
                    for (int first = 0; first < n; first += step) {
                        const int last = std::min(n, first + step);
                        computeColumnSums(layout, table.data(), plan, first, last, scratch, SumsView{window.data(), first});
                        for (int id : added)
                            for (int mu = first; mu < last; ++mu)
                                ASSERT_TRUE(sameBits(window[id][mu - first], expected(id, mu)))
                                    << "window, column " << id << " mutation " << mu;
                    }
                }
            EXPECT_GE(kernels, 2);  // the plain loop at least, for both trees
        }
    EXPECT_THROW(chooseSumKernel("sse9"), QuellixError);
}

// Each node's column holds the leaves of every sample below it, as the
// ancestor matrix counts them; nodes with the same counts share one column
// and different counts never do. Two trees in one set of columns: the second
// takes the first's columns for what they share and adds only the rest.
TEST(Engine, EveryNodesColumnHoldsItsLeavesOfEachSample) {
    std::mt19937 rng(17);
    const int S = 7;
    std::vector<int> sampleOfLeaf;
    for (int s = 0; s < S; ++s)
        for (int k = 0; k < (s == 2 ? 0 : 1 + s % 3); ++k) sampleOfLeaf.push_back(s);
    std::shuffle(sampleOfLeaf.begin(), sampleOfLeaf.end(), rng);
    const int m = static_cast<int>(sampleOfLeaf.size()), nodes = 2 * m - 1;
    std::vector<int> wide(2 * m - 2, 2 * m - 2);  // inner nodes without children too
    for (int leaf = 0; leaf < m; ++leaf) wide[leaf] = m;
    std::vector<int> chain(2 * m - 2);
    chain[0] = m;
    for (int leaf = 1; leaf < m; ++leaf) chain[leaf] = m + leaf - 1;
    for (int inner = m; inner < 2 * m - 2; ++inner) chain[inner] = inner + 1;
    const std::vector<std::vector<int>> trees = {randomTree(m, rng), wide, chain, randomTree(m, rng)};
    for (std::size_t pair = 0; pair + 1 < trees.size(); ++pair) {
        SCOPED_TRACE(pair);
        ColumnSums columns;
        columns.mutations = 3;
        std::vector<int> seen;  // the columns of the trees before
        for (std::size_t t = pair; t < pair + 2; ++t) {
            const std::vector<int>& parent = trees[t];
            TreeShape shape = buildTreeShape(parent.data(), m, S, sampleOfLeaf, std::vector<bool>(m, false), 1.0);
            std::vector<int> added;
            assignColumns(shape, columns, added);
            bool** anc = parentVector2ancMatrix(parent.data(), 2 * m - 2);
            const IntMatrix expected = getExpVarAlleleCount(m, S, anc, sampleOfLeaf);
            freeBoolMatrix(anc);
            std::set<int> ids;
            for (int q = 0; q < nodes; ++q) {
                const int id = shape.column[q];
                ASSERT_GE(id, 0);
                ids.insert(id);
                for (int s = 0; s < S; ++s)
                    ASSERT_EQ(columns.counts[static_cast<std::size_t>(id) * S + s], expected[s][q])
                        << "tree " << t << " node " << q << " sample " << s;
            }
            // as many columns as distinct count columns; new ones only where
            // the trees before had none
            std::set<std::vector<int>> distinct;
            for (int q = 0; q < nodes; ++q) {
                std::vector<int> column(S);
                for (int s = 0; s < S; ++s) column[s] = expected[s][q];
                distinct.insert(column);
            }
            EXPECT_EQ(ids.size(), distinct.size());
            for (int id : added) EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0);
            for (int id : ids) {
                if (std::count(seen.begin(), seen.end(), id) == 0) {
                    EXPECT_EQ(std::count(added.begin(), added.end(), id), 1) << "tree " << t << " column " << id;
                }
            }
            seen.insert(seen.end(), added.begin(), added.end());
        }
        EXPECT_EQ(columns.firstSample.size(), seen.size());
    }
}

// The scratch areas start on a cache line, hold what is asked, and stay in
// place while no more is asked, so that sums placed there are found again.
TEST(Engine, LineAlignedAreasStayInPlace) {
    for (std::size_t first : {1, 7, 8, 1000}) {
        std::vector<double> area;
        double* at = lineAligned(area, first);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % 64, 0u);
        EXPECT_LE(at + first, area.data() + area.size());
        EXPECT_EQ(lineAligned(area, first), at);
        EXPECT_EQ(lineAligned(area, first / 2), at);
        double* grown = lineAligned(area, 4 * first + 5);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % 64, 0u);
        EXPECT_LE(grown + 4 * first + 5, area.data() + area.size());
    }
}

// The plan of a set of distinct columns: each column starts where it parts
// from its parent (or from the zero counts), and the sums add once for every
// distinct prefix that is not all zeros, no more.
TEST(Engine, ColumnPlanSharesEveryCommonPrefix) {
    struct Case {
        const char* what;
        int S;
        int columns;
        int values;  // counts drawn from [0, values), or chains when 0
    };
    const Case cases[] = {
        {"one sample", 1, 3, 4},       {"less than a word", 7, 40, 2},    {"one word", 8, 60, 2},
        {"a word and one", 9, 60, 3},  {"counts above 127", 21, 50, 256}, {"nested clades and single cells", 70, 0, 0},
        {"long, sparse", 203, 120, 2},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int S = c.S;
        std::vector<std::vector<LeafCount>> wanted;
        if (c.values == 0) {
            // a chain's clades 1..1 0..0 and each sample alone, in a shuffled order
            for (int k = 1; k <= S; ++k) {
                std::vector<LeafCount> clade(S, 0), single(S, 0);
                for (int s = 0; s < k; ++s) clade[s] = 1;
                single[k - 1] = 1;
                wanted.push_back(clade);
                if (k > 1) wanted.push_back(single);
            }
            wanted.push_back(std::vector<LeafCount>(S, 0));
            std::shuffle(wanted.begin(), wanted.end(), rng);
        } else {
            std::uniform_int_distribution<int> value(0, c.values - 1);
            for (int tries = 0; static_cast<int>(wanted.size()) < c.columns; ++tries) {
                std::vector<LeafCount> column(S);
                // long runs of zeros, then a few counts; some end in the last sample only
                const int from = std::uniform_int_distribution<int>(0, S - 1)(rng);
                for (int s = 0; s < S; ++s) column[s] = s < from ? 0 : static_cast<LeafCount>(value(rng));
                if (!wanted.empty() && tries % 5 == 0) {
                    column = wanted[wanted.size() / 2];
                    column[S - 1] = static_cast<LeafCount>(column[S - 1] + 1);
                }
                if (std::find(wanted.begin(), wanted.end(), column) == wanted.end()) wanted.push_back(column);
            }
        }
        ColumnSums columns;
        columns.samples = S;
        columns.mutations = 1;
        std::vector<int> added;
        for (const std::vector<LeafCount>& column : wanted) {
            added.push_back(static_cast<int>(columns.firstSample.size()));
            columns.counts.insert(columns.counts.end(), column.begin(), column.end());
            columns.firstSample.push_back(static_cast<int>(
                std::find_if(column.begin(), column.end(), [](LeafCount x) { return x != 0; }) - column.begin()));
            columns.sums.push_back(nullptr);
        }
        ColumnBlocks blocks;
        ColumnPlan plan = planColumns(columns, added, blocks);
        std::vector<int> ids = plan.ids;
        std::sort(ids.begin(), ids.end());
        ASSERT_EQ(ids, added);
        const int count = static_cast<int>(plan.ids.size());
        long adds = 0;
        for (int rank = 0; rank < count; ++rank) {
            // where it starts: the first sample at which it is active
            int start = 0;
            while (start < S && plan.active[start] <= rank) ++start;
            adds += S - start;
            const std::vector<LeafCount>& mine = wanted[plan.ids[rank]];
            const int p = plan.parent[rank];
            if (p < 0) {
                EXPECT_LE(start, columns.firstSample[plan.ids[rank]]) << "rank " << rank;
            } else {
                ASSERT_LT(p, rank);
                EXPECT_TRUE(std::equal(mine.begin(), mine.begin() + start, wanted[plan.ids[p]].begin()))
                    << "rank " << rank;
            }
        }
        std::set<std::vector<LeafCount>> prefixes;
        for (const std::vector<LeafCount>& column : wanted)
            for (int length = 1; length <= S; ++length) {
                std::vector<LeafCount> prefix(column.begin(), column.begin() + length);
                if (std::any_of(prefix.begin(), prefix.end(), [](LeafCount x) { return x != 0; }))
                    prefixes.insert(prefix);
            }
        EXPECT_EQ(adds, static_cast<long>(prefixes.size()));
    }
}

TEST(Engine, PlacementsMatchTheStraightforwardDraw) {
    std::mt19937 rng(9);
    for (int round = 0; round < 6; ++round) {
        int S = 5 + round;
        std::vector<int> cells, alleles, sampleOfLeaf;
        for (int s = 0; s < S; ++s) {
            int c = std::uniform_int_distribution<int>(round == 0 ? 0 : 1, 3)(rng);
            cells.push_back(c);
            alleles.push_back(2 * c);
            for (int k = 0; k < c; ++k) sampleOfLeaf.push_back(s);
        }
        int m = static_cast<int>(sampleOfLeaf.size());
        if (m < 2) continue;
        std::vector<bool> wbc(m);
        for (int leaf = 0; leaf < m; ++leaf) wbc[leaf] = leaf % 5 == 1;
        int n = 80;
        IntMatrix mut(n), tot(n);
        randomCounts(S, rng, mut, tot);
        std::vector<int> parent = randomTree(m, rng);
        double d = round == 1 ? 0.0 : 0.15, e = round == 2 ? 0.0 : 0.01, omega = 1.5;
        bool** anc = parentVector2ancMatrix(parent.data(), 2 * m - 2);
        std::srand(100 + round);
        std::vector<int> expected =
            getMutPlacement(m, n, S, anc, alleles, sampleOfLeaf, mut, tot, d, e, omega, wbc, 1.0);
        freeBoolMatrix(anc);
        std::srand(100 + round);
        std::vector<unsigned char> draws(n);
        for (int mu = 0; mu < n; ++mu) draws[mu] = static_cast<unsigned char>(std::rand() % 100 + 1);
        ScoreLayout layout = buildScoreLayout(mut, tot, alleles, cells);
        ScoreScratch scratch;
        std::vector<double> table(layout.tableSize);
        computeScoreTable(layout, d, e, omega, 1, 0, static_cast<int>(layout.comboAlleles.size()), scratch,
                          table.data());
        TreeShape shape = buildTreeShape(parent.data(), m, S, sampleOfLeaf, wbc, 1.0);
        PlacementScratch placeScratch;
        std::vector<int> got(n);
        placeMutations(layout, table.data(), shape, draws.data(), 0, n, placeScratch, got.data());
        EXPECT_EQ(got, expected) << "round " << round;
    }
}

namespace {

// Co-occurrence and separation exactly as defined: every leaf and pair
// scanned against every mutation with the rooted ancestor matrix.
void referenceCounts(const std::vector<int>& parent, const std::vector<int>& placements, const BoolMatrix& same, int m,
                     std::vector<std::vector<std::vector<int>>>& cooc, std::vector<std::vector<long long>>& sep) {
    int n = static_cast<int>(placements.size());
    BoolMatrix anc = parentVector2ancMatrixWithRoot(parent.data(), 2 * m - 2);
    for (int i = 0; i < m; ++i) {
        int hpa = getHPA(i, same, parent.data(), anc, m);
        for (int r = 0; r < n; ++r) {
            int p = placements[r];
            if (!(anc[p][i] && anc[hpa][p])) continue;
            for (int c = 0; c < n; ++c) {
                int q = placements[c];
                if (anc[q][i] && anc[hpa][q]) cooc[i][r][c] += 1;
            }
        }
    }
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j) {
            int a = getLCA(i, j, parent.data(), anc, m);
            int si = 0, sj = 0;
            for (int p : placements) {
                if (anc[a][p] && anc[p][i] && p != a) ++si;
                if (anc[a][p] && anc[p][j] && p != a) ++sj;
            }
            sep[i][j] += std::min(si, sj);
        }
}

}  // namespace

TEST(Engine, AccumulatorsMatchTheDefinitions) {
    std::mt19937 rng(3);
    const int m = 12, n = 40;
    std::vector<std::string> colours = {"red",        "gray93", "red",   "blue", "blue",   "red",
                                        "ghostwhite", "blue",   "green", "red",  "gray93", "red"};
    std::vector<std::string> labels;
    for (int i = 0; i < m; ++i)
        labels.push_back("x [label=\"L" + std::to_string(i) + "\",fillcolor=" + colours[i] + ",image=\"\"]");
    BoolMatrix same = getSameColorMatrix(labels);
    std::vector<std::vector<std::vector<int>>> cooc(m, std::vector<std::vector<int>>(n, std::vector<int>(n, 0)));
    std::vector<std::vector<long long>> sep(m, std::vector<long long>(m, 0));
    std::vector<TreeToAdd> trees;
    for (int tree = 0; tree < 25; ++tree) {
        std::vector<int> parent = randomTree(m, rng);
        std::vector<int> placements(n);
        for (int& p : placements) p = std::uniform_int_distribution<int>(0, 2 * m - 2)(rng);
        referenceCounts(parent, placements, same, m, cooc, sep);
        trees.push_back({parent, placements});
    }
    // batches of 1 to 6 trees, the adding split for 1 and for 5 workers
    const InputTables in = reportInputs(labels, m, n);
    for (int workers : {1, 5}) {
        SCOPED_TRACE(workers);
        CooccurrenceReport cooccurrence(in);
        SeparationReport separation(in);
        for (std::size_t first = 0, size = 1; first < trees.size(); first += size, size = size % 6 + 1) {
            std::vector<TreeToAdd> batch(trees.begin() + first, trees.begin() + std::min(trees.size(), first + size));
            addBatch(cooccurrence, batch, m, workers);
            addBatch(separation, batch, m, workers);
        }
        const CooccurrenceCounts& fast = cooccurrence.counts();
        const SeparationSums& fastSep = separation.sums();
        for (std::size_t g = 0; g < fast.groups.size(); ++g)
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    if (r == c) continue;
                    long expected = 0;
                    for (int member : fast.groups[g].members) expected += cooc[member][r][c];
                    ASSERT_EQ(sharedTrees(fast, g, r, c), expected) << "group " << g << " pair " << r << "," << c;
                }
        for (int i = 0; i < m; ++i)
            for (int j = i + 1; j < m; ++j) ASSERT_EQ(fastSep[i][j], sep[i][j]) << i << "," << j;
    }
}

}  // namespace quellix
