#include <utility>

#include "report/consensus.h"
#include "report/cooccurrence.h"
#include "report/separation.h"
#include "report/splits.h"
#include "report/summary_html.h"

namespace quellix {

namespace {

// The one-page summary: reads the other reports' accumulators, adds nothing.
class SummaryPage : public Report {
  public:
    SummaryPage(const InputTables& in, const SeparationReport& separation, const CooccurrenceReport& cooccurrence,
                const SplitReport& splits, const ConsensusReport& consensus, Provenance provenance)
        : in(in),
          separation(separation),
          cooccurrence(cooccurrence),
          splits(splits),
          consensus(consensus),
          provenance(std::move(provenance)) {}

    std::vector<std::string> fileNames(const std::string& prefix) const override { return {prefix + "_summary.html"}; }
    std::string fileTitle(std::size_t) const override { return "summary page"; }

    bool write(ReportOutput& out) const override {
        return out.file(fileNames(out.prefix)[0],
                        [&](std::ostream& file) { writeSummaryHtml(file, summaryInput(out.trees)); });
    }

  private:
    SummaryInput summaryInput(int trees) const {
        SummaryInput summary;
        summary.consensus = &consensus.counts();
        summary.leafLabels = in.leafLabels;
        summary.mutIds = in.mutIds;
        summary.trees = trees;
        const CooccurrenceCounts& counts = cooccurrence.counts();
        summary.groups = counts.groups;
        summary.sharedTrees = [&counts](std::size_t g, int r, int c) { return sharedTrees(counts, g, r, c); };
        for (const auto& entry : splits.table()) summary.splits.emplace_back(entry.first, entry.second);
        const SeparationSums& sums = separation.sums();
        summary.separationSum = [&sums](int i, int j) { return static_cast<long>(sums[i][j]); };
        summary.provenance = &provenance;
        return summary;
    }

    const InputTables& in;
    const SeparationReport& separation;
    const CooccurrenceReport& cooccurrence;
    const SplitReport& splits;
    const ConsensusReport& consensus;
    const Provenance provenance;
};

}  // namespace

std::unique_ptr<Report> makeSummaryPage(const InputTables& in, const SeparationReport& separation,
                                        const CooccurrenceReport& cooccurrence, const SplitReport& splits,
                                        const ConsensusReport& consensus, Provenance provenance) {
    return std::make_unique<SummaryPage>(in, separation, cooccurrence, splits, consensus, std::move(provenance));
}

}  // namespace quellix
