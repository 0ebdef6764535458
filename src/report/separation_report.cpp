#include "report/report.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// [x]: the mutations placed on node x or on one of its ancestors.
struct RootPathCounts : TreeContribution {
    std::vector<long long> below;
    LeafOrder order;
};

class ScatterReport : public Report {
  public:
    ScatterReport(const InputTables& in, const SeparationReport& separation) : in(in), separation(separation) {}
    std::vector<std::string> fileNames(const std::string& prefix) const override {
        return {prefix + "_sepMinStatsScatter.txt"};
    }
    std::string fileTitle(std::size_t) const override { return "separation scatter report"; }
    bool write(ReportOutput& out) const override {
        return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) {
            writeScatterReport(file, separation.sums(), in.leafLabels, out.trees);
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
    return {prefix + "_sepMinStats.txt"};
}

std::unique_ptr<TreeContribution> SeparationReport::prepare(const PlacedTree& tree) const {
    auto counts = std::make_unique<RootPathCounts>();
    counts->below = getMutationsOnRootPaths(*tree.placements, tree.parent, in.leaves());
    counts->order = getLeafOrder(tree.parent, in.leaves());
    return counts;
}

// One chunk per leaf: each adds to its own row of sums.
int SeparationReport::chunks(int) { return in.leaves(); }

void SeparationReport::add(const std::vector<BatchTree>& batch, int chunk) {
    for (const BatchTree& tree : batch) {
        const RootPathCounts& counts = *static_cast<const RootPathCounts*>(tree.own);
        addSeparationRow(separation[chunk], chunk, counts.below, tree.tree->parent, counts.order, in.leaves());
    }
}

bool SeparationReport::write(ReportOutput& out) const {
    return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) {
        writeSeparationReport(file, separation, in.sameColor, in.leafLabels, out.trees);
    });
}

std::unique_ptr<Report> makeScatterReport(const InputTables& in, const SeparationReport& separation) {
    return std::make_unique<ScatterReport>(in, separation);
}

}  // namespace quellix
