#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "cli/cli.h"
#include "model/model.h"
#include "tree/tree.h"

namespace quellix {

namespace {

const char* const fieldMeaning[] = {"", "sequencing error rate", "dropout rate", "overdispersion"};

double parseTreeNumber(const std::string& fileName, long lineNo, int field, const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end == begin)
        fail(fileName, lineNo,
             "field " + std::to_string(field + 1) + " (" + fieldMeaning[field] + ") " + quoteField(text) +
                 " is not a number");
    return value;
}

double parseRate(const std::string& fileName, long lineNo, int field, const std::string& text) {
    double rate = parseTreeNumber(fileName, lineNo, field, text);
    if (!(rate >= 0 && rate <= 1))
        fail(fileName, lineNo,
             "field " + std::to_string(field + 1) + " (" + fieldMeaning[field] + ") " + quoteField(text) +
                 " is not a rate from 0 to 1");
    return rate;
}

std::vector<std::string> splitAtWhitespace(const std::string& text) {
    std::vector<std::string> tokens;
    const char* space = " \t\r\v\f\n";
    std::size_t pos = text.find_first_not_of(space);
    while (pos != std::string::npos) {
        std::size_t end = text.find_first_of(space, pos);
        tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : text.find_first_not_of(space, end);
    }
    return tokens;
}

int parseParentEntry(const std::string& fileName, long lineNo, std::size_t k, const std::string& token) {
    int value = 0;
    if (parseLeadingInt(token, value) == NumberStatus::ok) return value;
    return parseWholeNumber(token, fileName, lineNo,
                            "parent vector entry " + std::to_string(k) + " " + quoteField(token));
}

}  // namespace

TreeLine parseTreeLine(const std::string& line, int m, const std::string& fileName, long lineNo) {
    std::vector<std::string> fields = splitAtTabs(line);
    if (fields.size() != 5) {
        std::cout << "wrong number of tabs in line: " << fields.size() << '\n';
        pauseForInput();
        if (fields.size() < 5)
            fail(fileName, lineNo,
                 std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s") +
                     ", but a tree line needs 5 (name, error rate, dropout rate, overdispersion, parent vector)");
    }
    TreeLine tree;
    tree.errorRate = parseRate(fileName, lineNo, 1, fields[1]);
    tree.dropoutRate = parseRate(fileName, lineNo, 2, fields[2]);
    tree.omega = parseTreeNumber(fileName, lineNo, 3, fields[3]);
    double concentration = std::exp(tree.omega);
    if (!(std::isfinite(concentration) && concentration > 0))
        fail(fileName, lineNo,
             "field 4 (overdispersion) " + quoteField(fields[3]) +
                 " gives a concentration exp(value) that is not a positive finite number");
    std::vector<std::string> tokens = splitAtWhitespace(fields[4]);
    std::size_t needed = 2 * static_cast<std::size_t>(m) - 2;
    if (tokens.size() != needed) {
        std::cout << "size error\n";
        pauseForInput();
        if (tokens.size() < needed)
            fail(fileName, lineNo,
                 "the parent vector has " + std::to_string(tokens.size()) +
                     (tokens.size() == 1 ? " entry" : " entries") + ", but " + std::to_string(m) + " cells need " +
                     std::to_string(needed));
    }
    tree.parent.reserve(tokens.size());
    for (std::size_t k = 0; k < tokens.size(); ++k)
        tree.parent.push_back(parseParentEntry(fileName, lineNo, k, tokens[k]));
    checkParentVector(tree.parent, m, fileName, lineNo);
    return tree;
}

namespace {

// Score tables by rate set, so trees with the same rates share one, and
// with it the node sums of every column of counts met so far.
struct ScoreTableCache {
    struct Entry {
        double d, e, omega;
        long stamp;
        long lastUse;
        std::vector<double> table;
        ColumnSums columns;
    };
    std::vector<std::unique_ptr<Entry>> entries;
    long stamps = 0;
    std::size_t limit = 1;        // entries kept
    double columnBudget = 256e6;  // bytes of column sums kept
    ColumnBlocks blocks;          // storage of dropped column sums, for reuse
};

// One tree of the batch in flight, from its line to its contributions.
struct PendingTree {
    TreeLine line;
    std::vector<unsigned char> draws;  // rand() % 100 + 1, one per mutation, in order
    ScoreTableCache::Entry* scores = nullptr;
    TreeShape shape;
    BoolMatrix ancRoot;
    std::vector<int> placements;
    std::vector<SplitKeys> splitKeys;
    PrivatePathMutations privatePaths;
    std::vector<long long> below;  // mutations on each node and its ancestors
};

bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

bool sameRates(const ScoreTableCache::Entry& entry, const TreeLine& line) {
    return sameBits(entry.d, line.dropoutRate) && sameBits(entry.e, line.errorRate) &&
           sameBits(entry.omega, line.omega);
}

// A task sums and places a range of mutations, 64 at a time while their sums
// are in cache, or fills a range of score-table entries. Tasks are small, so
// that at the end of a batch the workers share its last lanes rather than
// wait for one of them.
const int mutationChunk = 128;
const int sumChunk = 64;
const int comboChunk = 128;

// The work of one tree that does not depend on the draws.
void prepareTree(PendingTree& tree, const InputTables& in, int m) {
    const int* parent = tree.line.parent.data();
    const int nodes = 2 * m - 2;
    tree.shape = buildTreeShape(parent, m, in.samples, in.sampleOfLeaf, in.wbc);
    tree.ancRoot = parentVector2ancMatrixWithRoot(parent, nodes);
}

void finishTree(PendingTree& tree, const Accumulators& acc, const std::vector<std::string>& leafNames, int m) {
    const int* parent = tree.line.parent.data();
    const int nodes = 2 * m - 1;
    tree.splitKeys = getSplitKeys(tree.ancRoot, leafNames, nodes - 1, parent);
    tree.privatePaths =
        getPrivatePathMutations(acc.cooccurrence, tree.placements, parent, tree.ancRoot, acc.sameColor, m);
    tree.below = getMutationsOnRootPaths(tree.placements, parent, m);
}

// Finds the score table of every tree in the batch, making room for the
// new rate sets; returns the tables still to compute, which resetEntry must
// clear of their former rate set before they are filled.
std::vector<ScoreTableCache::Entry*> attachScoreTables(std::vector<PendingTree>& batch, ScoreTableCache& cache,
                                                       long batchNo) {
    std::vector<ScoreTableCache::Entry*> fresh;
    for (PendingTree& tree : batch) {
        ScoreTableCache::Entry* hit = nullptr;
        for (auto& entry : cache.entries)
            if (sameRates(*entry, tree.line)) hit = entry.get();
        if (hit == nullptr) {
            std::size_t victim = cache.entries.size();
            if (cache.entries.size() >= cache.limit + batch.size()) {
                victim = 0;
                for (std::size_t k = 1; k < cache.entries.size(); ++k)
                    if (cache.entries[k]->lastUse < cache.entries[victim]->lastUse) victim = k;
                if (cache.entries[victim]->lastUse == batchNo) victim = cache.entries.size();
            }
            if (victim == cache.entries.size()) cache.entries.push_back(std::make_unique<ScoreTableCache::Entry>());
            ScoreTableCache::Entry& entry = *cache.entries[victim];
            entry.d = tree.line.dropoutRate;
            entry.e = tree.line.errorRate;
            entry.omega = tree.line.omega;
            entry.stamp = ++cache.stamps;
            fresh.push_back(&entry);
            hit = &entry;
        }
        hit->lastUse = batchNo;
        tree.scores = hit;
    }
    return fresh;
}

// Readies a fresh entry's table and empties its columns; the blocks go to
// the spare ones, under blocksMutex when lanes run at once.
void resetEntry(ScoreTableCache::Entry& entry, const ScoreLayout& layout, ScoreTableCache& cache,
                std::mutex& blocksMutex) {
    entry.table.resize(layout.tableSize);  // every entry is computed before use
    std::lock_guard<std::mutex> lock(blocksMutex);
    releaseColumns(entry.columns, cache.blocks);
    entry.columns.mutations = layout.mutations;
}

// Drops the column sums of rate sets, oldest first, while they are over the
// budget; their blocks are kept for reuse within half of it. The fresh
// entries' columns are about to be emptied and do not count.
void dropOldColumns(ScoreTableCache& cache, const std::vector<ScoreTableCache::Entry*>& fresh) {
    const double blockBytes = static_cast<double>(cache.blocks.columnsPerBlock) * n * sizeof(double);
    auto isFresh = [&](const ScoreTableCache::Entry* entry) {
        return std::find(fresh.begin(), fresh.end(), entry) != fresh.end();
    };
    double bytes = 0;
    for (auto& entry : cache.entries)
        if (!isFresh(entry.get())) bytes += static_cast<double>(entry->columns.storage.size()) * blockBytes;
    while (bytes > cache.columnBudget) {
        ScoreTableCache::Entry* oldest = nullptr;
        for (auto& entry : cache.entries)
            if (!entry->columns.storage.empty() && !isFresh(entry.get()) &&
                (oldest == nullptr || entry->lastUse < oldest->lastUse))
                oldest = entry.get();
        if (oldest == nullptr) break;
        bytes -= static_cast<double>(oldest->columns.storage.size()) * blockBytes;
        releaseColumns(oldest->columns, cache.blocks);
    }
    while (!cache.blocks.spare.empty() &&
           static_cast<double>(cache.blocks.spare.size()) * blockBytes > cache.columnBudget / 2)
        cache.blocks.spare.pop_back();
}

// One rate set of the batch: its table, whether the table is new, the trees
// that use it in batch order, and the plan of the columns they add.
struct RateSetWork {
    ScoreTableCache::Entry* entry = nullptr;
    bool fresh = false;
    std::vector<PendingTree*> users;
    ColumnPlan plan;
};

// Adds what a placed batch contributes to the run's tables, in chunks that
// may run at once: separation rows, ranges of co-occurrence rows (both add
// integers, so splitting them changes no count), and last the split keys
// and consensus in tree order.
struct BatchSums {
    int rowChunks = 0;
    int chunks() const { return m + rowChunks + 1; }
};

BatchSums planBatchSums(const Accumulators& acc, const WorkerPool& pool) {
    BatchSums sums;
    sums.rowChunks = acc.cooccurrence.groups.empty() ? 0 : std::min(n, 8 * pool.size);
    return sums;
}

void addBatchChunk(std::vector<PendingTree>& batch, Accumulators& acc, const BatchSums& sums, int chunk) {
    if (chunk < m) {
        for (PendingTree& tree : batch)
            addSeparationRow(acc.separation[chunk], chunk, tree.below, tree.line.parent.data(), tree.ancRoot, m);
        return;
    }
    chunk -= m;
    if (chunk < sums.rowChunks) {
        // rows near the top of the triangle hold more pairs: cut it into equal areas
        auto rowAt = [&](int k) {
            double fraction = static_cast<double>(k) / sums.rowChunks;
            return k == 0 ? 0 : k == sums.rowChunks ? n : static_cast<int>(n - n * std::sqrt(1 - fraction));
        };
        for (PendingTree& tree : batch)
            addPrivatePathPairs(acc.cooccurrence, tree.privatePaths, rowAt(chunk), rowAt(chunk + 1));
        return;
    }
    for (PendingTree& tree : batch) {
        addSplitKeys(acc.splits, tree.splitKeys);
        if (consensusRequested || htmlRequested) updateConsensus(acc.consensus, tree.line.parent, tree.placements, m);
    }
}

// The stages of one rate set's lane: readying a fresh entry; its new score
// table and its trees' shapes; its trees' columns; their sums and the
// placements; what each tree then contributes.
enum BatchStage { resetStage, scoreAndShapeStage, columnStage, placeStage, finishStage, batchStages };

// Places a batch while adding the batch placed before it, placed, to the
// run's tables (in a lane of its own, the last) and running alongside() on
// the calling thread.
void processBatch(std::vector<PendingTree>& batch, std::vector<PendingTree>& placed, const InputTables& in,
                  Accumulators& acc, const ScoreLayout& layout, const std::vector<std::string>& leafNames,
                  ScoreTableCache& cache, WorkerPool& pool, std::vector<ScoreScratch>& scoreScratch,
                  std::vector<PlacementScratch>& placeScratch, long batchNo, const std::function<void()>& alongside) {
    std::vector<ScoreTableCache::Entry*> fresh = attachScoreTables(batch, cache, batchNo);
    dropOldColumns(cache, fresh);
    std::vector<RateSetWork> work;
    for (PendingTree& tree : batch) {
        auto found =
            std::find_if(work.begin(), work.end(), [&](const RateSetWork& w) { return w.entry == tree.scores; });
        if (found == work.end()) {
            work.emplace_back();
            work.back().entry = tree.scores;
            work.back().fresh = std::find(fresh.begin(), fresh.end(), tree.scores) != fresh.end();
            found = work.end() - 1;
        }
        found->users.push_back(&tree);
    }
    const int rateSets = static_cast<int>(work.size());
    const int combos = static_cast<int>(layout.comboAlleles.size());
    const int comboChunks = (combos + comboChunk - 1) / comboChunk;
    // Mutation ranges are shorter when there are few rate sets, so that
    // every worker has some.
    const int wanted = 4 * pool.size;
    int chunk = mutationChunk;
    if (rateSets * ((n + chunk - 1) / chunk) < wanted)
        chunk = std::max(8, static_cast<int>((static_cast<long>(n) * rateSets + wanted - 1) / wanted));
    const int mutationChunks = (n + chunk - 1) / chunk;
    std::vector<int> chunks;
    for (const RateSetWork& w : work) {
        const int users = static_cast<int>(w.users.size());
        chunks.insert(chunks.end(), {w.fresh ? 1 : 0, (w.fresh ? comboChunks : 0) + users, 1, mutationChunks, users});
    }
    const BatchSums sums = planBatchSums(acc, pool);
    chunks.push_back(placed.empty() ? 0 : sums.chunks());
    chunks.resize(chunks.size() + batchStages - 1, 0);
    // The lanes touch only their own rate set and trees, except for the
    // shared spare blocks their columns take.
    std::mutex blocksMutex;
    runLanes(pool, rateSets + 1, batchStages, chunks, alongside, [&](int lane, int stage, int k, int worker) {
        if (lane == rateSets) {
            addBatchChunk(placed, acc, sums, k);
            return;
        }
        RateSetWork& w = work[lane];
        ScoreTableCache::Entry& entry = *w.entry;
        if (stage == resetStage) {
            resetEntry(entry, layout, cache, blocksMutex);
        } else if (stage == scoreAndShapeStage) {
            const int scoreChunks = w.fresh ? comboChunks : 0;
            if (k >= scoreChunks) {
                prepareTree(*w.users[k - scoreChunks], in, m);
                return;
            }
            int begin = k * comboChunk;
            int end = std::min(combos, begin + comboChunk);
            computeScoreTable(layout, entry.d, entry.e, entry.omega, entry.stamp, begin, end, scoreScratch[worker],
                              entry.table.data());
        } else if (stage == columnStage) {
            std::vector<int> added;
            for (PendingTree* tree : w.users) {
                assignColumns(tree->shape, entry.columns, added);
                tree->placements.assign(n, 0);
            }
            std::lock_guard<std::mutex> lock(blocksMutex);
            w.plan = planColumns(entry.columns, added, cache.blocks);
        } else if (stage == placeStage) {
            int begin = k * chunk;
            int end = std::min(n, begin + chunk);
            for (int first = begin; first < end; first += sumChunk) {
                int last = std::min(end, first + sumChunk);
                computeColumnSums(layout, entry.table.data(), w.plan, first, last, placeScratch[worker], entry.columns);
                for (PendingTree* tree : w.users)
                    placeFromColumns(entry.columns, tree->shape, tree->draws.data(), first, last, placeScratch[worker],
                                     tree->placements.data());
            }
        } else {
            finishTree(*w.users[k], acc, leafNames, m);
        }
    });
}

}  // namespace

void runTreeLoop(const std::string& fileName, const InputTables& in, Accumulators& acc, WorkerPool& pool) {
    InputFile input;
    openInputOrFail(fileName, input, "tree-sample file", "-samples");
    std::istream& file = input.stream();
    const int nodes = 2 * m - 2;
    std::vector<int> leavesOfSample(in.samples, 0);
    for (int sample : in.sampleOfLeaf) leavesOfSample[sample] += 1;
    const ScoreLayout layout = buildScoreLayout(in.mutReads, in.totalReads, in.alleleCount, leavesOfSample);
    const std::vector<std::string> leafNames = getLeafNames(in.leafLabels);
    std::vector<ScoreScratch> scoreScratch(pool.size);
    std::vector<PlacementScratch> placeScratch(pool.size);
    ScoreTableCache cache;
    // Score tables of a few rate sets are kept, and each tree in flight may
    // need one of its own: both within about 512 MB.
    const double tableBytes = static_cast<double>(layout.tableSize) * sizeof(double) + 1;
    const double fitting = std::max(1.0, 512e6 / tableBytes);
    cache.limit = static_cast<std::size_t>(std::min(16.0, fitting));
    // a tree in flight holds its rooted ancestor matrix and may add node sums for
    // all its 2m-1 nodes: within about 256 MB
    const double treeBytes = (2.0 * m - 1) * n * sizeof(double) + (2.0 * m - 1) * (2.0 * m - 1) / 8 + 1;
    const double treesFitting = std::max(1.0, 256e6 / treeBytes);
    const std::size_t batchSize = static_cast<std::size_t>(
        std::min(std::min(fitting, treesFitting), static_cast<double>(pool.size == 1 ? 1 : 4 * pool.size)));
    std::string line;
    int count = 0;
    bool more = true;
    // Reads the next batch of lines with their trace, messages and draws,
    // in file order on one thread.
    auto readBatch = [&](std::vector<PendingTree>& batch) {
        batch.clear();
        while (more && batch.size() < batchSize && (more = static_cast<bool>(std::getline(file, line)))) {
            std::cout << "line " << count << "    : " << line << '\n';
            ++count;
            if (count % 100 == 0) std::cout << count << '\n';
            batch.emplace_back();
            PendingTree& tree = batch.back();
            tree.line = parseTreeLine(line, m, fileName, count);
            // what the placements and the split update print, in their order
            reportLayoutWarnings(layout);
            reportNonBinaryNodes(countNonBinaryNodes(tree.line.parent.data(), m, nodes));
            tree.draws.resize(n);
            for (int mu = 0; mu < n; ++mu) tree.draws[mu] = static_cast<unsigned char>(std::rand() % 100 + 1);
        }
    };
    // The placements print nothing, so the next batch is read while the
    // workers place the current one, and a batch is added to the run's
    // tables while the one after it is placed.
    std::vector<PendingTree> placed, batch, next;
    long batchNo = 0;
    readBatch(batch);
    while (!batch.empty() || !placed.empty()) {
        processBatch(batch, placed, in, acc, layout, leafNames, cache, pool, scoreScratch, placeScratch, ++batchNo,
                     [&] { readBatch(next); });
        placed.swap(batch);
        batch.swap(next);
    }
    failOnReadError(input, fileName, count + 1);
    acc.trees = count;
}

}  // namespace quellix
