/*
 * Cuts display names out of leaf statements: the label from getActualLabel loses its quotes as the
 * LabelQuotes mode says, and leaf names also lose a one-letter suffix. The plural forms keep input
 * order.
 */
#include <cctype>

#include "input/input.h"

namespace quellix {

std::string withoutQuotes(std::string text, LabelQuotes quotes) {
    if (quotes == LabelQuotes::kept) return text;
    const bool paired = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    if (quotes == LabelQuotes::paired && !paired) return text;
    // Reached for a quoted pair, or for ends whatever the end characters are. A single character
    // goes in the erase, so pop_back needs its own empty check.
    if (!text.empty()) text.erase(0, 1);
    if (!text.empty()) text.pop_back();
    return text;
}

std::string labelText(const std::string& leafStatement, LabelQuotes quotes) {
    return withoutQuotes(getActualLabel(leafStatement), quotes);
}

std::vector<std::string> labelTexts(const std::vector<std::string>& leafStatements, LabelQuotes quotes) {
    std::vector<std::string> texts;
    texts.reserve(leafStatements.size());
    for (const std::string& label : leafStatements) texts.push_back(labelText(label, quotes));
    return texts;
}

std::string getLeafName(const std::string& leafStatement) {
    std::string name = labelText(leafStatement, LabelQuotes::ends);
    std::size_t size = name.size();
    // "S1_a" becomes "S1", while "S1_12" stays. The cast matters because isalpha is undefined for
    // negative char values.
    if (size >= 2 && std::isalpha(static_cast<unsigned char>(name[size - 1])) && name[size - 2] == '_')
        name.resize(size - 2);
    return name;
}

std::vector<std::string> getLeafNames(const std::vector<std::string>& leafStatements) {
    std::vector<std::string> names;
    names.reserve(leafStatements.size());
    for (const std::string& label : leafStatements) names.push_back(getLeafName(label));
    return names;
}

}  // namespace quellix
