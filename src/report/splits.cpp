#include <algorithm>
#include <cctype>
#include <iostream>
#include <numeric>
#include <ostream>

#include "report/report.h"

namespace quellix {

std::string getLeafName(const std::string& leafLabel) {
    std::string name = getActualLabel(leafLabel);
    if (!name.empty()) name.erase(0, 1);
    if (!name.empty()) name.pop_back();
    std::size_t size = name.size();
    if (size >= 2 && std::isalpha(static_cast<unsigned char>(name[size - 1])) && name[size - 2] == '_')
        name.resize(size - 2);
    return name;
}

std::vector<std::string> getLeafNames(const std::vector<std::string>& leafLabels) {
    std::vector<std::string> names;
    names.reserve(leafLabels.size());
    for (const std::string& label : leafLabels) names.push_back(getLeafName(label));
    return names;
}

int countNonBinaryNodes(const int* parent, int m, int N) {
    std::vector<int> children(static_cast<std::size_t>(N) + 1, 0);
    for (int p = 0; p < N; ++p) children[parent[p]] += 1;
    int count = 0;
    for (int v = m; v < N; ++v)
        if (children[v] != 2) ++count;
    return count;
}

void reportNonBinaryNodes(int count, std::ostream& err) {
    for (int k = 0; k < count; ++k) err << "not a binary tree" << std::endl;
}

std::vector<SplitKeys> getSplitKeys(const BoolMatrix& ancRoot, const std::vector<std::string>& leafNames, int N,
                                    const int* parent) {
    const int leaves = static_cast<int>(leafNames.size());
    // Leaves in byte-wise order of their names: a clade's name list is its
    // leaves' names in this order, as sorting them would give.
    std::vector<int> byName(leaves);
    std::iota(byName.begin(), byName.end(), 0);
    std::stable_sort(byName.begin(), byName.end(), [&](int a, int b) { return leafNames[a] < leafNames[b]; });
    // the first two children of every node, in ascending order
    std::vector<int> firstChild(static_cast<std::size_t>(N) + 1, -1), secondChild(static_cast<std::size_t>(N) + 1, -1);
    for (int p = 0; p < N; ++p) {
        int v = parent[p];
        if (firstChild[v] < 0)
            firstChild[v] = p;
        else if (secondChild[v] < 0)
            secondChild[v] = p;
    }
    auto cladeNames = [&](int node) {
        std::string joined;
        const std::vector<bool>& clade = ancRoot[node];
        bool first = true;
        for (int leaf : byName) {
            if (!clade[leaf]) continue;
            if (!first) joined += ", ";
            joined += leafNames[leaf];
            first = false;
        }
        return joined;
    };
    std::vector<SplitKeys> keys;
    for (int v = leaves; v < N; ++v) {
        if (secondChild[v] < 0) continue;  // fewer than two children: no pair of clades to name
        std::string first = cladeNames(firstChild[v]);
        std::string second = cladeNames(secondChild[v]);
        keys.push_back(
            {first + " | " + second + " | all other samples", second + " | " + first + " | all other samples"});
    }
    return keys;
}

void addSplitKeys(SplitTable& table, const std::vector<SplitKeys>& keys) {
    for (const SplitKeys& key : keys) {
        auto found = table.find(key.forward);
        if (found == table.end()) found = table.find(key.reverse);
        if (found != table.end())
            found->second += 1;
        else
            table.emplace(key.forward, 1);
    }
}

void updateSplitCounts(SplitTable& table, const BoolMatrix& ancRoot, const std::vector<std::string>& leafLabels, int N,
                       const int* parent) {
    reportNonBinaryNodes(countNonBinaryNodes(parent, static_cast<int>(leafLabels.size()), N), std::cerr);
    addSplitKeys(table, getSplitKeys(ancRoot, getLeafNames(leafLabels), N, parent));
}

void writeSplitReport(std::ostream& out, const SplitTable& table, int trees) {
    RatioText ratio{trees, false, {}, {}};
    for (const auto& entry : table) out << ratioText(ratio, entry.second) << '\t' << entry.first << '\n';
}

}  // namespace quellix
