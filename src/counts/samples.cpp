// Sample names from the description table and their columns in the VCF.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_map>

#include "counts/counts.h"
#include "input/input.h"

namespace quellix {
namespace counts {

std::vector<std::string> readSampleNames(const std::string& descriptionPath) {
    std::error_code ec;
    if (std::filesystem::is_directory(descriptionPath, ec)) fail(descriptionPath, 0, "is a directory");
    errno = 0;
    std::ifstream in(descriptionPath, std::ios::binary);
    if (!in) fail(descriptionPath, 0, "cannot open the sample description table: " + systemReason(errno));
    std::vector<std::string> names;
    std::string line;
    long lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string name = line.substr(0, line.find('\t'));
        if (!name.empty() && name.back() == '\r') name.pop_back();
        if (name.empty()) fail(descriptionPath, lineNo, "field 1 (the sample name) is empty");
        names.push_back(std::move(name));
    }
    if (in.bad()) fail(descriptionPath, lineNo + 1, "read error");
    if (names.empty()) fail(descriptionPath, 0, "the sample description table is empty");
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
    if (missingCount > 0)
        fail(vcfPath, headerLine,
             std::string(missingCount == 1 ? "a sample" : "samples") + " of " + descriptionPath +
                 " missing from the VCF: " + missing);
    return columns;
}

}  // namespace counts
}  // namespace quellix
