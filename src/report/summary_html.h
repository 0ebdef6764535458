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
struct ConsensusTree;
struct Provenance;

// What the one-page summary shows.
struct SummaryInput {
    const ConsensusCounts* consensus = nullptr;  // null: no consensus section content
    std::vector<std::string> leafStatements;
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
// One self-contained HTML file: inline SVG and CSS (heatmaps as PNG data
// URIs), no script.
void writeSummaryHtml(std::ostream& out, const SummaryInput& input);
// The consensus tree as the summary page draws it, in pixels: every edge as
// a vertical and a horizontal segment, every node's mark, and every text with
// the box it takes (its width estimated from its length, on the generous side).
struct TreeDrawing {
    struct Box {
        double left = 0, top = 0, right = 0, bottom = 0;
    };
    struct Label {
        enum Kind { leaf, support, mutations } kind = leaf;
        int node = -1;  // the node it names; for mutations, the child end of the edge
        std::string text;
        double x = 0, y = 0;  // baseline; the start of the text, its end for a support
        Box box;
    };
    std::vector<double> x, y;  // [node]
    std::vector<Box> lines, marks;
    std::vector<Label> labels;
    double width = 0, height = 0;
};
// leafTexts: the text shown beside each leaf.
TreeDrawing drawConsensusTree(const ConsensusTree& tree, const std::vector<std::string>& leafTexts);
// An order of the mutations in which those that share many trees stand
// together: chains of nearest neighbours by shared(r, c), asked for r < c only.
std::vector<int> blockOrder(int n, const std::function<long(int r, int c)>& shared);

}  // namespace quellix
