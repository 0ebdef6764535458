#include <algorithm>
#include <utility>

#include "report/consensus.h"
#include "report/convergence.h"
#include "report/cooccurrence.h"
#include "report/separation.h"
#include "report/splits.h"
#include "report/summary_html.h"

namespace quellix {

namespace {

std::vector<std::string> summaryFiles(const std::string& prefix) { return {prefix + "_summary.html"}; }

// The one-page summary: reads the other reports' accumulators, adds nothing.
class SummaryPage : public ReadingReport {
  public:
    SummaryPage(const InputTables& in, const SeparationReport& separation, const CooccurrenceReport& cooccurrence,
                const SplitReport& splits, const ConsensusReport& consensus, Provenance provenance,
                const ConvergenceFigures* convergence)
        : in(in),
          separation(separation),
          cooccurrence(cooccurrence),
          splits(splits),
          consensus(consensus),
          provenance(std::move(provenance)),
          convergence(convergence) {}

    std::vector<std::string> fileNames(const std::string& prefix) const override { return summaryFiles(prefix); }
    std::string fileTitle(std::size_t) const override { return "summary page"; }

    bool write(ReportOutput& out) const override {
        return out.file(fileNames(out.prefix)[0],
                        [&](std::ostream& file) { writeSummaryHtml(file, summaryInput(out.trees)); });
    }

  private:
    SummaryInput summaryInput(int trees) const {
        SummaryInput summary;
        summary.consensus = &consensus.counts();
        summary.leafStatements = in.leafStatements;
        summary.mutIds = in.mutIds;
        summary.trees = trees;
        const CooccurrenceCounts& counts = cooccurrence.counts();
        summary.groups = counts.groups;
        summary.sharedTrees = [&counts](std::size_t g, int r, int c) { return sharedTrees(counts, g, r, c); };
        for (const auto& entry : splits.table()) summary.splits.emplace_back(entry.first, entry.second);
        const SeparationSums& sums = separation.sums();
        summary.separationSum = [&sums](int i, int j) { return static_cast<long>(sums[i][j]); };
        summary.provenance = &provenance;
        if (convergence != nullptr)
            summary.convergencePanel = [this](std::ostream& out) { writeConvergencePanel(out, convergence->panel()); };
        return summary;
    }

    const InputTables& in;
    const SeparationReport& separation;
    const CooccurrenceReport& cooccurrence;
    const SplitReport& splits;
    const ConsensusReport& consensus;
    const Provenance provenance;
    const ConvergenceFigures* convergence;  // null: no convergence panel
};

std::unique_ptr<Report> makeSummary(const ReportContext& context) {
    // the convergence panel when the run makes the convergence report; the
    // page does not read it, so that -html alone does not make it
    const ConvergenceFigures* convergence = nullptr;
    for (const auto& report : context.made)
        if (const auto* made = dynamic_cast<const ConvergenceFigures*>(report.get())) convergence = made;
    return std::make_unique<SummaryPage>(context.in, context.earlier<SeparationReport>(),
                                         context.earlier<CooccurrenceReport>(), context.earlier<SplitReport>(),
                                         context.earlier<ConsensusReport>(), context.request.provenance, convergence);
}

// The texts of a tree's worth of split keys (a clade of k leaves: k names
// and separators); one heatmap at a time: its pixel sums and counts, the
// pixels, the PNG and its base64 text (at most 600 a side), and some 40
// bytes per mutation for the order.
ReportMemory summaryMemory(const InputTables& in, const ReportRequest&, int, double) {
    const double m = in.leaves(), n = in.mutations();
    double nameBytes = 0;
    for (const std::string& label : in.leafStatements) nameBytes += static_cast<double>(label.size());
    const double heatmap = 600.0 * 600.0 * (2 * 8 + 1 + 1 + 1 + 4.0 / 3) + n * 40;
    return {0, 0, m * m / 2 * (nameBytes / std::max(1.0, m) + 2) + m * 64 + heatmap};
}

}  // namespace

extern const ReportType summaryPage{
    "summary",                                                   // name
    "-html",                                                     // option
    nullptr,                                                     // shownAs
    "also write PREFIX_summary.html (one-page visual summary)",  // usage
    {"separation", "cooccurrence", "splits", "consensus"},       // reads
    nullptr,                                                     // wanted
    makeSummary,                                                 // make
    summaryMemory,                                               // memory
    summaryFiles,                                                // fixedFiles
};

}  // namespace quellix
