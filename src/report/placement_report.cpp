/*
 * Writes a tab-separated table with one row for each mutation and clade that pass the frequency
 * threshold. The report gathers nothing per tree: it reads the counts of the ConsensusReport made
 * before it, which the entry at the end requests through reads. writeTable groups those counts by
 * mutation, expands the clades to cell lists, then sorts and prints. The report holds references,
 * so the inputs and the consensus report must outlive it.
 */
#include <algorithm>
#include <cstring>
#include <ostream>

#include "report/consensus.h"
#include "report/ratio_text.h"

namespace quellix {

namespace {

// Serves both the report and its registry entry, so the name known before a report exists is the
// one written.
std::vector<std::string> placementFiles(const std::string& prefix) { return {prefix + "_placements.txt"}; }

// Where each mutation sits: for every mutation, the clades it was placed on
// in at least 5% of the trees, most frequent first. Reads the clade counts.
class PlacementReport : public ReadingReport {
  public:
    PlacementReport(const InputTables& in, const ConsensusReport& consensus) : in(in), consensus(consensus) {}

    std::vector<std::string> fileNames(const std::string& prefix) const override { return placementFiles(prefix); }
    std::string fileTitle(std::size_t) const override { return "placement report"; }

    bool write(ReportOutput& out) const override {
        return out.file(fileNames(out.prefix)[0], [&](std::ostream& file) { writeTable(file, out.trees); });
    }

  private:
    struct Entry {
        long trees;
        // An index into cells, and so into counts.cladeTrees.
        int clade;
    };

    void writeTable(std::ostream& file, int trees) const {
        const ConsensusCounts& counts = consensus.counts();
        const int leaves = in.leaves();
        std::vector<std::vector<Entry>> byMutation(in.mutIds.size());
        // With 50 trees a count of 3 stays (60 is not below 50) and a count of 2 goes (40 is).
        for (const auto& placed : counts.placed) {
            // in at least 5% of the trees, in whole numbers
            if (placed.second * 20 < trees) continue;
            // The key holds the mutation in its upper 32 bits and the clade index in the lower 32:
            // 0x0000000200000005 is mutation 2 on clade 5. Mutations without an entry in mutIds
            // are skipped.
            const std::size_t mutation = static_cast<std::size_t>(placed.first >> 32);
            if (mutation < byMutation.size())
                byMutation[mutation].push_back({placed.second, static_cast<int>(placed.first & 0xffffffffu)});
        }
        // Turns cladeIndex round, from clade to index into index to cell list, so that sorting and
        // printing expand each clade just once.
        std::vector<std::vector<int>> cells(counts.cladeTrees.size());
        for (const auto& clade : counts.cladeIndex) cells[clade.second] = cladeCells(clade.first, leaves);
        const std::vector<std::string> labels = labelTexts(in.leafStatements, LabelQuotes::paired);
        // One cache serves the whole table, as many rows share a count.
        RatioText ratio{trees, false, {}, {}};
        file << "mutation\tfrequency\tcells\n";
        for (std::size_t mutation = 0; mutation < byMutation.size(); ++mutation) {
            std::vector<Entry>& entries = byMutation[mutation];
            // Equal counts are ordered by their cell lists, {0,3} before {1}, so the file does not
            // depend on the order in which counts.placed is walked.
            std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
                if (a.trees != b.trees) return a.trees > b.trees;
                return cells[a.clade] < cells[b.clade];
            });
            // A mutation with no entry left gets no row.
            for (const Entry& entry : entries) {
                file << in.mutIds[mutation] << '\t' << ratioText(ratio, entry.trees) << '\t';
                const std::vector<int>& members = cells[entry.clade];
                for (std::size_t k = 0; k < members.size(); ++k) file << (k > 0 ? "," : "") << labels[members[k]];
                file << '\n';
            }
        }
    }

    const InputTables& in;
    const ConsensusReport& consensus;
};

std::unique_ptr<Report> makePlacements(const ReportContext& context) {
    // earlier throws std::logic_error when no consensus report has been made.
    return std::make_unique<PlacementReport>(context.in, context.earlier<ConsensusReport>());
}

}  // namespace

// extern is needed because a const object at namespace scope is otherwise local to its file, and
// the registry table takes its address. With wanted null the option alone decides; with memory
// null the report adds nothing to the memory estimate.
extern const ReportType placementReport{
    "placements",                                                           // name
    "-placements",                                                          // option
    nullptr,                                                                // shownAs
    "also write PREFIX_placements.txt (the clades each mutation sits on)",  // usage
    {"consensus"},                                                          // reads
    nullptr,                                                                // wanted
    makePlacements,                                                         // make
    nullptr,                                                                // memory
    placementFiles,                                                         // fixedFiles
};

}  // namespace quellix
