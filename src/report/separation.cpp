#include <ostream>

#include "report/ratio_text.h"
#include "report/separation.h"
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

void addSeparationRow(std::vector<long long>& row, int i, const std::vector<long long>& onRootPath, const int* parent,
                      const LeafOrder& order, int m, std::vector<long long>& joins) {
    const int root = 2 * m - 2;
    const int* leafAt = order.leafAt.data();
    const long long* onPath = onRootPath.data();
    // [j]: the root-path count of the lowest common ancestor of i and j.
    // Up from i, the leaves that join i at a are those below a but not
    // below its child toward i.
    joins.resize(m);
    long long* joinOf = joins.data();
    int below = i;
    for (int a = parent[i];; a = parent[a]) {
        const long long atA = onPath[a];
        for (int position = order.begin[a]; position < order.begin[below]; ++position) joinOf[leafAt[position]] = atA;
        for (int position = order.end[below]; position < order.end[a]; ++position) joinOf[leafAt[position]] = atA;
        if (a == root) break;
        below = a;
    }
    long long* sums = row.data();
    const long long fromI = onPath[i];
    for (int j = i + 1; j < m; ++j) {
        const long long sideI = fromI - joinOf[j];
        const long long sideJ = onPath[j] - joinOf[j];
        sums[j] += sideI < sideJ ? sideI : sideJ;
    }
}

namespace {
// Writes what lines hold once they are 64 KB or more, or at the end.
void flushLines(std::ostream& out, std::string& lines, bool end = false) {
    if (!end && lines.size() < (1u << 16)) return;
    out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    lines.clear();
}
}  // namespace

// Both reports are formed in pieces of about 64 KB, each written at once.
void writeSeparationReport(std::ostream& out, const SeparationSums& sums, const BoolMatrix& sameColour,
                           const std::vector<std::string>& leafStatements, int trees) {
    RatioText ratio{trees, false, {}, {}};
    const std::vector<std::string> labels = labelTexts(leafStatements, LabelQuotes::kept);
    int leaves = static_cast<int>(leafStatements.size());
    std::string lines;
    for (int i = 0; i < leaves; ++i) {
        std::vector<int> members = getGroupMembers(sameColour, i);
        if (!members.empty()) {
            lines += getNodeColor(leafStatements[i]);
            lines += '\n';
            for (std::size_t k = 0; k < members.size(); ++k) {
                for (std::size_t l = k + 1; l < members.size(); ++l) {
                    lines += labels[members[k]];
                    lines += "   ";
                    lines += labels[members[l]];
                    lines += "   ";
                    lines += ratioText(ratio, sums[members[k]][members[l]]);
                    lines += '\n';
                    flushLines(out, lines);
                }
            }
        }
        lines += '\n';
        flushLines(out, lines);
    }
    flushLines(out, lines, true);
}

void writeScatterReport(std::ostream& out, const SeparationSums& sums, const std::vector<std::string>& leafStatements,
                        int trees) {
    RatioText ratio{trees, false, {}, {}};
    const std::vector<std::string> labels = labelTexts(leafStatements, LabelQuotes::kept);
    int leaves = static_cast<int>(leafStatements.size());
    std::string lines;
    for (int i = 0; i < leaves; ++i) {
        for (int j = i + 1; j < leaves; ++j) {
            lines += labels[i];
            lines += '_';
            lines += labels[j];
            lines += '\t';
            lines += ratioText(ratio, sums[i][j]);
            lines += '\n';
            flushLines(out, lines);
        }
    }
    flushLines(out, lines, true);
}

}  // namespace quellix
