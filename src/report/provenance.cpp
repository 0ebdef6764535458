/*
 * Rebuilds a command line as one line of text for a shell to read back. commandLineText shortens
 * the program's path and joins the arguments; shellQuoted scans each one and picks the simplest of
 * three forms that keeps it whole.
 */
#include <cstdio>

#include "report/report.h"

namespace quellix {

namespace {

// Compares ranges instead of calling isalnum, so the answer does not change with the locale.
bool plainByte(char ch) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return true;
    switch (ch) {
        case '@':
        case '%':
        case '+':
        case '=':
        case ':':
        case ',':
        case '.':
        case '/':
        case '_':
        case '-':
            return true;
        default:
            return false;
    }
}

// Without the cast, bytes from 0x80 up would be negative where char is signed and count as control
// bytes.
bool controlByte(char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; }

}  // namespace

std::string shellQuoted(const std::string& argument) {
    // An empty argument is not plain: unquoted it would vanish from the line, so it becomes ''.
    bool plain = !argument.empty(), control = false;
    for (char ch : argument) {
        plain = plain && plainByte(ch);
        control = control || controlByte(ch);
    }
    if (plain) return argument;
    std::string text;
    if (!control) {
        text = "'";
        // A quote closes the string, adds an escaped quote and opens it again: it's becomes
        // 'it'\''s'.
        for (char ch : argument) text += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        return text + "'";
    }
    text = "$'";
    for (char ch : argument) {
        switch (ch) {
            case '\n':
                text += "\\n";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\'':
                text += "\\'";
                break;
            default:
                if (controlByte(ch)) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(ch)));
                    text += hex;
                } else {
                    text += ch;
                }
        }
    }
    return text + "'";
}

std::string commandLineText(int argc, const char* const* argv) {
    std::string text;
    for (int k = 0; k < argc; ++k) {
        std::string argument = argv[k] != nullptr ? argv[k] : "";
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
        if (k == 0) argument = argument.substr(argument.rfind('/') + 1);
        if (k > 0) text += ' ';
        text += shellQuoted(argument);
    }
    return text;
}

}  // namespace quellix
