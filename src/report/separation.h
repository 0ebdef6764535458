// Minimum separation: per pair of cells, the sum over the trees of the fewer
// mutations on the two paths from their lowest common ancestor; the
// separation and scatter reports.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "report/report.h"

namespace quellix {

// [leaf][leaf], only entries i < j are used
using SeparationSums = std::vector<std::vector<long long>>;
// [x]: mutations placed on node x or on one of its ancestors. The side
// count of leaf i below a is then [i] - [a]: the mutations on the path from
// a (excluded) down to i (included).
std::vector<long long> getMutationsOnRootPaths(const std::vector<int>& placements, const int* parent, int m);
// Adds one tree's minimum separation of every pair (i, j > i) to row i.
void addSeparationRow(std::vector<long long>& row, int i, const std::vector<long long>& onRootPath, const int* parent,
                      const BoolMatrix& ancRoot, int m);
// What a row of one tree needs, in flat arrays: the leaves in a depth-first
// order and, between each two neighbours in it, the root-path count of their
// lowest common ancestor. The lowest common ancestor of the leaves at
// positions p < q is the highest of the neighbours' ones from p to q, and a
// root-path count never falls going down, so its count is the least of
// theirs over [p, q): a row is one pass out from i's position each way, the
// same for any depth of tree.
// A root-path count is at most the tree's mutations, so an int holds it. A
// row needs only the leaves j > i: [leftEnd[i], rightEnd[i]) is the span of
// positions that holds all of them and i's own.
struct SeparationTree {
    std::vector<int> onPathAt;    // [position]: the root-path count of its leaf
    std::vector<int> leafAt;      // [position]: leaf
    std::vector<int> positionOf;  // [leaf]
    std::vector<int> between;     // [k]: of the leaves at k and k + 1
    std::vector<int> leftEnd;     // [leaf]
    std::vector<int> rightEnd;    // [leaf]
};
SeparationTree getSeparationTree(const std::vector<long long>& onRootPath, const int* parent, int m);
// The same as the walks, in time linear in m.
void addSeparationRow(std::vector<long long>& row, int i, const SeparationTree& tree);
void writeSeparationReport(std::ostream& out, const SeparationSums& sums, const BoolMatrix& sameColour,
                           const std::vector<std::string>& leafStatements, int trees);
void writeScatterReport(std::ostream& out, const SeparationSums& sums, const std::vector<std::string>& leafStatements,
                        int trees);

// The sums, which the scatter report and the summary page read as well.
class SeparationReport : public Report {
  public:
    explicit SeparationReport(const InputTables& in);
    std::vector<std::string> fileNames(const std::string& prefix) const override;
    std::string fileTitle(std::size_t) const override { return "separation report"; }
    std::unique_ptr<TreeContribution> prepare(const PlacedTree& tree) const override;
    int chunks(int workers) override;
    void add(const std::vector<BatchTree>& batch, int chunk) override;
    void saveState(StateWriter& out) const override;
    void addState(StateReader& in) override;
    bool write(ReportOutput& out) const override;
    const SeparationSums& sums() const { return separation; }

  private:
    const InputTables& in;
    SeparationSums separation;
};

}  // namespace quellix
