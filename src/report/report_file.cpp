#include <cerrno>
#include <cstdio>
#include <fstream>

#include "report/report.h"

namespace {
// The report's name as a message shows it: a very long one is cut.
std::string shownPath(const std::string& path) {
    const std::size_t shown = 200;
    if (path.size() <= shown) return path;
    return path.substr(0, shown) + "... (" + std::to_string(path.size()) + " bytes)";
}
}  // namespace

bool writeReportFile(const std::string& path, const std::function<void(std::ostream&)>& write) {
    std::ofstream out;
    errno = 0;
    out.open(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) {
        printError("cannot write " + shownPath(path) + ": " + systemReason(errno != 0 ? errno : EIO));
        return false;
    }
    write(out);
    out.flush();
    int error = out.fail() ? errno : 0;
    out.close();
    if (out.fail()) {
        if (error == 0) error = errno != 0 ? errno : EIO;
        std::remove(path.c_str());
        printError("cannot write " + shownPath(path) + ": " + systemReason(error));
        return false;
    }
    return true;
}
