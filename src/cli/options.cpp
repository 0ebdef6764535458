#include <iostream>

#include "cli/cli.h"

int readParameters(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string* target = nullptr;
        if (arg == "-i")
            target = &dataFileName;
        else if (arg == "-description")
            target = &descriptionFileName;
        else if (arg == "-samples")
            target = &sampleFileName;
        if (target == nullptr || i + 1 >= argc) continue;
        *target = argv[++i];
        if (target == &dataFileName) std::cout << dataFileName << std::endl;
    }
    return 0;
}

std::string getOutputPrefix(const std::string& sampleFileName) {
    std::size_t dot = sampleFileName.rfind('.');
    return dot == std::string::npos ? sampleFileName : sampleFileName.substr(0, dot);
}
