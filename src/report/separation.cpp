#include <ostream>

#include "report/report.h"
#include "tree/tree.h"

namespace quellix {

std::vector<long long> getMutationsOnRootPaths(const std::vector<int>& placements, const int* parent, int m) {
    const int nodes = 2 * m - 1;
    const int root = nodes - 1;
    std::vector<int> placed(nodes, 0);
    for (int p : placements) placed[p] += 1;
    std::vector<long long> below(nodes, -1);
    below[root] = placed[root];
    std::vector<int> chain;
    for (int start = 0; start < nodes; ++start) {
        chain.clear();
        for (int x = start; below[x] < 0; x = parent[x]) chain.push_back(x);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) below[*it] = placed[*it] + below[parent[*it]];
    }
    return below;
}

void addSeparationRow(std::vector<long long>& row, int i, const std::vector<long long>& onRootPath, const int* parent,
                      const BoolMatrix& ancRoot, int m) {
    for (int j = i + 1; j < m; ++j) {
        int a = getLCA(i, j, parent, ancRoot, m);
        long long sideI = onRootPath[i] - onRootPath[a];
        long long sideJ = onRootPath[j] - onRootPath[a];
        row[j] += sideI < sideJ ? sideI : sideJ;
    }
}

void updateSeparation(SeparationSums& sums, const std::vector<int>& placements, const int* parent,
                      const BoolMatrix& ancRoot, int m, int /*n*/) {
    std::vector<long long> onRootPath = getMutationsOnRootPaths(placements, parent, m);
    for (int i = 0; i < m; ++i) addSeparationRow(sums[i], i, onRootPath, parent, ancRoot, m);
}

void writeSeparationReport(std::ostream& out, const SeparationSums& sums, const BoolMatrix& sameColor,
                           const std::vector<std::string>& leafLabels, int trees) {
    RatioText ratio{trees, false, {}, {}};
    int leaves = static_cast<int>(leafLabels.size());
    for (int i = 0; i < leaves; ++i) {
        std::vector<int> members = getGroupMembers(sameColor, i);
        if (!members.empty()) {
            out << getNodeColor(leafLabels[i]) << '\n';
            for (std::size_t k = 0; k < members.size(); ++k) {
                for (std::size_t l = k + 1; l < members.size(); ++l) {
                    out << getActualLabel(leafLabels[members[k]]) << "   " << getActualLabel(leafLabels[members[l]])
                        << "   " << ratioText(ratio, sums[members[k]][members[l]]) << '\n';
                }
            }
        }
        out << '\n';
    }
}

void writeScatterReport(std::ostream& out, const SeparationSums& sums, const std::vector<std::string>& leafLabels,
                        int trees) {
    RatioText ratio{trees, false, {}, {}};
    int leaves = static_cast<int>(leafLabels.size());
    for (int i = 0; i < leaves; ++i)
        for (int j = i + 1; j < leaves; ++j)
            out << getActualLabel(leafLabels[i]) << '_' << getActualLabel(leafLabels[j]) << '\t'
                << ratioText(ratio, sums[i][j]) << '\n';
}

}  // namespace quellix
