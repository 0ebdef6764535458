#include <algorithm>
#include <cctype>
#include <iostream>
#include <ostream>

#include "report/report.h"

std::string getLeafName(const std::string& leafLabel) {
    std::string name = getActualLabel(leafLabel);
    if (!name.empty()) name.erase(0, 1);
    if (!name.empty()) name.pop_back();
    std::size_t size = name.size();
    if (size >= 2 && std::isalpha(static_cast<unsigned char>(name[size - 1])) && name[size - 2] == '_')
        name.resize(size - 2);
    return name;
}

void updateSplitCounts(SplitTable& table, const BoolMatrix& ancRoot, const std::vector<std::string>& leafLabels,
                       int N, const int* parent) {
    int leaves = static_cast<int>(leafLabels.size());
    std::vector<std::string> cladeNames(N);
    for (int i = 0; i < N; ++i) {
        std::vector<std::string> names;
        for (int j = 0; j < leaves; ++j)
            if (ancRoot[i][j]) names.push_back(getLeafName(leafLabels[j]));
        std::sort(names.begin(), names.end());
        std::string joined;
        for (std::size_t k = 0; k < names.size(); ++k) {
            if (k > 0) joined += ", ";
            joined += names[k];
        }
        cladeNames[i] = joined;
    }
    for (int v = leaves; v < N; ++v) {
        std::vector<int> children;
        for (int p = 0; p < N; ++p)
            if (parent[p] == v) children.push_back(p);
        if (children.size() != 2) std::cerr << "not a binary tree" << std::endl;
        if (children.size() < 2) continue;  // no pair of clades to name
        const std::string& first = cladeNames[children[0]];
        const std::string& second = cladeNames[children[1]];
        std::string forward = first + " | " + second + " | all other samples";
        auto found = table.find(forward);
        if (found != table.end()) {
            found->second += 1;
            continue;
        }
        found = table.find(second + " | " + first + " | all other samples");
        if (found != table.end())
            found->second += 1;
        else
            table.emplace(forward, 1);
    }
}

void writeSplitReport(std::ostream& out, const SplitTable& table, int trees) {
    for (const auto& entry : table)
        out << static_cast<double>(entry.second) / static_cast<double>(trees) << '\t' << entry.first << '\n';
}
