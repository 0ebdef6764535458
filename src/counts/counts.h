// quellix-counts: turns the read depths of a VCF or BCF file (the allele
// depths of GATK-like callers, freebayes', Strelka2's or VarScan2's) into
// quellix's read-count table, one line per alternative allele with the total
// and mutant read count of every sample.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quellix {

class ReportFile;

namespace counts {

// ---- options ----------------------------------------------------------------
// Which FORMAT fields hold the read depths.
enum class Depths {
    fromHeader,  // the first the header declares, in the order below
    ad,          // AD, Number=R: GATK, Mutect2, bcftools, DeepVariant
    freebayes,   // RO and AO
    strelka,     // AU, CU, GU, TU (tier 1): Strelka2 SNVs
    varscan,     // RD and AD with Number=1 (the alternative allele's depth): VarScan2
};

struct Options {
    std::string input = "-";             // VCF, bgzip-compressed VCF or BCF; "-" is standard input
    std::string output;                  // -o FILE; empty: standard output
    std::string description;             // -description FILE; empty: every VCF sample in file order
    bool passOnly = false;               // -pass: FILTER is PASS or missing
    bool snvOnly = false;                // -snv: REF and ALT are single bases of ACGT
    bool biallelic = false;              // -biallelic: records with one alternative allele only
    Depths depths = Depths::fromHeader;  // -depths NAME
    bool help = false;
    bool version = false;
};

// A command line that cannot be used: main prints the text and the usage on
// standard error and exits with status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads argv without the program name; every option is taken with one dash
// or two. No arguments at all read standard input unless it is a terminal.
// Throws UsageError.
Options parseArguments(const std::vector<std::string>& args, bool standardInputIsTerminal);
std::string usageText();

// ---- samples ------------------------------------------------------------------
// The sample names of the description table (field 1 of every row), in table
// order, read by quellix's own reader of the table (gzip-compressed too).
// Throws QuellixError when the table cannot be read or names a sample twice.
std::vector<std::string> readSampleNames(const std::string& descriptionPath);
// The VCF column (0-based) of each wanted name. Throws QuellixError naming
// every wanted sample the VCF lacks and some of those it has; headerLine is
// the line of the header's #CHROM line.
std::vector<int> matchSamples(const std::vector<std::string>& wanted, const std::vector<std::string>& vcfSamples,
                              const std::string& vcfPath, long headerLine, const std::string& descriptionPath);

// ---- the table ------------------------------------------------------------------
// Stops before anything is read when the output file is the VCF or the
// description table under any name (a link, standard input).
void checkOutputIsNoInput(const Options& options);

// Collects the table and puts it in place only when commit() is reached: on
// standard output all at once, or in the output file through a hidden
// temporary file beside it that is renamed over it (and that a stop signal
// removes); a path that is a device or a pipe is written at commit().
// Destroyed without commit(), it leaves nothing behind.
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
    [[noreturn]] void cannotWrite(int err) const;
    std::string path_;
    std::unique_ptr<ReportFile> file_;
    bool direct_ = false;  // a path that is no regular file, written at commit
    std::string pending_;
};

// ---- conversion -----------------------------------------------------------------
struct ConvertSettings {
    std::string input;
    std::vector<std::string> wantedSamples;  // empty: every sample of the file in file order
    std::string description;                 // the table wantedSamples came from, for messages
    bool passOnly = false;
    bool snvOnly = false;
    bool biallelic = false;
    Depths depths = Depths::fromHeader;
};

// What was read and what was left out, by reason.
struct Summary {
    long records = 0;
    long written = 0;           // alleles
    long byPass = 0;            // records
    long byBiallelic = 0;       // records
    long bySnv = 0;             // alleles
    long withoutDepths = 0;     // alleles
    long multiAlleleSites = 0;  // sites with two or more alleles written
};

// Reads the whole VCF/BCF and adds one table line per kept alternative
// allele. Says on messages which depths it reads, the sample order when no
// description table chose it, and each site with several alleles written;
// htslib's own messages go there too, after the program's prefix.
// Throws QuellixError ("FILE:LINE: reason") on any problem of the input.
Summary convertVcf(const ConvertSettings& settings, TableOutput& out, std::ostream& messages);

// The closing line: records read, alleles written, what was left out and why.
std::string summaryText(const Summary& summary, const ConvertSettings& settings);

// True for a single base A, C, G or T, in either case.
bool isSingleBase(const char* allele);

}  // namespace counts
}  // namespace quellix
