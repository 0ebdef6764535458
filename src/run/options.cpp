#include "run/run.h"

namespace quellix {

int workerCount(const Options& options) { return options.threads > 0 ? options.threads : availableThreads(); }

std::string getOutputPrefix(const std::string& sampleFileName) {
    std::size_t dot = sampleFileName.rfind('.');
    return dot == std::string::npos ? sampleFileName : sampleFileName.substr(0, dot);
}

}  // namespace quellix
