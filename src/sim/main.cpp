// quellix-simulate: parse the options, draw the data set, write the files.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sim/sim.h"

// Parses the options into settings, draws the whole data set in memory and only then writes it; a
// std::exception thrown on the way becomes one line on stderr and exit status 1.
int main(int argc, char** argv) {
    using namespace quellix::sim;
    try {
        const Settings settings = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
        if (settings.help) {
            std::fputs(usageText().c_str(), stdout);
            return 0;
        }
        writeFiles(simulate(settings), settings.out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quellix-simulate: %s\n", e.what());
        return 1;
    }
    return 0;
}
