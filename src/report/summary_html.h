// The one-page visual summary.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "input/input.h"

namespace quellix {

struct ConsensusCounts;
struct Provenance;

// What the one-page summary shows.
struct SummaryInput {
    const ConsensusCounts* consensus = nullptr;  // null: no consensus section content
    std::vector<std::string> leafLabels;
    std::vector<std::string> mutIds;
    int trees = 0;
    std::vector<ColourGroup> groups;
    // Trees in which mutations r and c (r != c) shared a private path of the group.
    std::function<long(std::size_t group, int r, int c)> sharedTrees;
    std::vector<std::pair<std::string, long>> splits;  // (key, count), in key order
    // Sum of the minimum separation of leaves i < j.
    std::function<long(int i, int j)> separationSum;
    const Provenance* provenance = nullptr;  // null: no footer
    // Writes the convergence panel; null: none (the run has no -convergence).
    std::function<void(std::ostream&)> convergencePanel;
};
// One self-contained HTML file: inline SVG and CSS, no script.
void writeSummaryHtml(std::ostream& out, const SummaryInput& input);
// An order of the mutations in which those that share many trees stand
// together: chains of nearest neighbours by shared(r, c), asked for r < c only.
std::vector<int> blockOrder(int n, const std::function<long(int r, int c)>& shared);

}  // namespace quellix
