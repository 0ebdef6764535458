#include <ostream>

#include "cli/cli.h"

namespace quellix {

namespace {

int parseThreadCount(const std::string& text) {
    int value = 0;
    std::size_t used = 0;
    bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && text.size() <= 4) value = std::stoi(text, &used);
    if (!digits || value < 1 || value > 1024)
        fail("", 0, "-threads takes a whole number from 1 to 1024, not " + quoteField(text));
    return value;
}

}  // namespace

Options readParameters(int argc, char** argv, std::ostream& trace) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-consensus") {
            options.reports.consensus = true;
            continue;
        }
        if (arg == "-html") {
            options.reports.html = true;
            continue;
        }
        if (arg == "-placements") {
            options.reports.placements = true;
            continue;
        }
        if (arg == "-threads") {
            if (i + 1 >= argc) fail("", 0, "-threads needs a value");
            options.threads = parseThreadCount(argv[++i]);
            continue;
        }
        std::string* target = nullptr;
        if (arg == "-i")
            target = &options.dataFileName;
        else if (arg == "-description")
            target = &options.descriptionFileName;
        else if (arg == "-samples")
            target = &options.sampleFileName;
        if (target == nullptr || i + 1 >= argc) continue;
        *target = argv[++i];
        if (target == &options.dataFileName) trace << options.dataFileName << std::endl;
    }
    return options;
}

}  // namespace quellix
