#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <utility>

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

SeparationTree getSeparationTree(const std::vector<long long>& onRootPath, const int* parent, int m) {
    LeafOrder order = getLeafOrder(parent, m);
    SeparationTree tree;
    tree.leafAt = std::move(order.leafAt);  // the rest needs only begin and end
    tree.positionOf.resize(m);
    tree.onPathAt.resize(m);
    for (int position = 0; position < m; ++position) {
        const int leaf = tree.leafAt[position];
        tree.positionOf[leaf] = position;
        tree.onPathAt[position] = static_cast<int>(onRootPath[leaf]);
    }
    // The neighbours at k and k + 1 part where the clade of a child that
    // ends at k + 1 is followed by the next child of its parent: the one node
    // with leaves whose range ends at k + 1 and whose parent's does not.
    tree.between.assign(m > 1 ? m - 1 : 0, 0);
    const int root = 2 * m - 2;
    for (int q = 0; q < root; ++q) {
        const int end = order.end[q];
        if (order.begin[q] < end && end < order.end[parent[q]])
            tree.between[end - 1] = static_cast<int>(onRootPath[parent[q]]);
    }
    // the span of the leaves above i and i itself, from the highest leaf down
    tree.leftEnd.resize(m);
    tree.rightEnd.resize(m);
    int least = m, most = -1;  // positions of the leaves above
    for (int i = m - 1; i >= 0; --i) {
        const int at = tree.positionOf[i];
        tree.leftEnd[i] = std::min(least, at);
        tree.rightEnd[i] = std::max(most, at) + 1;
        least = std::min(least, at);
        most = std::max(most, at);
    }
    return tree;
}

void addSeparationRow(std::vector<long long>& row, int i, const SeparationTree& tree) {
    const int* leafAt = tree.leafAt.data();
    const int* between = tree.between.data();
    const int* onPathAt = tree.onPathAt.data();
    long long* sums = row.data();
    // Out from i's position each way, as far as a leaf j > i lies: least is
    // the root-path count of the lowest common ancestor of i and the leaf j
    // reached, and each j > i adds the fewer mutations of the two sides below it.
    const int at = tree.positionOf[i];
    const int fromI = onPathAt[at];
    int least = std::numeric_limits<int>::max();
    for (int position = at + 1; position < tree.rightEnd[i]; ++position) {
        least = std::min(least, between[position - 1]);
        const int j = leafAt[position];
        if (j > i) sums[j] += std::min(fromI, onPathAt[position]) - least;
    }
    least = std::numeric_limits<int>::max();
    for (int position = at - 1; position >= tree.leftEnd[i]; --position) {
        least = std::min(least, between[position]);
        const int j = leafAt[position];
        if (j > i) sums[j] += std::min(fromI, onPathAt[position]) - least;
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
    std::size_t longest = 0;
    for (const std::string& label : labels) longest = std::max(longest, label.size());
    // a line is copied into the piece in three parts, with no check of room
    // between them: the piece keeps room for the longest line
    const std::size_t piece = 1u << 16;
    std::vector<char> lines(piece + 2 * longest + 64);
    std::size_t used = 0;
    auto put = [&](const std::string& text) {
        std::memcpy(lines.data() + used, text.data(), text.size());
        used += text.size();
    };
    for (int i = 0; i < leaves; ++i) {
        const std::vector<long long>& row = sums[i];
        for (int j = i + 1; j < leaves; ++j) {
            const std::string& text = ratioText(ratio, row[j]);
            if (used + 2 * longest + text.size() + 3 > lines.size()) {
                out.write(lines.data(), static_cast<std::streamsize>(used));
                used = 0;
            }
            put(labels[i]);
            lines[used++] = '_';
            put(labels[j]);
            lines[used++] = '\t';
            put(text);
            lines[used++] = '\n';
            if (used >= piece) {
                out.write(lines.data(), static_cast<std::streamsize>(used));
                used = 0;
            }
        }
    }
    out.write(lines.data(), static_cast<std::streamsize>(used));
}

}  // namespace quellix
