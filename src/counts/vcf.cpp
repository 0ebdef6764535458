// Reading VCF and BCF with htslib and turning each record's allele depths
// into table lines.
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/vcf.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "counts/counts.h"
#include "input/input.h"

namespace quellix {
namespace counts {

namespace {

struct FileCloser {
    void operator()(htsFile* file) const { hts_close(file); }
};
struct HeaderFree {
    void operator()(bcf_hdr_t* header) const { bcf_hdr_destroy(header); }
};
struct RecordFree {
    void operator()(bcf1_t* record) const { bcf_destroy(record); }
};
// htslib grows this buffer with realloc; it is ours to free.
struct Int32Buffer {
    int32_t* values = nullptr;
    int capacity = 0;
    ~Int32Buffer() { std::free(values); }
};

// Where a message points: the line for VCF text, the record number for BCF.
struct Position {
    bool binary = false;
    long record = 0;
    long at(const htsFile* file) const { return binary ? record : static_cast<long>(file->lineno); }
};

std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// What htslib would read leniently or not at all: a short or long line (it
// takes "chr1 10 . A" as a record and drops extra sample fields) and a POS
// that is no whole number (it reads "x10" as 0). Empty when the line is fine.
std::string lineProblem(const std::string& line, int sampleCount) {
    if (line.empty()) return "empty line";
    const std::vector<std::string> fields = tabFields(line);
    const std::size_t wanted = sampleCount > 0 ? 9 + static_cast<std::size_t>(sampleCount) : 8;
    const bool fits = fields.size() == wanted || (sampleCount == 0 && fields.size() == 9);
    if (!fits)
        return std::to_string(fields.size()) + " tab-separated fields, the header's " + std::to_string(sampleCount) +
               (sampleCount == 1 ? " sample needs " : " samples need ") + std::to_string(wanted);
    const std::string& pos = fields[1];
    if (pos.empty() || pos.find_first_not_of("0123456789") != std::string::npos)
        return "POS " + quoteField(pos) + " is not a whole number";
    return "";
}

// Reads the next record: 0 when read, -1 at the end of the input. VCF text is
// read a line at a time so that each line can be checked before htslib parses
// it (in place, so the line is copied first).
int readRecord(htsFile* file, const bcf_hdr_t* header, bcf1_t* record, bool binary, const std::string& path,
               long recordNo) {
    if (binary) {
        const int status = bcf_read(file, header, record);
        if (status == -1) return -1;
        if (status < -1) fail(path, recordNo, "malformed record");
        return 0;
    }
    const int status = hts_getline(file, '\n', &file->line);
    if (status == -1) return -1;
    const long line = static_cast<long>(file->lineno);
    if (status < -1) fail(path, line, "cannot read the input (damaged or cut compressed data?)");
    const std::string text(file->line.s ? file->line.s : "", file->line.l);
    const std::string problem = lineProblem(text, bcf_hdr_nsamples(header));
    if (!problem.empty()) fail(path, line, "malformed record: " + problem);
    if (vcf_parse(&file->line, header, record) < 0) fail(path, line, "malformed record: a value htslib cannot read");
    return 0;
}

std::string errorCodeReason(int code) {
    if (code & BCF_ERR_NCOLS) return "malformed record: wrong number of fields";
    if (code & BCF_ERR_LIMITS) return "malformed record: a value beyond htslib's limits";
    if (code & BCF_ERR_CHAR) return "malformed record: a character not allowed here";
    if (code & BCF_ERR_CTG_INVALID) return "malformed record: invalid chromosome name";
    if (code & BCF_ERR_TAG_INVALID) return "malformed record: invalid INFO or FORMAT tag";
    return "malformed record";
}

void checkAdHeader(const bcf_hdr_t* header, const std::string& path, long line) {
    const int id = bcf_hdr_id2int(header, BCF_DT_ID, "AD");
    if (id < 0 || !bcf_hdr_idinfo_exists(header, BCF_HL_FMT, id))
        fail(path, line, "the header has no ##FORMAT=<ID=AD,...> line (allele depths are needed)");
    if (bcf_hdr_id2type(header, BCF_HL_FMT, id) != BCF_HT_INT)
        fail(path, line, "the header's FORMAT AD line is not Type=Integer");
}

bool passes(const bcf_hdr_t* header, const bcf1_t* record) {
    if (record->d.n_flt == 0) return true;
    return record->d.n_flt == 1 && std::strcmp(bcf_hdr_int2id(header, BCF_DT_ID, record->d.flt[0]), "PASS") == 0;
}

}  // namespace

bool isSingleBase(const char* allele) {
    if (!allele[0] || allele[1]) return false;
    switch (allele[0]) {
        case 'A':
        case 'C':
        case 'G':
        case 'T':
        case 'a':
        case 'c':
        case 'g':
        case 't':
            return true;
        default:
            return false;
    }
}

void convertVcf(const std::string& inputPath, const std::vector<std::string>& wantedSamples,
                const std::string& descriptionPath, RecordFilter filter, TableOutput& out) {
    // htslib's own messages would come on top of ours; the reasons are ours.
    hts_set_log_level(HTS_LOG_OFF);
    const std::string& path = inputPath;
    if (path != "-") {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) fail(path, 0, "is a directory");
    }
    errno = 0;
    std::unique_ptr<htsFile, FileCloser> file(hts_open(path.c_str(), "r"));
    if (!file) fail(path, 0, "cannot open: " + (errno ? systemReason(errno) : std::string("unknown reason")));
    const htsFormat* format = hts_get_format(file.get());
    Position where;
    where.binary = format->format == bcf;
    if (format->format != vcf && format->format != bcf)
        fail(path, 0,
             format->format == empty_format ? "the input is empty"
                                            : "not a VCF or BCF file (no ##fileformat=VCF line first)");

    std::unique_ptr<bcf_hdr_t, HeaderFree> header(bcf_hdr_read(file.get()));
    if (!header) fail(path, where.at(file.get()), "cannot read the VCF header (malformed, or damaged compressed data)");
    const long headerLine = where.at(file.get());
    checkAdHeader(header.get(), path, headerLine);

    const int fileSamples = bcf_hdr_nsamples(header.get());
    std::vector<std::string> vcfNames;
    for (int i = 0; i < fileSamples; ++i) vcfNames.push_back(header->samples[i]);
    std::vector<int> columns;
    if (wantedSamples.empty()) {
        for (int i = 0; i < fileSamples; ++i) columns.push_back(i);
    } else {
        columns = matchSamples(wantedSamples, vcfNames, path, headerLine, descriptionPath);
    }
    if (columns.empty()) fail(path, headerLine, "the VCF names no samples");

    std::unique_ptr<bcf1_t, RecordFree> record(bcf_init());
    if (!record) throw QuellixError("out of memory");
    Int32Buffer ad;
    std::vector<long long> totals(fileSamples);
    std::vector<char> wholeFieldMissing(fileSamples);
    std::string row;
    for (;;) {
        if (readRecord(file.get(), header.get(), record.get(), where.binary, path, where.record + 1) == -1) break;
        ++where.record;
        const long line = where.at(file.get());
        const int hardErrors = record->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF);
        if (hardErrors) fail(path, line, errorCodeReason(hardErrors));
        if (record->pos < 0) fail(path, line, "malformed record: POS must be 1 or more");
        if (bcf_unpack(record.get(), BCF_UN_ALL) < 0) fail(path, line, "malformed record");

        if (filter.passOnly && !passes(header.get(), record.get())) continue;
        const int alleles = record->n_allele;
        char** allele = record->d.allele;
        bool anyKept = false;
        for (int a = 1; a < alleles; ++a) anyKept = anyKept || !filter.snvOnly || isSingleBase(allele[a]);
        if (filter.snvOnly && !isSingleBase(allele[0])) anyKept = false;
        if (!anyKept) continue;

        const int count = bcf_get_format_int32(header.get(), record.get(), "AD", &ad.values, &ad.capacity);
        if (count == -3) fail(path, line, "the record has no AD values");
        if (count < 0) fail(path, line, "cannot read the record's AD values");
        const int perSample = count / fileSamples;

        // Checked for every sample used: as many depths as alleles, or one
        // missing value for the whole field.
        for (int column : columns) {
            const int32_t* values = ad.values + static_cast<std::size_t>(column) * perSample;
            int given = 0;
            while (given < perSample && values[given] != bcf_int32_vector_end) ++given;
            const bool allMissing = given == 1 && values[0] == bcf_int32_missing;
            if (!allMissing && given != alleles)
                fail(path, line,
                     "sample " + quoteField(vcfNames[column]) + ": AD has " + std::to_string(given) +
                         (given == 1 ? " value" : " values") + ", the record has " + std::to_string(alleles) +
                         " alleles");
            long long total = 0;
            for (int k = 0; k < given; ++k) {
                if (values[k] == bcf_int32_missing) continue;
                if (values[k] < 0) fail(path, line, "sample " + quoteField(vcfNames[column]) + ": negative AD value");
                total += values[k];
            }
            totals[column] = total;
            wholeFieldMissing[column] = allMissing;
        }

        const std::string prefix = std::string(bcf_seqname(header.get(), record.get())) + '\t' +
                                   std::to_string(static_cast<long long>(record->pos) + 1) + '\t' + allele[0] + '\t';
        for (int a = 1; a < alleles; ++a) {
            if (filter.snvOnly && !isSingleBase(allele[a])) continue;
            row = prefix;
            row += allele[a];
            for (int column : columns) {
                const int32_t* values = ad.values + static_cast<std::size_t>(column) * perSample;
                const int32_t mutant = wholeFieldMissing[column] || values[a] == bcf_int32_missing ? 0 : values[a];
                row += '\t';
                row += std::to_string(totals[column]);
                row += '\t';
                row += std::to_string(mutant);
            }
            row += '\n';
            out.add(row);
        }
    }
}

}  // namespace counts
}  // namespace quellix
