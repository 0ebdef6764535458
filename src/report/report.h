// What a report author and the run need: the Report interface, what one
// placed tree gives the reports, and the list of a run's reports.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/input.h"

namespace quellix {

class WorkerPool;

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
// after the last one. The run keeps them in one ordered list (makeReports),
// which fixes the order of writing; a new report is a new Report subclass and
// one line in that list.

// One placed tree as the reports see it.
struct PlacedTree {
    const int* parent = nullptr;                   // 2m-2 entries
    const BoolMatrix* ancRoot = nullptr;           // rooted ancestor matrix
    const std::vector<int>* placements = nullptr;  // one node per mutation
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

// Which opt-in reports the command line asks for.
struct ReportRequest {
    bool consensus = false;   // -consensus
    bool html = false;        // -html
    bool placements = false;  // -placements
    Provenance provenance;    // named by the consensus DOT file and the summary page
};

// Where a report is written: files named from the output prefix, the
// colour-group listing on the trace. A file that cannot be written leaves
// its message in messages, which the run prints in list order.
struct ReportOutput {
    std::string prefix;
    int trees = 0;
    std::ostream* trace = nullptr;
    WorkerPool* pool = nullptr;
    std::vector<std::string> messages;
    std::vector<std::string> settled;  // the files written, or whose failure is in messages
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
    // at once, each over the batch's trees in file order.
    virtual int chunks(int /*workers*/) { return 0; }
    virtual void add(const std::vector<BatchTree>& /*batch*/, int /*chunk*/) {}
    // Whether write itself runs work on the pool; the others are written at
    // once, each on a worker of its own.
    virtual bool usesWorkers() const { return false; }
    // After the last tree; false when one of its files could not be written.
    virtual bool write(ReportOutput& out) const = 0;
};
using ReportList = std::vector<std::unique_ptr<Report>>;
// The reports of a run, in the order they are written.
ReportList makeReports(const InputTables& in, const ReportRequest& request);


}  // namespace quellix
