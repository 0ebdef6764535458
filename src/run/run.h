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

// The workers the run uses: -threads, or else every processor it may run on.
int workerCount(const Options& options);
// sampleFileName without the extension of its file name: up to the last "."
// after the last "/", a final ".gz" taken off first; all of it without one.
std::string getOutputPrefix(const std::string& sampleFileName);
// -o when given, else the prefix from the tree-sample file's name; stops
// the run for trees from standard input (-samples -) without -o.
std::string getOutputPrefix(const Options& options);
// Stops the run unless a file can be created with the prefix (one is made
// and removed), so that a run does not fail only when its reports are due:
// "PREFIX: cannot create report files: REASON".
void checkReportPrefix(const std::string& prefix);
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
    double total() const { return inputs + accumulators + (loop > writing ? loop : writing); }
};
MemoryEstimate estimateMemory(const InputTables& in, const ReportRequest& reports, const ScoreLayout& layout,
                              const LoopSizes& sizes, const TreeBytes& tree, int workers);
// Stops when the estimate is over the machine's memory; with the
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
