// Private-path co-occurrence: the mutations on each member's private path, the
// per-group pair counts over trees, the group listing and the matrix files.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "input/input.h"
#include "report/cooccurrence.h"
#include "report/leaf_labels.h"
#include "report/report.h"
#include "report/report_path.h"
#include "state/state.h"
#include "test_files.h"
#include "workers/workers.h"
#include "tree/tree.h"

namespace quellix {

namespace {

struct GroupRun {
    std::vector<std::string> labels;
    BoolMatrix same;
    CooccurrenceCounts counts;
    int trees = 0;

    GroupRun(const std::vector<std::string>& colours, int n)
        : labels(labelsWithColours(colours)),
          same(getSameColorMatrix(labels)),
          counts(createCooccurrenceCounts(same, labels, n)) {}

    int m() const { return static_cast<int>(labels.size()); }

    // One tree through the co-occurrence report, as the run adds it, split
    // for three workers; its counts added to counts.
    void add(const std::vector<int>& parent, const std::vector<int>& placements) {
        const InputTables in = reportInputs(labels, m(), static_cast<int>(placements.size()));
        CooccurrenceReport report(in);
        addBatch(report, {{parent, placements}}, m(), 3);
        for (std::size_t g = 0; g < counts.pairs.size(); ++g)
            for (std::size_t k = 0; k < counts.pairs[g].size(); ++k) counts.pairs[g][k] += report.counts().pairs[g][k];
        ++trees;
    }

    // leaf -> the mutations on its private path, for every group member
    std::map<int, std::vector<int>> paths(const std::vector<int>& parent, const std::vector<int>& placements) const {
        PrivatePathMutations found = getPrivatePathMutations(counts, placements, parent.data(), m());
        std::map<int, std::vector<int>> byLeaf;
        for (std::size_t g = 0; g < counts.groups.size(); ++g)
            for (std::size_t k = 0; k < counts.groups[g].members.size(); ++k)
                byLeaf[counts.groups[g].members[k]] = found.at(g).at(k);
        return byLeaf;
    }

    std::string matrix(std::size_t group, const std::vector<std::string>& ids) const {
        std::ostringstream out;
        writeColourGroupMatrix(out, counts, group, ids, trees);
        return out.str();
    }
};

// ---- brute force over the meaning of a private path -------------------------------

bool isAncestor(const std::vector<int>& parent, int a, int d) {
    int root = static_cast<int>(parent.size());
    for (int x = d;; x = parent[x]) {
        if (x == a) return true;
        if (x == root) return false;
    }
}

// Nodes below the root on the leaf's path whose leaves hold no other member.
std::set<int> privatePath(const std::vector<int>& parent, const std::vector<int>& members, int leaf) {
    int root = static_cast<int>(parent.size());
    std::set<int> path;
    for (int x = leaf; x != root; x = parent[x]) {
        bool alone = true;
        for (int other : members)
            if (other != leaf && isAncestor(parent, x, other)) alone = false;
        if (alone) path.insert(x);
    }
    return path;
}

}  // namespace

TEST(Cooccurrence, WorkedExample) {
    GroupRun run({"red", "gray93", "red", "gray93"}, 4);
    std::vector<int> parent = {4, 4, 5, 5, 6, 6};
    std::vector<int> placements = {4, 0, 5, 6};
    EXPECT_EQ(run.paths(parent, placements), (std::map<int, std::vector<int>>{{0, {0, 1}}, {2, {2}}}));
    run.add(parent, placements);
    EXPECT_EQ(run.matrix(0, {"m0", "m1", "m2", "m3"}),
              "\tm0\tm1\tm2\tm3\n"
              "m0\t0\t0\t1\t1\n"
              "m1\t0\t0\t1\t1\n"
              "m2\t1\t1\t0\t1\n"
              "m3\t1\t1\t1\t0\n"
              "\n");
}

TEST(Cooccurrence, HandMadePlacements) {
    // node 4 joins leaves 0 and 1, node 5 joins 2 and 4, the root 6 joins 3 and 5.
    // red {0, 2}, blue {1, 3}. Private paths: leaf 0 {0, 4} (node 5 holds leaf 2),
    // leaf 1 {1, 4, 5}, leaf 2 {2} (its parent holds leaf 0), leaf 3 {3} (its
    // parent is the root).
    std::vector<int> parent = {4, 4, 5, 6, 5, 6};
    struct Case {
        std::string name;
        std::vector<int> placements;
        std::map<int, std::vector<int>> onPath;  // leaf -> mutations, others empty
    } cases[] = {
        {"on the leaf", {0}, {{0, {0}}}},
        {"on the HPA", {4}, {{0, {0}}, {1, {0}}}},
        {"above the HPA", {5}, {{1, {0}}}},
        {"on the root", {6}, {}},
        {"on another branch", {1}, {{1, {0}}}},
        {"leaf whose parent holds a member", {2}, {{2, {0}}}},
        {"leaf whose parent is the root", {3}, {{3, {0}}}},
        {"two on one node", {4, 4}, {{0, {0, 1}}, {1, {0, 1}}}},
        {"one on and one above the HPA", {0, 5}, {{0, {0}}, {1, {1}}}},
        {"leaf and above on one path", {1, 5, 2}, {{1, {0, 1}}, {2, {2}}}},
        {"paths of both groups", {3, 4, 0, 6, 5, 1, 2}, {{0, {1, 2}}, {1, {1, 4, 5}}, {2, {6}}, {3, {0}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int n = static_cast<int>(c.placements.size());
        GroupRun run({"red", "blue", "red", "blue"}, n);
        std::map<int, std::vector<int>> expected = {{0, {}}, {1, {}}, {2, {}}, {3, {}}};
        for (const auto& entry : c.onPath) expected[entry.first] = entry.second;
        EXPECT_EQ(run.paths(parent, c.placements), expected);

        run.add(parent, c.placements);
        ASSERT_EQ(run.counts.groups.size(), 2u);
        for (std::size_t g = 0; g < 2; ++g) {
            for (int r = 0; r < n; ++r) {
                for (int s = r + 1; s < n; ++s) {
                    long together = 0;
                    for (int member : run.counts.groups[g].members) {
                        const std::vector<int>& list = expected[member];
                        bool hasR = std::find(list.begin(), list.end(), r) != list.end();
                        bool hasS = std::find(list.begin(), list.end(), s) != list.end();
                        together += hasR && hasS;
                    }
                    EXPECT_EQ(sharedTrees(run.counts, g, r, s), together) << "group " << g << " " << r << "," << s;
                    EXPECT_EQ(sharedTrees(run.counts, g, s, r), together) << "group " << g << " " << s << "," << r;
                }
            }
        }
    }
}

TEST(Cooccurrence, GroupOfOneReachesTheRootsChild) {
    // leaf 0 alone in green: its private path runs up to node 5
    GroupRun run({"green", "gray93", "ghostwhite", "gray93"}, 3);
    EXPECT_EQ(run.paths({4, 4, 5, 6, 5, 6}, {5, 4, 6}), (std::map<int, std::vector<int>>{{0, {0, 1}}}));
}

TEST(Cooccurrence, ManyTreesAgainstBruteForce) {
    // m = 8: groups red {0, 3, 6}, blue {1, 2}, teal {5}; leaves 4 and 7 in none
    std::vector<std::string> colours = {"red", "blue", "blue", "red", "gray93", "teal", "red", "ghostwhite"};
    std::vector<std::vector<int>> trees = {
        {8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14},
        {8, 9, 8, 10, 9, 11, 10, 12, 13, 11, 12, 14, 13, 14},
        {13, 8, 8, 9, 9, 10, 10, 11, 12, 11, 12, 14, 13, 14},
        {9, 13, 8, 10, 8, 11, 12, 14, 9, 10, 11, 12, 13, 14},
    };
    const int n = 12;
    GroupRun run(colours, n);
    std::vector<std::vector<int>> groups;
    for (const ColourGroup& group : run.counts.groups) groups.push_back(group.members);
    ASSERT_EQ(groups, (std::vector<std::vector<int>>{{0, 3, 6}, {1, 2}, {5}}));

    std::vector<std::vector<std::vector<long>>> expected(3, std::vector<std::vector<long>>(n, std::vector<long>(n, 0)));
    for (std::size_t t = 0; t < trees.size() * 2; ++t) {
        const std::vector<int>& parent = trees[t % trees.size()];
        checkParentVector(parent, 8, "trees", 1);
        std::vector<int> placements(n);
        for (int r = 0; r < n; ++r) placements[r] = static_cast<int>((r * 5 + t * 3 + r * r) % 15);
        run.add(parent, placements);
        for (std::size_t g = 0; g < groups.size(); ++g)
            for (int leaf : groups[g]) {
                std::set<int> path = privatePath(parent, groups[g], leaf);
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < n; ++c)
                        if (r != c && path.count(placements[r]) && path.count(placements[c])) expected[g][r][c] += 1;
            }
    }
    long total = 0;
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                if (r == c) continue;
                EXPECT_EQ(sharedTrees(run.counts, g, r, c), expected[g][r][c]) << "group " << g << " " << r << "," << c;
                total += expected[g][r][c];
            }
    EXPECT_GT(total, 20);  // the fixture does put pairs on private paths
}

// A part that expects at most 255 or 65535 trees keeps narrower counts; up
// to that many trees, each adding 1 to the same pairs, it saves the bytes the
// full-width counts save.
TEST(Cooccurrence, NarrowCountsSaveWhatFullCountsSave) {
    std::vector<std::string> colours = {"red", "blue", "blue", "red", "gray93", "teal", "red", "ghostwhite"};
    const std::vector<int> parent = {8, 9, 8, 10, 9, 11, 10, 12, 13, 11, 12, 14, 13, 14};
    const int n = 12;
    std::vector<int> placements(n);
    for (int r = 0; r < n; ++r) placements[r] = r % 4 == 0 ? 0 : r % 4 == 1 ? 3 : r % 4 == 2 ? 1 : 8;
    const InputTables in = reportInputs(labelsWithColours(colours), 8, n);
    auto saved = [&](long expected, int trees) {
        CooccurrenceReport report(in);
        if (expected > 0) report.expectTrees(expected);
        std::vector<TreeToAdd> batch(static_cast<std::size_t>(trees), TreeToAdd{parent, placements});
        addBatch(report, batch, 8, 3);
        std::ostringstream bytes;
        {
            StateWriter out(bytes);
            report.saveState(out);
            out.finish();
        }
        EXPECT_EQ(sharedTrees(report.counts(), 0, 0, 4), trees);  // leaf 0's path holds mutations 0 and 4
        return bytes.str();
    };
    const struct {
        long expected;
        int trees;
    } cases[] = {{255, 1}, {255, 255}, {65535, 256}, {65535, 300}, {65536, 300}};
    for (const auto& c : cases)
        EXPECT_EQ(saved(c.expected, c.trees), saved(0, c.trees)) << c.expected << " " << c.trees;
}

namespace {
// The saved form of counts written one count at a time.
template <class Count>
std::vector<unsigned char> heldOneByOne(const std::vector<Count>& counts, std::size_t from, std::size_t to) {
    std::vector<unsigned char> bytes;
    std::size_t zeros = 0;
    for (std::size_t k = from; k < to; ++k) {
        if (counts[k] == 0) {
            ++zeros;
            continue;
        }
        unsigned char one[2 * longestStateCount];
        const unsigned char* const end = putStateCount(putStateCount(one, zeros), counts[k]);
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(one), end);
        zeros = 0;
    }
    return bytes;
}

template <class Count>
void expectHeldAsOneByOne(std::mt19937& random) {
    const std::size_t size = 5000;
    // density of counts that are not 0, in one in so many; some blocks wholly
    // 0; counts of every size, or only of one byte (whole cache lines of them)
    for (unsigned density : {1u, 2u, 3u, 40u, 700u, 100000u})
        for (bool small : {false, true}) {
            std::vector<Count> counts(size);
            for (Count& count : counts) {
                if (random() % density != 0) continue;
                const unsigned kind = small ? 0 : random() % 8;
                const std::uint64_t top = std::uint64_t{1} << (8 * sizeof(Count));
                count = static_cast<Count>(kind < 5 ? 1 + random() % 127 : kind < 7 ? 128 + random() % 200 : top - 1);
            }
            // starts and ends off the cache lines and words, long and short
            for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{63}, std::size_t{130}})
                for (std::size_t to : {from, from + 5, from + 64, from + 200, size - 3, size}) {
                    SCOPED_TRACE(std::to_string(sizeof(Count)) + "-byte counts" + (small ? " under 128" : "") +
                                 ", 1 in " + std::to_string(density) + ", [" + std::to_string(from) + ", " +
                                 std::to_string(to) + ")");
                    const std::vector<unsigned char> expected = heldOneByOne(counts, from, to);
                    const std::size_t held = static_cast<std::size_t>(
                        std::count_if(counts.begin() + from, counts.begin() + to, [](Count c) { return c != 0; }));
                    // the runs of 0s of at least 37 counts, passed over unread
                    std::vector<std::pair<std::size_t, std::size_t>> zeroRuns;
                    for (std::size_t k = from; k < to;) {
                        std::size_t end = k;
                        while (end < to && counts[end] == 0) ++end;
                        if (end - k >= 37) zeroRuns.emplace_back(k - from, end - from);
                        k = std::max(end, k + 1);
                    }
                    for (bool lines : {true, false})
                        for (bool runs : {false, true}) {
                            std::vector<unsigned char> out(lines ? 1 : 3000, 0xee);  // grown from small, or ample
                            const HeldCounts written =
                                encodeHeldCounts(counts.data() + from, counts.data() + to, out, lines,
                                                 runs ? zeroRuns : std::vector<std::pair<std::size_t, std::size_t>>{});
                            EXPECT_EQ(written.held, held) << lines << runs;
                            ASSERT_LE(written.bytes, out.size());
                            EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + written.bytes), expected)
                                << lines << runs;
                        }
                }
        }
}
}  // namespace

// A block's saved form, passed over a cache line or a word at a time, is
// that of writing its counts one by one, at each width, for counts sparse and
// dense, short and long, at any start.
TEST(Cooccurrence, HeldCountsAreThoseWrittenOneByOne) {
    std::mt19937 random(7);
    expectHeldAsOneByOne<std::uint8_t>(random);
    expectHeldAsOneByOne<std::uint16_t>(random);
    expectHeldAsOneByOne<std::uint32_t>(random);
}

namespace {
// Counts after runs of 0s whose numbers take 1 to 4 bytes each, at both
// ends of each length.
template <class Count>
void expectLongRunsAsOneByOne() {
    const std::size_t runs[] = {0, 127, 128, 16383, 16384, 2097151, 2097152, 5};
    std::vector<Count> counts;
    for (Count value : {Count{9}, Count{200}})  // a count of one byte and of two
        for (std::size_t zeros : runs) {
            counts.resize(counts.size() + zeros);
            counts.push_back(value);
        }
    for (bool lines : {true, false}) {
        std::vector<unsigned char> out;
        const HeldCounts written = encodeHeldCounts(counts.data(), counts.data() + counts.size(), out, lines);
        EXPECT_EQ(written.held, 2 * std::size(runs)) << lines;
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + written.bytes),
                  heldOneByOne(counts, 0, counts.size()))
            << sizeof(Count) << "-byte counts, " << lines;
    }
}
}  // namespace

// The pages of fresh zeroed memory are unwritten until written; the runs
// lie on page bounds inside the memory, in order, and hold only 0s. Where
// the kernel's page map cannot be read, nothing is.
TEST(Cooccurrence, UnwrittenPagesAreThoseNotWritten) {
    // past the largest block the C library takes from its heap (32 MiB), so
    // that the memory is a mapping of its own, untouched
    const std::size_t page = 4096, bytes = (std::size_t{36} << 20) + 100;
    PairCountsOf<std::uint8_t> memory;
    memory.resize(bytes);  // zero from calloc
    const auto fresh = unwrittenPages(memory.data(), bytes);
    if (fresh.empty()) GTEST_SKIP() << "no page map here";
    const std::size_t skew = (page - reinterpret_cast<std::uintptr_t>(memory.data()) % page) % page;
    const std::size_t whole = (bytes - skew) / page;
    memory[skew + 5 * page + 7] = 1;  // whole pages 5, 6 and 4000 written
    memory[skew + 6 * page] = 1;
    memory[skew + 4000 * page + page - 1] = 1;
    const auto runs = unwrittenPages(memory.data(), bytes);
    std::size_t last = 0, pages = 0;
    for (const auto& run : runs) {
        EXPECT_GE(run.first, last);
        EXPECT_LT(run.first, run.second);
        EXPECT_LE(run.second, bytes);
        EXPECT_EQ((run.first - skew) % page, 0u);
        EXPECT_EQ((run.second - skew) % page, 0u);
        EXPECT_TRUE(std::all_of(memory.begin() + run.first, memory.begin() + run.second,
                                [](std::uint8_t count) { return count == 0; }));
        last = run.second;
        pages += (run.second - run.first) / page;
    }
    // the whole pages less the three written, none other missed but the
    // first, where the allocator keeps the block's size
    EXPECT_GE(pages, whole - 3 - 1);
    EXPECT_LE(pages, whole - 3);
    EXPECT_EQ(unwrittenPages(memory.data(), 0).size(), 0u);
}

TEST(Cooccurrence, HeldCountsAfterLongRunsOfZeros) {
    expectLongRunsAsOneByOne<std::uint8_t>();
    expectLongRunsAsOneByOne<std::uint16_t>();
    expectLongRunsAsOneByOne<std::uint32_t>();
}

// A part's counts, saved and read back block by block as a merge reads
// them, are the counts again, at each width they are kept in: mutations
// that lie on the root in most trees leave long runs of 0s, and ten that
// share private paths in every tree count past 127 (two bytes a count).
TEST(Cooccurrence, SavedCountsAreReadBackAsTheyWere) {
    std::vector<std::string> colours = {"red", "blue", "blue", "red", "gray93", "teal", "red", "ghostwhite"};
    const std::vector<int> parent = {8, 9, 8, 10, 9, 11, 10, 12, 13, 11, 12, 14, 13, 14};
    const int n = 300, root = 14;
    const InputTables in = reportInputs(labelsWithColours(colours), 8, n);
    const struct {
        long expected;  // 0: a whole run's full-width counts
        int trees;
    } cases[] = {{255, 1}, {255, 255}, {65535, 300}, {0, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.expected) + " " + std::to_string(c.trees));
        CooccurrenceReport part(in);
        if (c.expected > 0) part.expectTrees(c.expected);
        std::vector<TreeToAdd> batch;
        for (int t = 0; t < c.trees; ++t) {
            std::vector<int> placements(n, root);
            for (int r = 0; r < n; ++r)
                if (r < 10 || (r * 7 + t) % 41 == 0)
                    placements[r] = r % 4 == 0 ? 0 : r % 4 == 1 ? 3 : r % 4 == 2 ? 1 : 8;
            batch.push_back({parent, placements});
        }
        addBatch(part, batch, 8, 3);
        testfiles::TempDir dir;
        const std::string path = (dir.path / "part.qxstate").string();
        {
            std::ofstream file(path, std::ios::binary);
            StateWriter out(file);
            part.saveState(out);
            out.finish();
        }
        CooccurrenceReport merged(in);
        StateReader saved(path);
        merged.addState(saved);
        saved.finish();
        WorkerPool pool(3);
        merged.addSavedBlocks(pool);
        long over127 = 0, zeros = 0;
        for (std::size_t g = 0; g < part.counts().groups.size(); ++g)
            for (int r = 0; r < n; ++r)
                for (int col = r + 1; col < n; ++col) {
                    const long trees = sharedTrees(part.counts(), g, r, col);
                    ASSERT_EQ(sharedTrees(merged.counts(), g, r, col), trees)
                        << "group " << g << " " << r << "," << col;
                    over127 += trees > 127;
                    zeros += trees == 0;
                }
        EXPECT_EQ(over127 > 0, c.trees > 127);
        EXPECT_GT(zeros, 0);
    }
}

// A merge adds each saved (zeros before, count) pair where it lies: pairs
// of one-byte numbers four at a time, longer numbers, numbers cut across the
// stored blocks of a segment (65,535 bytes each), and the block's last pair
// are the counts written; a pair past the block's end, a count over 32 bits
// or a number of more than ten bytes stops the merge. Of two faults the
// one named is the first a reading of 512 pairs at a time meets: a number
// that cannot be read before a pair that does not fit among its 512.
TEST(Cooccurrence, SavedPairsAreAddedWhereTheyLieOrStop) {
    std::vector<std::string> colours = {"red", "blue", "blue", "red", "gray93", "teal", "red", "ghostwhite"};
    const int n = 4000;
    const InputTables in = reportInputs(labelsWithColours(colours), 8, n);
    CooccurrenceReport shape(in);
    const std::size_t groups = shape.counts().groups.size();
    const std::size_t pairs = shape.counts().pairs.at(0).size();
    const std::size_t blocks = stateBlockCount(pairs);
    const std::size_t blockPairs = stateBlockStart(pairs, blocks, 1);  // of block 0
    using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    // block 0 of group 0 holds these pairs (held pairs of them), then the
    // bytes after; every other block is empty
    auto merged = [&](const Pairs& written, std::uint64_t held, const std::vector<unsigned char>& after,
                      std::vector<std::uint32_t>* counts) {
        std::vector<unsigned char> bytes;
        for (const auto& pair : written) {
            unsigned char one[2 * longestStateCount];
            const unsigned char* const end = putStateCount(putStateCount(one, pair.first), pair.second);
            bytes.insert(bytes.end(), static_cast<const unsigned char*>(one), end);
        }
        bytes.insert(bytes.end(), after.begin(), after.end());
        testfiles::TempDir dir;
        const std::string path = (dir.path / "part.qxstate").string();
        {
            std::ofstream file(path, std::ios::binary);
            StateWriter out(file);
            out.count(groups);
            for (std::size_t g = 0; g < groups; ++g) {
                out.count(pairs);
                out.count(blocks);
                for (std::size_t block = 0; block < blocks; ++block) {
                    out.cut(Packing::stored);
                    const bool first = g == 0 && block == 0;
                    out.count(first ? held : 0);
                    if (first) out.encoded(bytes.data(), bytes.size());
                }
                out.cut();
            }
            out.finish();
        }
        CooccurrenceReport report(in);
        StateReader saved(path);
        report.addState(saved);
        saved.finish();
        WorkerPool pool(2);
        try {
            report.addSavedBlocks(pool);
        } catch (const QuellixError& error) {
            return std::string(error.what());
        }
        if (counts != nullptr) {
            const auto& group = report.counts().pairs.at(0);
            counts->assign(group.begin(), group.begin() + static_cast<std::ptrdiff_t>(blockPairs));
        }
        return std::string();
    };
    // many pairs of one-byte numbers with a few longer ones among them, over
    // more than one stored block, the last count on the block's last pair
    Pairs many;
    std::vector<std::uint32_t> expected(blockPairs, 0);
    std::size_t at = 0;
    for (std::uint64_t k = 0; at + 300 < blockPairs; ++k) {
        const std::uint64_t zeros = k % 97 == 0 ? 130 + k % 50 : 0, trees = k % 31 == 0 ? 200 + k : 1 + k % 100;
        many.emplace_back(zeros, trees);
        at += zeros;
        expected[at++] = static_cast<std::uint32_t>(trees);
    }
    many.emplace_back(blockPairs - 1 - at, 0xffffffffu);
    expected[blockPairs - 1] = 0xffffffffu;
    ASSERT_GT(2 * many.size(), 65535u) << "the pairs go on past a stored block";
    std::vector<std::uint32_t> counts;
    EXPECT_EQ(merged(many, many.size(), {}, &counts), "");
    EXPECT_TRUE(counts == expected);

    const std::string past = "damaged state file: a co-occurrence count past the last pair of its block";
    const std::string tooLong = "damaged state file: a number is too long";
    std::vector<unsigned char> longNumber(longestStateCount, 0x81);
    longNumber.push_back(1);
    Pairs ones(300, {0, 1});  // within one round of 512 pairs
    Pairs pastInFour = ones, pastAlone = ones, overflow = ones, lastPlusOne = {{blockPairs, 1}};
    // near the block's end, then four short pairs, the second past it
    pastInFour[0] = {blockPairs - 10, 1};
    for (int k = 1; k <= 4; ++k) pastInFour[k] = {5, 1};
    Pairs shortThenLong(pastInFour.begin(), pastInFour.begin() + 5);  // the fault read where it lies
    shortThenLong.resize(15, {0, 200});
    Pairs toTheLast(10, {0, 1});  // from near the end to the last pair, short pairs
    toTheLast[0] = {blockPairs - 10, 1};
    pastAlone[101] = {blockPairs + 200, 1};  // a longer number
    overflow[101] = {0, std::uint64_t{1} << 32};
    const struct {
        const char* what;
        Pairs pairs;
        std::uint64_t held;
        std::vector<unsigned char> after;
        std::string message;  // "" when it is read
    } cases[] = {
        {"the last pair and no more", {{blockPairs - 1, 7}}, 1, {}, ""},
        {"one past the last pair", lastPlusOne, 1, {}, past},
        {"short pairs up to the last pair", toTheLast, 10, {}, ""},
        {"short pairs, one past the last pair", toTheLast, 11, {0, 1}, past},
        {"past, among four short pairs, then longer ones", shortThenLong, 15, {}, past},
        {"past, among four short pairs", pastInFour, 300, {}, past},
        {"past, a longer number", pastAlone, 300, {}, past},
        {"past, then a long number in its round", pastInFour, 301, longNumber, tooLong},
        {"past alone, then a long number in its round", pastAlone, 301, longNumber, tooLong},
        {"over 32 bits", overflow, 300, {}, "damaged state file: a co-occurrence count is 4294967296, over 4294967295"},
        {"a long number after good pairs", ones, 301, longNumber, tooLong},
        {"a pair too few", ones, 301, {}, "truncated state file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = merged(c.pairs, c.held, c.after, nullptr);
        if (c.message.empty())
            EXPECT_EQ(message, "");
        else
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // a fault of an earlier round is named before a long number of a later one
    Pairs early(600, {0, 1});
    early[10] = {blockPairs + 5, 1};
    const std::string message = merged(early, 601, longNumber, nullptr);
    EXPECT_NE(message.find(past), std::string::npos) << message;
}

// The memory a part's counts are checked against up front is that of the
// width it keeps them in: its slice holds at most the trees read over the
// parts, rounded up; a whole run keeps 4 bytes a count.
TEST(Cooccurrence, APartsMemoryIsThatOfItsNarrowCounts) {
    std::vector<std::string> colours = {"red", "blue", "blue", "red", "gray93", "teal", "red", "ghostwhite"};
    const int n = 40;
    InputTables in = reportInputs(labelsWithColours(colours), 8, n);
    in.groups = getColourGroups(in.sameColour, in.leafStatements);
    const double pairs = n * (n - 1) / 2.0, groups = static_cast<double>(in.groups.size());
    const struct {
        int parts;
        double trees;
        std::size_t countBytes;
    } cases[] = {{0, 100, 4},   {8, 800, 1},   {8, 2040, 1},   {8, 2041, 2},   {1, 255, 1},
                 {1, 65535, 2}, {1, 65536, 4}, {3, 196605, 2}, {3, 196606, 4}, {8, HUGE_VAL, 4}};
    ReportRequest whole;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.parts) + " parts, " + std::to_string(c.trees) + " trees");
        ReportRequest request;
        request.parts = c.parts;
        const double saved = reportMemory(in, whole, 2, c.trees).tables - reportMemory(in, request, 2, c.trees).tables;
        EXPECT_EQ(saved, groups * pairs * (4.0 - static_cast<double>(c.countBytes)));
        if (c.parts == 0 || c.trees == HUGE_VAL) continue;
        // the widest slice of the parts is kept in counts of that width
        CooccurrenceReport part(in);
        part.expectTrees(static_cast<long>(std::ceil(c.trees / c.parts)));
        visitGroupCounts(part.counts(), 0, [&](const auto& counts) { EXPECT_EQ(sizeof(counts[0]), c.countBytes); });
    }
}

// The ranges whose pages are given back lie whole inside the memory, on
// page bounds, in order, apart, and hold every whole page of it.
TEST(Cooccurrence, WholePageRangesCoverTheWholePagesInside) {
    const std::size_t page = 4096;
    alignas(4096) static char memory[40 * 4096];
    const struct {
        std::size_t offset, bytes, pieces, pages;  // pages: the whole pages inside
    } cases[] = {{0, 40 * page, 8, 40},
                 {0, 40 * page, 64, 40},
                 {1, 39 * page, 8, 38},
                 {page - 1, page + 1, 3, 1},
                 {100, page, 4, 0},
                 {0, page - 1, 4, 0},
                 {0, 0, 4, 0},
                 {5, 30 * page + 7, 1, 29},
                 {0, 40 * page, 0, 0},
                 {page, 3 * page, 7, 3},
                 {17, 37 * page - 30, 5, 35}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.bytes) + " in " + std::to_string(c.pieces));
        char* const begin = memory + c.offset;
        const auto ranges = wholePageRanges(begin, c.bytes, page, c.pieces);
        EXPECT_LE(ranges.size(), std::min(c.pieces, c.pages));
        std::size_t pages = 0;
        char* next = begin + (page - c.offset % page) % page;  // the first page bound inside
        for (const auto& range : ranges) {
            EXPECT_EQ(range.first, next);
            EXPECT_GT(range.second, 0u);
            EXPECT_EQ(range.second % page, 0u);
            EXPECT_LE(range.first + range.second, begin + c.bytes);
            next = range.first + range.second;
            pages += range.second / page;
        }
        EXPECT_EQ(pages, c.pages);
        if (c.pages > 0 && c.pieces > 0) {
            EXPECT_EQ(ranges.size(), std::min(c.pieces, c.pages));
        }
    }
}

// Released counts are freed, at every width, and what lies beside them is
// untouched; the 4-byte triangles are large enough to be given back in
// pieces.
TEST(Cooccurrence, ReleasedCountsAreFreedAndNothingElse) {
    std::vector<std::string> colours = {"red", "blue", "blue", "red", "gray93", "teal", "red", "ghostwhite"};
    const int n = 2400;  // 2.9 M pairs: 11.5 MB of 4-byte counts a group
    const InputTables in = reportInputs(labelsWithColours(colours), 8, n);
    WorkerPool pool(4);
    for (long expected : {0L, 255L, 65535L}) {
        SCOPED_TRACE(expected);
        std::vector<unsigned char> before(1 << 20, 7);
        CooccurrenceReport report(in);
        if (expected > 0) report.expectTrees(expected);
        std::vector<unsigned char> after(1 << 20, 9);
        visitGroupCounts(report.counts(), 1, [](const auto& counts) {
            auto& written = const_cast<std::remove_const_t<std::remove_reference_t<decltype(counts)>>&>(counts);
            for (std::size_t k = 0; k < written.size(); k += 1000) written[k] = 3;
        });
        report.release(pool);
        const CooccurrenceCounts& counts = report.counts();
        EXPECT_TRUE(counts.pairs.empty() && counts.shortPairs.empty() && counts.bytePairs.empty());
        EXPECT_EQ(std::count(before.begin(), before.end(), 7), static_cast<long>(before.size()));
        EXPECT_EQ(std::count(after.begin(), after.end(), 9), static_cast<long>(after.size()));
    }
}

TEST(Cooccurrence, MatrixOverTrees) {
    // group {0, 2}: the pair (0, 1) shares leaf 0's path in the first tree and
    // leaf 2's path in the second
    GroupRun run({"red", "gray93", "red", "gray93"}, 3);
    std::vector<int> parent = {4, 4, 5, 5, 6, 6};
    run.add(parent, {0, 4, 6});
    run.add(parent, {2, 5, 3});
    run.add(parent, {6, 6, 6});
    run.add(parent, {0, 2, 1});
    EXPECT_EQ(run.matrix(0, {"chr1_10", "chr2_20", "chr3_30"}),
              "\tchr1_10\tchr2_20\tchr3_30\n"
              "chr1_10\t0\t0.5\t1\n"
              "chr2_20\t0.5\t0\t1\n"
              "chr3_30\t1\t1\t0\n"
              "\n");

    // three trees out of seven
    GroupRun sevenths({"red", "gray93"}, 2);
    for (int t = 0; t < 7; ++t) sevenths.add({2, 2}, t < 3 ? std::vector<int>{0, 0} : std::vector<int>{0, 1});
    EXPECT_EQ(sevenths.matrix(0, {"a", "b"}), "\ta\tb\na\t0\t0.571429\nb\t0.571429\t0\n\n");
}

TEST(Cooccurrence, ZeroTreesAndNoMutations) {
    GroupRun run({"red", "red"}, 2);
    volatile double zero = 0;
    std::ostringstream nanText;
    nanText << 1.0 - zero / zero;
    EXPECT_EQ(run.matrix(0, {"a", "b"}), "\ta\tb\na\t0\t" + nanText.str() + "\nb\t" + nanText.str() + "\t0\n\n");

    GroupRun none({"red", "red"}, 0);
    none.add({2, 2}, {});
    EXPECT_EQ(none.matrix(0, {}), "\n\n");
}

TEST(Cooccurrence, GroupListing) {
    std::vector<std::string> labels = labelsWithColours({"red", "blue", "red", "red"});
    ColourGroup group{0, {0, 2, 3}, "red"};
    std::ostringstream out;
    writeColourGroupListing(out, group, labels);
    EXPECT_EQ(out.str(), "red\t\"L0\"\t\"L2\"\t\"L3\"\n");
}

// Rows formatted in chunks, into a buffer of the bound's size, against a
// plain stream formatting of every cell; counts include ones above the tree
// count, which have no precomputed text.
TEST(Cooccurrence, RowChunksMatchPlainFormatting) {
    const int trees = 7, n = 23;
    CooccurrenceCounts counts;
    counts.groups.push_back(ColourGroup{0, {0}, "red"});
    counts.mutations = n;
    counts.pairs.resize(1);
    counts.pairs[0].resize(pairIndex(n, n - 2, n - 1) + 1);
    std::vector<std::string> ids;
    for (int r = 0; r < n; ++r) ids.push_back("chr" + std::to_string(r) + std::string(r % 5 * 7, 'x'));
    unsigned seed = 12345;
    for (std::uint32_t& count : counts.pairs[0]) {
        seed = seed * 1103515245u + 12345u;
        count = (seed >> 16) % (trees + 4) + ((seed >> 8) % 17 == 0 ? 4000000000u : 0u);
    }
    std::string expected;
    for (int r = 0; r < n; ++r) {
        std::ostringstream row;
        row << ids[r];
        for (int c = 0; c < n; ++c) {
            row << '\t';
            if (r == c) {
                row << 0.0;
                continue;
            }
            std::uint32_t shared = counts.pairs[0][pairIndex(n, std::min(r, c), std::max(r, c))];
            row << 1.0 - static_cast<double>(shared) / static_cast<double>(trees);
        }
        expected += row.str() + "\n";
    }
    const std::vector<std::string> texts = complementTexts(trees);
    std::vector<std::uint32_t> block;  // one scratch space for every call, as a worker keeps its own
    for (int chunk : {n, 1, 4, 16}) {
        std::string got;
        for (int begin = 0; begin < n; begin += chunk) {
            int end = std::min(n, begin + chunk);
            std::vector<char> buffer(colourGroupRowsBound(ids, texts, begin, end), '#');
            std::size_t used = formatColourGroupRows(buffer.data(), counts, 0, ids, texts, trees, begin, end, block);
            ASSERT_LE(used, buffer.size());
            got.append(buffer.data(), used);
        }
        EXPECT_EQ(got, expected) << "chunks of " << chunk;
        std::string appended;
        appendColourGroupRows(appended, counts, 0, ids, texts, trees, 0, n);
        EXPECT_EQ(appended, expected);
    }
    // A chunk past the last row (the writer's last round has fewer chunks
    // than workers) prints nothing and touches no scratch space.
    std::vector<std::uint32_t> unused;
    std::vector<char> buffer(colourGroupRowsBound(ids, texts, n, n), '#');
    EXPECT_EQ(formatColourGroupRows(buffer.data(), counts, 0, ids, texts, trees, n, n, unused), 0u);
    EXPECT_TRUE(unused.empty());
}

// The group files written at once on any number of workers, in rounds of
// chunks, hold what one call formats for the whole matrix: sizes of one
// chunk and of many rounds, more files than workers, more workers than
// chunks.
TEST(Cooccurrence, GroupFilesOnAnyWorkersHoldTheWholeMatrix) {
    const std::vector<int> parent = {8, 9, 8, 10, 9, 11, 10, 12, 13, 11, 12, 14, 13, 14};
    const std::vector<std::string> three = {"red", "blue", "blue", "red", "gray93", "teal", "red", "ghostwhite"};
    const std::vector<std::string> seven = {"red", "blue", "green", "teal", "olive", "navy", "gold", "red"};
    const struct {
        std::vector<std::string> colours;
        int n;
    } cases[] = {{three, 1}, {three, 17}, {three, 300}, {three, 1100}, {seven, 300}};
    const int trees = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        InputTables in = reportInputs(labelsWithColours(c.colours), 8, c.n);
        for (int r = 0; r < c.n; ++r) in.mutIds.push_back("chr1_" + std::to_string(1000 + 7 * r));
        CooccurrenceReport report(in);
        std::mt19937 rng(static_cast<unsigned>(c.n));
        std::vector<TreeToAdd> added;
        for (int t = 0; t < trees; ++t) {
            std::vector<int> placements(c.n);
            for (int& p : placements) p = std::uniform_int_distribution<int>(0, 14)(rng);
            added.push_back({parent, placements});
        }
        addBatch(report, added, 8, 3);
        const std::size_t groups = report.counts().groups.size();
        ASSERT_EQ(groups, c.colours == three ? 3u : 7u);
        std::vector<std::string> expected;
        for (std::size_t g = 0; g < groups; ++g) {
            std::ostringstream matrix;
            writeColourGroupMatrix(matrix, report.counts(), g, in.mutIds, trees);
            expected.push_back(matrix.str());
        }
        std::string firstTrace;
        for (int workers : {1, 2, 3, 7, 16, 40}) {
            SCOPED_TRACE(workers);
            testfiles::TempDir dir;
            WorkerPool pool(workers);
            std::ostringstream trace;
            ReportOutput out;
            out.prefix = (dir.path / "p").string();
            out.trees = trees;
            out.trace = &trace;
            out.pool = &pool;
            ASSERT_TRUE(report.write(out));
            const std::vector<std::string> names = report.fileNames(out.prefix);
            for (std::size_t g = 0; g < groups; ++g)
                EXPECT_TRUE(testfiles::readFile(names[g]) == expected[g]) << names[g];
            if (firstTrace.empty()) firstTrace = trace.str();
            EXPECT_EQ(trace.str(), firstTrace);
        }
    }
}

}  // namespace quellix
