// The read-count table read the way the run's one-pass reader
// (readCountTable) must match: once for the counts, field by field as
// splitAtTabs gives them, and once more for the identifiers.
#include <iostream>

#include "input/input.h"
#include "reference/reference.h"

namespace quellix {

namespace {

// A count field holds a non-negative int read as stoi reads it.
int countField(const std::string& fileName, long line, std::size_t field, const std::string& text) {
    int value = 0;
    if (parseLeadingInt(text, value) == NumberStatus::ok && value >= 0) return value;
    std::string where = "field " + std::to_string(field + 1) + " " + quoteField(text);
    value = parseWholeNumber(text, fileName, line, where, line == 1 ? " (is this a header line?)" : "");
    if (value < 0) fail(fileName, line, where + " is a negative read count");
    return value;
}

// The first line, or an empty one when none can be read; the trace says which.
std::string firstLine(std::istream& in, std::ostream& trace, bool& empty) {
    std::string line;
    empty = !std::getline(in, line);
    if (empty) {
        trace << "no line read" << std::endl;
        line.clear();
    }
    return line;
}

}  // namespace

IntMatrix readTableFile(std::string fileName, std::ostream& trace, FileStatus* status) {
    FileStatus local;
    trace << "opening read count file: " << fileName << std::endl;
    InputFile file;
    local.opened = openInputFile(fileName, file, local.error);
    std::istream& in = file.stream();
    if (!local.opened) trace << "not open" << std::endl;
    bool empty = false;
    std::string line = firstLine(in, trace, empty);
    local.empty = empty && local.opened;
    IntMatrix rows;
    long count = 0;
    while (true) {
        std::vector<std::string> fields = splitAtTabs(line);
        std::vector<int> row;
        for (std::size_t f = 4; f < fields.size(); ++f)
            if (fields[f] != "\r") row.push_back(countField(fileName, count + 1, f, fields[f]));
        rows.push_back(row);
        ++count;
        if (!std::getline(in, line)) break;
    }
    failOnReadError(file, fileName, count + 1);
    trace << count << " lines read from " << fileName << std::endl;
    if (status) *status = local;
    return rows;
}

std::vector<std::string> readMutIds(std::string fileName, std::ostream& trace) {
    InputFile file;
    int error = 0;
    bool opened = openInputFile(fileName, file, error);
    std::istream& in = file.stream();
    if (opened)
        trace << fileName << " open" << std::endl;
    else
        trace << "not open" << std::endl;
    bool empty = false;
    std::string line = firstLine(in, trace, empty);
    std::vector<std::string> ids;
    long count = 0;
    while (true) {
        std::vector<std::string> fields = splitAtTabs(line);
        fields.resize(2);
        ids.push_back(fields[0] + "_" + fields[1]);
        ++count;
        if (!std::getline(in, line)) break;
    }
    failOnReadError(file, fileName, count + 1);
    trace << count << " lines read" << std::endl;
    return ids;
}

}  // namespace quellix
