/*
 * Writes a consensus tree as one line of Newick text. writeConsensusNewick has the tree built from
 * the clade counts, then walks it with a stack of its own, so a deep tree does not use up the call
 * stack. Leaves print their quoted label, inner nodes their support. Supports, branch lengths and
 * mutation comments need trees above zero, and the comments also need mutIds.
 */
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <utility>

#include "report/consensus.h"

namespace quellix {

namespace {

// The comment that names a node's mutations; characters that would end the
// comment or split a name ([]{}, blanks and control bytes) become "_".
std::string mutationComment(const std::vector<int>& mutations, const std::vector<std::string>& mutIds) {
    std::string text = "[&mutations={";
    for (std::size_t k = 0; k < mutations.size(); ++k) {
        const int r = mutations[k];
        // A number outside mutIds is printed as it is instead of being looked up: mutations {0, 7}
        // with the single name "a b" give [&mutations={a_b,7}].
        std::string name = r >= 0 && static_cast<std::size_t>(r) < mutIds.size() ? mutIds[r] : std::to_string(r);
        for (char& ch : name)
            if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f || ch == '[' || ch == ']' || ch == '{' ||
                ch == '}' || ch == ',')
                ch = '_';
        text += (k > 0 ? "," : "") + name;
    }
    return text + "}]";
}

}  // namespace

// An inner quote is doubled, so it's becomes 'it''s', and an empty name becomes '' so that the
// leaf keeps a label. An underscore forces quotes because Newick readers take an unquoted one for
// a blank.
std::string newickLabel(const std::string& name) {
    std::string text;
    bool quote = name.empty();
    for (char ch : name) {
        // Comes before the switch, so that a replaced control byte also forces the quotes.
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

void writeConsensusNewick(std::ostream& out, const ConsensusCounts& counts,
                          const std::vector<std::string>& leafStatements, int trees,
                          const std::vector<std::string>* mutIds) {
    const int leaves = static_cast<int>(leafStatements.size());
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
            // Must come before the push, after which back() is the child's entry.
            ++stack.back().second;
            stack.emplace_back(here.children[next], 0);
            continue;
        }
        // Relies on the tree numbering its leaves first, in the order of leafStatements.
        if (node < leaves) {
            out << newickLabel(labelText(leafStatements[node], LabelQuotes::paired));
        } else {
            if (!here.children.empty()) out << ')';
            if (counted) out << roundTripText(here.support);
        }
        // The length is the mean number of placements per tree: 3 placements in 4 trees print as
        // :0.75.
        if (counted) out << ':' << roundTripText(static_cast<double>(here.placements) / trees);
        if (counted && mutIds != nullptr && !here.mutations.empty()) out << mutationComment(here.mutations, *mutIds);
        stack.pop_back();
    }
    out << ";\n";
}

}  // namespace quellix
