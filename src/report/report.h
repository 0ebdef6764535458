// What a report author and the run need: the Report interface and what it
// is given (one placed tree, a batch of them, where to write), a report's
// entry in the registry (ReportType), and the reports of a run. A new report
// is one file in src/report, which defines its Report class and its entry,
// and the entry named in the table of registry.cpp; the build takes every
// file of the folder.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "input/input.h"

namespace quellix {

class WorkerPool;
class StateWriter;
class StateReader;

// ---- provenance ----------------------------------------------------------------
// What made a report: the program's version, its command line and its input
// files, for the opt-in reports that name them.
struct Provenance {
    std::string version;
    std::string commandLine;                                  // commandLineText
    std::vector<std::pair<std::string, std::string>> inputs;  // (what it is, path as given)
};
// An argument as a shell (bash, zsh) reads it back: as it is when it is made of
// letters, digits and @%+=:,./_- only; else in single quotes ('\'' for a
// quote); with a control byte in it, in $'...' with \n, \t, \r, \\, \' and
// \xHH. The text holds no control byte.
std::string shellQuoted(const std::string& argument);
// The program's file name (argv[0] without its folders) and the arguments,
// each shellQuoted, separated by blanks.
std::string commandLineText(int argc, const char* const* argv);

// ---- reports: one accumulator each --------------------------------------------
// Every report adds what it needs from each placed tree and writes its files
// after the last one. The registry (registry.cpp) lists every report once,
// in the order they are made, added to, written and traced; each report's
// file defines its entry (a ReportType).

// One placed tree as the reports see it.
struct PlacedTree {
    const int* parent = nullptr;                   // 2m-2 entries
    const BoolMatrix* ancRoot = nullptr;           // rooted ancestor matrix
    const std::vector<int>* placements = nullptr;  // one node per mutation
    // For the convergence report: which part of the run the tree belongs
    // to, its rates and its log-likelihood of the reads.
    int part = 0;
    double errorRate = 0, dropoutRate = 0, omega = 0, logLikelihood = 0;
};
// What a report makes of one tree on its own, before the batch is added.
struct TreeContribution {
    virtual ~TreeContribution() = default;
};
// One tree of a batch, with this report's contribution of it (null when the
// report prepares none).
struct BatchTree {
    const PlacedTree* tree = nullptr;
    const TreeContribution* own = nullptr;
};

// What the command line asks of the reports: the options of the opt-in
// reports it gives, and what those reports name as their origin.
struct ReportRequest {
    std::vector<std::string> options;  // as given: "-consensus"
    // with -convergence: the parts compared, the chains or the two halves
    // of the one chain
    std::vector<std::string> convergenceParts;
    Provenance provenance;  // named by the consensus DOT file and the summary page
    // with -part K/N: N. A part adds about 1/N of the trees and only saves
    // what it added, so it may keep narrower counts (0: a whole run).
    int parts = 0;
    bool asks(const std::string& option) const;
};
// At most how many trees one part of `parts` adds, of a run of at most
// `trees` (its slice: the trees over the parts, rounded up); HUGE_VAL for a
// whole run (parts 0).
double treesOfAPart(double trees, int parts);

// Where a report is written: files named from the output prefix, the
// colour-group listing on the trace. A file that cannot be written leaves
// its message in messages, which the run prints in list order.
struct ReportOutput {
    std::string prefix;
    int trees = 0;
    std::ostream* trace = nullptr;
    WorkerPool* pool = nullptr;
    std::vector<std::string> messages;
    std::vector<std::string> settled;   // the files written, or whose failure is in messages
    std::vector<std::string> warnings;  // printed after the messages, each as a warning
    // Creates or truncates path and writes it through body; false when it
    // could not be written (what was written is removed).
    bool file(const std::string& path, const std::function<void(std::ostream&)>& body);
};

class Report {
  public:
    virtual ~Report() = default;
    // The files it writes, named from the output prefix; known before the first tree.
    virtual std::vector<std::string> fileNames(const std::string& prefix) const = 0;
    // What file k of fileNames holds, for messages ("split report").
    virtual std::string fileTitle(std::size_t file) const = 0;
    // The description-table line that file k is named from; 0 for a fixed name.
    virtual long descriptionLine(std::size_t /*file*/) const { return 0; }
    // What one tree contributes; runs on any worker, for trees in any order.
    virtual std::unique_ptr<TreeContribution> prepare(const PlacedTree&) const { return nullptr; }
    // How the adding of a batch is split: chunks(workers) parts that may run
    // at once, add(batch, k) doing part k over the batch's trees in file
    // order. A report that adds nothing derives from ReadingReport.
    virtual int chunks(int workers) = 0;
    virtual void add(const std::vector<BatchTree>& batch, int chunk) = 0;
    // A run of a part of the trees saves what it has added up; a merge adds
    // the saved state of every part, in tree order, to its own, which then
    // holds what a run over all the trees would have added. A report that
    // adds nothing derives from ReadingReport.
    virtual void saveState(StateWriter& out) const = 0;
    virtual void addState(StateReader& in) = 0;
    // After the last part's addState: adds what addState only noted, the
    // blocks of the parts' state files read on the pool's workers.
    virtual void addSavedBlocks(WorkerPool&) {}
    // Before the first tree of a part of a run, which saves its state and
    // writes no report: it adds at most this many trees, so a report may
    // keep narrower counts.
    virtual void expectTrees(long /*trees*/) {}
    // Whether write itself runs work on the pool; the others are written at
    // once, each on a worker of its own.
    virtual bool usesWorkers() const { return false; }
    // After the last tree; false when one of its files could not be written.
    virtual bool write(ReportOutput& out) const = 0;
    // After write, when nothing will read it again: gives its memory back,
    // the pages of large tables on the pool's workers at once, which is
    // faster than the one thread of the process's end.
    virtual void release(WorkerPool&) {}
};
using ReportList = std::vector<std::unique_ptr<Report>>;

// A report that adds nothing per tree: it writes what reports made before
// it have added up.
class ReadingReport : public Report {
  public:
    int chunks(int) final { return 0; }
    void add(const std::vector<BatchTree>&, int) final {}
    void saveState(StateWriter&) const final {}
    void addState(StateReader&) final {}
};

// What a report's factory is given.
struct ReportContext {
    const InputTables& in;
    const ReportRequest& request;
    // Whether the run wants the report itself; false when it is made only
    // because a report after it reads it.
    bool wanted;
    const ReportList& made;  // the reports made before it, in registry order
    // The report of type R made before this one: one that the entry reads.
    template <class R>
    const R& earlier() const {
        for (const auto& report : made)
            if (const R* found = dynamic_cast<const R*>(report.get())) return *found;
        throw std::logic_error("a report is made before the one it reads");
    }
};

// What a report takes, as the up-front memory check counts it: its
// run-wide tables, what it holds for each tree in flight, and what writing
// it takes besides its tables.
struct ReportMemory {
    double tables = 0, perTree = 0, writing = 0;
};

// A report's entry in the registry.
struct ReportType {
    const char* name;  // how the entries after it name it in reads: "consensus"
    // The flag that asks for it ("-consensus"), and its line in the usage
    // text; a report every run writes has no flag, and its usage line names
    // its files as shownAs ("PREFIX_splits.txt").
    const char* option;
    const char* shownAs;
    const char* usage;
    // The entries whose accumulators it reads, all before it in the table:
    // a report that is made makes those too.
    const char* reads[4];
    // Whether the run wants it; null: when its flag is given, always when it has none.
    bool (*wanted)(const ReportRequest& request);
    std::unique_ptr<Report> (*make)(const ReportContext& context);
    // What it takes with these inputs, the reports asked for and workers;
    // trees: at most how many trees the run reads (HUGE_VAL when unknown).
    ReportMemory (*memory)(const InputTables& in, const ReportRequest& request, int workers, double trees);
    // The files it writes whose names do not come from the input; null for none.
    std::vector<std::string> (*fixedFiles)(const std::string& prefix);
};

// The registry: every report once, in the order they are made, added to,
// written and traced.
const std::vector<const ReportType*>& reportTypes();
// The reports of a run: those it wants and those they read, in registry order.
ReportList makeReports(const InputTables& in, const ReportRequest& request);
// What the reports of a run take, summed over them.
ReportMemory reportMemory(const InputTables& in, const ReportRequest& request, int workers, double trees = HUGE_VAL);
// The longest of the fixed file names of the reports of a run.
std::string longestFixedFileName(const std::string& prefix, const ReportRequest& request);
// Every fixed file name that an opt-in report writes under prefix.
std::vector<std::string> optInFileNames(const std::string& prefix);
// The same files, each with the flag of its report and whether request
// wants that report, in registry order.
struct OptInFile {
    std::string option;  // "-html"
    std::string path;    // prefix + "_summary.html"
    bool wanted;
};
std::vector<OptInFile> optInFiles(const std::string& prefix, const ReportRequest& request);

}  // namespace quellix
