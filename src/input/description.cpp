#include <algorithm>
#include <cerrno>
#include <climits>
#include <iostream>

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
    return parseWholeNumber(text, fileName, line,
                            "field " + std::to_string(field + 1) + " (" + what + ") " + quoteField(text));
}

// Rejects a row the later steps cannot use; totalCells counts the leaves so far.
void checkDescriptionRow(const std::string& fileName, long line, const std::vector<std::string>& fields,
                         long& totalCells) {
    if (fields.size() < 5)
        fail(fileName, line,
             std::to_string(fields.size()) + " field" + (fields.size() == 1 ? "" : "s") +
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

}  // namespace

SampleTable readStringTableFile(std::string fileName, std::ostream& trace) {
    InputFile file;
    openInputOrFail(fileName, file, descriptionInput.title, descriptionInput.option);
    std::istream& in = file.stream();
    SampleTable rows;
    std::string line;
    long lineNo = 0;
    long totalCells = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        trace << "line      : " << line << std::endl;
        std::vector<std::string> fields = splitDescriptionRow(line);
        checkDescriptionRow(fileName, lineNo, fields, totalCells);
        rows.push_back(toSampleRow(fields));
    }
    failOnReadError(file, fileName, lineNo + 1);
    return rows;
}

std::vector<std::string> getLeafLabels(const SampleTable& rows, std::ostream& trace) {
    std::vector<std::string> labels;
    trace << "getting leaf labels\n";
    for (const SampleRow& row : rows) {
        const int cells = row.cells;
        trace << "count is " << cells << std::endl;
        for (int j = 1; j <= cells; ++j) {
            std::string label = row.statement;
            if (cells > 1) {
                std::string suffix = "_";
                suffix += static_cast<char>(64 + j);
                // The suffix goes just before the second quotation mark, or at
                // the end when the statement holds only one.
                std::size_t first = label.find('"');
                std::size_t second = label.find('"', first + 1);
                std::string quoted =
                    label.substr(first, second == std::string::npos ? std::string::npos : second - first);
                std::size_t at = label.find(quoted);
                label.replace(at, quoted.size(), quoted + suffix);
            }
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
