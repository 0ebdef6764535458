/*
 * Decides from the raw arguments whether help or the version was asked for, and builds the text
 * for each. The option table serves both sides: the flag scan needs it to know which options take
 * a value, and the help is laid out from it together with the report tables. The tests print
 * nothing; printing is a separate call on a stream the caller chooses.
 */
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "version.h"

namespace quellix {

namespace {

// Whether one of the two spellings stands where an option can stand.
bool hasFlag(int argc, char** argv, const char* shortName, const char* longName) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == shortName || arg == longName) return true;
        // the value of an option is never read as an option
        for (const CommandLineOption& option : commandLineOptions()) {
            // An option without a second spelling has a null alias, which must not be compared
            // with a string.
            const bool named = arg == option.name || (option.alias != nullptr && arg == option.alias);
            // Steps over the value: where -h directly follows an option that takes one, it counts
            // as that value and the scan goes on behind it.
            if (named && option.value != nullptr && i + 1 < argc) ++i;
        }
    }
    return false;
}

// The synopsis: the inputs, then every other option in brackets, a line
// broken before an item that would pass the 100th column.
std::string synopsis() {
    std::vector<std::string> items;
    for (const CommandLineOption& option : commandLineOptions()) {
        if (option.kind == CommandLineOption::answered) continue;
        std::string item = std::string(option.name) + (option.value != nullptr ? std::string(" ") + option.value : "");
        items.push_back(option.kind == CommandLineOption::input ? item : "[" + item + "]");
    }
    for (const ReportType* report : reportFlags()) items.push_back(std::string("[") + report->option + "]");
    // As wide as the opening words and the space after them, so continued lines start under the
    // first item.
    const std::string indent(15, ' ');
    std::string text = "usage: quellix";
    std::size_t lineStart = 0;
    for (const std::string& item : items) {
        // The 1 is the space before the item. The opening text has 14 characters, so a first item
        // of 85 still fits (14 + 1 + 85 = 100) and one of 86 moves to the next line.
        if (text.size() - lineStart + 1 + item.size() > 100) {
            text += "\n" + indent;
            // The line is measured from its indent, so the 15 blanks count towards the 100
            // columns.
            lineStart = text.size() - indent.size();
            text += item;
        } else {
            text += " " + item;
        }
    }
    return text + "\n";
}

// "  NAME" padded to width, then the text, its later lines under its first.
std::string usageLine(const std::string& name, std::size_t width, const char* usage) {
    std::string text = "  " + name;
    // With width 21, a name of 8 characters gets 13 blanks and its text starts after 23
    // characters; a name of 21 or more gets a single blank, so its first line starts further right
    // than the later ones.
    text += name.size() < width ? std::string(width - name.size(), ' ') : " ";
    for (const char* c = usage; *c != '\0'; ++c) {
        text += *c;
        if (*c == '\n') text += std::string(2 + width, ' ');
    }
    return text + "\n";
}

}  // namespace

bool wantsUsage(int argc, char** argv) { return hasFlag(argc, argv, "-h", "--help"); }

bool wantsVersion(int argc, char** argv) { return hasFlag(argc, argv, "-V", "--version"); }

void printVersion(std::ostream& out) { out << "quellix " << QUELLIX_VERSION << "\n"; }

void printUsage(std::ostream& out) {
    const std::size_t optionWidth = 21;
    std::string text = synopsis() +
                       "\n"
                       "Places every mutation on every sampled cell tree and summarises the placements.\n"
                       "\n"
                       "inputs (tab-separated text):\n";
    auto optionLines = [&](CommandLineOption::Kind kind) {
        for (const CommandLineOption& option : commandLineOptions()) {
            if (option.kind != kind) continue;
            std::string name = option.name;
            if (option.alias != nullptr) name += std::string(", ") + option.alias;
            if (option.value != nullptr) name += std::string(" ") + option.value;
            text += usageLine(name, optionWidth, option.usage);
        }
    };
    optionLines(CommandLineOption::input);
    text += "options:\n";
    optionLines(CommandLineOption::setting);
    for (const ReportType* report : reportFlags()) text += usageLine(report->option, optionWidth, report->usage);
    optionLines(CommandLineOption::answered);
    text +=
        "\n"
        "reports, named from PREFIX = the TREES path without the extension of its file name\n"
        "(runs/trees.txt and runs/trees.txt.gz give runs/trees: the reports land beside it):\n";
    // Two more than the longest name shown, which leaves at least two blanks before the text.
    // Reports that have an option of their own are left out of both passes.
    std::size_t fileWidth = 0;
    for (const ReportType* report : reportTypes())
        if (report->option == nullptr) fileWidth = std::max(fileWidth, std::string(report->shownAs).size() + 2);
    for (const ReportType* report : reportTypes())
        if (report->option == nullptr) text += usageLine(report->shownAs, fileWidth, report->usage);
    text +=
        "The trace goes to standard output; errors to standard error with exit status 1.\n"
        "Unknown arguments are ignored, each with a warning. A pause after an input message\n"
        "waits for Enter at a terminal; with standard input from /dev/null it never waits.\n";
    out << text;
}

}  // namespace quellix
