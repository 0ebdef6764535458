// The run: reading the two tables, the loop over the sampled trees and the
// writing of the reports, in the fixed order main calls them.
#pragma once

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

#include "input/input.h"
#include "model/model.h"
#include "report/report.h"
#include "workers/workers.h"

namespace quellix {

class RemovedOnStop;

// Everything the command line sets.
struct Options {
    std::string dataFileName;         // -i: the read-count table
    std::string descriptionFileName;  // -description: the sample description table
    std::string sampleFileName;       // -samples: the tree-sample file
    std::string outputPrefix;         // -o: the reports' prefix; empty: from sampleFileName
    std::optional<unsigned> seed;     // -seed: srand(seed) before the first draw; none: never seeded
    int threads = 0;                  // -threads; 0: every processor the process may run on
    ReportRequest reports;            // -consensus, -html
    double chi_wbc = 1.0;             // penalty per white blood cell below a placement
};

// The workers the run uses: -threads, or else every processor it may run
// on, as many as an address-space limit leaves room for.
int workerCount(const Options& options);
// At most wanted, and no more threads than half the address space an
// RLIMIT_AS limit leaves can give stacks to (1 at least); wanted when
// there is no such limit.
int threadsWithinAddressLimit(int wanted);
// sampleFileName without the extension of its file name: up to the last "."
// after the last "/", a final ".gz" taken off first; all of it without one.
std::string getOutputPrefix(const std::string& sampleFileName);
// -o when given, else the prefix from the tree-sample file's name.
std::string getOutputPrefix(const Options& options);
// The lock of a prefix's reports, held while one run writes them: flock on
// a hidden file beside them (prefixLockPath), removed when the lock is
// given up or the run is stopped by a signal.
class PrefixLock {
  public:
    // Takes it, or stops: "PREFIX: another quellix run is writing these
    // reports", "PREFIX: cannot create report files: REASON". Where the
    // file system has no locks, warns and holds none.
    explicit PrefixLock(const std::string& prefix);
    ~PrefixLock();
    PrefixLock(PrefixLock&& other) noexcept;
    PrefixLock(const PrefixLock&) = delete;
    PrefixLock& operator=(const PrefixLock&) = delete;

  private:
    std::string path;
    int fd = -1;
    std::unique_ptr<RemovedOnStop> removal;
};
// "out/.run.quellix-lock" for the prefix "out/run".
std::string prefixLockPath(const std::string& prefix);
// Takes the prefix's lock, then stops the run unless reports can be put in
// place under the prefix (probeReportCycle), so that a run does not fail
// only when its reports are due: "PREFIX: cannot create report files: REASON".
PrefixLock checkReportPrefix(const std::string& prefix);
// The whole cycle of a report file, beside path (a report path of the
// prefix): its temporary file created, written and renamed onto a hidden
// probe name, which is removed. Stops at the first step that fails with
// "PREFIX: cannot create report files: REASON" (or "cannot write report
// files", "cannot rename report files into place", "cannot remove files
// beside the reports"), naming a file it could not remove.
void probeReportCycle(const std::string& prefix, const std::string& path);
// Seeds the C library generator with -seed, when given.
void seedDraws(const Options& options);

// Opens /dev/null on any of the standard descriptors 0, 1, 2 that is closed,
// so that no input or report file can take its place.
void ensureStandardStreams();
// Standard output for the trace: std::cout writes straight to descriptor 1
// (flushed at each line end on a terminal, as stdio would), and SIGPIPE is
// ignored. After the first write that fails (a full disk, a closed pipe) the
// rest of the trace is dropped, the reason kept, and the run goes on.
class StandardOutput {
  public:
    StandardOutput();
    ~StandardOutput();  // flushes and gives std::cout its own buffer back
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;
    // The exit status to end with: flushes, and when a write failed prints
    // "quellix: cannot write standard output: REASON" and gives 1.
    int close(int status);
    class Buffer;

  private:
    std::unique_ptr<Buffer> buffer;
    std::streambuf* before = nullptr;
};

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

// Reads and derives the input tables, with their trace; stops when the
// run-wide tables would not fit in memory.
InputTables readInputs(const Options& options, std::ostream& trace);
// Stops before the tree loop when a report file named from a colour cannot
// be created, when two reports would get one file name, or when a report
// would overwrite one of the three inputs (the same file through any link).
void checkReportPaths(const ReportList& reports, const std::string& prefix, const Options& options);

// ---- memory -------------------------------------------------------------------
// Stops when the tables that grow with the square of the number of cells
// cannot fit in memory, checked as soon as that number is known.
void checkCellMemory(long cells);
// Stops before the tree loop when the run-wide tables cannot fit in memory,
// rather than being killed midway.
void checkRunMemory(const InputTables& in);
// What one tree takes at most in each step of the tree loop: while its line
// is read and its draws made, while its batch is added to the reports (its
// ancestor matrix and what each report made of it), and while it is placed
// (besides that, its shape and the node sums it may add).
struct TreeBytes {
    double reading = 0, adding = 0, placing = 0;
};
TreeBytes treeBytes(const InputTables& in);
// How much the tree loop holds. Score tables of kept rate sets besides those
// of the batch in flight, each within tableBudget; trees in a batch, whose
// placing takes at most batchBudget (but at least one tree), at most one
// table of their own each within tableBudget, and, with several workers,
// four trees per worker. Three batches are in flight: one read, one placed,
// one added to the reports. Node sums of the rate sets met: columnBudget,
// and what a batch adds.
struct LoopSizes {
    std::size_t keptTables = 1;
    std::size_t batchSize = 1;
    double columnBudget = 256e6;
};
LoopSizes planLoop(double tableBytes, const TreeBytes& tree, int workers, double tableBudget = 512e6,
                   double batchBudget = 256e6);

// The memory of a run, part by part, as the up-front check counts it: the
// input tables, the reports' run-wide tables, and the larger of the tree
// loop (score tables, node sums, layout, trees in flight) and the writing of
// the reports, which comes after the loop has let its memory go.
struct MemoryEstimate {
    double inputs = 0, accumulators = 0, loop = 0, writing = 0;
    double columns = 0;  // the node sums, of the loop's part
    double total() const { return inputs + accumulators + (loop > writing ? loop : writing); }
};
// treeLines: at most how many lines the tree-sample file holds (HUGE_VAL
// when unknown), which bounds the counts the reports write.
MemoryEstimate estimateMemory(const InputTables& in, const ReportRequest& reports, const ScoreLayout& layout,
                              const LoopSizes& sizes, const TreeBytes& tree, int workers, double treeLines);
// At most how many tree lines of cells cells a run reads from a file
// without stopping, from its size (what it can inflate to when
// gzip-compressed); HUGE_VAL for a pipe or a terminal.
double treeLineBound(const std::string& fileName, int cells);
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

// Streams the tree-sample file through the placements and the reports;
// returns the tree count, and stops when the file holds no tree.
int runTreeLoop(const Options& options, const InputTables& in, ReportList& reports, WorkerPool& pool,
                std::ostream& trace);
// Writes every report in list order; false when one could not be written.
bool writeReports(const ReportList& reports, const std::string& prefix, int trees, WorkerPool& pool,
                  std::ostream& trace);

}  // namespace quellix
