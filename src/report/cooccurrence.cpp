#include <ostream>

#include "report/report.h"
#include "tree/tree.h"

void updateCooccurrence(CoocCounts& counts, const std::vector<int>& placements, const int* parent,
                        const BoolMatrix& ancRoot, const BoolMatrix& sameColor, int m, int n) {
    std::vector<int> hpa(m);
    for (int i = 0; i < m; ++i) hpa[i] = getHPA(i, sameColor, parent, ancRoot, m);
    for (int i = 0; i < m; ++i) {
        const std::vector<bool>& top = ancRoot[hpa[i]];
        for (int r = 0; r < n; ++r) {
            int p = placements[r];
            if (!(ancRoot[p][i] && top[p])) continue;
            std::vector<int>& row = counts[i][r];
            for (int c = 0; c < n; ++c) {
                int q = placements[c];
                if (ancRoot[q][i] && top[q]) row[c] += 1;
            }
        }
    }
}

void writeColourGroupListing(std::ostream& out, const ColourGroup& group,
                             const std::vector<std::string>& leafLabels) {
    out << group.colour;
    for (int member : group.members) out << '\t' << getActualLabel(leafLabels[member]);
    out << std::endl;
}

void writeColourGroupMatrix(std::ostream& out, const std::vector<int>& members, const CoocCounts& counts,
                            const std::vector<std::string>& mutIds, int trees) {
    std::size_t mutations = mutIds.size();
    for (std::size_t k = 0; k < mutations; ++k) out << '\t' << mutIds[k];
    out << '\n';
    for (std::size_t r = 0; r < mutations; ++r) {
        out << mutIds[r];
        for (std::size_t c = 0; c < mutations; ++c) {
            out << '\t';
            if (r == c) {
                out << 0.0;
                continue;
            }
            int shared = 0;
            for (int g : members) shared += counts[g][r][c];
            out << 1.0 - static_cast<double>(shared) / static_cast<double>(trees);
        }
        out << '\n';
    }
    out << '\n';
}

std::string colourGroupFileName(const std::string& prefix, const std::string& colour) {
    std::string name = prefix + "_";
    for (char ch : colour) {
        if (ch == '/')
            name += "%2F";
        else
            name += ch;
    }
    return name + ".txt";
}
