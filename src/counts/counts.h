// quellix-counts: turns the allele depths (FORMAT/AD) of a VCF or BCF file
// into quellix's read-count table, one line per alternative allele with the
// total and mutant read count of every sample.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace quellix {
namespace counts {

// ---- options ----------------------------------------------------------------
struct Options {
    std::string input = "-";  // VCF, bgzip-compressed VCF or BCF; "-" is standard input
    std::string output;       // -o FILE; empty: standard output
    std::string description;  // -description FILE; empty: every VCF sample in file order
    bool passOnly = false;    // -pass: FILTER is PASS or missing
    bool snvOnly = false;     // -snv: REF and ALT are single bases of ACGT
    bool help = false;
    bool version = false;
};

// A command line that cannot be used: main prints the text and the usage on
// standard error and exits with status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads argv without the program name. Throws UsageError.
Options parseArguments(const std::vector<std::string>& args);
std::string usageText();

// ---- samples ------------------------------------------------------------------
// Field 1 of every line of the sample description table, in table order.
// Throws QuellixError when the file cannot be read or a name is empty.
std::vector<std::string> readSampleNames(const std::string& descriptionPath);
// The VCF column (0-based) of each wanted name. Throws QuellixError naming
// every wanted sample the VCF lacks; "where" is the FILE:LINE of the header.
std::vector<int> matchSamples(const std::vector<std::string>& wanted, const std::vector<std::string>& vcfSamples,
                              const std::string& vcfPath, long headerLine, const std::string& descriptionPath);

// ---- the table ------------------------------------------------------------------
// Collects the table and puts it in place only when commit() is reached: on
// standard output all at once, or in the output file through a temporary file
// in the same folder that is renamed over it. Destroyed without commit(), it
// leaves nothing behind.
class TableOutput {
  public:
    explicit TableOutput(const std::string& path);  // empty path: standard output
    ~TableOutput();
    TableOutput(const TableOutput&) = delete;
    TableOutput& operator=(const TableOutput&) = delete;
    void add(const std::string& text);
    void commit();

  private:
    void spill();
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
    std::string pending_;
    bool committed_ = false;
};

// ---- conversion -----------------------------------------------------------------
struct RecordFilter {
    bool passOnly = false;
    bool snvOnly = false;
};

// Reads the whole VCF/BCF and adds one table line per kept alternative
// allele. wantedSamples empty: every sample of the file in file order.
// Throws QuellixError ("FILE:LINE: reason") on any problem of the input.
void convertVcf(const std::string& inputPath, const std::vector<std::string>& wantedSamples,
                const std::string& descriptionPath, RecordFilter filter, TableOutput& out);

// True for a single base A, C, G or T, in either case.
bool isSingleBase(const char* allele);

}  // namespace counts
}  // namespace quellix
