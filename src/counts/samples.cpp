// Sample names from the description table and their columns in the VCF.
#include <ostream>
#include <unordered_map>

#include "counts/counts.h"
#include "input/input.h"

namespace quellix {
namespace counts {

std::vector<std::string> readSampleNames(const std::string& descriptionPath) {
    // quellix's reader, so that what quellix reads (a gzip-compressed table,
    // its row checks) this reads too; its trace is not wanted here.
    std::ostream noTrace(nullptr);
    const SampleTable rows = readStringTableFile(descriptionPath, noTrace);
    if (rows.empty()) fail(descriptionPath, 0, "the sample description table is empty");
    // Each row is one line of the table, so a row's index is its line less 1.
    std::unordered_map<std::string, long> lineOf;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const long line = static_cast<long>(k) + 1;
        const auto first = lineOf.emplace(rows[k].name, line);
        if (!first.second)
            fail(descriptionPath, line,
                 "sample " + quoteField(rows[k].name) + " is named twice, on lines " +
                     std::to_string(first.first->second) + " and " + std::to_string(line) +
                     " (its counts would fill two columns)");
        names.push_back(rows[k].name);
    }
    return names;
}

std::vector<int> matchSamples(const std::vector<std::string>& wanted, const std::vector<std::string>& vcfSamples,
                              const std::string& vcfPath, long headerLine, const std::string& descriptionPath) {
    std::unordered_map<std::string, int> column;
    for (std::size_t i = 0; i < vcfSamples.size(); ++i) column.emplace(vcfSamples[i], static_cast<int>(i));
    std::vector<int> columns;
    std::string missing;
    std::size_t missingCount = 0;
    for (const std::string& name : wanted) {
        const auto found = column.find(name);
        if (found != column.end()) {
            columns.push_back(found->second);
            continue;
        }
        missing += (missingCount++ ? ", " : "") + quoteField(name);
    }
    if (missingCount == 0) return columns;
    // What the VCF has, so that names of another form (folders, ".bam") show.
    const std::size_t shown = 10;
    std::string has;
    for (std::size_t i = 0; i < vcfSamples.size() && i < shown; ++i) has += (i ? ", " : "") + quoteField(vcfSamples[i]);
    if (vcfSamples.size() > shown) has += ", ... (" + std::to_string(vcfSamples.size()) + " in all)";
    fail(vcfPath, headerLine,
         std::string(missingCount == 1 ? "a sample" : "samples") + " of " + descriptionPath +
             " missing from the VCF: " + missing + "; the VCF's samples are " +
             (vcfSamples.empty() ? std::string("none") : has) +
             " (bcftools reheader -s NAMES renames the VCF's samples)");
}

}  // namespace counts
}  // namespace quellix
