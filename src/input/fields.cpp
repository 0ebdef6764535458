/*
 * Cuts table lines into fields, converts them to numbers and opens the inputs. Parsing and opening
 * each have a form that reports a status to the caller and a form that stops the run through fail
 * with the file named. Since a read loop ends alike at the end of input and on an error,
 * failOnReadError has to be called after it to tell the two apart.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>

#include "input/input.h"

namespace quellix {

std::vector<std::string> splitAtTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t tab = line.find('\t', pos);
        if (tab == std::string::npos) {
            fields.push_back(line.substr(pos));
            break;
        }
        fields.push_back(line.substr(pos, tab - pos));
        // After a final tab pos equals the line's size and the loop ends: "a", tab, tab, "b", tab
        // gives "a", "" and "b".
        pos = tab + 1;
    }
    return fields;
}

NumberStatus parseLeadingInt(const std::string& text, int& value) { return parseLeadingInt(text.c_str(), value); }

NumberStatus parseLeadingInt(const char* begin, int& value) {
    char* end = nullptr;
    // strtol sets errno only on an error, so an old ERANGE would make a good number look out of
    // range.
    errno = 0;
    long parsed = std::strtol(begin, &end, 10);
    if (end == begin) return NumberStatus::notNumber;
    // Where long is wider than int, 3000000000 parses without ERANGE and is caught by the INT_MAX
    // test. On either failure value keeps what it held.
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return NumberStatus::outOfRange;
    value = static_cast<int>(parsed);
    return NumberStatus::ok;
}

std::string fieldText(std::size_t field, const std::string& meaning, const std::string& text) {
    return "field " + std::to_string(field + 1) + (meaning.empty() ? " " : " (" + meaning + ") ") + quoteField(text);
}

std::string fieldCount(std::size_t fields) { return std::to_string(fields) + (fields == 1 ? " field" : " fields"); }

int parseWholeNumber(const std::string& text, const std::string& fileName, long line, const std::string& where,
                     const std::string& hint) {
    int value = 0;
    // The first two cases need no break because fail never returns.
    switch (parseLeadingInt(text, value)) {
        case NumberStatus::notNumber:
            fail(fileName, line, where + " is not a whole number" + hint);
        case NumberStatus::outOfRange:
            fail(fileName, line, where + " is out of range");
        case NumberStatus::ok:
            break;
    }
    return value;
}

bool openInputFile(const std::string& path, InputFile& in, int& error) { return in.open(path, error); }

void failToOpen(const std::string& fileName, int error, const std::string& role, const std::string& option) {
    // Comes first because openInputOrFail tries no open for an empty name and passes error 0.
    if (fileName.empty()) fail("", 0, "no " + role + " given (use " + option + " FILE)");
    if (error == EISDIR) fail(fileName, 0, "is a directory, not a " + role);
    fail(fileName, 0, "cannot open the " + role + ": " + systemReason(error));
}

void openInputOrFail(const std::string& fileName, InputFile& in, const std::string& role, const std::string& option) {
    int error = 0;
    if (fileName.empty() || !openInputFile(fileName, in, error)) failToOpen(fileName, error, role, option);
}

std::size_t lineLimit(std::size_t values) {
    const std::size_t freeText = std::size_t(64) << 20;
    const std::size_t perValue = 32;
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    // Dividing first keeps the product from wrapping round to a small limit. 1000 values give
    // 67108864 + 32000 = 67140864 bytes.
    return values > (most - freeText) / perValue ? most : freeText + perValue * values;
}

void openInputOrStandardInput(const std::string& fileName, InputFile& in, const std::string& role,
                              const std::string& option) {
    if (fileName == "-")
        in.openStandardInput();
    else
        openInputOrFail(fileName, in, role, option);
}

void failOnReadError(const InputFile& in, const std::string& fileName, long line) {
    // Must precede the general case: readError is set here as well, and would be reported as a
    // read error at a line.
    if (in.lacksEndOfFileBlock()) fail(fileName, 0, in.readError());
    std::string reason = in.readError();
    if (!reason.empty()) fail(fileName, line, "read error: " + reason);
}

// A capacity of 30 counts as 30 + 1 + 16 = 47 bytes, the 1 being the terminating null.
double heapBytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 + 16 : 0; }

double stringsBytes(const std::vector<std::string>& texts) {
    // Uses capacity rather than size, so slots reserved but not filled are counted.
    double bytes = 40 + static_cast<double>(texts.capacity()) * sizeof(std::string);
    for (const std::string& text : texts) bytes += heapBytes(text);
    return bytes;
}

}  // namespace quellix
