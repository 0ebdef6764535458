// Tests of quellix-counts, run as a program: the round trip from the
// simulator's VCF back to its count table, and a table of small VCF cases
// (filters, missing values, sample matching, compressed and binary input,
// and the errors, which must leave no output behind).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_files.h"

namespace {

using testfiles::readFile;
using testfiles::TempDir;

using Result = testfiles::ProgramRun;

using testfiles::shellQuoted;

// Runs a program with the given arguments in dir, standard input from
// stdinPath (or /dev/null), and collects what it printed.
Result run(const TempDir& dir, const std::string& program, const std::vector<std::string>& args,
           const std::string& stdinPath = "/dev/null") {
    // Each argument is quoted by itself and gets its own leading space, so {"-o", "a b.tsv"}
    // reaches the program as two words and not three. An empty argument list leaves words empty,
    // which is how the tests run a program without arguments.
    std::string words;
    for (const auto& arg : args) words += " " + shellQuoted(arg);
    testfiles::RunSetup setup;
    setup.binary = program;
    // Standard input is set on every run. quellix-counts reads it when no input file is named, so
    // without the redirect a test could wait on whatever the test runner itself was started with.
    // /dev/null gives an immediate end of input instead.
    setup.redirect = "< " + shellQuoted(stdinPath);
    return testfiles::runProgram(dir.path, words, setup);
}

// Nearly every test goes through this wrapper. stdinPath matters for the runs that feed the VCF
// through standard input; the others keep the empty default. The binary's path comes from a macro
// that has to be set when this is compiled.
Result counts(const TempDir& dir, const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
    return run(dir, QUELLIX_COUNTS_BINARY, args, stdinPath);
}

// Rewrites a VCF with htslib's own writer: mode "wz" bgzip-compressed VCF,
// "wb" BCF (what htslib reads leniently comes out as a well-formed record).
void convert(const std::string& from, const std::string& to, const char* mode) {
    // The ASSERT macros return from the function they stand in, which is why this helper returns
    // void. A failure here is recorded against the running test, but the test itself goes on after
    // the call. Since every record is parsed by htslib before it is written, this helper only
    // suits well-formed text; malformed lines go through compress.
    htsFile* in = hts_open(from.c_str(), "r");
    ASSERT_NE(in, nullptr) << from;
    bcf_hdr_t* header = bcf_hdr_read(in);
    ASSERT_NE(header, nullptr) << from;
    htsFile* out = hts_open(to.c_str(), mode);
    ASSERT_NE(out, nullptr) << to;
    ASSERT_EQ(bcf_hdr_write(out, header), 0);
    // One record is reused for all reads: bcf_read overwrites it, and the loop ends at the first
    // return value other than 0. The header belongs to both files at once, so it is destroyed only
    // after the last record is written.
    bcf1_t* record = bcf_init();
    while (bcf_read(in, header, record) == 0) ASSERT_EQ(bcf_write(out, header, record), 0);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    // The result of closing the output is checked because buffered data and the closing block are
    // only written at that point. A full disk could otherwise go unnoticed and leave a short file
    // as test input.
    ASSERT_EQ(hts_close(out), 0);
    hts_close(in);
}

// The text as it is, bgzip-compressed (so that a malformed line stays malformed).
void compress(const std::string& text, const std::string& to) {
    // The bytes go into BGZF blocks without being parsed, unlike in convert. A record with too few
    // fields, or a text without its last line end, therefore reaches quellix-counts exactly as the
    // case spells it.
    BGZF* out = bgzf_open(to.c_str(), "w");
    ASSERT_NE(out, nullptr) << to;
    ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closing flushes the last block and appends the empty block that marks the end of a BGZF
    // file. The cut-input test relies on that marker being there, as one of its cuts removes just
    // this block.
    ASSERT_EQ(bgzf_close(out), 0);
}

// Lists names rather than paths, and sorts them because directory_iterator gives no fixed order.
// Names starting with a dot are included, so a temporary table left beside the output shows up in
// every comparison made with this list.
std::vector<std::string> entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- round trip ---------------------------------------------------------------

TEST(CountsRoundTrip, SimulatorVcfGivesBackItsCountTable) {
    // The simulator's own count table is the expected output, so both programs have to agree byte
    // by byte on the order of lines, alleles and samples.
    TempDir dir("quellix-counts");
    const std::string prefix = (dir.path / "sim").string();
    // One prefix names all the files: "sim" leads to sim_counts.tsv, sim_reads.vcf and
    // sim_description.tsv. The fixed seed keeps the simulated data the same from run to run, so a
    // failure can be repeated.
    const Result sim = run(dir, QUELLIX_SIMULATE_BINARY,
                           {"--seed", "11", "--samples", "7", "--cells", "1-3", "--mutations", "80", "--coverage", "60",
                            "--vcf", "--out", prefix});
    ASSERT_EQ(sim.status, 0) << sim.err;
    const std::string table = readFile(prefix + "_counts.tsv");
    const std::string vcf = prefix + "_reads.vcf", description = prefix + "_description.tsv";
    // Without this check an empty table would match an empty output, and the comparisons below
    // would pass without having tested anything.
    ASSERT_FALSE(table.empty());

    // Plain VCF to standard output, then the same through every other way in.
    const Result plain = counts(dir, {"-description", description, vcf});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // The table has one line per allele, and the message expects the same number for records read
    // and alleles written. This holds because the simulator's VCF has one alternative allele in
    // each record; a multi-allelic record would make the second number larger than the first.
    const long lines = static_cast<long>(std::count(table.begin(), table.end(), '\n'));
    EXPECT_EQ(plain.err,
              "quellix-counts: depths: FORMAT/AD (Number=R), as GATK, Mutect2, bcftools and DeepVariant "
              "write them (from the header)\n"
              "quellix-counts: " +
                  std::to_string(lines) + " records read, " + std::to_string(lines) +
                  " alleles written; left out: none\n");
    EXPECT_EQ(plain.out, table);

    // The same records in two more encodings. Each is read once by name and once through standard
    // input, where there is no file name whose ending could tell the format, so it has to be
    // recognised from the content.
    convert(vcf, prefix + ".vcf.gz", "wz");
    convert(vcf, prefix + ".bcf", "wb");
    for (const std::string& input : {prefix + ".vcf.gz", prefix + ".bcf"}) {
        const Result other = counts(dir, {"-description", description, input});
        EXPECT_EQ(other.status, 0) << input << ": " << other.err;
        EXPECT_EQ(other.out, table) << input;
        const Result piped = counts(dir, {"-description", description, "-"}, input);
        EXPECT_EQ(piped.out, table) << input << " on standard input: " << piped.err;
    }

    const std::string written = (dir.path / "table.tsv").string();
    // The output file exists beforehand with other text. The comparison further down then shows
    // that the table replaces the old content and is not appended to it, and that nothing goes to
    // standard output when -o is given.
    testfiles::writeFile(written, "an older table\n");
    const Result toFile = counts(dir, {"-o", written, "-description", description, prefix + ".bcf"});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readFile(written), table);

    // The simulator's samples are the VCF's in the same order, which it says.
    const Result inVcfOrder = counts(dir, {vcf});
    // The same table without -description is only possible because the VCF's sample columns
    // already stand in the description's order. The leading line end in the text searched for next
    // makes sure the message starts a line of its own.
    EXPECT_EQ(inVcfOrder.out, table);
    EXPECT_NE(inVcfOrder.err.find("\nquellix-counts: columns: s01, s02, s03, s04, s05, s06, s07 (the VCF's order; "
                                  "give -description to choose)\n"),
              std::string::npos)
        << inVcfOrder.err;
}

// ---- small cases -------------------------------------------------------------

const char* const header =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n"
    "##contig=<ID=chr2,length=100000>\n"
    "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\n";  // line 7

// Records of the filter cases: PASS, missing, failed filter; an SNV, an
// insertion, a multi-allelic SNV/indel site and a spanning deletion.
const char* const mixedRecords =
    "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\n"
    "chr1\t200\t.\tG\tGT\t.\t.\t.\tGT:AD\t0/1:4,4\t0/0:9,0\t./.:.\n"
    "chr1\t300\t.\tC\tT,CA\t.\tq10\t.\tAD\t2,3,4\t0,0,7\t1,0,0\n"
    "chr2\t50\t.\tT\tG,*\t.\t.\t.\tAD\t1,1,1\t2,2,2\t.,.,3\n";

// How a case's text reaches the program. bgzip wraps the bytes unchanged, bcf passes them through
// htslib's parser, and standardInput feeds the plain text without an input argument. A case with
// "-" among its options is piped as well, in whichever form is chosen here, so BCF with "-" tests
// binary data on standard input.
enum class Input { vcf, bgzip, bcf, standardInput };

// One row drives two runs, one to standard output and one with -o, which must agree in status and
// messages. The last two fields have defaults so that most rows can leave them out.
struct Case {
    const char* name;
    std::string records;  // after the header; the whole file when `wholeFile`
    std::vector<std::string> options;
    Input input;
    // Either 0 or 1. It also decides how err is read: as lines to look for on success, or as the
    // exact end of standard error on failure.
    int status;
    // One line per allele: chromosome, position, reference, alternative, then a pair for each
    // sample with the total depth and the depth of that allele. Rows with status 1 leave it empty,
    // as a failed run must print no part of a table.
    std::string out;  // the table, when status is 0
    // Status 1: the message after "quellix-counts: IN" that ends standard
    // error. Status 0: lines standard error holds ("{in}" the input's name).
    std::string err;
    // Content of the sample description file. When it is empty no such file is written; otherwise
    // "{desc}" in the options and in an expected error stands for its path, which is only known
    // once the temporary directory exists.
    std::string description = "";
    // Set for rows that test the header itself or a file that is no VCF. The shared header would
    // get in their way, since it declares AD and begins with a valid first line.
    bool wholeFile = false;
};

// How the numbers follow from mixedRecords: at chr1:300 sample a has AD 2,3,4, a total of 9, so
// the line for T ends in 9 3 and the line for CA in 9 4. A missing value counts as 0, so ".,.,3"
// gives 3 0 for G and 3 3 for the spanning deletion. Under -snv the CA line goes, but the T line
// still says 9, because the total covers all alleles of the record.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"every allele of every record",
         mixedRecords,
         {},
         Input::vcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr1\t200\tG\tGT\t8\t4\t9\t0\t0\t0\n"
         "chr1\t300\tC\tT\t9\t3\t7\t0\t1\t0\n"
         "chr1\t300\tC\tCA\t9\t4\t7\t7\t1\t0\n"
         "chr2\t50\tT\tG\t3\t1\t6\t2\t3\t0\n"
         "chr2\t50\tT\t*\t3\t1\t6\t2\t3\t3\n",
         "quellix-counts: columns: a, b, c (the VCF's order; give -description to choose)\n"
         "quellix-counts: warning: {in}:10: 2 alleles written for chr1:300, which quellix reads as one identifier, "
         "chr1_300 (-biallelic keeps only records with one alternative allele)\n"
         "quellix-counts: warning: {in}:11: 2 alleles written for chr2:50, which quellix reads as one identifier, "
         "chr2_50 (-biallelic keeps only records with one alternative allele)\n"
         "quellix-counts: 4 records read, 6 alleles written; left out: none\n"},
        {"-biallelic keeps records with one alternative allele",
         mixedRecords,
         {"-biallelic"},
         Input::vcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr1\t200\tG\tGT\t8\t4\t9\t0\t0\t0\n",
         "quellix-counts: 4 records read, 2 alleles written; left out: 2 records (-biallelic)\n"},
        {"-pass keeps PASS and missing filters",
         mixedRecords,
         {"-pass"},
         Input::vcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr1\t200\tG\tGT\t8\t4\t9\t0\t0\t0\n"
         "chr2\t50\tT\tG\t3\t1\t6\t2\t3\t0\n"
         "chr2\t50\tT\t*\t3\t1\t6\t2\t3\t3\n",
         "quellix-counts: 4 records read, 4 alleles written; left out: 1 record (-pass)\n"},
        {"-snv keeps single-base alleles, totals over all",
         mixedRecords,
         {"-snv"},
         Input::vcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr1\t300\tC\tT\t9\t3\t7\t0\t1\t0\n"
         "chr2\t50\tT\tG\t3\t1\t6\t2\t3\t0\n",
         "quellix-counts: 4 records read, 3 alleles written; left out: 3 alleles (-snv)\n"},
        {"-pass and -snv together",
         mixedRecords,
         {"-snv", "-pass"},
         Input::bgzip,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr2\t50\tT\tG\t3\t1\t6\t2\t3\t0\n",
         "quellix-counts: 4 records read, 2 alleles written; left out: 1 record (-pass), 2 alleles (-snv)\n"},
        {"bgzip-compressed input",
         mixedRecords,
         {"-pass"},
         Input::bgzip,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr1\t200\tG\tGT\t8\t4\t9\t0\t0\t0\n"
         "chr2\t50\tT\tG\t3\t1\t6\t2\t3\t0\n"
         "chr2\t50\tT\t*\t3\t1\t6\t2\t3\t3\n",
         ""},
        {"BCF input",
         mixedRecords,
         {"-snv"},
         Input::bcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr1\t300\tC\tT\t9\t3\t7\t0\t1\t0\n"
         "chr2\t50\tT\tG\t3\t1\t6\t2\t3\t0\n",
         ""},
        {"BCF on standard input",
         mixedRecords,
         {"-snv", "-"},
         Input::bcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr1\t300\tC\tT\t9\t3\t7\t0\t1\t0\n"
         "chr2\t50\tT\tG\t3\t1\t6\t2\t3\t0\n",
         ""},
        {"VCF on standard input without an input argument",
         mixedRecords,
         {"-snv"},
         Input::standardInput,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n"
         "chr1\t300\tC\tT\t9\t3\t7\t0\t1\t0\n"
         "chr2\t50\tT\tG\t3\t1\t6\t2\t3\t0\n",
         ""},
        {"-description picks and orders samples, extra VCF samples ignored",
         mixedRecords,
         {"-snv", "-description", "{desc}"},
         Input::vcf,
         0,
         "chr1\t100\tA\tC\t2\t1\t8\t3\n"
         "chr1\t300\tC\tT\t1\t0\t9\t3\n"
         "chr2\t50\tT\tG\t3\t0\t3\t1\n",
         "",
         "c\t1\tCTC\t0\tc [style=filled,label=\"c\",fillcolor=red,image=\"\"]\na\t2\tCTC\t0\ta "
         "[style=filled,label=\"a\",fillcolor=red,image=\"\"]\n"},
        {"samples of the description missing from the VCF are all named",
         mixedRecords,
         {"-description", "{desc}"},
         Input::vcf,
         1,
         "",
         ":7: samples of {desc} missing from the VCF: \"x\", \"y\"; the VCF's samples are \"a\", \"b\", \"c\" "
         "(bcftools reheader -s NAMES renames the VCF's samples)\n",
         "x\t1\t-\t0\tx [style=filled,label=\"x\",fillcolor=red,image=\"\"]\n"
         "a\t1\t-\t0\ta [style=filled,label=\"a\",fillcolor=red,image=\"\"]\n"
         "y\t1\t-\t0\ty [style=filled,label=\"y\",fillcolor=red,image=\"\"]\n"},
        {"a record without AD is left out and counted",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\n"
         "chr1\t101\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\t0/0\t0/0\n",
         {},
         Input::vcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n",
         "quellix-counts: 2 records read, 1 allele written; left out: 1 allele (no depth values)\n"},
        {"a BCF record without AD is left out and counted",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\n"
         "chr1\t101\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\t0/0\t0/0\n",
         {},
         Input::bcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n",
         "quellix-counts: 2 records read, 1 allele written; left out: 1 allele (no depth values)\n"},
        {"every record left out: an empty table and a warning",
         "chr1\t300\t.\tC\tT,CA\t.\tq10\t.\tAD\t2,3,4\t0,0,7\t1,0,0\n"
         "chr1\t400\t.\tC\tCA\t.\tPASS\t.\tAD\t2,3\t0,7\t1,0\n",
         {"-pass", "-biallelic", "-snv"},
         Input::vcf,
         0,
         "",
         "quellix-counts: 2 records read, 0 alleles written; left out: 1 record (-pass), 0 records (-biallelic), "
         "1 allele (-snv)\n"
         "quellix-counts: warning: {in}: no allele written: the table is empty\n"},
        {"a header without AD",
         "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\n"
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\n",
         {},
         Input::vcf,
         1,
         "",
         ":3: the header declares no read depths this program reads: FORMAT/AD with Number=R (GATK, Mutect2, "
         "bcftools, DeepVariant), RO and AO (freebayes), AU, CU, GU and TU (Strelka2 SNVs), or RD with an AD of "
         "Number=1 (VarScan2), each Type=Integer\n",
         "",
         true},
        {"a record with a missing sample field",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: malformed record: 11 tab-separated fields, the header's 3 samples need 12\n"},
        {"a line cut short",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\nchr1\t200\t.\tA\n",
         {},
         Input::bgzip,
         1,
         "",
         ":9: malformed record: 4 tab-separated fields, the header's 3 samples need 12\n"},
        {"a POS that is not a number",
         "chr1\t1e3\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: malformed record: POS \"1e3\" is not a whole number\n"},
        {"an AD value that is not a number",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,x\t6,0\t1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: malformed record: a value htslib cannot read\n"},
        {"AD with fewer values than alleles",
         "chr1\t100\t.\tA\tC,G\t.\tPASS\t.\tAD\t5,3,0\t6,0\t1,1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: sample \"b\": AD has 2 values, the record has 3 alleles\n"},
        {"a negative AD value",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,-1\t1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: sample \"b\": negative AD value\n"},
        {"a last record without its line end (a copy cut inside a field)",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\nchr1\t200\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t29,2",
         {},
         Input::vcf,
         1,
         "",
         ":9: the input ends inside a record (cut or damaged file?)\n"},
        {"a bgzip file whose text ends inside a record",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\nchr1\t200\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t29,2",
         {},
         Input::bgzip,
         1,
         "",
         ":9: the input ends inside a record (cut or damaged file?)\n"},
        {"an AD value beyond an int",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t10,2147483648\t1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: sample \"b\": AD value \"2147483648\" is out of range (at most 2147483647)\n"},
        {"an AD value of ten digits",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t10,10000000000\t1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: sample \"b\": AD value \"10000000000\" is out of range (at most 2147483647)\n"},
        {"an AD value htslib keeps for its own markers",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t10,-2147483647\t1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: sample \"b\": negative AD value\n"},
        {"an empty AD value",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t10,\t1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: sample \"b\": AD has an empty value (\"10,\")\n"},
        {"depths adding up to more reads than quellix reads",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t2147483647,1\t1,1\n",
         {},
         Input::vcf,
         1,
         "",
         ":8: sample \"b\": the depths add up to 2147483648 reads, more than 2147483647\n"},
        {"the largest total quellix reads",
         "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t2147483646,1\t.,.\n",
         {},
         Input::bcf,
         0,
         "chr1\t100\tA\tC\t8\t3\t2147483647\t1\t0\t0\n",
         "quellix-counts: 1 record read, 1 allele written; left out: none\n"},
        {"a file that is no VCF",
         "chrom\tpos\nchr1\t100\n",
         {},
         Input::vcf,
         1,
         "",
         ": not a VCF or BCF file (no ##fileformat=VCF line first)\n",
         "",
         true},
    };
    // The table is a function-local static, built on the first call and kept until the program
    // ends, so the reference stays valid for the whole loop over the cases.
    return table;
}

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again and the loop ends. from must not be empty: an empty text is found at
// every position. An empty replacement simply deletes the mark.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The size is compared first because the subtraction would wrap around for a text shorter than the
// end, and compare would then throw. An empty end matches every text.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Status 1: the error is the last line. Status 0: each expected line is there.
void expectMessages(const std::string& err, const std::string& expected, int status) {
    // Only the end is compared on failure, because the program may already have reported the
    // depths it reads, the columns or a warning before it meets the bad record. Nothing may follow
    // the error, though.
    if (status != 0) {
        EXPECT_TRUE(endsWith(err, expected)) << "standard error:\n" << err << "expected at its end:\n" << expected;
        return;
    }
    // The expected text is cut into lines that keep their line end. An empty text has none, so
    // rows with an empty err check no messages at all. The order of the lines is not checked, and
    // a last piece without a line end would be skipped.
    std::size_t start = 0;
    for (std::size_t end; (end = expected.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = expected.substr(start, end + 1 - start);
        // A line counts only when it stands at the very start or right after a line end. Together
        // with the line end it carries itself, this demands the whole line, so a message with
        // extra words before or after it does not match.
        EXPECT_TRUE(err.rfind(line, 0) == 0 || err.find("\n" + line) != std::string::npos) << "standard error:\n"
                                                                                           << err << "lacks:\n"
                                                                                           << line;
    }
}

// Each row gets a fresh directory, is written in its input form, and is run twice with the same
// arguments, the second time with -o in front. The directory's content is compared as well, so
// leftovers from one row cannot hide in the next.
TEST(CountsCases, TableOfSmallVcfs) {
    for (const Case& c : cases()) {
        // Adds the row's name to every failure below, which would otherwise only point at a line
        // shared by all rows.
        SCOPED_TRACE(c.name);
        TempDir dir("quellix-counts");
        const std::string text = c.wholeFile ? c.records : std::string(header) + c.records;
        // The plain file is written for every row, since convert reads its input from a file. For
        // the bgzip and BCF rows it is removed again below, so that the directory holds only the
        // form under test.
        const std::string vcf = dir.write("in.vcf", text);
        std::string input = vcf;
        if (c.input == Input::bgzip) {
            input = (dir.path / "in.vcf.gz").string();
            compress(text, input);
        } else if (c.input == Input::bcf) {
            input = (dir.path / "in.bcf").string();
            convert(vcf, input, "wb");
        }
        if (c.input == Input::bgzip || c.input == Input::bcf) std::filesystem::remove(vcf);
        const std::string desc = c.description.empty() ? "" : dir.write("samples.tsv", c.description);

        // Two ways lead to standard input: the row asks for it without an argument, or it passes
        // "-". Only in the other rows is the file's path appended to the arguments; adding it to a
        // "-" row would be an error for two inputs.
        const bool piped = c.input == Input::standardInput ||
                           std::find(c.options.begin(), c.options.end(), std::string("-")) != c.options.end();
        std::vector<std::string> args;
        for (const auto& option : c.options) args.push_back(replaced(option, "{desc}", desc));
        if (!piped) args.push_back(input);
        // Messages call standard input "-" even when no argument was given, so this is the name
        // expected in them, while input still holds the real path that is fed to the program.
        const std::string shownInput = piped ? "-" : input;

        const Result toStdout = counts(dir, args, piped ? input : "/dev/null");
        EXPECT_EQ(toStdout.status, c.status) << toStdout.err;
        EXPECT_EQ(toStdout.out, c.out);
        // The two kinds of row are filled in differently. A successful row carries "{in}" where a
        // warning names the input. A failing row starts at the colon after the name, so ":8:
        // malformed record" becomes "quellix-counts: " followed by the input's name and ":8:
        // malformed record".
        const std::string err = c.status == 0 ? replaced(c.err, "{in}", shownInput)
                                              : "quellix-counts: " + shownInput + replaced(c.err, "{desc}", desc);
        expectMessages(toStdout.err, err, c.status);

        // With -o: the table replaces the file, or an error leaves the old one
        // as it was and no temporary file beside it.
        const std::string target = dir.write("table.tsv", "old\n");
        // Taken after the old table is written, so the list already includes the target. The same
        // list after the run means that the target still exists and that no temporary file stayed
        // behind, on success as well as on failure.
        const std::vector<std::string> before = entries(dir);
        // -o goes in front so that the row's own arguments keep their order and their last word.
        // The messages and the status must be the same as in the run to standard output.
        std::vector<std::string> withFile = {"-o", target};
        withFile.insert(withFile.end(), args.begin(), args.end());
        const Result toFile = counts(dir, withFile, piped ? input : "/dev/null");
        EXPECT_EQ(toFile.status, c.status) << toFile.err;
        EXPECT_EQ(toFile.out, "");
        expectMessages(toFile.err, err, c.status);
        // On success the old line must be gone completely. On failure it must still be there, even
        // when the bad record comes after good ones, as in the row with a line cut short, whose
        // first record is valid.
        EXPECT_EQ(readFile(target), c.status == 0 ? c.out : "old\n");
        EXPECT_EQ(entries(dir), before);
    }
}

// Help and version go to standard output with status 0, while a usage error goes to standard error
// with status 1. The help text is taken from the first run and reused as the expected text below,
// so it is not spelled out here.
TEST(CountsCommandLine, HelpVersionAndUsageErrors) {
    TempDir dir("quellix-counts");
    const Result help = counts(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can only match at the start of the text, so this tests for a prefix
    // without searching the rest.
    EXPECT_EQ(help.out.rfind("usage: quellix-counts", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(counts(dir, {"-h"}).out, help.out);

    const Result version = counts(dir, {"-V"});
    EXPECT_EQ(version.status, 0);
    // The version macro has to be a string literal, because it is joined with the literals on both
    // sides at compile time.
    EXPECT_EQ(version.out, "quellix-counts " QUELLIX_PROJECT_VERSION "\n");
    EXPECT_EQ(counts(dir, {"--version"}).out, version.out);

    // message is only the first line of what is expected; the loop appends the complete help text
    // to it.
    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    // Options may have one dash or two, so three make an unknown one, and the message repeats the
    // word as it was typed. An option that needs a value fails when it is the last word, and a
    // second input file is refused rather than read after the first.
    const Bad bad[] = {
        {{"-x"}, "quellix-counts: unknown option '-x'\n"},
        {{"--frobnicate"}, "quellix-counts: unknown option '--frobnicate'\n"},
        {{"---pass"}, "quellix-counts: unknown option '---pass'\n"},
        {{"--output"}, "quellix-counts: --output needs a value\n"},
        {{"-depths", "gatk"}, "quellix-counts: -depths takes ad, freebayes, strelka or varscan, not 'gatk'\n"},
        {{"-o"}, "quellix-counts: -o needs a value\n"},
        {{"a.vcf", "b.vcf"}, "quellix-counts: more than one input file: 'a.vcf' and 'b.vcf'\n"},
    };
    for (const Bad& b : bad) {
        const Result result = counts(dir, b.args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, b.message + help.out);
    }

    // Every option with one dash or two.
    const std::string vcf = dir.write("in.vcf", std::string(header) + mixedRecords);
    // The description names only sample b, so each table line has a single pair of numbers.
    const std::string desc =
        dir.write("samples.tsv", "b\t1\t-\t0\tb [style=filled,label=\"b\",fillcolor=red,image=\"\"]\n");
    // The output names are relative, so they depend on the program being run inside dir; the files
    // are read back from there below.
    const Result single =
        counts(dir, {"-pass", "-snv", "-biallelic", "-depths", "ad", "-description", desc, "-o", "one.tsv", vcf});
    const Result twice = counts(
        dir, {"--pass", "--snv", "--biallelic", "--depths", "ad", "--description", desc, "--output", "two.tsv", vcf});
    const Result spelled = counts(dir, {"-output", "three.tsv", "-description", desc, vcf});
    // All three statuses are checked before the files are read, so that a refused spelling shows
    // its own message next to the missing table.
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(spelled.status, 0) << spelled.err;
    // All three filters together leave one allele: chr1:200 is an insertion, chr1:300 failed its
    // filter and has two alternative alleles, and chr2:50 has two as well. Sample b has AD 6,0 at
    // chr1:100, hence 6 0.
    EXPECT_EQ(readFile(dir.path / "one.tsv"), "chr1\t100\tA\tC\t6\t0\n");
    EXPECT_EQ(readFile(dir.path / "two.tsv"), readFile(dir.path / "one.tsv"));
    // Equal messages show that both spellings set the same filters, since the summary names each
    // filter with the number of records or alleles it left out.
    EXPECT_EQ(twice.err, single.err);
    const std::string three = readFile(dir.path / "three.tsv");
    // Without filters all six alleles are written. Sample b has 0,0,7 at chr1:300, so its total is
    // 7 on both lines, with 0 reads for T and 7 for CA.
    EXPECT_EQ(three,
              "chr1\t100\tA\tC\t6\t0\nchr1\t200\tG\tGT\t9\t0\nchr1\t300\tC\tT\t7\t0\nchr1\t300\tC\tCA\t7\t7\n"
              "chr2\t50\tT\tG\t6\t2\nchr2\t50\tT\t*\t6\t2\n");

    // No arguments read standard input when it is no terminal, as "-" does.
    const Result none = counts(dir, {});
    // run connects standard input to /dev/null here. The program therefore gets as far as reading
    // and reports an empty input under the name "-", rather than a usage error.
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "quellix-counts: -: the input is empty\n");
    // At a terminal (util-linux script gives it one) no arguments are a usage error.
    if (std::system("command -v script > /dev/null 2>&1") == 0) {
        // This part runs only where script is installed; elsewhere it is passed over without a
        // failure.
        const std::string log = (dir.path / "terminal.txt").string();
        // The path is quoted twice because two shells read it: the one started by std::system and
        // the one that script starts for its -c command. The option -e makes script end with the
        // status of that command. Its own record of the session goes to /dev/null, while the
        // output is sent to the log.
        const int raw = std::system(("script -qec " + shellQuoted(shellQuoted(QUELLIX_COUNTS_BINARY)) +
                                     " /dev/null > " + shellQuoted(log) + " 2>&1 < /dev/null")
                                        .c_str());
        // std::system returns a wait status, not an exit code. The -1 stands for an end by signal,
        // so it can never equal the expected 1.
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
        // A search and not an exact comparison, because text that went through a terminal can have
        // its line ends changed.
        EXPECT_NE(readFile(log).find("quellix-counts: no arguments (and standard input is a terminal)"),
                  std::string::npos)
            << readFile(log);
    }

    const Result missing = counts(dir, {(dir.path / "none.vcf").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "quellix-counts: " + (dir.path / "none.vcf").string() + ": cannot open: no such file or directory\n");
}

// ---- callers' depth formats ----------------------------------------------------
// Each caller's VCF, written from the header and FORMAT lines it documents,
// gives the same table as its twin with AD values. Samples NORMAL and TUMOR.
const char* const callerTop =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=chr1,length=100000>\n";
// Kept apart from callerTop because the ##FORMAT lines have to stand between the two: the column
// line ends a VCF header.
const char* const callerColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tNORMAL\tTUMOR\n";

// Number=R means one value per allele with the reference first, so the total is the sum of the
// list: 20,10 is 30 reads, 10 of them mutant.
const char* const adFormat =
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths for the ref and alt alleles in the order "
    "listed\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Approximate read depth\">\n";
// The reference count is a single value here, while AO has one value per alternative allele
// (Number=A). The total of a record is thus RO plus all AO values.
const char* const freebayesFormat =
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read Depth\">\n"
    "##FORMAT=<ID=RO,Number=1,Type=Integer,Description=\"Reference allele observation count\">\n"
    "##FORMAT=<ID=QR,Number=1,Type=Integer,Description=\"Sum of quality of the reference observations\">\n"
    "##FORMAT=<ID=AO,Number=A,Type=Integer,Description=\"Alternate allele observation count\">\n"
    "##FORMAT=<ID=QA,Number=A,Type=Integer,Description=\"Sum of quality of the alternate observations\">\n"
    "##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"Genotype Likelihood\">\n";
// There is no field for the reference or the alternative allele as such: each base has its own
// pair of counts, one for each tier, and the record's REF and ALT say which fields to use. This
// works for single bases only.
const char* const strelkaFormat =
    "##INFO=<ID=SOMATIC,Number=0,Type=Flag,Description=\"Somatic mutation\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read depth for tier1 (used+filtered)\">\n"
    "##FORMAT=<ID=FDP,Number=1,Type=Integer,Description=\"Number of basecalls filtered from original read depth "
    "for tier1\">\n"
    "##FORMAT=<ID=SDP,Number=1,Type=Integer,Description=\"Number of reads with deletions spanning this site at "
    "tier1\">\n"
    "##FORMAT=<ID=SUBDP,Number=1,Type=Integer,Description=\"Number of reads below tier1 mapping quality threshold "
    "aligned across this site\">\n"
    "##FORMAT=<ID=AU,Number=2,Type=Integer,Description=\"Number of 'A' alleles used in tiers 1,2\">\n"
    "##FORMAT=<ID=CU,Number=2,Type=Integer,Description=\"Number of 'C' alleles used in tiers 1,2\">\n"
    "##FORMAT=<ID=GU,Number=2,Type=Integer,Description=\"Number of 'G' alleles used in tiers 1,2\">\n"
    "##FORMAT=<ID=TU,Number=2,Type=Integer,Description=\"Number of 'T' alleles used in tiers 1,2\">\n";
// The same ID means something else here. With Number=1, AD is the depth of the variant alone and
// RD that of the reference, so only the Number in the header tells this AD from the list in
// adFormat.
const char* const varscanFormat =
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=GQ,Number=1,Type=Integer,Description=\"Genotype Quality\">\n"
    "##FORMAT=<ID=SDP,Number=1,Type=Integer,Description=\"Raw Read Depth as reported by SAMtools\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Quality Read Depth of bases with Phred score >= 15\">\n"
    "##FORMAT=<ID=RD,Number=1,Type=Integer,Description=\"Depth of reference-supporting bases (reads1)\">\n"
    "##FORMAT=<ID=AD,Number=1,Type=Integer,Description=\"Depth of variant-supporting bases (reads2)\">\n"
    "##FORMAT=<ID=FREQ,Number=1,Type=String,Description=\"Variant allele frequency\">\n"
    "##FORMAT=<ID=PVAL,Number=1,Type=String,Description=\"P-value from Fisher's Exact Test\">\n";

// Unlike Case, a row holds the whole VCF text and is checked against the complete standard error.
// Any additional message therefore makes the test fail.
struct CallerCase {
    const char* name;
    std::string vcf;
    std::vector<std::string> options;
    std::string table;
    // Given without the program's name in front, as is summary; the test adds that when it puts
    // the expected text together.
    std::string depthsLine;  // the line that names the depths read
    std::string summary;
};

// Puts the parts in the one order a VCF allows. The column line names NORMAL and TUMOR, so every
// record passed in needs exactly two sample fields.
std::string callerVcf(const char* format, const std::string& records) {
    return std::string(callerTop) + format + callerColumns + records;
}

// Shared by both rows that read AD with Number=R, as the message does not depend on the records.
const char* const adLine =
    "depths: FORMAT/AD (Number=R), as GATK, Mutect2, bcftools and DeepVariant write them (from the header)";

// Two SNVs: NORMAL 30 reads all reference, 26 with 1 mutant; TUMOR 30 with 10, 20 with 8.
const std::string snvTable =
    "chr1\t100\tA\tC\t30\t0\t30\t10\n"
    "chr1\t200\tG\tT\t26\t1\t20\t8\n";
// The depths behind snvTable: 25,1 for NORMAL at chr1:200 gives 26 1, and 12,8 for TUMOR gives 20
// 8. The other callers' rows spell the same reads in their own fields.
const std::string adSnvs =
    "chr1\t100\t.\tA\tC\t50\tPASS\t.\tGT:AD:DP\t0/0:30,0:30\t0/1:20,10:30\n"
    "chr1\t200\t.\tG\tT\t50\tPASS\t.\tGT:AD:DP\t0/0:25,1:26\t0/1:12,8:20\n";
// A C>T,CA site: NORMAL 2 reference, 3 T, 4 CA; TUMOR 0, 0, 7.
const std::string multiTable =
    "chr1\t300\tC\tT\t9\t3\t7\t0\n"
    "chr1\t300\tC\tCA\t9\t4\t7\t7\n";

// In the Strelka2 row, TUMOR at chr1:100 has AU 20,22 and CU 10,12. Tier 1 is the first value, so
// A>C gives 20 + 10 = 30 with 10 mutant; tier 2 would give 34 and 12. In the multi-allelic
// VarScan2 row, NORMAL has RD 2 and AD 3, which makes 5 3 although DP says 9. The row with -depths
// holds 99,99 in AD, so a total of 198 would show that the wrong field was read.
const std::vector<CallerCase>& callerCases() {
    static const std::vector<CallerCase> table = {
        {"AD with Number=R",
         callerVcf(adFormat, adSnvs),
         {},
         snvTable,
         adLine,
         "2 records read, 2 alleles written; left out: none"},
        {"freebayes RO and AO",
         callerVcf(freebayesFormat,
                   "chr1\t100\t.\tA\tC\t50\t.\t.\tGT:DP:RO:QR:AO:QA:GL\t0/0:30:30:1100:0:0:0,-9,-90\t"
                   "0/1:30:20:700:10:360:-30,0,-60\n"
                   "chr1\t200\t.\tG\tT\t50\t.\t.\tGT:DP:RO:QR:AO:QA:GL\t0/0:26:25:900:1:30:0,-7,-80\t"
                   "0/1:20:12:400:8:280:-20,0,-30\n"),
         {},
         snvTable,
         "depths: FORMAT/RO and AO, as freebayes writes them (from the header)",
         "2 records read, 2 alleles written; left out: none"},
        {"freebayes, a multi-allelic record: total RO and every AO",
         callerVcf(freebayesFormat,
                   "chr1\t300\t.\tC\tT,CA\t50\t.\t.\tGT:DP:RO:QR:AO:QA\t0/1:9:2:70:3,4:100,140\t"
                   "2/2:7:0:0:0,7:0,250\n"),
         {},
         multiTable,
         "depths: FORMAT/RO and AO, as freebayes writes them (from the header)",
         "1 record read, 2 alleles written; left out: none"},
        {"AD twin of the multi-allelic record",
         callerVcf(adFormat, "chr1\t300\t.\tC\tT,CA\t50\t.\t.\tGT:AD\t0/1:2,3,4\t2/2:0,0,7\n"),
         {},
         multiTable,
         adLine,
         "1 record read, 2 alleles written; left out: none"},
        {"Strelka2 SNVs: tier 1 of the four base counts",
         callerVcf(strelkaFormat,
                   "chr1\t100\t.\tA\tC\t.\tPASS\tSOMATIC\tDP:FDP:SDP:SUBDP:AU:CU:GU:TU\t30:0:0:0:30,33:0,1:0,0:0,0\t"
                   "31:1:0:0:20,22:10,12:0,0:0,0\n"
                   "chr1\t200\t.\tG\tT\t.\tPASS\tSOMATIC\tDP:FDP:SDP:SUBDP:AU:CU:GU:TU\t26:0:0:0:0,0:0,0:25,30:1,1\t"
                   "20:0:0:0:0,0:0,0:12,15:8,9\n"),
         {},
         snvTable,
         "depths: FORMAT/AU, CU, GU and TU (tier 1), as Strelka2 writes them for SNVs (from the header)",
         "2 records read, 2 alleles written; left out: none"},
        {"VarScan2 RD and an AD of Number=1",
         callerVcf(varscanFormat,
                   "chr1\t100\t.\tA\tC\t.\tPASS\t.\tGT:GQ:SDP:DP:RD:AD:FREQ:PVAL\t0/0:40:30:30:30:0:0%:1E0\t"
                   "0/1:40:30:30:20:10:33.33%:1E-5\n"
                   "chr1\t200\t.\tG\tT\t.\tPASS\t.\tGT:GQ:SDP:DP:RD:AD:FREQ:PVAL\t0/0:40:26:26:25:1:3.85%:1E0\t"
                   "0/1:40:20:20:12:8:40%:1E-4\n"),
         {},
         snvTable,
         "depths: FORMAT/RD and AD (Number=1), as VarScan2 writes them (from the header)",
         "2 records read, 2 alleles written; left out: none"},
        {"VarScan2, a multi-allelic record: AD is the first allele's, the others have no depths",
         callerVcf(varscanFormat,
                   "chr1\t300\t.\tC\tT,CA\t.\tPASS\t.\tGT:GQ:SDP:DP:RD:AD:FREQ:PVAL\t0/1:40:9:9:2:3:33%:1E-2\t"
                   "1/1:40:7:7:0:7:100%:1E-5\n"),
         {},
         "chr1\t300\tC\tT\t5\t3\t7\t7\n",
         "depths: FORMAT/RD and AD (Number=1), as VarScan2 writes them (from the header)",
         "1 record read, 1 allele written; left out: 1 allele (no depth values)"},
        {"AD with Number=R comes first; -depths freebayes reads RO and AO",
         callerVcf((std::string(freebayesFormat) +
                    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Number of observation for each allele\">\n")
                       .c_str(),
                   "chr1\t100\t.\tA\tC\t50\t.\t.\tGT:AD:RO:AO\t0/0:99,99:30:0\t0/1:99,99:20:10\n"
                   "chr1\t200\t.\tG\tT\t50\t.\t.\tGT:AD:RO:AO\t0/0:99,99:25:1\t0/1:99,99:12:8\n"),
         {"--depths", "freebayes"},
         snvTable,
         "depths: FORMAT/RO and AO, as freebayes writes them (-depths)",
         "2 records read, 2 alleles written; left out: none"},
    };
    return table;
}

// Rows for the same sites share one expected table, which is what makes a caller's format and its
// AD form comparable.
TEST(CountsCallers, EachCallerGivesTheTableOfItsAdTwin) {
    for (const CallerCase& c : callerCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir("quellix-counts");
        std::vector<std::string> args = c.options;
        args.push_back(dir.write("in.vcf", c.vcf));
        const Result result = counts(dir, args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, c.table);
        // find returns npos for a row without chr1:300, and an iterator moved that far would be
        // out of range. Capping it at the text's size keeps the count below valid; the number is
        // then not used.
        const std::size_t multiAt = std::min(c.vcf.find("chr1\t300"), c.vcf.size());
        // The line ends before the record, plus one, give its line number in the file. It is
        // counted from the text because the headers differ in length from caller to caller.
        const std::string multiLine =
            std::to_string(std::count(c.vcf.begin(), c.vcf.begin() + static_cast<long>(multiAt), '\n') + 1);
        // The whole of standard error in its order: depths, columns, warning, summary. The warning
        // is expected only where both alleles of chr1:300 reach the table. The multi-allelic
        // VarScan2 row writes T alone, so no two lines share an identifier and no warning may
        // appear.
        EXPECT_EQ(result.err, "quellix-counts: " + c.depthsLine +
                                  "\nquellix-counts: columns: NORMAL, TUMOR (the VCF's order; give -description to "
                                  "choose)\n" +
                                  (c.table.find("\t300\tC\tCA") != std::string::npos
                                       ? "quellix-counts: warning: " + args.back() + ":" + multiLine +
                                             ": 2 alleles written for chr1:300, which quellix reads as one "
                                             "identifier, chr1_300 (-biallelic keeps only records with one "
                                             "alternative allele)\n"
                                       : std::string()) +
                                  "quellix-counts: " + c.summary + "\n");
    }
}

// The counterpart of the test above: a header whose fields do not fit must end the run before any
// line is written, whether the format was demanded with -depths or had to be found from the
// header.
TEST(CountsCallers, HeadersThatDoNotFitTheDepthsAreRefused) {
    // A valid VarScan2 file that is used in two rows. It is refused there only because -depths
    // asks for a format its header does not declare.
    const std::string varscan =
        callerVcf(varscanFormat, "chr1\t100\t.\tA\tC\t.\tPASS\t.\tGT:RD:AD\t0/0:30:0\t0/1:20:10\n");
    // AD with Number=1 and no RD beside it. The variant's depth alone gives no total, so none of
    // the formats fits.
    const std::string adOnlyOne =
        callerVcf("##FORMAT=<ID=AD,Number=1,Type=Integer,Description=\"Depth of variant-supporting bases\">\n",
                  "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t0\t10\n");
    // The closing list of readable formats, which follows when the choice was left to the program.
    // With -depths the message names only what that one format lacks.
    const std::string listed =
        "FORMAT/AD with Number=R (GATK, Mutect2, bcftools, DeepVariant), RO and AO (freebayes), AU, CU, GU and TU "
        "(Strelka2 SNVs), or RD with an AD of Number=1 (VarScan2), each Type=Integer\n";
    struct Refused {
        const char* name;
        std::string vcf;
        std::vector<std::string> options;
        std::string message;  // after "quellix-counts: IN:LINE: "
    };
    // A wrong choice of format would otherwise give plausible but wrong counts. In the first row,
    // reading a single AD value as a list of allele depths would take the variant's reads for the
    // reference's.
    const Refused refused[] = {
        {"a VarScan2 AD is never read as allele depths",
         varscan,
         {"-depths", "ad"},
         "-depths: the header does not fit: its FORMAT AD has Number=1: the alternative allele's depth, as VarScan2 "
         "writes it, not the depths of all alleles (-depths varscan reads it with RD)\n"},
        {"an AD of Number=1 without RD",
         adOnlyOne,
         {},
         "the header declares no read depths this program reads (its FORMAT AD has Number=1: the alternative "
         "allele's depth, as VarScan2 writes it, not the depths of all alleles (-depths varscan reads it with RD)): " +
             listed},
        {"-depths strelka on an AD file",
         callerVcf(adFormat, adSnvs),
         {"-depths", "strelka"},
         "-depths: the header does not fit: it lacks ##FORMAT lines for AU, CU, GU and TU of Type=Integer\n"},
        {"-depths freebayes on a VarScan2 file",
         varscan,
         {"--depths", "freebayes"},
         "-depths: the header does not fit: it lacks ##FORMAT lines for RO and AO of Type=Integer\n"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        TempDir dir("quellix-counts");
        std::vector<std::string> args = r.options;
        args.push_back(dir.write("in.vcf", r.vcf));
        const Result result = counts(dir, args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(
            result.err,
            "quellix-counts: " + args.back() + ":" +
                std::to_string(
                    std::count(r.vcf.begin(), r.vcf.begin() + static_cast<long>(r.vcf.find("#CHROM")), '\n') + 1) +
                ": " + r.message);
    }
}

// ---- cut inputs -----------------------------------------------------------------
// The byte offsets at which the BGZF blocks of a file end.
std::vector<std::size_t> blockEnds(const std::string& bytes) {
    // Each BGZF block states its own length: bytes 16 and 17 hold the size of the whole block
    // minus one, low byte first. The empty closing block has 27 and 0 there, so its size is 27 +
    // 256 * 0 + 1 = 28. The walk steps from header to header without decompressing anything, and
    // stops when fewer than the 18 header bytes are left.
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at + 18 <= bytes.size();) {
        // The bytes are read as unsigned because a plain char may be negative from 128 on, which
        // would turn the sum into a wrong offset. The added one also means that the size is never
        // 0, so the loop always moves on.
        const std::size_t size = static_cast<unsigned char>(bytes[at + 16]) +
                                 256 * static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 17])) + 1;
        at += size;
        ends.push_back(at);
    }
    return ends;
}

// A compressed file cut between two blocks still decompresses without an error, so a short table
// could pass for a complete one. The test demands that every kind of cut ends the run with status
// 1 and leaves the old table alone.
TEST(CountsCutInputs, ACompressedInputCutAnywhereStopsTheRun) {
    TempDir dir("quellix-counts");
    // Enough records for several BGZF blocks of 64 KiB.
    std::string text = header;
    // A record with a four-digit position takes 56 bytes, so 4000 of them make roughly 220 KB,
    // more than three full blocks.
    for (int k = 1; k <= 4000; ++k)
        text += "chr1\t" + std::to_string(k) + "\t.\tA\tC\t.\tPASS\t.\tGT:AD\t0/1:29,29\t0/0:31,0\t./.:.\n";
    const std::string vcf = dir.write("whole.vcf", text);
    compress(text, (dir.path / "whole.vcf.gz").string());
    // The BCF file is made from the plain text on disk, the bgzip file from the text in memory;
    // both hold the same 4000 records.
    convert(vcf, (dir.path / "whole.bcf").string(), "wb");
    const std::string cutEnd = ": the input ends inside a record (cut or damaged file?)\n";
    for (const std::string name : {"whole.vcf.gz", "whole.bcf"}) {
        const std::string whole = readFile(dir.path / name);
        const std::vector<std::size_t> ends = blockEnds(whole);
        // The cuts below use the ends of the second and third block and the one before the last,
        // so fewer than four blocks would make them coincide or run out of range. An ASSERT keeps
        // the test from going on with such a file.
        ASSERT_GE(ends.size(), 4u) << name;
        // If the last block ended anywhere but at the end of the file, blockEnds would have
        // misread a length and every cut would fall in the wrong place.
        ASSERT_EQ(ends.back(), whole.size()) << name;
        const Result fine = counts(dir, {name});
        ASSERT_EQ(fine.status, 0) << fine.err;
        // Proves that the uncut file is read to its end, so the failures demanded below can only
        // come from the cuts.
        ASSERT_EQ(std::count(fine.out.begin(), fine.out.end(), '\n'), 4000);
        struct Cut {
            const char* what;
            std::size_t length;
        };
        // From the mildest to the crudest. The first cut loses no record at all, only the empty
        // closing block, and must still be refused, since nothing then shows that the file is
        // complete. The second ends on a block border with records missing. The third leaves a
        // block that cannot be decompressed whole.
        const Cut cuts[] = {
            {"without the end-of-file block", ends[ends.size() - 2]},
            {"after a whole block within the records", ends[1]},
            {"inside a block", ends[1] + (ends[2] - ends[1]) / 2},
        };
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(name + ", " + cut.what);
            const std::string part = dir.write("part", whole.substr(0, cut.length));
            // write returns the file's path, so this holds the path of the old table and not its
            // text. The file is written anew for each cut, and neither of the two runs may change
            // it.
            const std::string before = dir.write("table.tsv", "old\n");
            for (const bool piped : {false, true}) {
                const Result result =
                    piped ? counts(dir, {"-o", "table.tsv"}, part) : counts(dir, {"-o", "table.tsv", "part"});
                EXPECT_EQ(result.status, 1) << result.err;
                // All three cuts give the same closing message, for both formats and both ways of
                // input. Only its end is compared, because the name and the line number before it
                // depend on the cut.
                EXPECT_TRUE(endsWith(result.err, cutEnd)) << result.err;
                EXPECT_EQ(readFile(before), "old\n");
                // Besides the two files of this round only the three complete inputs may be
                // present; a temporary table left by a failed run would be an extra name here.
                EXPECT_EQ(entries(dir),
                          (std::vector<std::string>{"part", "table.tsv", "whole.bcf", "whole.vcf", "whole.vcf.gz"}));
            }
        }
    }
}

// ---- the table onto an input ----------------------------------------------------------
TEST(CountsOutput, TheTableNeverOverwritesAnInput) {
    // Writing the table over the VCF or the description would destroy the user's data. The run has
    // to notice this by the file itself, as each row but the first reaches it under another name.
    TempDir dir("quellix-counts");
    const std::string vcfText = std::string(header) + mixedRecords;
    const std::string descText = "a\t1\t-\t0\ta [style=filled,label=\"a\",fillcolor=red,image=\"\"]\n";
    dir.write("calls.vcf", vcfText);
    dir.write("samples.tsv", descText);
    // A second name for the same file: neither the text of the path nor its resolved form shows
    // that hard.vcf and calls.vcf are one.
    std::filesystem::create_hard_link(dir.path / "calls.vcf", dir.path / "hard.vcf");
    // The link's target is relative to the directory the link is in, so it leads to the
    // samples.tsv beside it.
    std::filesystem::create_symlink("samples.tsv", dir.path / "link.tsv");
    // args must end with the output name, since the trace in the loop below takes the last word as
    // the row's label.
    struct Onto {
        std::vector<std::string> args;
        std::string stdinPath;
        std::string message;
    };
    // In the third row the VCF comes through standard input, so there is no input name at all to
    // compare with hard.vcf, and the message says so in its own words. This local array hides the
    // function cases() inside the test.
    const Onto cases[] = {
        {{"calls.vcf", "-o", "calls.vcf"},
         "/dev/null",
         "quellix-counts: calls.vcf: the table would overwrite the VCF\n"},
        {{"calls.vcf", "-o", "./hard.vcf"},
         "/dev/null",
         "quellix-counts: ./hard.vcf: the table would overwrite the VCF\n"},
        {{"-", "--output", "hard.vcf"},
         (dir.path / "calls.vcf").string(),
         "quellix-counts: hard.vcf: the table would overwrite the VCF (standard input)\n"},
        {{"calls.vcf", "-description", "samples.tsv", "-o", "link.tsv"},
         "/dev/null",
         "quellix-counts: link.tsv: the table would overwrite the sample description table\n"},
    };
    for (const Onto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Result result = counts(dir, c.args, c.stdinPath);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.message);
        // hard.vcf shares its content with calls.vcf, and link.tsv leads to samples.tsv, so these
        // two checks cover all four names.
        EXPECT_EQ(readFile(dir.path / "calls.vcf"), vcfText);
        EXPECT_EQ(readFile(dir.path / "samples.tsv"), descText);
        // Both links must still be there, and no temporary table beside them.
        EXPECT_EQ(entries(dir), (std::vector<std::string>{"calls.vcf", "hard.vcf", "link.tsv", "samples.tsv"}));
    }
}

// ---- the description table ------------------------------------------------------------
TEST(CountsDescription, ReadAsQuellixReadsIt) {
    // The description sets the columns: it lists c before a and leaves out b, so AD 5,3 6,0 1,1
    // becomes 2 1 for c followed by 8 3 for a.
    TempDir dir("quellix-counts");
    const std::string vcf =
        dir.write("calls.vcf", std::string(header) + "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\n");
    const std::string rows =
        "c\t1\t-\t0\tc [style=filled,label=\"c\",fillcolor=red,image=\"\"]\n"
        "a\t1\t-\t0\ta [style=filled,label=\"a\",fillcolor=red,image=\"\"]\n";
    // gzip-compressed, as quellix reads it
    const std::string plain = dir.write("samples.tsv", rows);
    // gzip -c writes to standard output and keeps its input, so the plain and the compressed table
    // exist side by side for the loop.
    ASSERT_EQ(std::system(("gzip -c " + shellQuoted(plain) + " > " + shellQuoted(plain + ".gz")).c_str()), 0);
    for (const std::string& table : {plain, plain + ".gz"}) {
        const Result result = counts(dir, {"-description", table, vcf});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "chr1\t100\tA\tC\t2\t1\t8\t3\n") << table;
        // The message about the columns belongs to runs that fall back on the VCF's order. With a
        // description the user has already chosen, so it must not appear.
        EXPECT_EQ(result.err.find("columns:"), std::string::npos) << result.err;
    }

    // One sample on two lines would fill two columns with the same counts.
    const std::string twice =
        dir.write("twice.tsv", rows + "b\t1\t-\t0\tb [style=filled,label=\"b\",fillcolor=red,image=\"\"]\n" +
                                   rows.substr(0, rows.find('\n') + 1));
    const Result repeated = counts(dir, {"-description", twice, vcf});
    EXPECT_EQ(repeated.status, 1);
    EXPECT_EQ(repeated.out, "");
    EXPECT_EQ(repeated.err,
              "quellix-counts: " + twice +
                  ":4: sample \"c\" is named twice, on lines 1 and 4 (its counts would fill two columns)\n");

    // Names of another form: the VCF's own are shown, ten at most.
    std::string many =
        "##fileformat=VCFv4.2\n##contig=<ID=chr1>\n"
        "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    // Twelve samples, two more than the message shows, so that the shortened list with its "12 in
    // all" is tested.
    for (int k = 1; k <= 12; ++k) many += "\tbams/c" + std::to_string(k) + ".sorted.bam";
    const std::string manyVcf = dir.write("many.vcf", many + "\n");
    const Result missing = counts(dir, {"-description", plain, manyVcf});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "quellix-counts: " + manyVcf + ":4: samples of " + plain +
                               " missing from the VCF: \"c\", \"a\"; the VCF's samples are \"bams/c1.sorted.bam\", "
                               "\"bams/c2.sorted.bam\", \"bams/c3.sorted.bam\", \"bams/c4.sorted.bam\", "
                               "\"bams/c5.sorted.bam\", \"bams/c6.sorted.bam\", \"bams/c7.sorted.bam\", "
                               "\"bams/c8.sorted.bam\", \"bams/c9.sorted.bam\", \"bams/c10.sorted.bam\", ... (12 in "
                               "all) (bcftools reheader -s NAMES renames the VCF's samples)\n");
}

// ---- stop signals ---------------------------------------------------------------------
// quellix-counts reading a pipe that stays open, with -o: the signal finds
// its hidden temporary table and removes it.
TEST(CountsSignals, AStopRemovesTheTemporaryTable) {
    // The name is kept next to the number because the program's last message contains both.
    struct Stop {
        int signo;
        const char* name;
    };
    for (const Stop stop :
         {Stop{SIGINT, "SIGINT"}, Stop{SIGTERM, "SIGTERM"}, Stop{SIGHUP, "SIGHUP"}, Stop{SIGXCPU, "SIGXCPU"}}) {
        SCOPED_TRACE(stop.name);
        TempDir dir("quellix-counts");
        const std::string errPath = (dir.path / "err").string();
        // The pipe replaces the usual helper here: its write end stays open in the test, so the
        // program waits for more input and can be signalled while it is in the middle of its work.
        int feed[2];
        ASSERT_EQ(::pipe(feed), 0);
        // Forked directly because run only returns once the program has ended, and the signal
        // needs the process number of one that is still running.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child becomes the program. It closes its own copy of the write end, so the test
        // holds the only one left, and it turns standard error into a file that can be read while
        // the program is still running.
        if (child == 0) {
            ::dup2(feed[0], 0);
            ::close(feed[0]);
            ::close(feed[1]);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, 2);
            // _exit leaves at once, without the exit handlers and buffered output the child copied
            // from the test process. The codes 99 and 98 tell a failed change of directory from a
            // failed start, and neither equals one of the expected values.
            if (::chdir(dir.path.c_str()) != 0) ::_exit(99);
            ::execl(QUELLIX_COUNTS_BINARY, QUELLIX_COUNTS_BINARY, "-o", "counts.tsv", static_cast<char*>(nullptr));
            ::_exit(98);
        }
        ::close(feed[0]);
        std::string start = header;  // more than htslib looks at to tell the format
        // Together about 18 KB, which fits a Linux pipe's usual 64 KiB, so the single write below
        // does not depend on how fast the child reads.
        for (int k = 0; k < 100; ++k) start += mixedRecords;
        ASSERT_EQ(::write(feed[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
        // The run waits for more records, its table in a hidden temporary file.
        std::vector<std::string> names;
        // Waits at most 500 times 10 ms, about 5 seconds. Both signs are needed: two names mean
        // that the temporary table exists, and the columns message means that the header has been
        // read. A signal sent earlier could arrive before there is anything to remove.
        for (int waited = 0; waited < 500; ++waited) {
            names = entries(dir);
            if (names.size() == 2 && readFile(errPath).find("columns:") != std::string::npos) break;
            ::usleep(10000);
        }
        // Fails here when the wait ran out. An ASSERT is used because the lines below index both
        // names.
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1], "err");
        // In the sorted list the dot comes before the letter e, so the temporary table is first.
        // Only the start of its name is fixed; the rest is not checked.
        EXPECT_EQ(names[0].rfind(".counts.tsv.", 0), 0u) << names[0];
        ::kill(child, stop.signo);
        int status = 0;
        // The write end is closed only after this wait. Closed earlier, it would give the program
        // an ordinary end of input, and it could finish its table instead of being stopped.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(feed[1]);
        // The program has to catch the signal and exit by itself. A process killed by the signal
        // would not count as exited, and would have had no chance to clean up.
        ASSERT_TRUE(WIFEXITED(status));
        // The shell's convention for an end by signal: SIGINT, number 2, gives 130 and SIGTERM,
        // number 15, gives 143.
        EXPECT_EQ(WEXITSTATUS(status), 128 + stop.signo);
        // Neither the temporary table nor a finished counts.tsv may exist; only the file for
        // standard error, made by the test itself, remains.
        EXPECT_EQ(entries(dir), std::vector<std::string>{"err"});
        const std::string err = readFile(errPath);
        EXPECT_TRUE(endsWith(err, "\nquellix-counts: stopped by signal " + std::to_string(stop.signo) + " (" +
                                      stop.name + "); the table was not written\n"))
            << err;
    }
}

// ---- what it says ------------------------------------------------------------------------
std::size_t occurrences(const std::string& text, const std::string& part) {
    // The search moves on by one character after each match, so overlapping matches count too:
    // "aa" occurs twice in "aaa".
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Checks the limit on repeated warnings: the first ten sites with several alleles are named, the
// others appear only in a closing total.
TEST(CountsMessages, SitesSharingAnIdentifierAndHtslibsWarnings) {
    TempDir dir("quellix-counts");
    // One position split over two records (as bcftools norm -m- writes it),
    // on a contig the header lacks, then twelve multi-allelic records.
    std::string records =
        "chr3\t500\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\n"
        "chr3\t500\t.\tA\tG\t.\tPASS\t.\tAD\t5,2\t6,1\t1,0\n";
    // The positions run from 10 to 120 in steps of ten, so chr1:90 is the ninth of these sites and
    // chr1:100 the tenth.
    for (int k = 1; k <= 12; ++k)
        records += "chr1\t" + std::to_string(k * 10) + "\t.\tC\tT,G\t.\tPASS\t.\tAD\t2,3,4\t0,0,7\t1,0,0\n";
    const std::string vcf = dir.write("in.vcf", std::string(header) + records);
    const Result result = counts(dir, {vcf});
    EXPECT_EQ(result.status, 0) << result.err;
    // Two alleles from the split position and two from each of the twelve records: 2 + 24 = 26.
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 26);
    // The site on chr3 comes first and takes one of the ten warnings, which leaves nine for chr1.
    EXPECT_EQ(occurrences(result.err, "alleles written for chr1:"), 9u) << result.err;
    EXPECT_NE(result.err.find("quellix-counts: warning: " + vcf +
                              ":9: 2 alleles written for chr3:500, which quellix "
                              "reads as one identifier, chr3_500 (records of one position)\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("quellix-counts: warning: " + vcf +
                              ":10: 2 alleles written for chr1:10, which quellix "
                              "reads as one identifier, chr1_10 (-biallelic keeps only records with one alternative "
                              "allele)\n"),
              std::string::npos)
        << result.err;
    // The comma ends the position, so the search cannot hit a longer number that starts with the
    // same digits.
    EXPECT_NE(result.err.find("chr1:90,"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("chr1:100,"), std::string::npos) << result.err;  // the 11th is only counted
    // htslib's warning of the undeclared contig, with the program's prefix
    EXPECT_NE(result.err.find("\nquellix-counts: warning: htslib: [W::"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("'chr3'"), std::string::npos) << result.err;
    // 13 sites are the split position and the twelve multi-allelic records; 14 records are its two
    // lines and those twelve.
    EXPECT_TRUE(endsWith(result.err, "quellix-counts: warning: " + vcf +
                                         ": 13 sites in all with several alleles written\n"
                                         "quellix-counts: 14 records read, 26 alleles written; left out: none\n"))
        << result.err;
    // The full count of lines: depths, columns, htslib's warning, ten sites, the total of sites
    // and the summary, 1 + 1 + 1 + 10 + 1 + 1 = 15. A warning repeated for each record would break
    // it.
    EXPECT_EQ(occurrences(result.err, "\n"), 15u) << result.err;
}

// With an ordinary file, -o replaces what was there. Doing the same to a named pipe would put a
// file in its place and leave the reader waiting, so here the table has to be written into it.
TEST(CountsOutput, APipeOrDeviceIsWrittenNotReplaced) {
    TempDir dir("quellix-counts");
    const std::string vcf =
        dir.write("in.vcf", std::string(header) + "chr1\t100\t.\tA\tC\t.\tPASS\t.\tAD\t5,3\t6,0\t1,1\n");
    const std::string fifo = (dir.path / "table.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string got = (dir.path / "got.tsv").string();
    // Opening a named pipe for writing waits until someone opens it for reading, so the program
    // runs in the background while cat reads. The timeout ends cat after 20 seconds if no table
    // arrives. The closing wait makes the program's status, and not that of cat, the result of the
    // whole command.
    const std::string command = shellQuoted(QUELLIX_COUNTS_BINARY) + " -o " + shellQuoted(fifo) + " " +
                                shellQuoted(vcf) + " 2> /dev/null < /dev/null & timeout 20 cat " + shellQuoted(fifo) +
                                " > " + shellQuoted(got) + "; wait $!";
    // The command is handed to bash as one quoted word, because std::system itself uses sh.
    const int raw = std::system(("bash -c " + shellQuoted(command)).c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0);
    EXPECT_EQ(readFile(got), "chr1\t100\tA\tC\t8\t3\t6\t0\t2\t1\n");
    // The pipe must still be a pipe after the run, and the list of names shows that no temporary
    // table was made next to it and left there.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"got.tsv", "in.vcf", "table.fifo"}));
}

}  // namespace
