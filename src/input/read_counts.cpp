#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <new>
#include <unordered_map>

#include "input/input.h"

namespace quellix {

namespace {

// A count field holds a non-negative int read as stoi reads it.
int parseCount(const std::string& fileName, long line, std::size_t field, const std::string& text) {
    int value = 0;
    if (parseLeadingInt(text, value) == NumberStatus::ok && value >= 0) return value;
    // a bad field: the message names it
    std::string where = fieldText(field, "", text);
    value = parseWholeNumber(text, fileName, line, where, line == 1 ? " (is this a header line?)" : "");
    if (value < 0) fail(fileName, line, where + " is a negative read count");
    return value;
}

// The value of the digits at the start of [at, end) as strtol reads them
// (it stops at the first other byte), and where they end; false when there
// are none or the value is past int, which the long way words as an error.
bool leadingDigits(const char* at, const char* end, int& value, const char*& after) {
    const std::uint64_t most = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    std::uint64_t sum = 0;
    const char* p = at;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10 && sum <= most) sum = sum * 10 + (*p++ - '0');
    if (p == at || sum > most) return false;
    value = static_cast<int>(sum);
    after = p;
    return true;
}

// The count fields of a row into row: every tab-separated field from the
// fifth on, with the field boundaries of splitAtTabs.
void parseCountRow(const std::string& fileName, long line, const std::string& text, std::vector<int>& row) {
    row.clear();
    const char* const data = text.data();
    const char* const stop = data + text.size();
    std::size_t field = 0;
    const char* begin = data;
    while (begin < stop) {
        // A field of digits is read in place, the tab found after them (most
        // fields end at the first byte after their digits); any other goes
        // the long way, which also words the error.
        const char* from = begin;
        int value = 0;
        const bool digits = field >= 4 && leadingDigits(begin, stop, value, from);
        const char* tab =
            from < stop && *from == '\t'
                ? from
                : static_cast<const char*>(std::memchr(from, '\t', static_cast<std::size_t>(stop - from)));
        const char* end = tab ? tab : stop;
        if (digits) {
            row.push_back(value);
        } else if (field >= 4) {
            std::string fieldText(begin, static_cast<std::size_t>(end - begin));
            if (fieldText != "\r")  // what a tab before a CR LF line end leaves
                row.push_back(parseCount(fileName, line, field, fieldText));
        }
        ++field;
        if (!tab) break;
        begin = tab + 1;
    }
}

// Every other entry of each raw row, starting at position first.
IntMatrix everyOther(const IntMatrix& raw, std::size_t first) {
    IntMatrix out;
    out.reserve(raw.size());
    for (const std::vector<int>& row : raw) {
        std::vector<int> picked;
        picked.reserve(row.size() / 2 + 1);
        for (std::size_t k = first; k < row.size(); k += 2) picked.push_back(row[k]);
        out.push_back(std::move(picked));
    }
    return out;
}

}  // namespace

namespace {

// The identifier of a row: its first two fields joined by "_".
std::string mutIdOf(const std::string& line) {
    std::size_t tab = line.find('\t');
    std::string first = line.substr(0, tab);
    std::string second;
    if (tab != std::string::npos) {
        std::size_t next = line.find('\t', tab + 1);
        second = line.substr(tab + 1, next == std::string::npos ? std::string::npos : next - tab - 1);
    }
    return first + "_" + second;
}

// The trace of reading the identifiers, once the rows are read: opened or
// not, empty or not, and the row count are those of the one read.
void traceMutIdRead(const std::string& fileName, const FileStatus& status, long count, std::ostream& trace) {
    if (status.opened)
        trace << fileName << " open" << std::endl;
    else
        trace << "not open" << std::endl;
    if (!status.opened || status.empty) trace << "no line read" << std::endl;
    trace << count << " lines read" << std::endl;
}

// How many of each kind of warning are named one by one; the rest are counted.
const long warningsNamed = 10;

// What a row with fewer count pairs than samples is told.
std::string shortRowText(std::size_t pairs, std::size_t samples) {
    return std::to_string(pairs) + " count pair" + (pairs == 1 ? "" : "s") + ", but the description table lists " +
           std::to_string(samples) + " sample" + (samples == 1 ? "" : "s");
}

// Checks each row as it is read against the samples of the description
// table, and warns of what the run would silently get wrong or pause for;
// the rows of a table checked against samples are tallied into tally.
class RowChecker {
  public:
    RowChecker(const std::string& fileName, const SampleTable* samples, CountRowTally& tally)
        : fileName(fileName), samples(samples), tally(tally) {}

    void check(long line, const std::vector<int>& row, const std::vector<std::string>& ids) {
        const std::string& id = ids.back();
        auto seen = firstLine.emplace(id, line);
        if (!seen.second && ++repeated <= warningsNamed)
            printWarning(fileName + ":" + std::to_string(line) + ": the mutation identifier " + quoteField(id) +
                         " is also that of line " + std::to_string(seen.first->second) +
                         " (two alleles of one site?); the reports cannot tell the two apart");
        if (!samples) return;
        const std::size_t pairs = row.size() / 2;
        if (pairs < samples->size()) fail(fileName, line, shortRowText(pairs, samples->size()));
        // the tally counts the pairs with more mutant than total reads; the
        // first few are named
        long named = tally.moreMutant;
        tally.add(row);
        if (named >= warningsNamed || tally.moreMutant == named) return;
        for (std::size_t s = 0; s < samples->size(); ++s) {
            const int total = row[2 * s], mutant = row[2 * s + 1];
            if (mutant > total && ++named <= warningsNamed)
                printWarning(fileName + ":" + std::to_string(line) + ": mutation " + quoteField(id) + ", sample " +
                             quoteField((*samples)[s].name) + " (fields " + std::to_string(5 + 2 * s) + " and " +
                             std::to_string(6 + 2 * s) + "): " + std::to_string(mutant) + " mutant reads, but " +
                             std::to_string(total) + " in all");
        }
    }

    // The count of the warnings not named one by one.
    void finish() const {
        if (repeated > warningsNamed)
            printWarning(fileName + ": " + std::to_string(repeated) +
                         " lines repeat the mutation identifier of an earlier line; the first " +
                         std::to_string(warningsNamed) + " are named above");
        if (tally.moreMutant > warningsNamed)
            printWarning(fileName + ": " + std::to_string(tally.moreMutant) +
                         " count pairs have more mutant than total reads; the first " + std::to_string(warningsNamed) +
                         " are named above");
    }

  private:
    const std::string& fileName;
    const SampleTable* samples;
    CountRowTally& tally;
    std::unordered_map<std::string, long> firstLine;
    long repeated = 0;
};

// Reads the rows of counts and their identifiers into table, the rows only
// when kept says so. A file that could not be opened or is empty gives one
// row, parsed from an empty line; each row of a table that was read is
// checked as it is read and, with samples, tallied against them.
void readRows(const std::string& fileName, std::ostream& trace, CountTable& table, const SampleTable* samples,
              CountsKept kept) {
    FileStatus& status = table.status;
    std::vector<std::string>& ids = table.mutIds;
    IntMatrix& rows = table.raw;
    if (samples) table.tally.samples = samples->size();
    trace << "opening read count file: " << fileName << std::endl;
    InputFile file;
    status.opened = openInputFile(fileName, file, status.error);
    if (!status.opened) trace << "not open" << std::endl;
    const std::size_t maxBytes = lineLimit(4 + 2 * (samples ? samples->size() : 0));
    std::string line;
    if (!file.readLine(line, maxBytes, fileName, 1)) {
        trace << "no line read" << std::endl;
        failOnReadError(file, fileName, 1);  // the first line, not the empty one read in its place
        line.clear();
        status.empty = status.opened;
    }
    const bool checked = status.opened && !status.empty;
    RowChecker checker(fileName, samples, table.tally);
    std::vector<int> scratch;  // the row, when it is not kept
    long count = 0;
    try {
        while (true) {
            std::vector<int>* row = &scratch;
            if (kept == CountsKept::all) {
                rows.emplace_back();
                row = &rows.back();
            }
            parseCountRow(fileName, count + 1, line, *row);
            ids.push_back(mutIdOf(line));
            if (count == 0) table.firstRowCounts = row->size();
            if (checked) checker.check(count + 1, *row, ids);
            ++count;
            if (!file.readLine(line, maxBytes, fileName, count + 1)) break;
        }
    } catch (const std::bad_alloc&) {
        fail(fileName, count + 1, "out of memory while reading the read-count table");
    }
    failOnReadError(file, fileName, count + 1);
    if (checked) checker.finish();
    trace << count << " lines read from " << fileName << std::endl;
}

}  // namespace

CountTable readCountTable(const std::string& fileName, std::ostream& trace, const SampleTable* samples,
                          CountsKept kept) {
    CountTable table;
    readRows(fileName, trace, table, samples, kept);
    traceMutIdRead(fileName, table.status, static_cast<long>(table.mutIds.size()), trace);
    return table;
}

IntMatrix getMutReadCount(const IntMatrix& raw) { return everyOther(raw, 1); }

IntMatrix getTotalReadCount(const IntMatrix& raw) { return everyOther(raw, 0); }

void CountRowTally::add(const std::vector<int>& counts) {
    ++rows;
    if (shortLine != 0) return;  // the check stops there
    const std::size_t rowPairs = counts.size() / 2;
    if (rowPairs < samples) {
        shortLine = rows;
        shortPairs = rowPairs;
        return;
    }
    fewestExtra = std::min(fewestExtra, rowPairs - samples);
    mostExtra = std::max(mostExtra, rowPairs - samples);
    extra += rowPairs - samples;
    for (std::size_t s = 0; s < samples; ++s) moreMutant += counts[2 * s + 1] > counts[2 * s] ? 1 : 0;
    pairs += static_cast<long>(samples);
}

CountRowTally tallyRows(const IntMatrix& raw, int samples) {
    CountRowTally tally;
    tally.samples = static_cast<std::size_t>(samples);
    for (const std::vector<int>& row : raw) tally.add(row);
    return tally;
}

void checkReadCounts(const std::string& fileName, const FileStatus& status, const IntMatrix& raw, int samples) {
    checkReadCounts(fileName, status, tallyRows(raw, samples));
}

void checkReadCounts(const std::string& fileName, const FileStatus& status, const CountRowTally& tally) {
    if (fileName.empty() || !status.opened) failToOpen(fileName, status.error, readCountInput.title, readCountInput.option);
    if (status.empty) fail(fileName, 0, "the read-count table is empty");
    const std::size_t samples = tally.samples;
    if (tally.shortLine != 0)
        fail(fileName, tally.shortLine, shortRowText(tally.shortPairs, samples));
    const std::size_t fewestExtra = tally.fewestExtra, mostExtra = tally.mostExtra, extra = tally.extra;
    const long pairs = tally.pairs, moreMutant = tally.moreMutant;
    // Swapped columns give more mutant than total reads wherever a site has
    // reads of both kinds; a few such pairs only pause the run, as they always did.
    if (moreMutant > 0 && moreMutant * 10 >= pairs)
        printWarning(fileName + ": " + std::to_string(moreMutant) + " of " + std::to_string(pairs) +
                     " count pairs have more mutant than total reads; are the total and mutant columns swapped? "
                     "Each sample's pair is the total read count, then the mutant read count");
    if (fewestExtra > 0 && fewestExtra != std::string::npos) {
        std::string perLine = std::to_string(fewestExtra);
        if (mostExtra > fewestExtra) perLine += " to " + std::to_string(mostExtra);
        printWarning(fileName + ": every line holds more count pairs than the " + std::to_string(samples) + " sample" +
                     (samples == 1 ? "" : "s") + " of the description table: " + std::to_string(extra) +
                     (extra == 1 ? " count pair" : " count pairs") + " in all (" + perLine + " per line) " +
                     (extra == 1 ? "is" : "are") + " not used; does the description table lack samples?");
    }
}

}  // namespace quellix
