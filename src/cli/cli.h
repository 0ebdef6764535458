// The command line: the options value and the usage text.
#pragma once

#include <iosfwd>

#include "run/run.h"

namespace quellix {

// The options of the command line; echoes the -i path on trace as it is read.
Options readParameters(int argc, char** argv, std::ostream& trace);
// -h or --help anywhere on the command line.
bool wantsUsage(int argc, char** argv);
void printUsage(std::ostream& out);

}  // namespace quellix
