#include "report/ratio_text.h"
#include "report/splits.h"

namespace quellix {

namespace {
std::vector<std::string> splitFiles(const std::string& prefix) { return {prefix + "_splits.txt"}; }

std::unique_ptr<Report> makeSplits(const ReportContext& context) { return std::make_unique<SplitReport>(context.in); }

// The names and two trees' worth of splits (trees of one run share most of
// theirs) and the one tree described at a time; the order of the entries
// when written.
ReportMemory splitMemory(const InputTables& in, const ReportRequest&, int, double trees) {
    const double m = in.leaves();
    return {stringsBytes(in.leafStatements) + m * 6 * 8 + 2 * SplitTable::growthPerTree(in.leaves()) +
                SplitTable::treeBytes(in.leaves()),
            0, ratioReportWritingBytes(trees) + 2 * m * sizeof(std::uint32_t)};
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

// One chunk, in tree order: a split is counted under the orientation first
// met. Each tree is described here, one at a time, rather than on its own
// beforehand: a described tree takes about 130 bytes a leaf, and those of a
// whole batch would be held at once, while describing takes a small part of
// the time the batch's placing does.
void SplitReport::add(const std::vector<BatchTree>& batch, int) {
    for (const BatchTree& tree : batch) splits.add(splits.describe(tree.tree->parent, 2 * in.leaves() - 2));
}

bool SplitReport::write(ReportOutput& out) const {
    return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) { writeSplitReport(file, splits, out.trees); });
}

}  // namespace quellix
