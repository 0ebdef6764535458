#include <algorithm>
#include <cstring>

#include "model/model.h"

namespace quellix {

namespace {
bool sameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }
// A windowed entry keeps no sums but still holds its columns' counts and index.
bool holdsColumns(const ColumnSums& columns) { return !columns.storage.empty() || !columns.counts.empty(); }
}  // namespace

bool RateSet::operator==(const RateSet& other) const {
    return sameBits(d, other.d) && sameBits(e, other.e) && sameBits(omega, other.omega);
}

ScoreTableCache::ScoreTableCache(std::size_t kept, std::size_t maxKept, double columnBudget, int mutations)
    : kept(std::min(kept, maxKept)), maxKept(maxKept), columnBudget(columnBudget), mutations(mutations) {}

ScoreTableCache::Entry* ScoreTableCache::find(const RateSet& rates) const {
    Entry* hit = nullptr;
    for (const auto& entry : entries)
        if (entry->rates == rates) hit = entry.get();
    return hit;
}

ScoreTableCache::Entry* ScoreTableCache::findOrMake(const RateSet& rates, std::size_t inFlight, long batchNo,
                                                    bool& fresh) {
    Entry* hit = find(rates);
    fresh = hit == nullptr;
    if (fresh) {
        // met again after it gave way: a larger cache would have held it
        auto returned = std::find(gaveWay.begin(), gaveWay.end(), rates);
        if (returned != gaveWay.end()) {
            gaveWay.erase(returned);
            if (kept < maxKept) ++kept;
        }
        // the least recently used entry gives way, unless this batch uses it too
        std::size_t victim = entries.size();
        if (entries.size() >= kept + inFlight) {
            victim = 0;
            for (std::size_t k = 1; k < entries.size(); ++k)
                if (entries[k]->lastUse < entries[victim]->lastUse) victim = k;
            if (entries[victim]->lastUse == batchNo) victim = entries.size();
        }
        if (victim == entries.size()) {
            entries.push_back(std::make_unique<Entry>());
        } else {
            gaveWay.push_back(entries[victim]->rates);
            if (gaveWay.size() > kept) gaveWay.erase(gaveWay.begin());
        }
        hit = entries[victim].get();
        hit->rates = rates;
        hit->stamp = ++stamps;
        hit->windowed = true;
    } else if (hit->windowed && hit->lastUse != batchNo) {
        // met again: its columns have no sums; from now on they are kept
        std::lock_guard<std::mutex> lock(blocksMutex);
        release(hit->columns);
        hit->windowed = false;
    }
    hit->lastUse = batchNo;
    return hit;
}

void ScoreTableCache::ready(Entry& entry, const ScoreLayout& layout) {
    std::lock_guard<std::mutex> lock(blocksMutex);
    if (entry.table.empty() && !spareTables.empty()) {
        entry.table.swap(spareTables.back());
        spareTables.pop_back();
    }
    entry.table.resize(layout.tableSize);  // every entry is computed before use
    release(entry.columns);
    entry.columns.mutations = layout.mutations;
    if (!spareCounts.empty()) {
        entry.columns.counts.swap(spareCounts.back());
        spareCounts.pop_back();
    }
}

void ScoreTableCache::release(ColumnSums& columns) {
    // kept largest last, so that the next fresh entry takes the largest
    if (columns.counts.capacity() > 0 && spareCounts.size() < maxSpareCounts) {
        columns.counts.clear();
        auto at = std::upper_bound(
            spareCounts.begin(), spareCounts.end(), columns.counts.capacity(),
            [](std::size_t bytes, const std::vector<LeafCount>& spare) { return bytes < spare.capacity(); });
        spareCounts.insert(at, std::vector<LeafCount>())->swap(columns.counts);
    }
    releaseColumns(columns, blocks);
}

ColumnPlan ScoreTableCache::plan(Entry& entry, const std::vector<int>& added, ColumnPlan reuse) {
    std::lock_guard<std::mutex> lock(blocksMutex);
    return planColumns(entry.columns, added, blocks, !entry.windowed, std::move(reuse));
}

void ScoreTableCache::placed(Entry& entry, bool tableToo) {
    if (!entry.windowed) return;
    std::lock_guard<std::mutex> lock(blocksMutex);
    release(entry.columns);
    if (!tableToo) return;
    // met once so far: its table goes too, for the next fresh entry
    if (spareTables.size() < maxSpareCounts) spareTables.push_back(std::move(entry.table));
    entry.table = std::vector<double>();
}

double ScoreTableCache::columnBytes(int mutations, int samples) {
    // its sums, its column of counts (vector growth may double them), its
    // index slots (at most 4 of 16 bytes), first sample and sums pointer
    return static_cast<double>(mutations) * sizeof(double) + 2.0 * samples * sizeof(LeafCount) + 80;
}

double ScoreTableCache::heldBytes(const ColumnSums& columns, std::size_t columnsPerBlock) {
    const double blockBytes = static_cast<double>(columnsPerBlock) * columns.mutations * sizeof(double);
    return static_cast<double>(columns.storage.size()) * blockBytes +
           static_cast<double>(columns.counts.capacity()) * sizeof(LeafCount) +
           static_cast<double>(columns.firstSample.capacity()) * sizeof(int) +
           static_cast<double>(columns.sums.capacity()) * sizeof(double*) + static_cast<double>(columns.index.bytes());
}

void ScoreTableCache::dropOld(const std::vector<Entry*>& fresh) {
    const double blockBytes = static_cast<double>(blocks.columnsPerBlock) * mutations * sizeof(double);
    auto isFresh = [&](const Entry* entry) { return std::find(fresh.begin(), fresh.end(), entry) != fresh.end(); };
    auto bytesOf = [&](const Entry& entry) { return heldBytes(entry.columns, blocks.columnsPerBlock); };
    // A fresh entry's columns are released when it is readied, after the
    // spare blocks are cut to their bound below: the next batch takes them
    // from the spares rather than from new pages. Releasing them here, before
    // the cut, freed and faulted in again up to half the budget per batch.
    double bytes = 0;
    for (auto& entry : entries)
        if (!isFresh(entry.get())) bytes += bytesOf(*entry);
    while (bytes > columnBudget) {
        Entry* oldest = nullptr;
        for (auto& entry : entries)
            if (holdsColumns(entry->columns) && !isFresh(entry.get()) &&
                (oldest == nullptr || entry->lastUse < oldest->lastUse))
                oldest = entry.get();
        if (oldest == nullptr) break;
        bytes -= bytesOf(*oldest);
        std::lock_guard<std::mutex> lock(blocksMutex);
        release(oldest->columns);
    }
    while (!blocks.spare.empty() && static_cast<double>(blocks.spare.size()) * blockBytes > columnBudget / 2)
        blocks.spare.pop_back();
}

}  // namespace quellix
