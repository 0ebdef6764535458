#include "report/splits.h"

namespace quellix {

namespace {
struct TreeSplits : TreeContribution {
    SplitTable::Tree tree;
};
}  // namespace

SplitReport::SplitReport(const InputTables& in) : in(in), splits(getLeafNames(in.leafLabels)) {}

std::vector<std::string> SplitReport::fileNames(const std::string& prefix) const { return {prefix + "_splits.txt"}; }

std::unique_ptr<TreeContribution> SplitReport::prepare(const PlacedTree& tree) const {
    auto own = std::make_unique<TreeSplits>();
    own->tree = splits.describe(tree.parent, 2 * in.leaves() - 2);
    return own;
}

// One chunk, in tree order: a split is counted under the orientation first met.
void SplitReport::add(const std::vector<BatchTree>& batch, int) {
    for (const BatchTree& tree : batch) splits.add(static_cast<const TreeSplits*>(tree.own)->tree);
}

bool SplitReport::write(ReportOutput& out) const {
    return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) { writeSplitReport(file, splits, out.trees); });
}

}  // namespace quellix
