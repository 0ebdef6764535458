#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

#include "model/model.h"
#include "run/run.h"
#include "run/tree_loop.h"
#include "tree/tree.h"
#include "workers/workers.h"

namespace quellix {

namespace {

// One tree of the batch in flight, from its line to its contributions.
struct PendingTree {
    TreeLine line;
    const std::string* fileName = nullptr;  // its chain's
    long lineNo = 0;                        // in that file
    long order = 0;                         // the kept trees before it
    std::string omegaText;                  // the overdispersion field as written
    std::vector<unsigned char> draws;       // rand() % 100 + 1, one per mutation, in order
    ScoreTableCache::Entry* scores = nullptr;
    TreeShape shape;
    std::vector<int> placements;
    std::vector<double> logLikelihoods;                            // [mutation], for the convergence report only
    int part = 0;                                                  // the part of the run it belongs to, for the same
    PlacedTree placed;                                             // what the reports see of it
    std::vector<std::unique_ptr<TreeContribution>> contributions;  // [report]
};
using Batch = std::vector<PendingTree>;

// A task sums and places a range of mutations, 64 at a time while their sums
// are in cache, or fills a range of score-table entries. Tasks are small, so
// that at the end of a batch the workers share its last lanes rather than
// wait for one of them.
const int mutationChunk = 128;
const int sumChunk = 64;
const int comboChunk = 128;
// Buffers handed back by the workers for the next ones to take over; an
// empty one when none is spare.
template <class T>
class Spares {
  public:
    T take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (items.empty()) return T();
        T item = std::move(items.back());
        items.pop_back();
        return item;
    }
    void give(T&& item) {
        std::lock_guard<std::mutex> lock(mutex);
        items.push_back(std::move(item));
    }

  private:
    std::vector<T> items;
    std::mutex mutex;
};

// What every batch of the run uses.
struct Loop {
    const Options& options;
    const InputTables& in;
    ReportList& reports;
    WorkerPool& pool;
    const ScoreLayout layout;
    int openLanes;  // rate sets placed at once
    ScoreTableCache cache;
    std::vector<ScoreScratch> scoreScratch;      // [worker]
    std::vector<PlacementScratch> placeScratch;  // [worker]
    // Shapes of finished trees and plans of placed rate sets, whose buffers
    // the next ones take over rather than fault in pages afresh: as many as
    // were in use at once, a few with the rate sets placed a few at a time.
    Spares<TreeShape> shapes;
    Spares<ColumnPlan> plans;
};

// One rate set of the batch: its table, whether the table is new, the trees
// that use it in batch order, and the plan of the columns they add.
struct RateSetWork {
    ScoreTableCache::Entry* entry = nullptr;
    bool fresh = false;
    std::vector<PendingTree*> users;
    ColumnPlan plan;
    std::vector<char> overflow;  // [score chunk]: a beta-binomial part came out NaN
};

// How one batch is cut into chunks.
struct BatchPlan {
    std::vector<RateSetWork> work;  // one lane each
    int combos = 0, comboChunks = 0;
    int chunk = mutationChunk, mutationChunks = 0;
    // the last lane adds the batch placed before to the reports, first
    // making each tree's contributions (one chunk a tree), then adding
    // them: [report] its chunks and its view of the trees
    std::vector<int> reportChunks;
    std::vector<std::vector<BatchTree>> reportTrees;
};

// The stages of one rate set's lane: readying a fresh entry; its new score
// table and its trees' shapes; its trees' columns; their sums and the
// placements; what each tree then contributes.
enum BatchStage { readyStage, scoreAndShapeStage, columnStage, placeStage, finishStage, batchStages };

// Finds the score table of every tree in the batch and groups the trees by it.
std::vector<RateSetWork> attachScoreTables(Batch& batch, ScoreTableCache& cache, long batchNo) {
    std::vector<RateSetWork> work;
    std::vector<ScoreTableCache::Entry*> fresh;
    for (PendingTree& tree : batch) {
        bool isNew = false;
        const RateSet rates{tree.line.dropoutRate, tree.line.errorRate, tree.line.omega};
        tree.scores = cache.findOrMake(rates, batch.size(), batchNo, isNew);
        // a rate set met once before gave its table back: computed anew
        if ((isNew || ScoreTableCache::needsTable(*tree.scores)) &&
            std::find(fresh.begin(), fresh.end(), tree.scores) == fresh.end())
            fresh.push_back(tree.scores);
    }
    cache.dropOld(fresh);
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
    return work;
}

BatchPlan planBatch(Loop& loop, Batch& batch, Batch& placed, long batchNo) {
    BatchPlan plan;
    plan.work = attachScoreTables(batch, loop.cache, batchNo);
    const int n = loop.in.mutations();
    const int rateSets = static_cast<int>(plan.work.size());
    plan.combos = static_cast<int>(loop.layout.comboAlleles.size());
    plan.comboChunks = (plan.combos + comboChunk - 1) / comboChunk;
    // Mutation ranges are shorter when there are few rate sets, so that
    // every worker has some.
    const int wanted = 4 * loop.pool.size();
    const int open = std::min(rateSets, loop.openLanes);
    if (open * ((n + plan.chunk - 1) / plan.chunk) < wanted)
        plan.chunk = std::max(8, static_cast<int>((static_cast<long>(n) * open + wanted - 1) / wanted));
    plan.mutationChunks = (n + plan.chunk - 1) / plan.chunk;
    for (RateSetWork& w : plan.work)
        if (w.fresh) w.overflow.assign(plan.comboChunks, 0);
    if (!placed.empty()) {
        for (std::size_t r = 0; r < loop.reports.size(); ++r) {
            plan.reportChunks.push_back(loop.reports[r]->chunks(loop.pool.size()));
            std::vector<BatchTree> trees;
            for (PendingTree& tree : placed) trees.push_back({&tree.placed, nullptr});
            plan.reportTrees.push_back(std::move(trees));
        }
    }
    return plan;
}

// The chunks of every stage of every lane, in the order runLanes takes them.
std::vector<int> laneChunks(const BatchPlan& plan) {
    std::vector<int> chunks;
    for (const RateSetWork& w : plan.work) {
        const int users = static_cast<int>(w.users.size());
        chunks.insert(chunks.end(),
                      {w.fresh ? 1 : 0, (w.fresh ? plan.comboChunks : 0) + users, 1, plan.mutationChunks, users});
    }
    int adding = 0;
    for (int count : plan.reportChunks) adding += count;
    chunks.push_back(plan.reportTrees.empty() ? 0 : static_cast<int>(plan.reportTrees.front().size()));
    chunks.push_back(adding);
    chunks.resize(chunks.size() + batchStages - 2, 0);
    return chunks;
}

// Score-table entries of a fresh rate set, or the shape of one of its trees:
// the work of a tree that does not depend on the draws.
void scoreOrShape(Loop& loop, const BatchPlan& plan, RateSetWork& w, int k, int worker) {
    const int scoreChunks = w.fresh ? plan.comboChunks : 0;
    if (k >= scoreChunks) {
        PendingTree& tree = *w.users[k - scoreChunks];
        const InputTables& in = loop.in;
        const int* parent = tree.line.parent.data();
        TreeShape shape = loop.shapes.take();
        buildTreeShape(shape, parent, in.leaves(), in.samples, in.sampleOfLeaf, in.wbc, loop.options.chi_wbc);
        tree.shape = std::move(shape);
        return;
    }
    const int begin = k * comboChunk;
    const int end = std::min(plan.combos, begin + comboChunk);
    ScoreTableCache::Entry& entry = *w.entry;
    if (computeScoreTable(loop.layout, entry.rates.d, entry.rates.e, entry.rates.omega, entry.stamp, begin, end,
                          loop.scoreScratch[worker], entry.table.data()))
        w.overflow[k] = 1;
}

// A concentration so large (or so small) that the log-gamma values of the
// read-count terms overflow leaves NaN scores, which would place every
// mutation on the root: the first tree line with such rates stops the run.
void failOnOverflow(const BatchPlan& plan) {
    const PendingTree* first = nullptr;
    for (const RateSetWork& w : plan.work)
        if (std::find(w.overflow.begin(), w.overflow.end(), 1) != w.overflow.end() &&
            (first == nullptr || w.users.front()->order < first->order))
            first = w.users.front();
    if (first != nullptr)
        fail(*first->fileName, first->lineNo,
             fieldText(3, "overdispersion", first->omegaText) + " makes the read-count terms overflow");
}

// Gives the trees of the rate set their columns, and the new columns storage.
void planTreeColumns(Loop& loop, RateSetWork& w) {
    std::vector<int> added;
    for (PendingTree* tree : w.users) {
        assignColumns(tree->shape, w.entry->columns, added);
        tree->placements.assign(loop.in.mutations(), 0);
        if (!loop.options.reports.convergenceParts.empty()) tree->logLikelihoods.assign(loop.in.mutations(), 0);
    }
    w.plan = loop.cache.plan(*w.entry, added, loop.plans.take());
}

// Sums and places the mutations of chunk k for every tree of the rate set.
void placeMutationRange(Loop& loop, const BatchPlan& plan, RateSetWork& w, int k, int worker) {
    const int begin = k * plan.chunk;
    const int end = std::min(loop.in.mutations(), begin + plan.chunk);
    ScoreTableCache::Entry& entry = *w.entry;
    PlacementScratch& scratch = loop.placeScratch[worker];
    SumsView sums{entry.columns.sums.data(), 0};
    int step = sumChunk;
    if (entry.windowed) {
        // Every column of the rate set is new and its sums are not kept: a
        // pass's mutations (8 or 16) at a time are placed from where
        // computeColumnSums leaves their sums in the scratch, [rank * step +
        // lane], rather than from a window of their own (which took 256 KB a
        // worker on large trees).
        const std::vector<int>& ids = w.plan.ids;
        step = sumsStride(w.plan);
        double* at = lineAligned(scratch.sums, ids.size() * step);  // where computeColumnSums puts them
        scratch.windowSums.resize(entry.columns.sums.size());
        for (std::size_t rank = 0; rank < ids.size(); ++rank) scratch.windowSums[ids[rank]] = at + rank * step;
        sums.sums = scratch.windowSums.data();
    }
    for (int first = begin; first < end; first += step) {
        const int last = std::min(end, first + step);
        if (entry.windowed) sums.first = first;
        computeColumnSums(loop.layout, entry.table.data(), w.plan, first, last, scratch, sums);
        for (PendingTree* tree : w.users)
            placeFromColumns(sums, tree->shape, tree->draws.data(), first, last, scratch, tree->placements.data(),
                             tree->logLikelihoods.empty() ? nullptr : tree->logLikelihoods.data());
    }
}

// What the reports see of one placed tree. The shape is not needed any
// more: it goes back to the spares for the next batch.
void finishTree(Loop& loop, PendingTree& tree) {
    loop.shapes.give(std::move(tree.shape));
    tree.shape = TreeShape();
    tree.placed = {tree.line.parent.data(), nullptr, &tree.placements};
    if (!tree.logLikelihoods.empty()) {
        double sum = 0;
        for (double value : tree.logLikelihoods) sum += value;
        tree.placed.logLikelihood = sum;
        tree.placed.part = tree.part;
        tree.placed.errorRate = tree.line.errorRate;
        tree.placed.dropoutRate = tree.line.dropoutRate;
        tree.placed.omega = tree.line.omega;
        tree.logLikelihoods = std::vector<double>();
    }
}

// What each report makes of tree k of the batch placed before, on its own.
// Made while that batch is added rather than when it is placed, so that the
// contributions of one batch are held at a time, not those of two.
void prepareTree(Loop& loop, BatchPlan& plan, PendingTree& tree, int k) {
    tree.contributions.clear();
    for (std::size_t r = 0; r < loop.reports.size(); ++r) {
        tree.contributions.push_back(loop.reports[r]->prepare(tree.placed));
        plan.reportTrees[r][k].own = tree.contributions.back().get();
    }
}

// Chunk k of adding the batch placed before to the reports.
void addPlacedChunk(Loop& loop, const BatchPlan& plan, int k) {
    for (std::size_t r = 0; r < loop.reports.size(); ++r) {
        if (k < plan.reportChunks[r]) {
            loop.reports[r]->add(plan.reportTrees[r], k);
            return;
        }
        k -= plan.reportChunks[r];
    }
}

// Places a batch while adding the batch placed before it, placed, to the
// reports (in a lane of its own, the last) and running alongside() on the
// calling thread.
void processBatch(Loop& loop, Batch& batch, Batch& placed, long batchNo, const std::function<void()>& alongside) {
    BatchPlan plan = planBatch(loop, batch, placed, batchNo);
    const int rateSets = static_cast<int>(plan.work.size());
    // The lanes touch only their own rate set and trees, except for the
    // cache's spare blocks, which it guards itself.
    loop.pool.runLanes(
        rateSets + 1, batchStages, laneChunks(plan), alongside,
        [&](int lane, int stage, int k, int worker) {
            if (lane == rateSets)
                return stage == 0 ? prepareTree(loop, plan, placed[k], k) : addPlacedChunk(loop, plan, k);
            RateSetWork& w = plan.work[lane];
            switch (stage) {
                case readyStage:
                    return loop.cache.ready(*w.entry, loop.layout);
                case scoreAndShapeStage:
                    return scoreOrShape(loop, plan, w, k, worker);
                case columnStage:
                    return planTreeColumns(loop, w);
                case placeStage:
                    return placeMutationRange(loop, plan, w, k, worker);
                default:
                    // the lane's sums are done: its columns may go
                    if (k == 0) {
                        // a table met once goes too when the batch has more
                        // rate sets than are placed at once (else it is
                        // kept: met again, it need not be computed anew)
                        loop.cache.placed(*w.entry, rateSets > loop.openLanes);
                        loop.plans.give(std::move(w.plan));
                        w.plan = ColumnPlan();
                    }
                    return finishTree(loop, *w.users[k]);
            }
        },
        LaneLimit{rateSets, loop.openLanes});
    failOnOverflow(plan);
}

// One chain of the run as it is read: which of its lines are kept (after
// the first `dropped`, every thin-th), and how far reading has come.
struct Chain {
    std::string fileName;
    std::unique_ptr<InputFile> input;
    long trees = -1;  // its lines, when counted before the run
    long dropped = 0;
    long lines = 0, kept = 0;
};

// The lines of a tree-sample file, counted in a read of its own before the
// run; stops when the file cannot be read twice.
long countTreeLines(const std::string& fileName, const std::string& why, std::size_t maxBytes) {
    struct stat info;
    if (fileName == "-" || ::stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        fail(fileName, 0, why + " the trees of the chain counted first, which is not possible for a pipe");
    InputFile input;
    openInputOrFail(fileName, input, treeSampleInput.title, "-chain");
    long count = 0;
    std::string line;
    while (input.readLine(line, maxBytes, fileName, count + 1)) ++count;
    failOnReadError(input, fileName, count + 1);
    return count;
}

// The longest tree line read: rates, ω and the parents of 2m - 1 nodes.
std::size_t treeLineLimit(int leaves) { return lineLimit(3 + 2 * static_cast<std::size_t>(leaves)); }

long keptOf(long lines, long dropped, long thin) { return lines <= dropped ? 0 : (lines - dropped + thin - 1) / thin; }

// The trees -burnin drops from a chain of that many lines (the lines are
// needed only for P%).
long droppedOf(const Options& options, long lines) {
    return options.burninPercent > 0 ? lines * options.burninPercent / 100 : options.burnin;
}

// Opens every chain, so that a missing one stops the run before the first
// tree, and counts their lines where the burn-in or the halves need it.
std::vector<Chain> openChains(const Options& options, std::size_t maxBytes) {
    const std::vector<std::string> files = treeFileNames(options);
    const std::size_t parts = options.reports.convergenceParts.size();
    const bool halves = parts > 0 && files.size() == 1;
    std::vector<Chain> chains(files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        Chain& chain = chains[k];
        chain.fileName = files[k];
        chain.input = std::make_unique<InputFile>();
        if (chain.fileName == "-" && std::count(files.begin(), files.begin() + k, "-") > 0)
            fail("", 0, "standard input (-) can give the trees of one chain only");
        openInputOrStandardInput(chain.fileName, *chain.input, treeSampleInput.title,
                                 k == 0 && !options.sampleFileName.empty() ? treeSampleInput.option : "-chain");
        if (options.burninPercent > 0)
            chain.trees = countTreeLines(chain.fileName, "-burnin " + std::to_string(options.burninPercent) + "% needs",
                                         maxBytes);
        chain.dropped = droppedOf(options, chain.trees);
        if (halves) {
            if (chain.trees < 0)
                chain.trees = countTreeLines(chain.fileName,
                                             "-convergence with one chain compares the halves of "
                                             "its kept trees and needs",
                                             maxBytes);
            const long kept = keptOf(chain.trees, chain.dropped, options.thin);
            if (kept >= 4 || chain.trees == 0 || chain.trees <= chain.dropped) continue;
            fail(chain.fileName, 0,
                 "-convergence with one chain compares the halves of its kept trees and needs at least 4, but it "
                 "keeps " +
                     std::to_string(kept) + ": give more trees or a second chain with -chain");
        }
    }
    return chains;
}

// Stops the run when a chain, read to its end, gave no tree to keep.
void checkChainEnd(const Chain& chain, const Options& options) {
    failOnReadError(*chain.input, chain.fileName, chain.lines + 1);
    // without a tree every report would divide by zero
    if (chain.lines == 0) fail(chain.fileName, 0, "the tree-sample file holds no tree");
    if (chain.kept == 0)
        fail(chain.fileName, 0,
             "-burnin " + std::to_string(chain.dropped) + " drops every tree of this chain, which holds " +
                 std::to_string(chain.lines) + (chain.lines == 1 ? " tree" : " trees"));
    if (options.reports.convergenceParts.size() > 1 && chain.kept < 2 && treeFileNames(options).size() > 1)
        fail(chain.fileName, 0,
             "-convergence needs at least 2 kept trees in every chain, but this one keeps " +
                 std::to_string(chain.kept));
}

ScoreLayout runLayout(const InputTables& in) {
    std::vector<int> leavesOfSample(in.samples, 0);
    for (int sample : in.sampleOfLeaf) leavesOfSample[sample] += 1;
    return buildScoreLayout(in.mutReads, in.totalReads, in.alleleCount, leavesOfSample);
}

}  // namespace

TreeBytes treeBytes(const InputTables& in, double reportBytes) {
    const double m = in.leaves(), n = in.mutations(), S = in.samples;
    const double nodes = 2 * m - 1;
    // the leaf order of the separation (the co-occurrence makes one for a while)
    const double leafOrder = (m + 2 * nodes) * sizeof(int);
    const double line = 2 * (2 * m - 2) * sizeof(int) + n + n * sizeof(int) + sizeof(PendingTree);
    TreeBytes bytes;
    bytes.reading = line;
    bytes.adding = line + leafOrder + reportBytes;
    // the shape, the plan of its new columns by sample, and the columns:
    // their counts, and the sums a rate set that keeps them adds
    const double sums = nodes * n * sizeof(double);
    bytes.placing = bytes.adding + nodes * (S * sizeof(int) + 12) + nodes * S * sizeof(int) +
                    nodes * ScoreTableCache::columnBytes(in.mutations(), in.samples);
    bytes.held = bytes.placing - sums;
    return bytes;
}

LoopSizes planLoop(double tableBytes, const TreeBytes& tree, int workers, double tableBudget, double batchBudget,
                   double keptBudget, double flightBudget, double openBudget) {
    const double fitting = std::max(1.0, tableBudget / (tableBytes + 1));
    const double lanes = std::max(1.0, static_cast<double>(workers));
    // Four trees per worker while all they place, node sums included, fits
    // the batch budget: a batch's fixed costs are shared out.
    const double placing = std::min(std::max(1.0, batchBudget / (tree.placing + 1)), 4 * lanes);
    // More when a worker would have no tree of its own: the trees as they
    // are held, without the sums, four per worker while they hold no more
    // than flightBudget, else a lane for every worker.
    const double held = std::max(tree.held, 1.0);
    const double perWorker = 4 * lanes * held <= flightBudget ? 4 * lanes : std::max(lanes, flightBudget / held);
    const double heldCount = std::min(std::max(1.0, batchBudget / held), perWorker);
    LoopSizes sizes;
    sizes.keptTables = static_cast<std::size_t>(std::min(16.0, fitting));
    sizes.maxKeptTables = std::max(sizes.keptTables,
                                   static_cast<std::size_t>(std::min(fitting, keptBudget / (tableBytes + 1))));
    sizes.batchSize =
        static_cast<std::size_t>(std::min(fitting, workers == 1 ? 1.0 : std::max(placing, heldCount)));
    sizes.openLanes = static_cast<int>(std::min(lanes, std::max(std::min(2.0, lanes), std::floor(openBudget / held))));
    return sizes;
}

long keptTreeCount(const Options& options, int leaves) {
    long kept = 0;
    for (const std::string& fileName : treeFileNames(options)) {
        const long lines = countTreeLines(fileName, "-part needs", treeLineLimit(leaves));
        kept += keptOf(lines, droppedOf(options, lines), options.thin);
    }
    return kept;
}

int runTreeLoop(const Options& options, const InputTables& in, ReportList& reports, WorkerPool& pool,
                std::ostream& trace, const TreeSlice& slice) {
    const int m = in.leaves();
    const std::size_t maxBytes = treeLineLimit(m);
    std::vector<Chain> chains = openChains(options, maxBytes);
    // a pause must not take the bytes of an input
    std::vector<std::string> inputs = treeFileNames(options);
    inputs.push_back(options.dataFileName);
    inputs.push_back(options.descriptionFileName);
    const Pause pause = pauseFor(inputs);
    Progress progress(chains.front().fileName);
    const bool halves = !options.reports.convergenceParts.empty() && chains.size() == 1;
    const int n = in.mutations();
    ScoreLayout layout = runLayout(in);
    // the trees of all chains together
    double treeLines = 0;
    for (const Chain& chain : chains) treeLines += treeLineBound(chain.fileName, m);
    const ReportMemory reportBytes = reportMemory(in, options.reports, pool.size(), treeLines);
    const TreeBytes perTree = treeBytes(in, reportBytes.perTree);
    LoopSizes sizes = planLoop(static_cast<double>(layout.tableSize) * sizeof(double), perTree, pool.size());
    MemoryEstimate estimate = estimateMemory(in, reportBytes, layout, sizes, perTree, pool.size(), treeLines);
    const double columnBudget = fitColumnBudget(estimate, sizes);
    if (columnBudget != sizes.columnBudget) {
        sizes.columnBudget = columnBudget;
        estimate = estimateMemory(in, reportBytes, layout, sizes, perTree, pool.size(), treeLines);
    }
    checkMemory(estimate, std::cerr);
    std::vector<PlacementScratch> placeScratch(pool.size());
    const SumKernel kernel = chooseSumKernel(std::getenv("QUELLIX_SUM_KERNEL"));
    for (PlacementScratch& scratch : placeScratch) scratch.kernel = kernel;
    Loop loop{options,
              in,
              reports,
              pool,
              std::move(layout),
              sizes.openLanes,
              ScoreTableCache(sizes.keptTables, sizes.maxKeptTables, sizes.columnBudget, n),
              std::vector<ScoreScratch>(pool.size()),
              std::move(placeScratch),
              {},
              {}};
    std::string line;
    int count = 0;
    std::size_t current = 0;  // the chain being read
    long long skippedDraws = 0;  // of the trees before the slice, not yet taken
    // Reads the next batch of kept lines with their trace, messages and
    // draws, in file order on one thread.
    auto readBatch = [&](Batch& batch) {
        batch.clear();
        while (current < chains.size() && batch.size() < sizes.batchSize) {
            Chain& chain = chains[current];
            InputFile& input = *chain.input;
            const std::string& fileName = chain.fileName;
            if (!input.readLine(line, maxBytes, fileName, chain.lines + 1)) {
                checkChainEnd(chain, options);
                chain.input.reset();
                ++current;
                continue;
            }
            const long index = chain.lines++;
            progress.treeRead(line.size() + 1, input.compressed());
            // Of a slice, the lines dropped after the slice before it and up
            // to its own last tree are checked here; the last slice's go on
            // to the end.
            const bool inSlice = count >= slice.first && (slice.end < 0 || count < slice.end || slice.last);
            if (index < chain.dropped || (index - chain.dropped) % options.thin != 0) {
                if (!inSlice) continue;
                TreeLine unused = parseTreeLine(line, m, fileName, chain.lines, trace, pause, true);
                checkParentVector(unused.parent, m, fileName, chain.lines);
                continue;
            }
            if (count < slice.first || (slice.end >= 0 && count >= slice.end)) {
                // a tree of another slice: only the draws of those before,
                // skipped at once before the slice's first draws
                if (count < slice.first) skippedDraws += n;
                ++count;
                ++chain.kept;
                continue;
            }
            trace << "line " << count << "    : " << line << '\n';
            ++count;
            if (count % 100 == 0) trace << count << '\n';
            batch.emplace_back();
            PendingTree& tree = batch.back();
            const long keptBefore = chain.kept++;
            tree.part = halves ? (keptBefore >= keptOf(chain.trees, chain.dropped, options.thin) / 2 ? 1 : 0)
                               : static_cast<int>(current);
            tree.line = parseTreeLine(line, m, fileName, chain.lines, trace, pause);
            tree.fileName = &chain.fileName;
            tree.lineNo = chain.lines;
            tree.order = count;
            tree.omegaText = splitAtTabs(line)[3];
            checkParentVector(tree.line.parent, m, fileName, chain.lines);
            // what the placements and the split update print, in their order
            reportLayoutWarnings(loop.layout, trace, pause);
            reportNonBinaryNodes(countNonBinaryNodes(tree.line.parent.data(), m, 2 * m - 2), std::cerr);
            skipDraws(skippedDraws);
            skippedDraws = 0;
            tree.draws.resize(n);
            for (int mu = 0; mu < n; ++mu) tree.draws[mu] = static_cast<unsigned char>(std::rand() % 100 + 1);
        }
    };
    // The placements print nothing, so the next batch is read while the
    // workers place the current one, and a batch is added to the reports
    // while the one after it is placed.
    Batch placed, batch, next;
    long batchNo = 0;
    readBatch(batch);
    while (!batch.empty() || !placed.empty()) {
        processBatch(loop, batch, placed, ++batchNo, [&] { readBatch(next); });
        placed.swap(batch);
        batch.swap(next);
        next.clear();  // the batch added to the reports
    }
    progress.finish();
    return (slice.end < 0 ? count : static_cast<int>(slice.end)) - static_cast<int>(slice.first);
}

}  // namespace quellix
