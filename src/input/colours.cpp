/*
 * Cuts the label and fill colour out of node statements and sorts leaves into groups of equal
 * colour. Colours are compared as exact text, so case and quotation marks count. getColourGroups
 * needs the matrix from getSameColorMatrix and the statements it was built from, in the same leaf
 * order.
 */
#include <unordered_set>

#include "input/input.h"

namespace quellix {

namespace {

// The text after the first start marker up to the first end marker after it.
std::string textBetween(const std::string& statement, const std::string& start, const std::string& end) {
    std::size_t at = statement.find(start);
    // Without the start marker the search for the end marker covers the whole statement; without
    // the end marker the text runs to the end.
    std::string rest = at == std::string::npos ? statement : statement.substr(at + start.size());
    return rest.substr(0, rest.find(end));
}

}  // namespace

bool isGroupColour(const std::string& colour) { return colour != "gray93" && colour != "ghostwhite"; }

std::string getActualLabel(std::string statement) { return textBetween(statement, ",label=", ",fillcolor="); }

std::string getNodeColor(std::string statement) { return textBetween(statement, ",fillcolor=", ",image="); }

BoolMatrix getSameColorMatrix(const std::vector<std::string>& leafStatements) {
    std::size_t leaves = leafStatements.size();
    std::vector<std::string> colours;
    colours.reserve(leaves);
    for (const std::string& label : leafStatements) colours.push_back(getNodeColor(label));
    BoolMatrix same(leaves, std::vector<bool>(leaves, false));
    for (std::size_t i = 0; i < leaves; ++i) {
        // The row stays all false, even on the diagonal, so getGroupMembers finds no members for
        // this leaf.
        if (!isGroupColour(colours[i])) continue;
        for (std::size_t j = 0; j < leaves; ++j) same[i][j] = colours[j] == colours[i];
    }
    return same;
}

std::size_t countColourGroups(const std::vector<std::string>& leafStatements) {
    std::unordered_set<std::string> colours;
    for (const std::string& label : leafStatements) {
        std::string colour = getNodeColor(label);
        if (isGroupColour(colour)) colours.insert(colour);
    }
    return colours.size();
}

// If leaves 0 and 2 share a colour, i = 0 gives {0, 2} and i = 2 gives an empty list, so each
// group is reported once.
std::vector<int> getGroupMembers(const BoolMatrix& sameColour, int i) {
    std::vector<int> members;
    const std::vector<bool>& row = sameColour[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < row.size(); ++j) {
        if (!row[j]) continue;
        if (static_cast<int>(j) < i) return {};  // an earlier leaf represents the group
        members.push_back(static_cast<int>(j));
    }
    return members;
}

std::vector<ColourGroup> getColourGroups(const BoolMatrix& sameColour, const std::vector<std::string>& leafStatements) {
    std::vector<ColourGroup> groups;
    for (std::size_t i = 0; i < sameColour.size(); ++i) {
        std::vector<int> members = getGroupMembers(sameColour, static_cast<int>(i));
        if (members.empty()) continue;
        // Groups come out in order of their lowest leaf, whose statement supplies the colour.
        groups.push_back({static_cast<int>(i), std::move(members), getNodeColor(leafStatements[i])});
    }
    return groups;
}

}  // namespace quellix
