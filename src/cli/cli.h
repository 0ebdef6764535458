// The command line: the options value and the usage text.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "run/run.h"

namespace quellix {

// An option of the command line other than the flags of the opt-in reports,
// which come from the registry of reports. The usage text and the
// suggestions for unknown arguments list them in table order: the inputs,
// the settings, the reports' flags, then the flags main answers.
struct CommandLineOption {
    // An input without its value at the end is ignored with a warning; a
    // setting without it stops the run.
    enum Kind { input, setting, answered };
    Kind kind;
    const char* name;   // "-threads"
    const char* alias;  // a second spelling ("--help"); null for none
    const char* value;  // what the usage text calls its value ("N"); null for a flag
    const char* usage;  // its text in the usage, "\n" between lines
    // Sets what it gives (value is empty for a flag); trace gets what it
    // echoes. Null for the flags main answers before the run.
    void (*set)(Options& options, const std::string& value, std::ostream& trace);
};
const std::vector<CommandLineOption>& commandLineOptions();
// The opt-in reports, in the byte order of their flags, as the usage text
// and the suggestions list them.
std::vector<const ReportType*> reportFlags();

// The options of the command line; echoes the -i path on trace as it is
// read, and names every argument it ignores on warnings.
Options readParameters(int argc, char** argv, std::ostream& trace, std::ostream& warnings);
// "quellix: warning: ignoring unknown argument 'ARG'", with "; did you mean
// OPTION?" when a known option is close to it.
std::string unknownArgumentWarning(const std::string& arg);
// -h or --help, and -V or --version, where an option can stand.
bool wantsUsage(int argc, char** argv);
bool wantsVersion(int argc, char** argv);
void printUsage(std::ostream& out);
// "quellix VERSION".
void printVersion(std::ostream& out);

}  // namespace quellix
