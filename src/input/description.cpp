#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <iostream>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "input/input.h"

namespace quellix {

namespace {

// Largest total of cells for which the 2m-1 node numbers still fit an int.
const long maxLeaves = (static_cast<long>(INT_MAX) + 1) / 2;

// Cell j of a sample gets the suffix "_" and the byte 64 + j; past 255 the
// byte would wrap around to NUL, line feeds and the other control bytes.
const int maxSuffixedCells = 255 - 64;

// Description fields as the table defines them: each tab ends a field and the
// text after the last tab is the last field, so a blank line is one empty field.
std::vector<std::string> splitDescriptionRow(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    std::size_t tab;
    while ((tab = line.find('\t', pos)) != std::string::npos) {
        fields.push_back(line.substr(pos, tab - pos));
        pos = tab + 1;
    }
    fields.push_back(line.substr(pos));
    return fields;
}

int parseDescriptionInt(const std::string& fileName, long line, std::size_t field, const char* what,
                        const std::string& text) {
    return parseWholeNumber(text, fileName, line, fieldText(field, what, text));
}

// Rejects a row the later steps cannot use; totalCells counts the leaves so far.
void checkDescriptionRow(const std::string& fileName, long line, const std::vector<std::string>& fields,
                         long& totalCells) {
    if (fields.size() < 5)
        fail(fileName, line,
             fieldCount(fields.size()) +
                 ", but a sample needs at least 5 (name, cell count, -, WBC count, node statement)");
    int cells = parseDescriptionInt(fileName, line, 1, "cell count", fields[1]);
    parseDescriptionInt(fileName, line, 3, "WBC count", fields[3]);
    if (cells > INT_MAX / 2 || cells < INT_MIN / 2)
        fail(fileName, line, "cell count " + std::to_string(cells) + " is too large");
    if (cells <= 0) return;
    if (cells > maxSuffixedCells)
        fail(fileName, line,
             "a sample of " + std::to_string(cells) + " cells: the cell suffixes _A, _B, ... run out after " +
                 std::to_string(maxSuffixedCells) + " cells");
    totalCells += cells;
    if (totalCells > maxLeaves)
        fail(fileName, line, "the samples hold more than " + std::to_string(maxLeaves) + " cells in all");
    const std::string& statement = fields[4];
    if (statement.find(",label=") == std::string::npos) fail(fileName, line, "the node statement has no \",label=\"");
    if (statement.find(",fillcolor=") == std::string::npos)
        fail(fileName, line, "the node statement has no \",fillcolor=\"");
    if (cells > 1 && statement.find('"') == std::string::npos)
        fail(fileName, line,
             "the node statement of a sample of " + std::to_string(cells) +
                 " cells needs a quoted name to carry the cell suffixes");
}

// A checked row's fields as the later steps use them; the counts read as
// stoi reads them, which checkDescriptionRow has made sure succeeds.
SampleRow toSampleRow(std::vector<std::string>& fields) {
    SampleRow row;
    row.name = std::move(fields[0]);
    parseLeadingInt(fields[1], row.cells);
    parseLeadingInt(fields[3], row.wbcCount);
    row.statement = std::move(fields[4]);
    return row;
}

// The leaf label of cell j (from 1) of a sample of `cells` cells: the
// statement, with the cell suffix in a sample of more than one cell.
std::string cellLabel(const std::string& statement, int cells, int j) {
    std::string label = statement;
    if (cells > 1) {
        std::string suffix = "_";
        suffix += static_cast<char>(64 + j);
        // The suffix goes just before the second quotation mark, or at the
        // end when the statement holds only one.
        std::size_t first = label.find('"');
        std::size_t second = label.find('"', first + 1);
        std::string quoted = label.substr(first, second == std::string::npos ? std::string::npos : second - first);
        std::size_t at = label.find(quoted);
        label.replace(at, quoted.size(), quoted + suffix);
    }
    return label;
}

// The bytes of text that end an attribute or begin another in a node
// statement: what a value holds when the attributes are in another order.
std::string attributeBytesIn(const std::string& text) {
    std::string found;
    for (char c : std::string("[]\",=")) {
        if (text.find(c) == std::string::npos) continue;
        if (!found.empty()) found += ' ';
        found += c;
    }
    return found;
}

// Whether one pair of quotation marks encloses all of text, and no other is in it.
bool wholeQuoted(const std::string& text) {
    return text.size() >= 2 && text.front() == '"' && text.find('"', 1) == text.size() - 1;
}

// A fill colour as a reader sees it: no quotation marks, lower case.
std::string looseColour(const std::string& colour) {
    std::string loose;
    for (char c : colour)
        if (c != '"') loose += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return loose;
}

}  // namespace

void warnOfNodeStatements(const std::string& fileName, const SampleTable& rows) {
    const std::string fillcolor = ",fillcolor=";
    struct Seen {
        std::string colour;
        long line;
    };
    std::unordered_map<std::string, Seen> groups;  // by loose colour, the first group met
    std::unordered_set<std::string> groupsMet;
    for (std::size_t s = 0; s < rows.size(); ++s) {
        const SampleRow& row = rows[s];
        const long line = static_cast<long>(s) + 1;
        const std::string& statement = row.statement;
        if (row.cells <= 0) continue;  // no leaves, no colour
        std::vector<std::string> reasons;
        bool shape = false;
        const std::string colour = getNodeColor(statement);
        const std::size_t fill = statement.find(fillcolor);
        if (fill != std::string::npos && statement.find(",image=", fill + fillcolor.size()) == std::string::npos) {
            reasons.push_back(
                "no \",image=\" after \",fillcolor=\", so the fill colour runs to the end of the "
                "statement and is " +
                quoteField(colour));
            shape = true;
        } else if (wholeQuoted(colour) && attributeBytesIn(colour.substr(1, colour.size() - 2)).empty()) {
            reasons.push_back("the fill colour " + quoteField(colour) +
                              " keeps its quotation marks, so it is a group apart from " +
                              colour.substr(1, colour.size() - 2));
        } else if (!attributeBytesIn(colour).empty()) {
            reasons.push_back("the fill colour " + quoteField(colour) + " holds " + attributeBytesIn(colour));
            shape = true;
        }
        // A label in one pair of quotation marks may hold anything but another.
        std::string label = getActualLabel(statement);
        if (wholeQuoted(label)) label = std::string();
        if (!attributeBytesIn(label).empty()) {
            reasons.push_back("the label text " + quoteField(getActualLabel(statement)) + " holds " +
                              attributeBytesIn(label));
            shape = true;
        }
        if (shape)
            reasons.back() +=
                " (are the attributes in another order? ,label=, ,fillcolor= and ,image= "
                "must come in that order)";
        // The colours of the sample's cells, after the cell suffixes.
        std::vector<std::string> cellColours;
        for (int j = 1; j <= row.cells; ++j) {
            std::string cell = getNodeColor(cellLabel(statement, row.cells, j));
            if (cellColours.empty() || cellColours.back() != cell) cellColours.push_back(cell);
        }
        if (cellColours.size() > 1)
            reasons.push_back("the cell suffixes go into the fill colour, so each of the " + std::to_string(row.cells) +
                              " cells is a colour group of its own");
        for (const std::string& cell : cellColours) {
            if (!isGroupColour(cell)) continue;
            const std::string loose = looseColour(cell);
            if (!isGroupColour(loose)) {
                reasons.push_back("the fill colour " + quoteField(cell) + " is not " + loose +
                                  ", which means no group: its cells form a colour group");
                break;
            }
            if (!groupsMet.insert(cell).second) continue;  // told when its group was first met
            auto first = groups.emplace(loose, Seen{cell, line}).first;
            if (first->second.colour != cell) {
                reasons.push_back("the fill colour " + quoteField(cell) + " differs from " +
                                  quoteField(first->second.colour) + " of line " + std::to_string(first->second.line) +
                                  " only by case or quotation marks: they are two colour groups");
                break;
            }
        }
        if (reasons.empty()) continue;
        std::string text = fileName + ":" + std::to_string(line) + ": ";
        for (std::size_t k = 0; k < reasons.size(); ++k) text += (k ? "; " : "") + reasons[k];
        printWarning(text);
    }
}

SampleTable readStringTableFile(std::string fileName, std::ostream& trace) {
    InputFile file;
    openInputOrFail(fileName, file, descriptionInput.title, descriptionInput.option);
    SampleTable rows;
    std::string line;
    long lineNo = 1;  // of the line being read
    long totalCells = 0;
    const std::size_t maxBytes = lineLimit(2);  // the cell and WBC counts
    try {
        for (; file.readLine(line, maxBytes, fileName, lineNo); ++lineNo) {
            trace << "line      : " << line << std::endl;
            std::vector<std::string> fields = splitDescriptionRow(line);
            checkDescriptionRow(fileName, lineNo, fields, totalCells);
            rows.push_back(toSampleRow(fields));
        }
    } catch (const std::bad_alloc&) {
        fail(fileName, lineNo, "out of memory while reading the sample description table");
    }
    failOnReadError(file, fileName, lineNo);
    return rows;
}

std::vector<std::string> getLeafLabels(const SampleTable& rows, std::ostream& trace) {
    std::vector<std::string> labels;
    trace << "getting leaf labels\n";
    for (const SampleRow& row : rows) {
        const int cells = row.cells;
        trace << "count is " << cells << std::endl;
        for (int j = 1; j <= cells; ++j) {
            std::string label = cellLabel(row.statement, cells, j);
            trace << "label: " << label << std::endl;
            labels.push_back(std::move(label));
        }
    }
    return labels;
}

std::vector<int> getClusterIdOfLeaf(const SampleTable& rows) {
    std::vector<int> sampleOfLeaf;
    for (std::size_t s = 0; s < rows.size(); ++s) {
        for (int j = 0; j < rows[s].cells; ++j) sampleOfLeaf.push_back(static_cast<int>(s));
    }
    return sampleOfLeaf;
}

std::vector<bool> getWbcStatus(const SampleTable& rows) {
    std::vector<bool> wbc;
    for (const SampleRow& row : rows) {
        for (int k = 0; k < row.cells; ++k) wbc.push_back(k < row.wbcCount);
    }
    return wbc;
}

std::vector<int> getAlleleCount(const SampleTable& rows, std::ostream& trace) {
    std::vector<int> alleles;
    for (std::size_t s = 0; s < rows.size(); ++s) {
        int count = 2 * rows[s].cells;
        alleles.push_back(count);
        trace << "sample " << s << ": " << count << " alleles" << std::endl;
    }
    return alleles;
}

long countLeaves(const SampleTable& rows) {
    long leaves = 0;
    for (const SampleRow& row : rows) leaves += std::max(row.cells, 0);
    return leaves;
}

void checkLeafCount(const std::string& fileName, int leaves) {
    if (leaves < 2)
        fail(fileName, 0,
             "the samples hold " + std::to_string(leaves) + " cell" + (leaves == 1 ? "" : "s") +
                 " in all, but the trees need at least two cells");
}

}  // namespace quellix
