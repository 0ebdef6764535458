#include "report/ratio_text.h"
#include "report/separation.h"
#include "state/state.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// The leaves' root-path counts and the joins between neighbours.
struct RootPathCounts : TreeContribution {
    SeparationTree tree;
};

std::vector<std::string> separationFiles(const std::string& prefix) { return {prefix + "_sepMinStats.txt"}; }
std::vector<std::string> scatterFiles(const std::string& prefix) { return {prefix + "_sepMinStatsScatter.txt"}; }

// Every pair of cells with its mean minimum separation: reads the sums.
class ScatterReport : public ReadingReport {
  public:
    ScatterReport(const InputTables& in, const SeparationReport& separation) : in(in), separation(separation) {}
    std::vector<std::string> fileNames(const std::string& prefix) const override { return scatterFiles(prefix); }
    std::string fileTitle(std::size_t) const override { return "separation scatter report"; }
    bool write(ReportOutput& out) const override {
        return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) {
            writeScatterReport(file, separation.sums(), in.leafStatements, out.trees);
        });
    }

  private:
    const InputTables& in;
    const SeparationReport& separation;
};

}  // namespace

SeparationReport::SeparationReport(const InputTables& in)
    : in(in), separation(in.leaves(), std::vector<long long>(in.leaves(), 0)) {}

std::vector<std::string> SeparationReport::fileNames(const std::string& prefix) const {
    return separationFiles(prefix);
}

std::unique_ptr<TreeContribution> SeparationReport::prepare(const PlacedTree& tree) const {
    auto counts = std::make_unique<RootPathCounts>();
    counts->tree = getSeparationTree(getMutationsOnRootPaths(*tree.placements, tree.parent, in.leaves()), tree.parent,
                                     in.leaves());
    return counts;
}

// One chunk per leaf: each adds to its own row of sums.
int SeparationReport::chunks(int) { return in.leaves(); }

void SeparationReport::add(const std::vector<BatchTree>& batch, int chunk) {
    for (const BatchTree& tree : batch)
        addSeparationRow(separation[chunk], chunk, static_cast<const RootPathCounts*>(tree.own)->tree);
}

// The sums of the pairs i < j, row by row.
void SeparationReport::saveState(StateWriter& out) const {
    const int m = in.leaves();
    out.count(static_cast<std::uint64_t>(m));
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j) out.count(static_cast<std::uint64_t>(separation[i][j]));
}

void SeparationReport::addState(StateReader& saved) {
    const int m = in.leaves();
    if (saved.count() != static_cast<std::uint64_t>(m)) saved.damaged("the separation sums are for another cell count");
    for (int i = 0; i < m; ++i)
        for (int j = i + 1; j < m; ++j) separation[i][j] += static_cast<long long>(saved.count());
}

bool SeparationReport::write(ReportOutput& out) const {
    return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) {
        writeSeparationReport(file, separation, in.sameColour, in.leafStatements, out.trees);
    });
}

namespace {

std::unique_ptr<Report> makeSeparation(const ReportContext& context) {
    return std::make_unique<SeparationReport>(context.in);
}

// The sums, one row of m per cell; the root-path counts of a tree; written
// in pieces like every report of ratios (a tree adds at most n to a sum).
ReportMemory separationMemory(const InputTables& in, const ReportRequest&, int, double trees) {
    const double m = in.leaves();
    // a tree in flight holds its SeparationTree: six ints a leaf
    return {m * (m * sizeof(long long) + 40), m * (6 * sizeof(int)), ratioReportWritingBytes(trees * in.mutations())};
}

std::unique_ptr<Report> makeScatter(const ReportContext& context) {
    return std::make_unique<ScatterReport>(context.in, context.earlier<SeparationReport>());
}

ReportMemory scatterMemory(const InputTables& in, const ReportRequest&, int, double trees) {
    return {0, 0, ratioReportWritingBytes(trees * in.mutations())};
}

}  // namespace

extern const ReportType separationReport{
    "separation",                                         // name
    nullptr,                                              // option
    "PREFIX_sepMinStats.txt",                             // shownAs
    "minimum separation of cell pairs per colour group",  // usage
    {},                                                   // reads
    nullptr,                                              // wanted
    makeSeparation,                                       // make
    separationMemory,                                     // memory
    separationFiles,                                      // fixedFiles
};
extern const ReportType scatterReport{
    "scatter",                                // name
    nullptr,                                  // option
    "PREFIX_sepMinStatsScatter.txt",          // shownAs
    "minimum separation of every cell pair",  // usage
    {"separation"},                           // reads
    nullptr,                                  // wanted
    makeScatter,                              // make
    scatterMemory,                            // memory
    scatterFiles,                             // fixedFiles
};

}  // namespace quellix
