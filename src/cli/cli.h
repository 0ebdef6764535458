// The command line: the options value and the usage text.
#pragma once

#include <iosfwd>
#include <string>

#include "run/run.h"

namespace quellix {

// An argument as the parser reads it: name is the option it names spelt
// with one dash ("--threads" and "-threads" are "-threads"; "--output",
// "--quiet", "--help" and "--version", with one dash or two, are -o, -q, -h
// and -V), with the text after the first '=' as its value when that option
// takes one ("--seed=3"); any other argument is its own name.
struct OptionWord {
    std::string name;
    bool inlineValue = false;
    std::string value;
};
OptionWord readOptionWord(const std::string& arg);
// Whether the option of that one-dash name takes a value.
bool optionTakesValue(const std::string& name);

// The options of the command line; echoes the -i path on trace as it is
// read, and names every argument it ignores on warnings.
Options readParameters(int argc, char** argv, std::ostream& trace, std::ostream& warnings);
// "quellix: warning: ignoring unknown argument 'ARG'", with "; did you mean
// OPTION?" when a known option is close to it.
std::string unknownArgumentWarning(const std::string& arg);
// -h or --help, and -V or --version, where an option can stand.
bool wantsUsage(int argc, char** argv);
bool wantsVersion(int argc, char** argv);
// -q or --quiet where an option can stand.
bool wantsQuiet(int argc, char** argv);
void printUsage(std::ostream& out);
// "quellix VERSION".
void printVersion(std::ostream& out);

}  // namespace quellix
