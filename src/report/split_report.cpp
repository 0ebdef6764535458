#include "report/ratio_text.h"
#include "report/splits.h"

namespace quellix {

namespace {
struct TreeSplits : TreeContribution {
    SplitTable::Tree tree;
};

std::vector<std::string> splitFiles(const std::string& prefix) { return {prefix + "_splits.txt"}; }

std::unique_ptr<Report> makeSplits(const ReportContext& context) { return std::make_unique<SplitReport>(context.in); }

// The names and two trees' worth of splits (trees of one run share most of
// theirs); a described tree; the order of the entries when written.
ReportMemory splitMemory(const InputTables& in, const ReportRequest&, int, double trees) {
    const double m = in.leaves();
    return {stringsBytes(in.leafStatements) + m * 6 * 8 + 2 * SplitTable::growthPerTree(in.leaves()),
            SplitTable::treeBytes(in.leaves()), ratioReportWritingBytes(trees) + 2 * m * sizeof(std::uint32_t)};
}
}  // namespace

extern const ReportType splitReport{
    "splits",             // name
    nullptr,              // option
    "PREFIX_splits.txt",  // shownAs
    "split frequencies",  // usage
    {},                   // reads
    nullptr,              // wanted
    makeSplits,           // make
    splitMemory,          // memory
    splitFiles,           // fixedFiles
};

SplitReport::SplitReport(const InputTables& in) : in(in), splits(getLeafNames(in.leafStatements)) {}

std::vector<std::string> SplitReport::fileNames(const std::string& prefix) const { return splitFiles(prefix); }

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
