#include "report/report.h"

namespace quellix {

ConsensusReport::ConsensusReport(const InputTables& in, bool writeFiles) : in(in), writeFiles(writeFiles) {}

std::vector<std::string> ConsensusReport::fileNames(const std::string& prefix) const {
    if (!writeFiles) return {};
    return {prefix + "_consensus.dot"};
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
    return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) {
        writeConsensusDot(file, consensus, in.leafLabels, in.mutIds, out.trees);
    });
}

}  // namespace quellix
