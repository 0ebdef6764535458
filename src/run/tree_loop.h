// The tree loop's own types: what a tree holds in each step, how many trees
// and score tables are in flight, the up-front memory check, and the
// progress line.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "input/input.h"
#include "report/report.h"

namespace quellix {

struct ScoreLayout;

// ---- memory -------------------------------------------------------------------
// What one tree takes at most in each step of the tree loop: while its line
// is read and its draws made, while its batch is added to the reports (its
// ancestor matrix and what each report made of it), and while it is placed
// (besides that, its shape and the node sums it may add). held: what it
// holds while placed but for those sums, which it adds only when its rate
// set keeps them (a rate set met once keeps none).
struct TreeBytes {
    double reading = 0, adding = 0, placing = 0, held = 0;
};
// reportBytes: what the run's reports hold per tree (ReportMemory::perTree).
TreeBytes treeBytes(const InputTables& in, double reportBytes);
// How much the tree loop holds. Score tables of kept rate sets besides those
// of the batch in flight, each within tableBudget; trees in a batch, at most
// one table of their own each within tableBudget, and, with several workers,
// four trees per worker as long as their placing takes at most batchBudget
// (but at least one tree); more when that leaves workers without a tree:
// as many as their held bytes fit batchBudget, four per worker while they
// hold no more than flightBudget together, else one per worker. The rate
// sets of a batch are placed at most openLanes at a time, the workers
// sharing their mutations: one per worker, fewer for large trees (as many
// as their held bytes fit openBudget, two at least with more than one
// worker), so that what a rate set and its trees hold while placed (their
// shapes, columns, plan and a table met once) is held by those few while
// one's serial steps overlap the others' placing. Three batches are in
// flight: one read, one placed, one added to the reports. Node sums of the
// rate sets met: columnBudget, and what a batch adds. Rate sets that recur
// raise the kept tables up to as many as fit keptBudget (and tableBudget),
// but no fewer than at first.
struct LoopSizes {
    std::size_t keptTables = 1;
    std::size_t maxKeptTables = 1;
    std::size_t batchSize = 1;
    int openLanes = 1;
    double columnBudget = 256e6;
};
LoopSizes planLoop(double tableBytes, const TreeBytes& tree, int workers, double tableBudget = 512e6,
                   double batchBudget = 256e6, double keptBudget = 64e6, double flightBudget = 32e6,
                   double openBudget = 24e6);

// The memory of a run, part by part, as the up-front check counts it: the
// input tables, the reports' run-wide tables, and the larger of the tree
// loop (score tables, node sums, layout, trees in flight) and the writing of
// the reports, which comes after the loop has let its memory go. The
// reports' figures are those of the registry (reportMemory).
struct MemoryEstimate {
    double inputs = 0, accumulators = 0, loop = 0, writing = 0;
    double columns = 0;  // the node sums, of the loop's part
    double total() const { return inputs + accumulators + (loop > writing ? loop : writing); }
};
// treeLines: at most how many tree lines the run reads (treeLineBound).
MemoryEstimate estimateMemory(const InputTables& in, const ReportMemory& reports, const ScoreLayout& layout,
                              const LoopSizes& sizes, const TreeBytes& tree, int workers, double treeLines);
// At most how many tree lines of cells cells a run reads from a file
// without stopping, from its size (what it can inflate to when
// gzip-compressed); HUGE_VAL for a pipe or a terminal.
double treeLineBound(const std::string& fileName, int cells);
// Stops when the tables that grow with the square of the number of cells
// cannot fit in memory, checked as soon as that number is known.
void checkCellMemory(long cells);
// Stops before the tree loop when the run-wide tables cannot fit in memory,
// rather than being killed midway; countBytes: the bytes of a co-occurrence
// count (a part may keep narrower ones).
void checkRunMemory(const InputTables& in, int countBytes = 4);
// How much more memory the run may take, and the limit that says so, as an
// error message ends: the smallest of the machine's memory, the address
// space the RLIMIT_AS limit leaves (less what is mapped already, but for
// counted bytes of it that the caller's figure includes) and the memory
// cgroup's limit; bytes 0 when none is known.
struct MemoryRoom {
    double bytes = 0;
    std::string limit;  // "this machine has 16 GB of memory", ...
};
MemoryRoom memoryRoom(double counted);
// The smallest memory limit of the cgroups the membership file
// (/proc/self/cgroup) names, each and those above it, under root
// (/sys/fs/cgroup): memory.max (v2) or memory/.../memory.limit_in_bytes
// (v1); bytes 0 when none is set.
struct CgroupLimit {
    double bytes = 0;
    std::string file;
};
CgroupLimit cgroupMemoryLimit(const std::string& membership, const std::string& root);
// The node sums are a cache: when the estimate is over the memory the run
// may take, the smaller budget that makes it fit (0 at least), else the
// budget as it is.
double fitColumnBudget(const MemoryEstimate& estimate, const LoopSizes& sizes);
// Stops when the estimate is over the memory the run may take; with the
// environment variable QUELLIX_DEBUG_MEMORY set (and not empty), first prints
// it on err as one line "quellix: memory estimate: ...".
void checkMemory(const MemoryEstimate& estimate, std::ostream& err);

// The progress line of the tree loop on standard error, drawn only when
// standard error is a terminal and standard output is not: trees read, of
// about how many (from the bytes read and the file's size, when it is a
// plain regular file), trees per second and time left, at most four times
// a second. finish() clears it and prints one summary line: trees, time
// and peak memory. Destroyed before finish(), it clears the line only.
class Progress {
  public:
    explicit Progress(const std::string& fileName);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // One more tree line of lineBytes bytes (its line end included) read from
    // a file that is gzip-compressed or not.
    void treeRead(std::size_t lineBytes, bool compressed) {
        ++trees;
        bytes += lineBytes;
        if (shown) draw(compressed);
    }
    void finish();

  private:
    void draw(bool compressed);
    bool shown = false;  // whether the line is drawn at all
    bool drawn = false;  // whether a line stands on the terminal now
    long trees = 0;
    double bytes = 0, fileBytes = 0;
    std::chrono::steady_clock::time_point start, lastDraw;
};

}  // namespace quellix
