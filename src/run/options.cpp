/*
 * Settles from the parsed options what a run works with: the number of workers, the tree files,
 * the prefix of the report names and the random seed. A given prefix wins; otherwise it is cut
 * from the first tree file's name. Checking the prefix takes its lock first and then probes with
 * the longest report name, and the lock goes to the caller to hold.
 */
#include <limits.h>

#include <cerrno>
#include <cstdlib>

#include "report/report_file.h"
#include "run/run.h"
#include "stop/stop.h"
#include "workers/workers.h"

namespace quellix {

int workerCount(const Options& options) {
    return options.threads > 0 ? options.threads : threadsWithinAddressLimit(availableThreads());
}

// "runs/a.trees.gz" gives "runs/a": ".gz" goes first, then the last extension. A dot in a folder's
// name is not taken for one.
std::string getOutputPrefix(const std::string& sampleFileName) {
    const std::string& path = sampleFileName;
    std::size_t slash = path.rfind('/');
    std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t end = path.size();
    const std::string gz = ".gz";
    if (end - nameStart > gz.size() && path.compare(end - gz.size(), gz.size(), gz) == 0) end -= gz.size();
    std::size_t dot = end == 0 ? std::string::npos : path.rfind('.', end - 1);
    if (dot == std::string::npos || dot < nameStart) return path.substr(0, end);
    return path.substr(0, dot);
}

// The list is never empty: without chains the sample name goes in even when blank, so front() is
// valid.
std::vector<std::string> treeFileNames(const Options& options) {
    std::vector<std::string> files;
    if (!options.sampleFileName.empty() || options.chainFileNames.empty()) files.push_back(options.sampleFileName);
    files.insert(files.end(), options.chainFileNames.begin(), options.chainFileNames.end());
    return files;
}

std::string getOutputPrefix(const Options& options) {
    return options.outputPrefix.empty() ? getOutputPrefix(treeFileNames(options).front()) : options.outputPrefix;
}

PrefixLock checkReportPrefix(const std::string& prefix, const ReportRequest& reports) {
    PrefixLock lock(prefix);
    const std::string path = longestFixedFileName(prefix, reports);
    std::size_t slash = path.rfind('/');
    if (path.size() - (slash == std::string::npos ? 0 : slash + 1) > NAME_MAX)
        fail(prefix, 0, "cannot create report files: " + systemReason(ENAMETOOLONG));
    probeReportCycle(prefix, path);
    return lock;
}

void seedDraws(const Options& options) {
    if (options.seed) std::srand(*options.seed);
}

}  // namespace quellix
