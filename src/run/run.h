// What main calls to run quellix: the settings the command line sets, the
// standard streams, the reading of the two tables, the prefix's lock and the
// checks of the report paths, the loop over the sampled trees, the writing
// of the reports, and the parts of a run with their merge.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "input/input.h"
#include "report/report.h"

namespace quellix {

class RemovedOnStop;
class WorkerPool;
class DescriptorBuffer;

// The run's settings: what the command line sets, and chi_wbc, which no
// option changes.
struct Options {
    std::string dataFileName;                 // -i: the read-count table
    std::string descriptionFileName;          // -description: the sample description table
    std::string sampleFileName;               // -samples: the tree-sample file
    std::string outputPrefix;                 // -o: the reports' prefix; empty: from the first tree-sample file
    std::vector<std::string> chainFileNames;  // -chain, in order: more chains after -samples
    long burnin = 0;                          // -burnin N: the trees dropped at the start of every chain
    int burninPercent = -1;                   // -burnin P%: P percent of each chain's trees, rounded down; -1: N
    long thin = 1;                            // -thin K: of the trees after the burn-in, the first and every K-th
    std::optional<unsigned> seed;             // -seed: srand(seed) before the first draw; none: never seeded
    int threads = 0;                          // -threads; 0: every processor the process may run on
    ReportRequest reports;                    // the opt-in reports' flags given
    bool quiet = false;                       // -q: no trace on standard output
    double chi_wbc = 1.0;                     // penalty per white blood cell below a placement
    int part = 0, parts = 0;                  // -part K/N; 0: the whole run
    std::vector<std::string> mergeFiles;      // -merge: the state files of the parts
};

// The chains, in order: the -samples file (also when there is none and no
// -chain either, so that its absence is reported), then the -chain files.
std::vector<std::string> treeFileNames(const Options& options);
// The workers the run uses: -threads, or else every processor it may run
// on, as many as an address-space limit leaves room for.
int workerCount(const Options& options);
// At most wanted, and no more threads than half the address space an
// RLIMIT_AS limit leaves can give stacks to (1 at least); wanted when
// there is no such limit.
int threadsWithinAddressLimit(int wanted);
// Hands the pages of freed memory back to the system (with glibc, whose
// per-thread arenas keep what their threads freed): after the tree loop, so
// that writing the reports does not come on top of the loop's peak.
void returnFreedMemory();
// sampleFileName without the extension of its file name: up to the last "."
// after the last "/", a final ".gz" taken off first; all of it without one.
std::string getOutputPrefix(const std::string& sampleFileName);
// -o when given, else the prefix from the first chain's file name; stops
// the run for trees from standard input (-samples -) without -o.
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
// place under the prefix (probeReportCycle beside the longest fixed name of
// the run's reports), so that a run does not fail only when its reports are
// due: "PREFIX: cannot create report files: REASON".
PrefixLock checkReportPrefix(const std::string& prefix, const ReportRequest& reports);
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
    // From now on what is written to std::cout is dropped (-q).
    void discard();

  private:
    std::unique_ptr<DescriptorBuffer> buffer;
    std::streambuf* before = nullptr;
};

// Reads and derives the input tables, with their trace; stops when the
// run-wide tables would not fit in memory. With CountsKept::namesOnly the
// read counts are read and checked but not kept (a merge needs the names).
InputTables readInputs(const Options& options, std::ostream& trace, CountsKept kept = CountsKept::all);
// Stops before the tree loop when a report file named from a colour cannot
// be created, when two reports would get one file name, or when a report
// would overwrite one of the three inputs (the same file through any link).
void checkReportPaths(const ReportList& reports, const std::string& prefix, const Options& options);
// After the reports: one warning for each file under the prefix that an
// opt-in report writes but this run did not, so that an earlier run's file is
// not taken for this one's: "quellix: warning: results/run1_summary.html is
// from an earlier run; this run was without -html". Nothing is removed.
void warnOfEarlierReports(const std::string& prefix, const ReportRequest& request, std::ostream& warnings);

// The kept trees a run places, counted over all chains in order: [first,
// end); end -1 for all. Kept trees before first are read, not placed, and
// rand() is called once per mutation for each, so that every tree gets the
// draws it gets in a run over all the trees. The lines dropped by the
// burn-in or thinning are checked by the slice they fall in (from the end of
// the slice before), those after the last kept tree by the last slice.
struct TreeSlice {
    long first = 0, end = -1;
    bool last = true;
};
// Advances rand() as that many calls to it would, faster where the C library
// allows (a part skips one draw per mutation for every tree before its slice).
void skipDraws(long long calls);
// The kept trees of all chains, their lines counted first; stops when a
// chain is not a regular file.
long keptTreeCount(const Options& options, int leaves);
// Streams the tree-sample file through the placements and the reports;
// returns the trees placed, and stops when a chain keeps no tree.
int runTreeLoop(const Options& options, const InputTables& in, ReportList& reports, WorkerPool& pool,
                std::ostream& trace, const TreeSlice& slice = {});

// ---- parts of a run ---------------------------------------------------------
// A run with -part K/N places the K-th of N consecutive slices of the trees
// and saves what its reports added up in PREFIX.partK-of-N.qxstate; a merge
// of the N state files writes the reports of the whole run.
struct PartPlan {
    std::string stateFile;
    TreeSlice slice;
    // what makes parts of one run: (what it is, its value), compared by the merge
    std::vector<std::pair<std::string, std::string>> identity;
};
// At most how many trees a part of this run adds, from the trees its files
// can hold (treeLineBound); HUGE_VAL for a whole run.
double partTreeBound(const Options& options, int leaves);
// "PREFIX.partK-of-N.qxstate".
std::string partStateFileName(const std::string& prefix, int part, int parts);
// The slice of part K of N among trees: [trees (K-1) / N, trees K / N).
TreeSlice partSlice(long trees, int part, int parts);
// The lock and probe of checkReportPrefix for a part: on the state file's
// name, so that the parts of one run may run at once beside each other.
PrefixLock checkPartPrefix(const std::string& prefix, int part, int parts);
// Counts the trees and names the inputs; stops when an input is not a
// regular file (the trees are counted before the run, and the merge reads
// the tables again) or there are fewer trees than parts.
PartPlan planPart(const Options& options, const InputTables& in, const std::string& prefix);
// Writes the state file of the part; false (the message printed) when it
// could not be written.
bool writePartState(const PartPlan& plan, const Options& options, const ReportList& reports, int trees);
// The merge: checks that the files are parts 1 to N of one run, each once,
// reads the inputs again (they must be as they were), adds the parts up in
// order and writes the reports with the trace's closing lines, as the whole
// run would have. false when a report could not be written.
bool mergeParts(const Options& options, const std::string& commandLine, std::ostream& trace);
// Writes every report in list order, then gives their memory back; false
// when one could not be written.
bool writeReports(const ReportList& reports, const std::string& prefix, int trees, WorkerPool& pool,
                  std::ostream& trace);

}  // namespace quellix
