#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

#include "report/report.h"

namespace quellix {

namespace {
// The report's name as a message shows it: a very long one is cut.
std::string shownPath(const std::string& path) {
    const std::size_t shown = 200;
    if (path.size() <= shown) return path;
    return path.substr(0, shown) + "... (" + std::to_string(path.size()) + " bytes)";
}
}  // namespace

namespace {
// Prints the message, or leaves it in failure when that is given.
bool reportFailure(const std::string& message, std::string* failure) {
    if (failure != nullptr)
        *failure = message;
    else
        printError(message);
    return false;
}
}  // namespace

bool writeReportFile(const std::string& path, const std::function<void(std::ostream&)>& write, std::string* failure) {
    std::ofstream out;
    errno = 0;
    out.open(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        return reportFailure("cannot write " + shownPath(path) + ": " + systemReason(errno != 0 ? errno : EIO),
                             failure);
    }
    write(out);
    out.flush();
    int error = out.fail() ? errno : 0;
    out.close();
    if (out.fail()) {
        if (error == 0) error = errno != 0 ? errno : EIO;
        std::remove(path.c_str());
        return reportFailure("cannot write " + shownPath(path) + ": " + systemReason(error), failure);
    }
    return true;
}

bool distinctFiles(const std::vector<std::string>& paths) {
    std::vector<std::pair<dev_t, ino_t>> files;
    for (const std::string& path : paths) {
        struct stat status;
        if (::stat(path.c_str(), &status) != 0) return false;
        files.emplace_back(status.st_dev, status.st_ino);
    }
    std::sort(files.begin(), files.end());
    return std::adjacent_find(files.begin(), files.end()) == files.end();
}

}  // namespace quellix
