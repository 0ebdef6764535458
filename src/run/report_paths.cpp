// The checks of the report paths made before the first tree, so that a run
// that could not put its reports in place stops before its work, not after.
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string>
#include <vector>

#include "run/run.h"
#include "stop/stop.h"

namespace quellix {

namespace {

// One file of one report.
struct PlannedFile {
    std::string path;
    std::string title;
    long line = 0;  // the description-table line it is named from, or 0
};

std::vector<PlannedFile> plannedFiles(const ReportList& reports, const std::string& prefix) {
    std::vector<PlannedFile> files;
    for (const auto& report : reports) {
        const std::vector<std::string> names = report->fileNames(prefix);
        for (std::size_t k = 0; k < names.size(); ++k)
            files.push_back({names[k], report->fileTitle(k), report->descriptionLine(k)});
    }
    return files;
}

// Why a report file cannot be created, or "" when it can: its name, and
// its path and that of its temporary file (".NAME.XXXXXX", the name cut to
// fit), within the system's limits.
std::string unusableName(const std::string& path) {
    if (path.find('\0') != std::string::npos) return "it would hold a NUL byte";
    const std::size_t slash = path.rfind('/');
    const std::size_t length = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (length > NAME_MAX)
        return "its file name would have " + std::to_string(length) + " bytes, more than the " +
               std::to_string(NAME_MAX) + " a file name may have";
    const std::size_t temporary = path.size() - length + std::min<std::size_t>(length, NAME_MAX - 8) + 8;
    const std::size_t longest = std::max(path.size(), temporary);
    if (longest >= PATH_MAX)
        return "its path would have " + std::to_string(longest) + " bytes" +
               (temporary > path.size() ? " with its temporary name" : "") + ", more than the " +
               std::to_string(PATH_MAX - 1) + " a path may have";
    return "";
}

std::string lineNote(long line) { return line > 0 ? " (line " + std::to_string(line) + ")" : ""; }

}  // namespace

void checkReportPaths(const ReportList& reports, const std::string& prefix, const Options& options) {
    const std::vector<PlannedFile> files = plannedFiles(reports, prefix);
    const std::string& description = options.descriptionFileName;
    for (const PlannedFile& file : files) {
        const std::string why = unusableName(file.path);
        if (why.empty()) continue;
        if (file.line > 0) fail(description, file.line, "the " + file.title + " cannot be a report file: " + why);
        fail("", 0, "the " + file.title + " cannot be written under this prefix: " + why);
    }
    // two reports with one name: the second would replace the first
    std::map<std::string, std::size_t> firstWithName;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const auto found = firstWithName.emplace(files[k].path, k);
        if (found.second) continue;
        const PlannedFile& a = files[found.first->second];
        const PlannedFile& b = files[k];
        const long line = a.line > 0 ? a.line : b.line;
        fail(line > 0 ? description : "", line,
             "the " + a.title + (a.line > 0 && a.line != line ? lineNote(a.line) : "") + " and the " + b.title +
                 (b.line > 0 && b.line != line ? lineNote(b.line) : "") + " would both be written to " + b.path);
    }
    // a report onto an input, by name, hard link or symbolic link
    struct Input {
        const std::string* path;
        const char* role;
    };
    const Input inputs[] = {{&options.dataFileName, "read-count table"},
                            {&options.descriptionFileName, "sample description table"},
                            {&options.sampleFileName, "tree-sample file"}};
    std::vector<Input> all(std::begin(inputs), std::end(inputs));
    for (const std::string& chain : options.chainFileNames) all.push_back({&chain, "tree-sample file"});
    for (const Input& input : all) {
        struct stat read;
        if (::stat(input.path->c_str(), &read) != 0) continue;
        for (const PlannedFile& file : files) {
            struct stat report;
            if (::stat(file.path.c_str(), &report) == 0 && report.st_dev == read.st_dev && report.st_ino == read.st_ino)
                fail(file.path, 0, "the " + file.title + " would overwrite the " + input.role);
        }
    }
    // what stands under these names now is an earlier run's: a stop names what remains of it
    std::vector<std::string> paths;
    for (const PlannedFile& file : files) paths.push_back(file.path);
    watchEarlierOutputs(paths);
}

}  // namespace quellix
