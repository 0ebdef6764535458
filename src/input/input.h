// Input tables: the read-count table, the sample description table, the
// per-leaf and per-sample vectors derived from them, node attributes, colour
// groups and the lines of the tree-sample file. Also the one error type of
// the program. Readers write their trace to the stream they are given.
#pragma once

#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quellix {

// ---- errors ---------------------------------------------------------------
// Every fatal input or output problem is thrown as a QuellixError whose text
// reads "FILE:LINE: what is wrong" (or "FILE: what", or just "what"); main
// prints it after "quellix: " and exits with status 1.
struct QuellixError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Prints "quellix: " + message on standard error, after flushing standard output.
void printError(const std::string& message);
// The same with "quellix: warning: " in front; the run goes on.
void printWarning(const std::string& message);
[[noreturn]] void fail(const std::string& file, long line, const std::string& what);
// The system's text for an errno value, in lower case ("no such file or directory").
std::string systemReason(int err);
// A field shown inside a message: quoted, control bytes escaped, long text cut.
std::string quoteField(const std::string& text);
// A count with a comma between groups of three digits: 1,234,567.
std::string withThousands(long long value);
// Heap bytes of a string beyond the object itself (short ones live inside
// it), and of a table of them, as the memory estimates count them.
double heapBytes(const std::string& text);
double stringsBytes(const std::vector<std::string>& texts);

// What a pause after a message about the input does: read one character
// from standard input, or nothing, as at the end of input, when standard
// input is one of the inputs (a pause would take bytes of it).
enum class Pause { readStandardInput, skip };
// Whether path names standard input: "-", /dev/stdin, /dev/fd/0, or any name
// of the file that descriptor 0 reads.
bool isStandardInput(const std::string& path);
// Pause::skip when any of the inputs is standard input.
Pause pauseFor(const std::vector<std::string>& inputs);
// Reads one character from standard input and drops it: waits at a terminal,
// returns at once at the end of input. Before the first wait at a terminal,
// standard error says why it waits and that Enter goes on. With
// Pause::skip it does nothing.
void pauseForInput(Pause pause);

// ---- shared table types ---------------------------------------------------
using IntMatrix = std::vector<std::vector<int>>;
using StringTable = std::vector<std::vector<std::string>>;
using BoolMatrix = std::vector<std::vector<bool>>;

// A row of the sample description table, parsed once: field 1 the name, 2
// the cell count, 4 the WBC count (the sample's first cells), 5 the node
// statement.
struct SampleRow {
    std::string name;
    int cells = 0;  // may be 0 or negative: such a sample gives no leaves
    int wbcCount = 0;
    std::string statement;
};
using SampleTable = std::vector<SampleRow>;

// ---- field helpers --------------------------------------------------------
// Fields as reading up to each tab in turn gives them: a final tab opens no
// field, an empty line has none.
std::vector<std::string> splitAtTabs(const std::string& line);
enum class NumberStatus { ok, notNumber, outOfRange };
// An int read base 10 from the leading characters, as stoi does.
NumberStatus parseLeadingInt(const std::string& text, int& value);
// The same from text, which strtol reads up to its first character that is no digit.
NumberStatus parseLeadingInt(const char* text, int& value);
// A field as a message names it: "field 2 (cell count) \"x\"", numbered
// from 1 (field is counted from 0), its meaning left out when empty, its
// text through quoteField.
std::string fieldText(std::size_t field, const std::string& meaning, const std::string& text);
// "1 field", "3 fields".
std::string fieldCount(std::size_t fields);
// parseLeadingInt, stopping the run when the text holds no int: "FILE:LINE:
// WHERE is not a whole number" (followed by hint) or "... is out of range".
int parseWholeNumber(const std::string& text, const std::string& fileName, long line, const std::string& where,
                     const std::string& hint = "");

// ---- opening input files --------------------------------------------------
// The longest line a reader takes when a line of the file needs room for
// `values` numbers: 32 bytes for each, and 64 MiB for names, labels,
// identifiers and the spelling of numbers (leading zeros, text after the
// digits). No table line of that size comes near it; a longer one (a file
// that is no such table, a damaged one) stops the run before it fills memory.
std::size_t lineLimit(std::size_t values);
struct FileStatus {
    bool opened = false;
    int error = 0;       // errno of a failed open
    bool empty = false;  // opened, but no first line could be read
};
// An input file for reading line by line. A file that begins with the gzip
// magic bytes (1f 8b) is inflated as it is read, member after member as gzip
// does; any other is read as it is. The test reads the file's own first
// bytes, so pipes work too. Until opened, or after a failed open, the stream
// gives nothing.
class InputFile {
  public:
    InputFile();
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // Opens path; a directory counts as not opened (EISDIR). On failure error
    // is the errno of the open.
    bool open(const std::string& path, int& error);
    // Reads standard input (descriptor 0, left open when done).
    void openStandardInput();
    std::istream& stream();
    // Reads the next line into line, its line feed dropped: false at the end
    // of the input and after a read error (readError() says which); a line
    // cut off by the error is not given. Reading lines this way and through
    // stream() do not mix. Stops the run with "FILE:LINE: line longer than N
    // bytes" when the line holds more than maxBytes bytes, before it is held
    // whole, and with "FILE:LINE: out of memory while reading this line".
    bool readLine(std::string& line, std::size_t maxBytes, const std::string& fileName, long lineNo);
    // Whether the first bytes read were gzip's.
    bool compressed() const;
    // Why reading stopped on an error ("input/output error", "gzip:
    // unexpected end of file"); empty when it did not.
    std::string readError() const;
    // Whether the file began as a bgzip file (its first gzip member carries
    // the BGZF extra field) and ended without bgzip's empty end-of-file
    // block: a file cut short after a whole block.
    bool lacksEndOfFileBlock() const;

  private:
    class Reader;
    std::unique_ptr<Reader> reader;
    std::istream in;
};
// The run's three inputs: what messages and the reports' provenance call
// each, and the option that names it.
struct InputRole {
    const char* title;
    const char* option;
};
inline constexpr InputRole readCountInput{"read-count table", "-i"};
inline constexpr InputRole descriptionInput{"sample description table", "-description"};
inline constexpr InputRole treeSampleInput{"tree-sample file", "-samples"};

// Opens a file for reading; a directory counts as not opened (EISDIR).
bool openInputFile(const std::string& path, InputFile& in, int& error);
// Stops the run for an input that could not be opened: no name given, a
// directory, or the system's reason. role names the file ("tree-sample
// file"), option the option that names it ("-samples").
[[noreturn]] void failToOpen(const std::string& fileName, int error, const std::string& role,
                             const std::string& option);
// Stops the run when reading stopped on an error rather than at the end:
// "FILE:LINE: read error: REASON", or "FILE: bgzip file without its
// end-of-file block (cut short?)".
void failOnReadError(const InputFile& in, const std::string& fileName, long line);
void openInputOrFail(const std::string& fileName, InputFile& in, const std::string& role, const std::string& option);
// The same, with "-" naming standard input.
void openInputOrStandardInput(const std::string& fileName, InputFile& in, const std::string& role,
                              const std::string& option);

// ---- read-count table -----------------------------------------------------
// What checkReadCounts looks at in the rows, taken row by row against the
// count pairs of `samples` samples: the first row with fewer pairs than
// samples (its line, 0 for none, and its pairs), and of the rows before it
// the count pairs past the samples' (fewest and most in a row, in all) and
// the samples' pairs with more mutant than total reads.
struct CountRowTally {
    std::size_t samples = 0;
    long shortLine = 0;
    std::size_t shortPairs = 0;
    std::size_t fewestExtra = std::string::npos, mostExtra = 0, extra = 0;
    long pairs = 0, moreMutant = 0;
    long rows = 0;
    // The next row's counts, in the order of the file.
    void add(const std::vector<int>& counts);
};
CountRowTally tallyRows(const IntMatrix& raw, int samples);
// What a reader keeps of the rows: their counts and identifiers, or the
// identifiers only (what a merge needs: its parts placed the mutations).
// Either way every row is read and checked alike, so a table gives the same
// messages and trace.
enum class CountsKept { all, namesOnly };
// The count rows and the mutation identifiers in one read of the file, with
// the trace that reading it twice (counts, then identifiers) gives, so that
// a table that can be read only once (a pipe) keeps its identifiers.
struct CountTable {
    IntMatrix raw;  // empty when only the names are kept
    std::vector<std::string> mutIds;
    FileStatus status;
    std::size_t firstRowCounts = 0;  // the count fields of the first row
    CountRowTally tally;             // of the rows against the samples read with, when any
};
// Each row of a table that was read is checked as it is read. A mutation
// identifier that repeats an earlier line's is a warning naming both lines.
// With the samples of the description table (not null), a row with fewer
// count pairs than samples stops the run ("FILE:LINE: 1 count pair, but the
// description table lists 2 samples"), a sample's pair with more mutant
// than total reads is a warning naming the line, mutation and sample, and a
// line may be as long as lineLimit gives for the counts of the samples. Of
// each kind of warning the first 10 are named, then the rest counted.
CountTable readCountTable(const std::string& fileName, std::ostream& trace, const SampleTable* samples,
                          CountsKept kept = CountsKept::all);
IntMatrix getMutReadCount(const IntMatrix& raw);
IntMatrix getTotalReadCount(const IntMatrix& raw);
// Stops the run when the table could not be opened, was empty, or has a row
// with fewer count pairs than there are samples. Warns on standard error
// when a tenth or more of the count pairs used have more mutant than total
// reads (swapped columns?), and when every row has count pairs left unused.
void checkReadCounts(const std::string& fileName, const FileStatus& status, const IntMatrix& raw, int samples);
// The same from the rows' tally.
void checkReadCounts(const std::string& fileName, const FileStatus& status, const CountRowTally& tally);

// ---- sample description table ---------------------------------------------
// Reads the sample description table into one row per line (cells, WBCs,
// node statement), tracing each line as read.
SampleTable readStringTableFile(std::string fileName, std::ostream& trace);
// Warns on standard error, once per line naming FILE:LINE, of node
// statements the table reads otherwise than their writer meant: no
// ",image=" (the fill colour runs to the end: what it became is shown), a
// fill colour or label text holding ], [, ", = or , (attributes in another
// order, a quoted colour), cell suffixes that land in the fill colour, and
// a colour that differs from another group's, or from gray93 or
// ghostwhite, only by case or quotation marks.
void warnOfNodeStatements(const std::string& fileName, const SampleTable& rows);
// One node statement a leaf, in leaf order: its sample's, and for a sample
// of several cells with _A, _B, ... put before its second quotation mark.
std::vector<std::string> getLeafLabels(const SampleTable& rows, std::ostream& trace);
// Fills the sample index of each leaf: row s repeated for each of its cells.
std::vector<int> getClusterIdOfLeaf(const SampleTable& rows);
std::vector<bool> getWbcStatus(const SampleTable& rows);
std::vector<int> getAlleleCount(const SampleTable& rows, std::ostream& trace);
// The cells of all samples: the number of leaves the table gives.
long countLeaves(const SampleTable& rows);
// Stops the run when the trees would have fewer than two leaves.
void checkLeafCount(const std::string& fileName, int leaves);

// ---- node attributes and colour groups -----------------------------------
std::string getActualLabel(std::string statement);
std::string getNodeColor(std::string statement);
// What comes off a label text: nothing; the double quotes around it, when it
// begins and ends with one (and has two bytes or more); or its first and
// last byte, whatever they are, as the split report names a leaf.
enum class LabelQuotes { kept, paired, ends };
std::string withoutQuotes(std::string text, LabelQuotes quotes = LabelQuotes::paired);
// The label text (getActualLabel) of a leaf's node statement, and of each of a list.
std::string labelText(const std::string& leafStatement, LabelQuotes quotes);
std::vector<std::string> labelTexts(const std::vector<std::string>& leafStatements, LabelQuotes quotes);
// A leaf's name in the split keys: its label text without its first and
// last byte, and without one "_" + letter cell suffix.
std::string getLeafName(const std::string& leafStatement);
std::vector<std::string> getLeafNames(const std::vector<std::string>& leafStatements);
BoolMatrix getSameColorMatrix(const std::vector<std::string>& leafStatements);
// Whether cells of this fill colour form a colour group: every colour but
// gray93 and ghostwhite, which mean no group.
bool isGroupColour(const std::string& colour);
// The number of colour groups: distinct fill colours other than gray93 and ghostwhite.
std::size_t countColourGroups(const std::vector<std::string>& leafStatements);
// The members of the colour group whose representative is leaf i, in
// ascending order; empty when i is not a representative or in no group.
std::vector<int> getGroupMembers(const BoolMatrix& sameColour, int i);

struct ColourGroup {
    int representative = 0;
    std::vector<int> members;  // ascending, representative first
    std::string colour;        // fill colour of the representative's label
};
std::vector<ColourGroup> getColourGroups(const BoolMatrix& sameColour, const std::vector<std::string>& leafStatements);

// ---- the input tables of a run ------------------------------------------------
// Everything read and derived from the two tables, kept for the whole run.
// The sizes travel with it: leaves() cells, mutations() mutations.
struct InputTables {
    // [mutation][sample]; a row per mutation, each empty when only the names were read
    IntMatrix mutReads;
    IntMatrix totalReads;
    std::vector<std::string> mutIds;
    SampleTable description;
    std::vector<std::string> leafStatements;  // [leaf]: its sample's whole node statement, cell suffix added
    std::vector<int> sampleOfLeaf;
    std::vector<bool> wbc;
    std::vector<int> alleleCount;
    BoolMatrix sameColour;
    std::vector<ColourGroup> groups;
    int samples = 0;
    int leaves() const { return static_cast<int>(sampleOfLeaf.size()); }
    int mutations() const { return static_cast<int>(mutReads.size()); }
};

// ---- tree-sample file ------------------------------------------------------------
// One line of the tree-sample file, converted and checked.
struct TreeLine {
    double errorRate = 0;
    double dropoutRate = 0;
    double omega = 0;
    std::vector<int> parent;  // every token; the tree uses the first 2m-2
};
// Converts one line for a tree of m leaves: prints its messages to trace and
// pauses ("wrong number of tabs in line: ", "size error"), and stops on what
// cannot be used. The parent vector's entries are read, not checked. A line
// that is dropped (burn-in, thinning) is checked the same, but prints
// nothing and does not pause.
TreeLine parseTreeLine(const std::string& line, int m, const std::string& fileName, long lineNo, std::ostream& trace,
                       Pause pause, bool dropped = false);
// What is wrong with a parent vector of other than 2m-2 entries: "the parent
// vector has 6 entries, so it is for a tree of 4 cells, but the description
// table gives 3 cells, which need 4".
std::string parentVectorSizeText(std::size_t entries, int m);

}  // namespace quellix
