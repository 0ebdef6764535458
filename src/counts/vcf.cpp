// Reading VCF and BCF with htslib and turning each record's read depths
// into table lines.
#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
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
    Int32Buffer() = default;
    Int32Buffer(const Int32Buffer&) = delete;
    Int32Buffer& operator=(const Int32Buffer&) = delete;
    ~Int32Buffer() { std::free(values); }
};
struct KString {
    kstring_t text = KS_INITIALIZE;
    ~KString() { ks_free(&text); }
};

const char* const cutMessage = "the input ends inside a record (cut or damaged file?)";

// ---- htslib's messages ------------------------------------------------------
// htslib prints its warnings and errors ("[W::vcf_parse] Contig 'chr3' is not
// defined in the header") with fprintf(stderr). While this lives, stderr is a
// stream that hands each of those lines to the messages with the program's
// prefix, so that none is lost and each reads as ours. (The GNU C library lets
// a program set stderr; std::cerr keeps the stream it was made with.)
class HtslibMessages {
  public:
    explicit HtslibMessages(std::ostream& messages) : messages_(messages) {
        hts_set_log_level(HTS_LOG_WARNING);
#ifdef __GLIBC__
        cookie_io_functions_t io = {nullptr, &HtslibMessages::write, nullptr, nullptr};
        stream_ = ::fopencookie(this, "w", io);
        if (!stream_) return;
        std::setvbuf(stream_, nullptr, _IOLBF, 1024);
        saved_ = stderr;
        stderr = stream_;
#endif  // elsewhere htslib's messages reach standard error as they are
    }
    ~HtslibMessages() {
        if (!stream_) return;
        stderr = saved_;
        std::fclose(stream_);
        if (!partial_.empty()) line(partial_);
    }
    HtslibMessages(const HtslibMessages&) = delete;
    HtslibMessages& operator=(const HtslibMessages&) = delete;

  private:
    static ssize_t write(void* cookie, const char* data, size_t size) {
        HtslibMessages& self = *static_cast<HtslibMessages*>(cookie);
        for (size_t k = 0; k < size; ++k) {
            if (data[k] != '\n') {
                self.partial_ += data[k];
                continue;
            }
            self.line(self.partial_);
            self.partial_.clear();
        }
        return static_cast<ssize_t>(size);
    }
    void line(const std::string& text) {
        const bool error = text.compare(0, 4, "[E::") == 0;
        messages_ << (error ? "quellix-counts: htslib: " : "quellix-counts: warning: htslib: ") << text << std::endl;
    }
    std::ostream& messages_;
    std::string partial_;
    std::FILE* stream_ = nullptr;
    std::FILE* saved_ = nullptr;
};

// ---- lines of VCF text ---------------------------------------------------------
// Reads the records' lines itself rather than with hts_getline, which takes
// a last line without its line end, or a read error, for a whole line.
class LineReader {
  public:
    explicit LineReader(htsFile* file) : file_(file), buffer_(1 << 16) {}
    enum Status { line, lastLineUnended, end, readError };
    // The next line, without its line end (nor a carriage return before it).
    Status next(kstring_t& text) {
        text.l = 0;
        for (;;) {
            if (at_ < end_) {
                const char* start = buffer_.data() + at_;
                const void* found = std::memchr(start, '\n', end_ - at_);
                const std::size_t length = found ? static_cast<const char*>(found) - start : end_ - at_;
                if (kputsn(start, length, &text) < 0) throw std::bad_alloc();
                at_ += length;
                if (found) {
                    ++at_;
                    if (text.l > 0 && text.s[text.l - 1] == '\r') text.s[--text.l] = '\0';
                    return line;
                }
            }
            const ssize_t got = fill();
            if (got < 0) return readError;
            if (got == 0) return text.l > 0 ? lastLineUnended : end;
        }
    }

  private:
    ssize_t fill() {
        at_ = end_ = 0;
        const ssize_t got = file_->format.compression == no_compression
                                ? hread(file_->fp.hfile, buffer_.data(), buffer_.size())
                                : bgzf_read(file_->fp.bgzf, buffer_.data(), buffer_.size());
        if (got > 0) end_ = static_cast<std::size_t>(got);
        return got;
    }
    htsFile* file_;
    std::vector<char> buffer_;
    std::size_t at_ = 0, end_ = 0;
};

// Whether a bgzip file ended without its empty end-of-file block: cut short
// at a block boundary.
bool endBlockMissing(const htsFile* file) { return file->format.compression == bgzf && !file->fp.bgzf->last_block_eof; }

// The fields of text between separators, into fields (whose strings are
// reused, so that a line after line costs no allocation).
void splitInto(const std::string& text, char separator, std::vector<std::string>& fields) {
    std::size_t count = 0, start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (count == fields.size()) fields.emplace_back();
        fields[count++].assign(text, start, end - start);
        if (end == text.size()) break;
        start = end + 1;
    }
    fields.resize(count);
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> fields;
    splitInto(text, separator, fields);
    return fields;
}

// What htslib would read leniently or not at all: a short or long line (it
// takes "chr1 10 . A" as a record and drops extra sample fields) and a POS
// that is no whole number (it reads "x10" as 0). Empty when the line is fine.
std::string lineProblem(const std::vector<std::string>& fields, const std::string& line, int sampleCount) {
    if (line.empty()) return "empty line";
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

std::string errorCodeReason(int code) {
    if (code & BCF_ERR_NCOLS) return "malformed record: wrong number of fields";
    if (code & BCF_ERR_LIMITS) return "malformed record: a value beyond htslib's limits";
    if (code & BCF_ERR_CHAR) return "malformed record: a character not allowed here";
    if (code & BCF_ERR_CTG_INVALID) return "malformed record: invalid chromosome name";
    if (code & BCF_ERR_TAG_INVALID) return "malformed record: invalid INFO or FORMAT tag";
    return "malformed record";
}

bool passes(const bcf_hdr_t* header, const bcf1_t* record) {
    if (record->d.n_flt == 0) return true;
    return record->d.n_flt == 1 && std::strcmp(bcf_hdr_int2id(header, BCF_DT_ID, record->d.flt[0]), "PASS") == 0;
}

// ---- which depths ------------------------------------------------------------
// A FORMAT field the header declares with Type=Integer: its Number (one of
// BCF_VL_*, and the count when fixed).
struct Declared {
    bool integer = false;
    int length = -1;
    int number = 0;
};

Declared declared(const bcf_hdr_t* header, const char* tag) {
    Declared d;
    const int id = bcf_hdr_id2int(header, BCF_DT_ID, tag);
    if (id < 0 || !bcf_hdr_idinfo_exists(header, BCF_HL_FMT, id)) return d;
    d.integer = bcf_hdr_id2type(header, BCF_HL_FMT, id) == BCF_HT_INT;
    d.length = bcf_hdr_id2length(header, BCF_HL_FMT, id);
    d.number = bcf_hdr_id2number(header, BCF_HL_FMT, id);
    return d;
}

bool alleleDepths(const Declared& ad) { return ad.integer && (ad.length == BCF_VL_R || ad.length == BCF_VL_VAR); }
bool oneValue(const Declared& d) { return d.integer && d.length == BCF_VL_FIXED && d.number == 1; }

// What a missing reading says the header lacks, per kind.
std::string lacking(const bcf_hdr_t* header, Depths kind) {
    const Declared ad = declared(header, "AD");
    switch (kind) {
        case Depths::ad:
            if (oneValue(ad))
                return "its FORMAT AD has Number=1: the alternative allele's depth, as VarScan2 writes it, not "
                       "the depths of all alleles (-depths varscan reads it with RD)";
            if (ad.length >= 0 && !ad.integer) return "its FORMAT AD is not Type=Integer";
            if (ad.length >= 0) return "its FORMAT AD has neither Number=R nor Number=.";
            return "it has no ##FORMAT=<ID=AD,Number=R,Type=Integer,...> line";
        case Depths::freebayes:
            return "it lacks ##FORMAT lines for RO and AO of Type=Integer";
        case Depths::strelka:
            return "it lacks ##FORMAT lines for AU, CU, GU and TU of Type=Integer";
        case Depths::varscan:
            if (!oneValue(ad)) return "it has no ##FORMAT=<ID=AD,Number=1,Type=Integer,...> line";
            return "it lacks a ##FORMAT line for RD of Type=Integer";
        case Depths::fromHeader:
            break;
    }
    return "";
}

bool readable(const bcf_hdr_t* header, Depths kind) {
    switch (kind) {
        case Depths::ad:
            return alleleDepths(declared(header, "AD"));
        case Depths::freebayes:
            return declared(header, "RO").integer && declared(header, "AO").integer;
        case Depths::strelka:
            for (const char* tag : {"AU", "CU", "GU", "TU"})
                if (!declared(header, tag).integer) return false;
            return true;
        case Depths::varscan:
            return oneValue(declared(header, "AD")) && declared(header, "RD").integer;
        case Depths::fromHeader:
            break;
    }
    return false;
}

const char* depthsName(Depths kind) {
    switch (kind) {
        case Depths::ad:
            return "FORMAT/AD (Number=R), as GATK, Mutect2, bcftools and DeepVariant write them";
        case Depths::freebayes:
            return "FORMAT/RO and AO, as freebayes writes them";
        case Depths::strelka:
            return "FORMAT/AU, CU, GU and TU (tier 1), as Strelka2 writes them for SNVs";
        case Depths::varscan:
            return "FORMAT/RD and AD (Number=1), as VarScan2 writes them";
        case Depths::fromHeader:
            break;
    }
    return "";
}

Depths chooseDepths(const bcf_hdr_t* header, Depths forced, const std::string& path, long line) {
    if (forced != Depths::fromHeader) {
        if (!readable(header, forced))
            fail(path, line, std::string("-depths: the header does not fit: ") + lacking(header, forced));
        return forced;
    }
    for (Depths kind : {Depths::ad, Depths::freebayes, Depths::strelka, Depths::varscan})
        if (readable(header, kind)) return kind;
    std::string note;
    const Declared ad = declared(header, "AD");
    if (ad.length >= 0) note = " (" + lacking(header, Depths::ad) + ")";
    fail(path, line,
         "the header declares no read depths this program reads" + note +
             ": FORMAT/AD with Number=R (GATK, Mutect2, bcftools, DeepVariant), RO and AO (freebayes), AU, CU, GU "
             "and TU (Strelka2 SNVs), or RD with an AD of Number=1 (VarScan2), each Type=Integer");
}

// ---- one record's depths ---------------------------------------------------------
// One FORMAT field's values for every sample of a record.
struct TagValues {
    const char* tag = nullptr;
    Int32Buffer buffer;
    int perSample = 0;
    const int32_t* of(int column) const { return buffer.values + static_cast<std::size_t>(column) * perSample; }
    // The values a sample gives, up to the vector's end.
    int given(int column) const {
        const int32_t* values = of(column);
        int n = 0;
        while (n < perSample && values[n] != bcf_int32_vector_end) ++n;
        return n;
    }
};

// The text of each sample's subfield of one tag in a VCF line, for what
// htslib's parsing hides: a value it could not hold, or an empty one, it
// sets to missing with only a warning.
class FieldTexts {
  public:
    FieldTexts(const std::vector<std::string>& fields, const char* tag) : fields_(fields) {
        const std::vector<std::string> keys = splitAt(fields[8], ':');
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k] == tag) index_ = static_cast<int>(k);
    }
    // The tag's values as written for the sample (".", "10", "" ...); none
    // when the sample's field stops before the tag.
    std::vector<std::string> values(int column) const {
        if (index_ < 0) return {};
        const std::vector<std::string> subfields = splitAt(fields_[9 + static_cast<std::size_t>(column)], ':');
        if (static_cast<std::size_t>(index_) >= subfields.size()) return {};
        return splitAt(subfields[static_cast<std::size_t>(index_)], ',');
    }

  private:
    const std::vector<std::string>& fields_;
    int index_ = -1;
};

class RecordDepths {
  public:
    explicit RecordDepths(Depths kind) : kind_(kind) {
        switch (kind) {
            case Depths::ad:
                tags_ = {"AD"};
                break;
            case Depths::freebayes:
                tags_ = {"RO", "AO"};
                break;
            case Depths::strelka:
                tags_ = {"AU", "CU", "GU", "TU"};
                break;
            case Depths::varscan:
                tags_ = {"RD", "AD"};
                break;
            case Depths::fromHeader:
                break;
        }
        for (std::size_t k = 0; k < tags_.size(); ++k) values_[k].tag = tags_[k];
    }

    // Reads the record's fields; false when the record lacks one of them.
    bool fetch(const bcf_hdr_t* header, bcf1_t* record, int samples, const std::string& path, long line) {
        for (std::size_t k = 0; k < tags_.size(); ++k) {
            TagValues& v = values_[k];
            const int count = bcf_get_format_int32(header, record, v.tag, &v.buffer.values, &v.buffer.capacity);
            if (count == -3) return false;
            if (count < 0) fail(path, line, std::string("cannot read the record's ") + v.tag + " values");
            v.perSample = count / samples;
        }
        return true;
    }

    // Whether the fields hold a depth of alternative allele a (1-based).
    bool hasAllele(const bcf1_t* record, int a) const {
        if (kind_ == Depths::varscan) return a == 1;
        if (kind_ == Depths::strelka) return isSingleBase(record->d.allele[a]);
        return true;
    }

    // Checks a sample's values and works out its total; mutant(a) then gives
    // each allele's count. fields: the line's fields (empty for BCF).
    void sample(int column, int alleles, const std::string& name, const std::vector<std::string>& fields,
                const std::string& path, long line) {
        column_ = column;
        long long total = 0;
        for (std::size_t t = 0; t < tags_.size(); ++t) {
            const TagValues& v = values_[t];
            const int given = v.given(column);
            const bool allMissing = given == 1 && v.of(column)[0] == bcf_int32_missing;
            const int wanted = valuesWanted(v.tag, alleles);
            // The text is looked at only where htslib's values leave room for doubt.
            const int32_t* read = v.of(column);
            const bool doubt = given != wanted || std::find(read, read + given, bcf_int32_missing) != read + given;
            if (doubt && !fields.empty())
                checkMissingText(v, column, given, FieldTexts(fields, v.tag).values(column), name, path, line);
            if (!allMissing && given != wanted)
                fail(path, line,
                     "sample " + quoteField(name) + ": " + v.tag + " has " + std::to_string(given) +
                         (given == 1 ? " value" : " values") + ", " + wantedText(v.tag, wanted, alleles));
            const int32_t* values = v.of(column);
            for (int k = 0; k < given; ++k) {
                if (values[k] == bcf_int32_missing) continue;
                if (values[k] < 0) fail(path, line, "sample " + quoteField(name) + ": negative " + v.tag + " value");
                if (kind_ == Depths::strelka && k > 0) continue;  // tier 2
                total += values[k];
            }
        }
        if (total > INT_MAX)
            fail(path, line,
                 "sample " + quoteField(name) + ": the depths add up to " + std::to_string(total) +
                     " reads, more than " + std::to_string(INT_MAX));
        total_ = total;
    }
    long long total() const { return total_; }
    int mutant(const bcf1_t* record, int a) const {
        switch (kind_) {
            case Depths::ad:
                return valueAt(values_[0], a);
            case Depths::freebayes:
                return valueAt(values_[1], a - 1);
            case Depths::strelka:
                return valueAt(values_[baseIndex(record->d.allele[a][0])], 0);
            case Depths::varscan:
                return valueAt(values_[1], 0);
            case Depths::fromHeader:
                break;
        }
        return 0;
    }

  private:
    int valuesWanted(const char* tag, int alleles) const {
        switch (kind_) {
            case Depths::ad:
                return alleles;
            case Depths::freebayes:
                return std::strcmp(tag, "AO") == 0 ? alleles - 1 : 1;
            case Depths::strelka:
                return 2;
            default:
                return 1;
        }
    }
    static std::string wantedText(const char* tag, int wanted, int alleles) {
        if (std::strcmp(tag, "AD") == 0 && wanted == alleles)
            return "the record has " + std::to_string(alleles) + " alleles";
        if (std::strcmp(tag, "AO") == 0) return "the record has " + std::to_string(wanted) + " alternative alleles";
        return std::string("its header line says ") + std::to_string(wanted);
    }
    // A value htslib turned to missing, with only a warning, though the text
    // is not ".": empty, or beyond what it holds.
    static void checkMissingText(const TagValues& v, int column, int given, const std::vector<std::string>& texts,
                                 const std::string& name, const std::string& path, long line) {
        const std::string who = "sample " + quoteField(name) + ": ";
        for (const std::string& t : texts) {
            if (!t.empty()) continue;
            std::string written;
            for (std::size_t k = 0; k < texts.size(); ++k) written += (k ? "," : "") + texts[k];
            fail(path, line, who + v.tag + " has an empty value (" + quoteField(written) + ")");
        }
        const int32_t* values = v.of(column);
        for (int k = 0; k < given && k < static_cast<int>(texts.size()); ++k) {
            const std::string& t = texts[static_cast<std::size_t>(k)];
            if (values[k] != bcf_int32_missing || t == ".") continue;
            if (t[0] == '-') fail(path, line, who + "negative " + v.tag + " value");
            fail(
                path, line,
                who + v.tag + " value " + quoteField(t) + " is out of range (at most " + std::to_string(INT_MAX) + ")");
        }
    }
    // A value checked by sample(): missing (and the vector's end, past the
    // values of a sample whose field is one missing value) reads as 0.
    int valueAt(const TagValues& v, int k) const {
        if (k >= v.perSample) return 0;
        const int32_t value = v.of(column_)[k];
        return value < 0 ? 0 : value;
    }
    static std::size_t baseIndex(char base) {
        switch (base) {
            case 'A':
            case 'a':
                return 0;
            case 'C':
            case 'c':
                return 1;
            case 'G':
            case 'g':
                return 2;
            default:
                return 3;
        }
    }
    Depths kind_;
    std::vector<const char*> tags_;
    TagValues values_[4];  // one per tag, in the order of tags_
    int column_ = 0;
    long long total_ = 0;
};

// ---- reading ----------------------------------------------------------------------
// Where a message points: the line for VCF text, the record number for BCF.
struct Position {
    bool binary = false;
    long record = 0;
    long line = 0;
    long at() const { return binary ? record : line; }
};

// Reads the next record: true when read, false at the end of the input. VCF
// text is read a line at a time so that each line can be checked before
// htslib parses it (in place, so fields keeps a copy of its fields).
bool readRecord(htsFile* file, const bcf_hdr_t* header, bcf1_t* record, LineReader& lines, KString& text,
                std::vector<std::string>& fields, Position& where, const std::string& path) {
    if (where.binary) {
        const int status = bcf_read(file, header, record);
        if (status < -1) fail(path, where.record + 1, cutMessage);
        if (status == -1) {
            if (endBlockMissing(file)) fail(path, where.record + 1, cutMessage);
            return false;
        }
        ++where.record;
        return true;
    }
    const LineReader::Status status = lines.next(text.text);
    ++where.line;
    if (status == LineReader::end) {
        if (endBlockMissing(file)) fail(path, where.line, cutMessage);
        return false;
    }
    if (status != LineReader::line) fail(path, where.line, cutMessage);
    ++where.record;
    const std::string line(text.text.s ? text.text.s : "", text.text.l);
    splitInto(line, '\t', fields);
    const std::string problem = lineProblem(fields, line, bcf_hdr_nsamples(header));
    if (!problem.empty()) fail(path, where.line, "malformed record: " + problem);
    if (vcf_parse(&text.text, header, record) < 0)
        fail(path, where.line, "malformed record: a value htslib cannot read");
    return true;
}

// The site that several alleles written would share in quellix.
struct Site {
    std::string chrom;
    long long pos = -1;
    long alleles = 0;
    long records = 0;
    bool told = false;
};

const long sitesTold = 10;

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

Summary convertVcf(const ConvertSettings& settings, TableOutput& out, std::ostream& messages) {
    const HtslibMessages htslibMessages(messages);
    const std::string& path = settings.input;
    if (path != "-") {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) fail(path, 0, "is a directory");
    }
    errno = 0;
    hts_set_log_level(HTS_LOG_OFF);  // a failed open is told by the message below, with its reason
    std::unique_ptr<htsFile, FileCloser> file(hts_open(path.c_str(), "r"));
    hts_set_log_level(HTS_LOG_WARNING);
    if (!file) fail(path, 0, "cannot open: " + (errno ? systemReason(errno) : std::string("unknown reason")));
    const htsFormat* format = hts_get_format(file.get());
    Position where;
    where.binary = format->format == bcf;
    if (format->format != vcf && format->format != bcf)
        fail(path, 0,
             format->format == empty_format ? "the input is empty"
                                            : "not a VCF or BCF file (no ##fileformat=VCF line first)");

    std::unique_ptr<bcf_hdr_t, HeaderFree> header(bcf_hdr_read(file.get()));
    where.line = static_cast<long>(file->lineno);
    if (!header) fail(path, where.at(), "cannot read the VCF header (malformed, cut or damaged file?)");
    const long headerLine = where.at();
    const Depths depths = chooseDepths(header.get(), settings.depths, path, headerLine);

    const int fileSamples = bcf_hdr_nsamples(header.get());
    std::vector<std::string> vcfNames;
    for (int i = 0; i < fileSamples; ++i) vcfNames.push_back(header->samples[i]);
    std::vector<int> columns;
    if (settings.wantedSamples.empty()) {
        for (int i = 0; i < fileSamples; ++i) columns.push_back(i);
    } else {
        columns = matchSamples(settings.wantedSamples, vcfNames, path, headerLine, settings.description);
    }
    if (columns.empty()) fail(path, headerLine, "the VCF names no samples");
    messages << "quellix-counts: depths: " << depthsName(depths)
             << (settings.depths == Depths::fromHeader ? " (from the header)" : " (-depths)") << std::endl;
    if (settings.wantedSamples.empty()) {
        const int shown = 20;
        messages << "quellix-counts: columns: ";
        for (int i = 0; i < fileSamples && i < shown; ++i) messages << (i ? ", " : "") << vcfNames[i];
        if (fileSamples > shown) messages << ", ... (" << fileSamples << " in all)";
        messages << " (the VCF's order; give -description to choose)" << std::endl;
    }

    std::unique_ptr<bcf1_t, RecordFree> record(bcf_init());
    if (!record) throw std::bad_alloc();
    RecordDepths values(depths);
    LineReader lines(file.get());
    KString text;
    std::vector<std::string> fields;
    std::vector<long long> totals(fileSamples);
    std::vector<std::vector<int>> mutants(fileSamples);
    std::vector<char> kept;
    std::string row;
    Summary summary;
    Site site;
    while (readRecord(file.get(), header.get(), record.get(), lines, text, fields, where, path)) {
        ++summary.records;
        const long line = where.at();
        const int hardErrors = record->errcode & ~(BCF_ERR_CTG_UNDEF | BCF_ERR_TAG_UNDEF);
        if (hardErrors) fail(path, line, errorCodeReason(hardErrors));
        if (record->pos < 0) fail(path, line, "malformed record: POS must be 1 or more");
        if (bcf_unpack(record.get(), BCF_UN_ALL) < 0) fail(path, line, "malformed record");

        const int alleles = record->n_allele;
        char** allele = record->d.allele;
        if (settings.passOnly && !passes(header.get(), record.get())) {
            ++summary.byPass;
            continue;
        }
        if (settings.biallelic && alleles != 2) {
            ++summary.byBiallelic;
            continue;
        }
        kept.assign(alleles, 0);
        int candidates = 0;
        for (int a = 1; a < alleles; ++a) {
            if (settings.snvOnly && !(isSingleBase(allele[0]) && isSingleBase(allele[a]))) {
                ++summary.bySnv;
                continue;
            }
            kept[a] = 1;
            ++candidates;
        }
        if (candidates == 0) continue;
        if (!values.fetch(header.get(), record.get(), fileSamples, path, line)) {
            summary.withoutDepths += candidates;
            continue;
        }
        for (int a = 1; a < alleles; ++a) {
            if (!kept[a] || values.hasAllele(record.get(), a)) continue;
            kept[a] = 0;
            ++summary.withoutDepths;
        }

        // Every sample used is checked, and its counts kept for the lines.
        for (int column : columns) {
            values.sample(column, alleles, vcfNames[column], fields, path, line);
            totals[column] = values.total();
            mutants[column].assign(alleles, 0);
            for (int a = 1; a < alleles; ++a)
                if (kept[a]) mutants[column][a] = values.mutant(record.get(), a);
        }

        const char* chrom = bcf_seqname(header.get(), record.get());
        const long long pos = static_cast<long long>(record->pos) + 1;
        const std::string prefix = std::string(chrom) + '\t' + std::to_string(pos) + '\t' + allele[0] + '\t';
        long written = 0;
        for (int a = 1; a < alleles; ++a) {
            if (!kept[a]) continue;
            row = prefix;
            row += allele[a];
            for (int column : columns) {
                row += '\t';
                row += std::to_string(totals[column]);
                row += '\t';
                row += std::to_string(mutants[column][a]);
            }
            row += '\n';
            out.add(row);
            ++written;
        }
        summary.written += written;
        if (written == 0) continue;

        // quellix names a mutation by its first two fields: alleles of one
        // position share one name.
        if (site.pos != pos || site.chrom != chrom) {
            site = Site();
            site.chrom = chrom;
            site.pos = pos;
        }
        site.alleles += written;
        ++site.records;
        if (site.alleles >= 2 && !site.told) {
            site.told = true;
            if (++summary.multiAlleleSites <= sitesTold)
                messages << "quellix-counts: warning: " << path << ':' << line << ": " << site.alleles
                         << " alleles written for " << chrom << ':' << pos
                         << ", which quellix reads as one identifier, " << chrom << '_' << pos
                         << (site.records == 1 ? " (-biallelic keeps only records with one alternative allele)"
                                               : " (records of one position)")
                         << std::endl;
        }
    }
    if (summary.multiAlleleSites > sitesTold)
        messages << "quellix-counts: warning: " << path << ": " << summary.multiAlleleSites
                 << " sites in all with several alleles written" << std::endl;
    return summary;
}

std::string summaryText(const Summary& summary, const ConvertSettings& settings) {
    auto count = [](long n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
    std::string left;
    auto reason = [&](bool shown, const std::string& text) {
        if (shown) left += (left.empty() ? "" : ", ") + text;
    };
    reason(settings.passOnly, count(summary.byPass, "record") + " (-pass)");
    reason(settings.biallelic, count(summary.byBiallelic, "record") + " (-biallelic)");
    reason(settings.snvOnly, count(summary.bySnv, "allele") + " (-snv)");
    reason(summary.withoutDepths > 0, count(summary.withoutDepths, "allele") + " (no depth values)");
    return count(summary.records, "record") + " read, " + count(summary.written, "allele") +
           " written; left out: " + (left.empty() ? std::string("none") : left);
}

}  // namespace counts
}  // namespace quellix
