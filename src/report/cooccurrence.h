// Private-path co-occurrence: per colour group, the trees in which two
// mutations lay together on the private path of one member; one matrix file
// per group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iosfwd>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "report/report.h"
#include "state/state.h"

namespace quellix {

// Memory from calloc, whose large blocks come as fresh zero pages: a count
// vector sized once with resize, from empty, starts at 0 without a pass that
// writes the zeros, and its pages are touched first by the workers that add
// to them. (Growing it again after a shrink would leave old values: not done.)
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t count) {
        void* memory = std::calloc(count, sizeof(T));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) { std::free(memory); }
    template <class U>
    void construct(U*) {}  // already zero
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const ZeroedAllocator<U>&) const {
        return false;
    }
};
template <class Count>
using PairCountsOf = std::vector<Count, ZeroedAllocator<Count>>;
using GroupPairCounts = PairCountsOf<std::uint32_t>;

// Only group sums are reported, and within one tree the private paths of two
// members of a group never share a node, so the counts are kept per colour
// group, for pairs r < c: the number of trees in which r and c lay together
// on the private path of one member.
struct CooccurrenceCounts {
    std::vector<ColourGroup> groups;
    int mutations = 0;
    std::vector<GroupPairCounts> pairs;  // [group][pairIndex(r, c)]
    // Instead of pairs, for a run that adds at most 255 or 65535 trees (a
    // part of a run, which only saves them): narrower counts, a quarter or
    // a half of the memory for the workers to add to.
    std::vector<PairCountsOf<std::uint8_t>> bytePairs;
    std::vector<PairCountsOf<std::uint16_t>> shortPairs;
};
// The bytes of a count in a run that adds at most trees trees and only saves
// the counts (a part of a run): 1 up to 255 trees, 2 up to 65535, else 4.
int cooccurrenceCountBytes(double trees);
// Keeps the counts, all 0 still, as narrow as trees allows.
void narrowCooccurrenceCounts(CooccurrenceCounts& counts, long trees);
// Calls visit with group g's counts, at the width they are kept in.
template <class Counts, class Visit>
auto visitGroupCounts(Counts& counts, std::size_t g, Visit&& visit) {
    if (!counts.bytePairs.empty()) return visit(counts.bytePairs[g]);
    if (!counts.shortPairs.empty()) return visit(counts.shortPairs[g]);
    return visit(counts.pairs[g]);
}
std::size_t pairIndex(int mutations, int r, int c);  // r < c
// The whole pages (of pageBytes) inside [begin, begin + bytes), in order, in
// at most pieces ranges of whole pages each; none when no page lies whole
// inside.
std::vector<std::pair<char*, std::size_t>> wholePageRanges(char* begin, std::size_t bytes, std::size_t pageBytes,
                                                           std::size_t pieces);
// Frees the counts. On Linux (not in a portable build) the pages of large
// triangles are given back first on the pool's workers at once: one thread
// freeing C's 390 MB of counts (at the process's end, or by free) takes
// 60-90 ms.
void releaseCooccurrenceCounts(CooccurrenceCounts& counts, WorkerPool& pool);
CooccurrenceCounts createCooccurrenceCounts(const BoolMatrix& sameColour,
                                            const std::vector<std::string>& leafStatements, int n);
// Bytes the counts of these groups and mutations take, countBytes a count.
double cooccurrenceBytes(std::size_t groups, int n, int countBytes = sizeof(std::uint32_t));
// [group][member]: the mutations placed on the member's private path in this
// tree (from the leaf up to its HPA), ascending.
using PrivatePathMutations = std::vector<std::vector<std::vector<int>>>;
PrivatePathMutations getPrivatePathMutations(const CooccurrenceCounts& counts, const std::vector<int>& placements,
                                             const int* parent, int m);
// Adds the pairs whose lower mutation lies in [rowBegin, rowEnd).
void addPrivatePathPairs(CooccurrenceCounts& counts, const PrivatePathMutations& paths, int rowBegin, int rowEnd);
// Trees in which r and c (r != c) shared a private path of the group.
long sharedTrees(const CooccurrenceCounts& counts, std::size_t group, int r, int c);
// The text of 1 - S / trees for S = 0..trees, as the matrix cells print it.
std::vector<std::string> complementTexts(int trees);
// Parts of a group's matrix file: the header line, and rows [begin, end).
void appendColourGroupHeader(std::string& out, const std::vector<std::string>& mutIds);
void appendColourGroupRows(std::string& out, const CooccurrenceCounts& counts, std::size_t group,
                           const std::vector<std::string>& mutIds, const std::vector<std::string>& texts, int trees,
                           int begin, int end);
// The same rows written at out, which holds at least colourGroupRowsBound
// bytes; returns the bytes written. block is the caller's scratch space for
// the counts of the rows, kept from call to call so that its pages are
// faulted in once; one is taken for chunks of one height.
std::size_t colourGroupRowsBound(const std::vector<std::string>& mutIds, const std::vector<std::string>& texts,
                                 int begin, int end);
std::size_t formatColourGroupRows(char* out, const CooccurrenceCounts& counts, std::size_t group,
                                  const std::vector<std::string>& mutIds, const std::vector<std::string>& texts,
                                  int trees, int begin, int end, std::vector<std::uint32_t>& block);
// How the group files are written: chunks of chunkRows rows, chunksAtOnce of
// them formatted at once for each of filesAtOnce files written at once.
struct ColourGroupWriting {
    int chunkRows = 16;
    int filesAtOnce = 1;
    int chunksAtOnce = 1;
};
// The plan for writing files matrix files, of mutations rows each, on workers.
ColourGroupWriting colourGroupWriting(int mutations, std::size_t files, int workers);
// A state file holds a group's counts in blocks of pairs, each a segment of
// its own: block k of blocks holds the pairs from pairIndex
// stateBlockStart(pairs, blocks, k) on.
std::size_t stateBlockCount(std::size_t pairs);
std::size_t stateBlockStart(std::size_t pairs, std::size_t blocks, std::size_t block);
// The saved form of a block of counts: those of [first, last) that are not
// 0, each after the number of 0s before it, as state counts, written at the
// start of out, which grows as needed (and does not shrink, to be used
// again). lines: pass over the counts a cache line at a time where the
// processor can (AVX-512), rather than a 64-bit word; the bytes are the same.
// zeroRuns: runs [from, to) of counts from first, in order and apart, known
// to be 0, which are not read.
struct HeldCounts {
    std::size_t held = 0, bytes = 0;  // the counts written, and their bytes
};
template <class Count>
HeldCounts encodeHeldCounts(const Count* first, const Count* last, std::vector<unsigned char>& out, bool lines = true,
                            const std::vector<std::pair<std::size_t, std::size_t>>& zeroRuns = {});
// Runs [from, to) of the bytes [begin, begin + bytes), whole pages, in
// order, that the process has never written and so reads as 0s: anonymous
// memory (calloc's) neither in memory nor swapped out (Linux, from
// /proc/self/pagemap). None where that cannot be read, in a portable build,
// or elsewhere.
std::vector<std::pair<std::size_t, std::size_t>> unwrittenPages(const void* begin, std::size_t bytes);
// One colour group's matrix: 1 - (trees in which a pair shared a private path) / trees.
void writeColourGroupMatrix(std::ostream& out, const CooccurrenceCounts& counts, std::size_t group,
                            const std::vector<std::string>& mutIds, int trees);
// The group's line of the listing on standard output.
void writeColourGroupListing(std::ostream& out, const ColourGroup& group,
                             const std::vector<std::string>& leafStatements);
// The matrix file of a group: prefix + "_" + colour + ".txt", with "/" in the
// colour written as "%2F" so that the file stays beside the other reports.
std::string colourGroupFileName(const std::string& prefix, const std::string& colour);

class CooccurrenceReport : public Report {
  public:
    explicit CooccurrenceReport(const InputTables& in);
    std::vector<std::string> fileNames(const std::string& prefix) const override;
    std::string fileTitle(std::size_t file) const override;
    long descriptionLine(std::size_t file) const override;
    std::unique_ptr<TreeContribution> prepare(const PlacedTree& tree) const override;
    int chunks(int workers) override;
    void add(const std::vector<BatchTree>& batch, int chunk) override;
    void saveState(StateWriter& out) const override;
    void addState(StateReader& in) override;
    void addSavedBlocks(WorkerPool& pool) override;
    void expectTrees(long trees) override { narrowCooccurrenceCounts(cooccurrence, trees); }
    bool usesWorkers() const override { return true; }
    bool write(ReportOutput& out) const override;
    void release(WorkerPool& pool) override { releaseCooccurrenceCounts(cooccurrence, pool); }
    const CooccurrenceCounts& counts() const { return cooccurrence; }

  private:
    const InputTables& in;
    CooccurrenceCounts cooccurrence;
    int rowChunks = 0;  // set by chunks()
    // [group][block][part]: where addState found the saved blocks
    std::vector<std::vector<std::vector<StateSegment>>> savedBlocks;
};

}  // namespace quellix
