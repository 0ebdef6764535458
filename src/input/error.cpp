/*
 * Words the program's messages and sends them out. Warnings and errors go to standard error once
 * standard output is flushed, so the two keep their order on a shared terminal, while fatal
 * problems leave through fail as an exception. The pause takes two steps: pauseFor decides from
 * the input names whether standard input is free, and pauseForInput acts on that decision.
 */
#include "input/input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>

namespace quellix {

void printError(const std::string& message) {
    std::cout.flush();
    std::cerr << "quellix: " << message << std::endl;
}

void printWarning(const std::string& message) {
    std::cout.flush();
    std::cerr << "quellix: warning: " << message << std::endl;
}

void fail(const std::string& file, long line, const std::string& what) {
    std::string text;
    // Without a file name the line number is dropped too; a line of 0 or less gives "FILE: what".
    if (!file.empty()) {
        text = file;
        if (line > 0) text += ":" + std::to_string(line);
        text += ": ";
    }
    throw QuellixError(text + what);
}

std::string systemReason(int err) {
    std::string reason = std::strerror(err);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

std::string withThousands(long long value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        // digits.size() - k is the number of digits still to write: 1234567 gets commas at k = 1
        // (6 left) and k = 4 (3 left).
        if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

std::string quoteField(const std::string& text) {
    const std::size_t shown = 40;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control bytes
        // below; unsigned, they pass through unchanged.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += "\"";
    // Gives the length before escaping: 41 plain bytes show 40, then " (41 bytes, cut)".
    if (text.size() > shown) out += " (" + std::to_string(text.size()) + " bytes, cut)";
    return out;
}

bool isStandardInput(const std::string& path) {
    if (path == "-" || path == "/dev/stdin" || path == "/dev/fd/0") return true;
    struct stat input, file;
    // Equal device and inode mean the same file, so a table both named and redirected with < is
    // caught.
    return !path.empty() && ::fstat(0, &input) == 0 && ::stat(path.c_str(), &file) == 0 &&
           input.st_dev == file.st_dev && input.st_ino == file.st_ino;
}

Pause pauseFor(const std::vector<std::string>& inputs) {
    for (const std::string& path : inputs)
        if (isStandardInput(path)) return Pause::skip;
    return Pause::readStandardInput;
}

void pauseForInput(Pause pause) {
    std::cout.flush();  // the message the pause follows
    if (pause == Pause::skip) return;
    static std::once_flag told;
    // Runs once even when it returns early; Pause::skip has returned before it and does not use it
    // up.
    std::call_once(told, [] {
        if (::isatty(0) != 1) return;
        if (::isatty(2) == 1) std::cerr << "\r\x1b[K";  // over a progress line, if one is drawn
        std::cerr << "quellix: warning: paused: a message about the input is on standard output (a tree line "
                     "of the wrong shape, or more mutant than total reads), and the run waits for Enter after "
                     "each such message. Press Enter to go on; with standard input from /dev/null "
                     "(< /dev/null) it never waits"
                  << std::endl;
    });
    std::getchar();
}

}  // namespace quellix
