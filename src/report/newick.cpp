#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <utility>

#include "report/consensus.h"

namespace quellix {

std::string newickLabel(const std::string& name) {
    std::string text;
    bool quote = name.empty();
    for (char ch : name) {
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
        switch (ch) {
            case ' ':
            case '(':
            case ')':
            case '[':
            case ']':
            case ':':
            case ';':
            case ',':
            case '"':
            case '_':
                quote = true;
                break;
            case '\'':
                quote = true;
                text += '\'';
                break;
            default:
                break;
        }
        text += ch;
    }
    return quote ? "'" + text + "'" : text;
}

std::string roundTripText(double value) {
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

void writeConsensusNewick(std::ostream& out, const ConsensusCounts& counts, const std::vector<std::string>& leafLabels,
                          int trees) {
    const int leaves = static_cast<int>(leafLabels.size());
    const ConsensusTree tree = buildConsensusTree(counts, leaves, trees);
    if (tree.root < 0) {
        out << ";\n";
        return;
    }
    const bool counted = trees > 0;
    // Depth first with a stack of (node, next child): "(" before the first
    // child, "," between children, and after the last one ")" and the node's
    // own support and length.
    std::vector<std::pair<int, std::size_t>> stack;
    stack.emplace_back(tree.root, 0);
    while (!stack.empty()) {
        const int node = stack.back().first;
        const ConsensusNode& here = tree.nodes[node];
        const std::size_t next = stack.back().second;
        if (next < here.children.size()) {
            out << (next == 0 ? '(' : ',');
            ++stack.back().second;
            stack.emplace_back(here.children[next], 0);
            continue;
        }
        if (node < leaves) {
            out << newickLabel(labelText(leafLabels[node], LabelQuotes::paired));
        } else {
            if (!here.children.empty()) out << ')';
            if (counted) out << roundTripText(here.support);
        }
        if (counted) out << ':' << roundTripText(static_cast<double>(here.placements) / trees);
        stack.pop_back();
    }
    out << ";\n";
}

}  // namespace quellix
