#include <cmath>
#include <utility>

#include "report/consensus.h"

namespace quellix {

ConsensusReport::ConsensusReport(const InputTables& in, bool writeFiles, Provenance provenance)
    : in(in), writeFiles(writeFiles), provenance(std::move(provenance)) {}

namespace {

std::vector<std::string> consensusFiles(const std::string& prefix) {
    return {prefix + "_consensus.dot", prefix + "_consensus.nwk"};
}

// Made also for the reports that read the clade counts; it writes its own
// files only when asked for them.
std::unique_ptr<Report> makeConsensus(const ReportContext& context) {
    return std::make_unique<ConsensusReport>(context.in, context.wanted, context.request.provenance);
}

// The clade counts: about one clade per node, and a few placements per
// mutation.
ReportMemory consensusMemory(const InputTables& in, const ReportRequest&, int, double) {
    const double m = in.leaves(), n = in.mutations();
    const double nodes = 2 * m - 1;
    return {nodes * (std::ceil(m / 64) * 8 + 96) + n * 48, 0, 0};
}

}  // namespace

extern const ReportType consensusReport{
    "consensus",                                                           // name
    "-consensus",                                                          // option
    nullptr,                                                               // shownAs
    "also write PREFIX_consensus.dot and .nwk (majority-rule consensus)",  // usage
    {},                                                                    // reads
    nullptr,                                                               // wanted
    makeConsensus,                                                         // make
    consensusMemory,                                                       // memory
    consensusFiles,                                                        // fixedFiles
};

std::vector<std::string> ConsensusReport::fileNames(const std::string& prefix) const {
    if (!writeFiles) return {};
    return consensusFiles(prefix);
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
        writeConsensusDot(file, consensus, in.leafStatements, in.mutIds, out.trees, &provenance, &in.groups);
    });
    const bool newick = out.file(names[1], [&](std::ostream& file) {
        writeConsensusNewick(file, consensus, in.leafStatements, out.trees, &in.mutIds);
    });
    return dot && newick;
}

}  // namespace quellix
