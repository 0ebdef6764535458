#include "report/report.h"

namespace quellix {

namespace {
struct TreeSplits : TreeContribution {
    std::vector<SplitKeys> keys;
};
}  // namespace

SplitReport::SplitReport(const InputTables& in) : in(in), leafNames(getLeafNames(in.leafLabels)) {}

std::vector<std::string> SplitReport::fileNames(const std::string& prefix) const { return {prefix + "_splits.txt"}; }

std::unique_ptr<TreeContribution> SplitReport::prepare(const PlacedTree& tree) const {
    auto splits = std::make_unique<TreeSplits>();
    splits->keys = getSplitKeys(*tree.ancRoot, leafNames, 2 * in.leaves() - 2, tree.parent);
    return splits;
}

// One chunk, in tree order: a split is counted under the orientation first met.
void SplitReport::add(const std::vector<BatchTree>& batch, int) {
    for (const BatchTree& tree : batch) addSplitKeys(splits, static_cast<const TreeSplits*>(tree.own)->keys);
}

bool SplitReport::write(ReportOutput& out) const {
    return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) { writeSplitReport(file, splits, out.trees); });
}

}  // namespace quellix
