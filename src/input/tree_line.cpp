/*
 * Turns one tab-separated tree line into a TreeLine: two rates, an overdispersion value and a
 * parent vector, checked in that order. Too few fields or entries, or an unusable number, end in
 * fail with the file and line. Surplus ones are only traced and paused on, and dropped silences
 * that but not the failures.
 */
#include <cmath>
#include <cstdlib>
#include <ostream>

#include "input/input.h"

namespace quellix {

namespace {

// Indexed by field number; field 0 is the tree's name, which is not parsed here.
const char* const fieldMeaning[] = {"", "sequencing error rate", "dropout rate", "overdispersion"};

// strtod reads the longest leading number, so "0.1x" gives 0.1; only text with no number at its
// start fails.
double parseTreeNumber(const std::string& fileName, long lineNo, int field, const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    double value = std::strtod(begin, &end);
    if (end == begin)
        fail(fileName, lineNo,
             fieldText(static_cast<std::size_t>(field), fieldMeaning[field], text) + " is not a number");
    return value;
}

double parseRate(const std::string& fileName, long lineNo, int field, const std::string& text) {
    double rate = parseTreeNumber(fileName, lineNo, field, text);
    // Negated so that NaN, which strtod accepts, fails too.
    if (!(rate >= 0 && rate <= 1))
        fail(fileName, lineNo,
             fieldText(static_cast<std::size_t>(field), fieldMeaning[field], text) + " is not a rate from 0 to 1");
    return rate;
}

std::vector<std::string> splitAtWhitespace(const std::string& text) {
    std::vector<std::string> tokens;
    const char* space = " \t\r\v\f\n";
    std::size_t pos = text.find_first_not_of(space);
    while (pos != std::string::npos) {
        std::size_t end = text.find_first_of(space, pos);
        tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        // Skips a whole run of separators, so no token is empty.
        pos = end == std::string::npos ? end : text.find_first_not_of(space, end);
    }
    return tokens;
}

int parseParentEntry(const std::string& fileName, long lineNo, std::size_t k, const std::string& token) {
    int value = 0;
    // The message text is built only when this quick read does not succeed.
    if (parseLeadingInt(token, value) == NumberStatus::ok) return value;
    return parseWholeNumber(token, fileName, lineNo,
                            "parent vector entry " + std::to_string(k) + " " + quoteField(token));
}

}  // namespace

// Inverts the 2m - 2 rule to suggest a cell count: 8 entries mean 5 cells. An odd count fits no
// tree and gets no suggestion.
std::string parentVectorSizeText(std::size_t entries, int m) {
    std::string text = "the parent vector has " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
    if (entries >= 2 && entries % 2 == 0)
        text += ", so it is for a tree of " + std::to_string(entries / 2 + 1) + " cells";
    return text + ", but the description table gives " + std::to_string(m) + " cells, which need " +
           std::to_string(2 * static_cast<long>(m) - 2);
}

TreeLine parseTreeLine(const std::string& line, int m, const std::string& fileName, long lineNo, std::ostream& trace,
                       Pause pause, bool dropped) {
    std::vector<std::string> fields = splitAtTabs(line);
    if (fields.size() != 5) {
        if (!dropped) {
            trace << "wrong number of tabs in line: " << fields.size() << '\n';
            pauseForInput(pause);
        }
        if (fields.size() < 5)
            fail(fileName, lineNo,
                 fieldCount(fields.size()) +
                     ", but a tree line needs 5 (name, error rate, dropout rate, overdispersion, parent vector)");
    }
    TreeLine tree;
    tree.errorRate = parseRate(fileName, lineNo, 1, fields[1]);
    tree.dropoutRate = parseRate(fileName, lineNo, 2, fields[2]);
    tree.omega = parseTreeNumber(fileName, lineNo, 3, fields[3]);
    double concentration = std::exp(tree.omega);
    // exp overflows to infinity for a large value and underflows to 0 for a very negative one; NaN
    // fails as well. The tree keeps the logarithm, not the concentration.
    if (!(std::isfinite(concentration) && concentration > 0))
        fail(fileName, lineNo,
             fieldText(3, fieldMeaning[3], fields[3]) +
                 " gives a concentration exp(value) that is not a positive finite number");
    std::vector<std::string> tokens = splitAtWhitespace(fields[4]);
    // Unsigned arithmetic, so m must be at least 1; m = 5 needs 8 entries.
    std::size_t needed = 2 * static_cast<std::size_t>(m) - 2;
    if (tokens.size() != needed) {
        if (!dropped) {
            trace << "size error\n";
            pauseForInput(pause);
        }
        if (tokens.size() < needed) fail(fileName, lineNo, parentVectorSizeText(tokens.size(), m));
    }
    // Surplus entries are parsed and kept too, so parent can be longer than needed.
    tree.parent.reserve(tokens.size());
    for (std::size_t k = 0; k < tokens.size(); ++k)
        tree.parent.push_back(parseParentEntry(fileName, lineNo, k, tokens[k]));
    return tree;
}

}  // namespace quellix
