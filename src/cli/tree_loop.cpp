#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include "cli/cli.h"
#include "model/model.h"
#include "tree/tree.h"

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
    return parseWholeNumber(token, fileName, lineNo, "parent vector entry " + std::to_string(k) + " " + quoteField(token));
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
                 "the parent vector has " + std::to_string(tokens.size()) + (tokens.size() == 1 ? " entry" : " entries") +
                     ", but " + std::to_string(m) +
                     " cells need " + std::to_string(needed));
    }
    tree.parent.reserve(tokens.size());
    for (std::size_t k = 0; k < tokens.size(); ++k) tree.parent.push_back(parseParentEntry(fileName, lineNo, k, tokens[k]));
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
    std::size_t limit = 1;             // entries kept
    double columnBudget = 256e6;       // bytes of column sums kept
    ColumnBlocks blocks;               // storage of dropped column sums, for reuse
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
    std::vector<long long> below;      // mutations on each node and its ancestors
};

bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

bool sameRates(const ScoreTableCache::Entry& entry, const TreeLine& line) {
    return sameBits(entry.d, line.dropoutRate) && sameBits(entry.e, line.errorRate) &&
           sameBits(entry.omega, line.omega);
}

// A task sums and places a range of whole pages of mutations (512 doubles,
// 4 KB, of each column), so that no two workers fault in the same fresh page
// at once; within it, 64 mutations at a time, while their sums are in cache.
const int mutationChunk = 512;
const int sumChunk = 64;
const int comboChunk = 512;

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
// new rate sets; returns the tables still to compute.
std::vector<ScoreTableCache::Entry*> attachScoreTables(std::vector<PendingTree>& batch, ScoreTableCache& cache,
                                                       const ScoreLayout& layout, long batchNo) {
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
            entry.table.resize(layout.tableSize);  // every entry is computed before use
            releaseColumns(entry.columns, cache.blocks);
            entry.columns.mutations = layout.mutations;
            fresh.push_back(&entry);
            hit = &entry;
        }
        hit->lastUse = batchNo;
        tree.scores = hit;
    }
    return fresh;
}

// Gives the nodes of the batch their columns, computes the new ones and
// places every mutation of every tree of the batch.
void placeBatch(std::vector<PendingTree>& batch, ScoreTableCache& cache, const ScoreLayout& layout,
                WorkerPool& pool, std::vector<PlacementScratch>& scratch) {
    // Column sums of rate sets are dropped, oldest first, when they grow past
    // the budget; their blocks are kept for reuse within half of it.
    const double blockBytes = static_cast<double>(cache.blocks.columnsPerBlock) * n * sizeof(double);
    double bytes = 0;
    for (auto& entry : cache.entries) bytes += static_cast<double>(entry->columns.storage.size()) * blockBytes;
    while (bytes > cache.columnBudget) {
        ScoreTableCache::Entry* oldest = nullptr;
        for (auto& entry : cache.entries)
            if (!entry->columns.storage.empty() && (oldest == nullptr || entry->lastUse < oldest->lastUse))
                oldest = entry.get();
        if (oldest == nullptr) break;
        bytes -= static_cast<double>(oldest->columns.storage.size()) * blockBytes;
        releaseColumns(oldest->columns, cache.blocks);
    }
    while (!cache.blocks.spare.empty() &&
           static_cast<double>(cache.blocks.spare.size()) * blockBytes > cache.columnBudget / 2)
        cache.blocks.spare.pop_back();
    // the rate sets of the batch, with the columns each adds and the trees that use it
    std::vector<ScoreTableCache::Entry*> entries;
    std::vector<std::vector<int>> added;
    std::vector<std::vector<PendingTree*>> users;
    for (PendingTree& tree : batch) {
        std::size_t k = std::find(entries.begin(), entries.end(), tree.scores) - entries.begin();
        if (k == entries.size()) {
            entries.push_back(tree.scores);
            added.emplace_back();
            users.emplace_back();
        }
        assignColumns(tree.shape, tree.scores->columns, added[k]);
        users[k].push_back(&tree);
        tree.placements.assign(n, 0);
    }
    std::vector<ColumnPlan> plans;
    for (std::size_t k = 0; k < entries.size(); ++k) plans.push_back(planColumns(entries[k]->columns, added[k], cache.blocks));
    // A task is one rate set and one range of mutations: it sums the new
    // columns over the range and places the range in the trees of that rate
    // set. Ranges are shorter when there are few rate sets, so that every
    // worker has tasks.
    const int rateSets = static_cast<int>(entries.size());
    const int wanted = 4 * pool.size;
    int chunk = mutationChunk;
    if (rateSets * ((n + chunk - 1) / chunk) < wanted)
        chunk = std::max(8, static_cast<int>((static_cast<long>(n) * rateSets + wanted - 1) / wanted));
    const int chunks = (n + chunk - 1) / chunk;
    runParallel(pool, rateSets * chunks, [&](int task, int worker) {
        const int k = task / chunks;
        ScoreTableCache::Entry& entry = *entries[k];
        int begin = (task % chunks) * chunk;
        int end = std::min(n, begin + chunk);
        for (int first = begin; first < end; first += sumChunk) {
            int last = std::min(end, first + sumChunk);
            computeColumnSums(layout, entry.table.data(), plans[k], first, last, scratch[worker], entry.columns);
            for (PendingTree* tree : users[k])
                placeFromColumns(entry.columns, tree->shape, tree->draws.data(), first, last, scratch[worker],
                                 tree->placements.data());
        }
    });
}

void processBatch(std::vector<PendingTree>& batch, const InputTables& in, Accumulators& acc,
                  const ScoreLayout& layout, const std::vector<std::string>& leafNames, ScoreTableCache& cache,
                  WorkerPool& pool, std::vector<ScoreScratch>& scoreScratch,
                  std::vector<PlacementScratch>& placeScratch, long batchNo) {
    const int trees = static_cast<int>(batch.size());
    // score tables of new rate sets, and the shapes of the trees
    std::vector<ScoreTableCache::Entry*> fresh = attachScoreTables(batch, cache, layout, batchNo);
    const int combos = static_cast<int>(layout.comboAlleles.size());
    const int comboChunks = (combos + comboChunk - 1) / comboChunk;
    const int scoreTasks = static_cast<int>(fresh.size()) * comboChunks;
    runParallel(pool, scoreTasks + trees, [&](int task, int worker) {
        if (task >= scoreTasks) {
            prepareTree(batch[task - scoreTasks], in, m);
            return;
        }
        ScoreTableCache::Entry& entry = *fresh[task / comboChunks];
        int begin = (task % comboChunks) * comboChunk;
        int end = std::min(combos, begin + comboChunk);
        computeScoreTable(layout, entry.d, entry.e, entry.omega, entry.stamp, begin, end, scoreScratch[worker],
                          entry.table.data());
    });
    placeBatch(batch, cache, layout, pool, placeScratch);
    runParallel(pool, trees, [&](int t, int) { finishTree(batch[t], acc, leafNames, m); });
    // Separation and co-occurrence add integers, so splitting the rows among
    // workers changes no count.
    const int rowChunks = acc.cooccurrence.groups.empty() ? 0 : std::min(n, 8 * pool.size);
    // rows near the top of the triangle hold more pairs: cut it into equal areas
    auto rowAt = [&](int k) {
        double fraction = static_cast<double>(k) / rowChunks;
        return k == 0 ? 0 : k == rowChunks ? n : static_cast<int>(n - n * std::sqrt(1 - fraction));
    };
    runParallel(pool, m + rowChunks, [&](int task, int) {
        if (task >= m) {
            int chunk = task - m;
            for (PendingTree& tree : batch)
                addPrivatePathPairs(acc.cooccurrence, tree.privatePaths, rowAt(chunk), rowAt(chunk + 1));
            return;
        }
        for (PendingTree& tree : batch)
            addSeparationRow(acc.separation[task], task, tree.below, tree.line.parent.data(), tree.ancRoot, m);
    });
    for (PendingTree& tree : batch) {
        addSplitKeys(acc.splits, tree.splitKeys);
        if (consensusRequested || htmlRequested) updateConsensus(acc.consensus, tree.line.parent, tree.placements, m);
    }
}

}  // namespace

void runTreeLoop(const std::string& fileName, const InputTables& in, Accumulators& acc) {
    std::ifstream file;
    openInputOrFail(fileName, file, "tree-sample file", "-samples");
    const int nodes = 2 * m - 2;
    std::vector<int> leavesOfSample(in.samples, 0);
    for (int sample : in.sampleOfLeaf) leavesOfSample[sample] += 1;
    const ScoreLayout layout = buildScoreLayout(in.mutReads, in.totalReads, in.alleleCount, leavesOfSample);
    const std::vector<std::string> leafNames = getLeafNames(in.leafLabels);
    WorkerPool pool(threadCount > 0 ? threadCount : availableThreads());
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
    std::vector<PendingTree> batch;
    std::string line;
    int count = 0;
    long batchNo = 0;
    bool more = true;
    while (more) {
        batch.clear();
        while (batch.size() < batchSize && (more = static_cast<bool>(std::getline(file, line)))) {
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
        if (!batch.empty())
            processBatch(batch, in, acc, layout, leafNames, cache, pool, scoreScratch, placeScratch, ++batchNo);
    }
    failOnReadError(file, fileName, count + 1);
    acc.trees = count;
}
