#include <utility>

#include "report/report.h"

namespace quellix {

ConsensusReport::ConsensusReport(const InputTables& in, bool writeFiles, Provenance provenance)
    : in(in), writeFiles(writeFiles), provenance(std::move(provenance)) {}

std::vector<std::string> ConsensusReport::fileNames(const std::string& prefix) const {
    if (!writeFiles) return {};
    return {prefix + "_consensus.dot", prefix + "_consensus.nwk"};
}

// One chunk, in tree order: the counts remember the last tree of each clade.
void ConsensusReport::add(const std::vector<BatchTree>& batch, int) {
    const int m = in.leaves();
    const std::size_t parents = 2 * static_cast<std::size_t>(m) - 2;
    std::vector<int> parent;
    for (const BatchTree& tree : batch) {
        parent.assign(tree.tree->parent, tree.tree->parent + parents);
        updateConsensus(consensus, parent, *tree.tree->placements, m);
    }
}

bool ConsensusReport::write(ReportOutput& out) const {
    if (!writeFiles) return true;
    const std::vector<std::string> names = fileNames(out.prefix);
    const bool dot = out.file(names[0], [&](std::ostream& file) {
        writeConsensusDot(file, consensus, in.leafLabels, in.mutIds, out.trees, &provenance, &in.groups);
    });
    const bool newick = out.file(names[1], [&](std::ostream& file) {
        writeConsensusNewick(file, consensus, in.leafLabels, out.trees, &in.mutIds);
    });
    return dot && newick;
}

}  // namespace quellix
