#include <ostream>

#include "report/report.h"
#include "tree/tree.h"

void updateSeparation(SeparationSums& sums, const std::vector<int>& placements, const int* parent,
                      const BoolMatrix& ancRoot, int m, int n) {
    for (int i = 0; i < m; ++i) {
        for (int j = i + 1; j < m; ++j) {
            int a = getLCA(i, j, parent, ancRoot, m);
            const std::vector<bool>& clade = ancRoot[a];
            int sideI = 0;
            int sideJ = 0;
            for (int r = 0; r < n; ++r) {
                int p = placements[r];
                if (clade[p] && ancRoot[p][i] && p != a) sideI += 1;
                if (clade[p] && ancRoot[p][j] && p != a) sideJ += 1;
            }
            sums[i][j] += sideI < sideJ ? sideI : sideJ;
        }
    }
}

void writeSeparationReport(std::ostream& out, const SeparationSums& sums, const BoolMatrix& sameColor,
                           const std::vector<std::string>& leafLabels, int trees) {
    int leaves = static_cast<int>(leafLabels.size());
    for (int i = 0; i < leaves; ++i) {
        std::vector<int> members = getGroupMembers(sameColor, i);
        if (!members.empty()) {
            out << getNodeColor(leafLabels[i]) << '\n';
            for (std::size_t k = 0; k < members.size(); ++k) {
                for (std::size_t l = k + 1; l < members.size(); ++l) {
                    out << getActualLabel(leafLabels[members[k]]) << "   " << getActualLabel(leafLabels[members[l]])
                        << "   " << static_cast<double>(sums[members[k]][members[l]]) / static_cast<double>(trees)
                        << '\n';
                }
            }
        }
        out << '\n';
    }
}

void writeScatterReport(std::ostream& out, const SeparationSums& sums, const std::vector<std::string>& leafLabels,
                        int trees) {
    int leaves = static_cast<int>(leafLabels.size());
    for (int i = 0; i < leaves; ++i)
        for (int j = i + 1; j < leaves; ++j)
            out << getActualLabel(leafLabels[i]) << '_' << getActualLabel(leafLabels[j]) << '\t'
                << static_cast<double>(sums[i][j]) / static_cast<double>(trees) << '\n';
}
