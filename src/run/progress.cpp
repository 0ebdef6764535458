#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "run/tree_loop.h"

namespace quellix {

namespace {

using Clock = std::chrono::steady_clock;

// At most this often the line is drawn again.
const Clock::duration redraw = std::chrono::milliseconds(250);

std::string durationText(double seconds) {
    char text[48];
    long whole = static_cast<long>(std::lround(seconds));
    if (seconds < 10)
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    else if (whole < 60)
        std::snprintf(text, sizeof text, "%ld s", whole);
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld h %02ld min", whole / 3600, whole / 60 % 60);
    return text;
}

// The largest resident set of the process so far, in bytes; 0 when unknown.
double peakMemory() {
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
#ifdef __APPLE__
    return static_cast<double>(usage.ru_maxrss);  // bytes on macOS
#else
    return static_cast<double>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
#endif
}

std::string memoryText(double bytes) {
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    else
        std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    return text;
}

// Writes all of text to standard error; what cannot be written is dropped.
void put(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        ssize_t wrote = ::write(2, text.data() + at, text.size() - at);
        if (wrote <= 0) return;
        at += static_cast<std::size_t>(wrote);
    }
}

// Back to the start of the line, and the line cleared.
const char* const clearLine = "\r\x1b[K";

}  // namespace

Progress::Progress(const std::string& fileName) : start(Clock::now()) {
    shown = ::isatty(2) == 1 && ::isatty(1) != 1;
    struct stat info;
    if (shown && ::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        fileBytes = static_cast<double>(info.st_size);
}

Progress::~Progress() {
    if (drawn) put(clearLine);
}

void Progress::draw(bool compressed) {
    const Clock::time_point now = Clock::now();
    if (drawn && now - lastDraw < redraw) return;
    lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    std::string text = std::string(clearLine) + "quellix: " + withThousands(trees);
    // the file's size tells how many lines there are, as long as the lines
    // read are like the rest
    const bool estimated = !compressed && fileBytes > 0 && bytes > 0 && bytes <= fileBytes;
    const double expected = estimated ? std::max<double>(trees, std::round(trees * fileBytes / bytes)) : 0;
    if (estimated) text += " of ~" + withThousands(static_cast<long>(expected));
    text += " trees";
    if (seconds >= 1) {
        const double rate = trees / seconds;
        char rateText[32];
        std::snprintf(rateText, sizeof rateText, rate < 10 ? "%.2f" : rate < 100 ? "%.1f" : "%.0f", rate);
        text += ", " + std::string(rateText) + " trees/s";
        if (estimated && rate > 0) text += ", " + durationText((expected - trees) / rate) + " left";
    }
    put(text);
    drawn = true;
}

void Progress::finish() {
    if (!shown) return;
    if (drawn) put(clearLine);
    drawn = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::string text =
        "quellix: " + withThousands(trees) + (trees == 1 ? " tree" : " trees") + " in " + durationText(seconds);
    const double peak = peakMemory();
    if (peak > 0) text += ", peak memory " + memoryText(peak);
    put(text + "\n");
    shown = false;
}

}  // namespace quellix
