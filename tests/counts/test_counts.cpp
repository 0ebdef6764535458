// Tests of quellix-counts, run as a program: the round trip from the
// simulator's VCF back to its count table, and a table of small VCF cases
// (filters, missing values, sample matching, compressed and binary input,
// and the errors, which must leave no output behind).
#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>
#include <sys/wait.h>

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
    std::string words;
    for (const auto& arg : args) words += " " + shellQuoted(arg);
    testfiles::RunSetup setup;
    setup.binary = program;
    setup.redirect = "< " + shellQuoted(stdinPath);
    return testfiles::runProgram(dir.path, words, setup);
}

Result counts(const TempDir& dir, const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
    return run(dir, QUELLIX_COUNTS_BINARY, args, stdinPath);
}

// Rewrites a VCF with htslib's own writer: mode "wz" bgzip-compressed VCF,
// "wb" BCF (what htslib reads leniently comes out as a well-formed record).
void convert(const std::string& from, const std::string& to, const char* mode) {
    htsFile* in = hts_open(from.c_str(), "r");
    ASSERT_NE(in, nullptr) << from;
    bcf_hdr_t* header = bcf_hdr_read(in);
    ASSERT_NE(header, nullptr) << from;
    htsFile* out = hts_open(to.c_str(), mode);
    ASSERT_NE(out, nullptr) << to;
    ASSERT_EQ(bcf_hdr_write(out, header), 0);
    bcf1_t* record = bcf_init();
    while (bcf_read(in, header, record) == 0) ASSERT_EQ(bcf_write(out, header, record), 0);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    ASSERT_EQ(hts_close(out), 0);
    hts_close(in);
}

// The text as it is, bgzip-compressed (so that a malformed line stays malformed).
void compress(const std::string& text, const std::string& to) {
    BGZF* out = bgzf_open(to.c_str(), "w");
    ASSERT_NE(out, nullptr) << to;
    ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(bgzf_close(out), 0);
}

std::vector<std::string> entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- round trip ---------------------------------------------------------------

TEST(CountsRoundTrip, SimulatorVcfGivesBackItsCountTable) {
    TempDir dir("quellix-counts");
    const std::string prefix = (dir.path / "sim").string();
    const Result sim = run(dir, QUELLIX_SIMULATE_BINARY,
                           {"--seed", "11", "--samples", "7", "--cells", "1-3", "--mutations", "80", "--coverage", "60",
                            "--vcf", "--out", prefix});
    ASSERT_EQ(sim.status, 0) << sim.err;
    const std::string table = readFile(prefix + "_counts.tsv");
    const std::string vcf = prefix + "_reads.vcf", description = prefix + "_description.tsv";
    ASSERT_FALSE(table.empty());

    // Plain VCF to standard output, then the same through every other way in.
    const Result plain = counts(dir, {"-description", description, vcf});
    EXPECT_EQ(plain.status, 0) << plain.err;
    const long lines = static_cast<long>(std::count(table.begin(), table.end(), '\n'));
    EXPECT_EQ(plain.err, "quellix-counts: depths: FORMAT/AD (Number=R), as GATK, Mutect2, bcftools and DeepVariant "
                         "write them (from the header)\n"
                         "quellix-counts: " + std::to_string(lines) + " records read, " + std::to_string(lines) +
                             " alleles written; left out: none\n");
    EXPECT_EQ(plain.out, table);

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
    testfiles::writeFile(written, "an older table\n");
    const Result toFile = counts(dir, {"-o", written, "-description", description, prefix + ".bcf"});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(readFile(written), table);

    // The simulator's samples are the VCF's in the same order, which it says.
    const Result inVcfOrder = counts(dir, {vcf});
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

enum class Input { vcf, bgzip, bcf, standardInput };

struct Case {
    const char* name;
    std::string records;  // after the header; the whole file when `wholeFile`
    std::vector<std::string> options;
    Input input;
    int status;
    std::string out;  // the table, when status is 0
    // Status 1: the message after "quellix-counts: IN" that ends standard
    // error. Status 0: lines standard error holds ("{in}" the input's name).
    std::string err;
    std::string description = "";
    bool wholeFile = false;
};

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
    return table;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Status 1: the error is the last line. Status 0: each expected line is there.
void expectMessages(const std::string& err, const std::string& expected, int status) {
    if (status != 0) {
        EXPECT_TRUE(endsWith(err, expected)) << "standard error:\n" << err << "expected at its end:\n" << expected;
        return;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = expected.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = expected.substr(start, end + 1 - start);
        EXPECT_TRUE(err.rfind(line, 0) == 0 || err.find("\n" + line) != std::string::npos)
            << "standard error:\n" << err << "lacks:\n" << line;
    }
}

TEST(CountsCases, TableOfSmallVcfs) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempDir dir("quellix-counts");
        const std::string text = c.wholeFile ? c.records : std::string(header) + c.records;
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

        const bool piped = c.input == Input::standardInput ||
                           std::find(c.options.begin(), c.options.end(), std::string("-")) != c.options.end();
        std::vector<std::string> args;
        for (const auto& option : c.options) args.push_back(replaced(option, "{desc}", desc));
        if (!piped) args.push_back(input);
        const std::string shownInput = piped ? "-" : input;

        const Result toStdout = counts(dir, args, piped ? input : "/dev/null");
        EXPECT_EQ(toStdout.status, c.status) << toStdout.err;
        EXPECT_EQ(toStdout.out, c.out);
        const std::string err = c.status == 0 ? replaced(c.err, "{in}", shownInput)
                                              : "quellix-counts: " + shownInput + replaced(c.err, "{desc}", desc);
        expectMessages(toStdout.err, err, c.status);

        // With -o: the table replaces the file, or an error leaves the old one
        // as it was and no temporary file beside it.
        const std::string target = dir.write("table.tsv", "old\n");
        const std::vector<std::string> before = entries(dir);
        std::vector<std::string> withFile = {"-o", target};
        withFile.insert(withFile.end(), args.begin(), args.end());
        const Result toFile = counts(dir, withFile, piped ? input : "/dev/null");
        EXPECT_EQ(toFile.status, c.status) << toFile.err;
        EXPECT_EQ(toFile.out, "");
        expectMessages(toFile.err, err, c.status);
        EXPECT_EQ(readFile(target), c.status == 0 ? c.out : "old\n");
        EXPECT_EQ(entries(dir), before);
    }
}

TEST(CountsCommandLine, HelpVersionAndUsageErrors) {
    TempDir dir("quellix-counts");
    const Result help = counts(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quellix-counts", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(counts(dir, {"-h"}).out, help.out);

    const Result version = counts(dir, {"-V"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quellix-counts " QUELLIX_PROJECT_VERSION "\n");
    EXPECT_EQ(counts(dir, {"--version"}).out, version.out);

    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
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

    // No arguments read standard input when it is no terminal, as "-" does.
    const Result none = counts(dir, {});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "quellix-counts: -: the input is empty\n");

    const Result missing = counts(dir, {(dir.path / "none.vcf").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "quellix-counts: " + (dir.path / "none.vcf").string() + ": cannot open: no such file or directory\n");
}

}  // namespace
