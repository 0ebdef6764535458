// The text of count / trees as the reports print it.
#pragma once

#include <string>
#include <vector>

namespace quellix {

// count / trees, both as double, in the stream's default formatting; the
// text of each count is formed once, since reports repeat few values.
struct RatioText {
    int trees = 0;
    bool complement = false;  // 1 - count / trees
    std::vector<std::string> text;
    std::vector<bool> known;
};
const std::string& ratioText(RatioText& cache, long count);
// What writing a report of ratios in pieces takes at most: the file's
// buffer, a piece of lines and a cache of ratio texts, one for each count up
// to the largest (at most 2^20 of them).
double ratioReportWritingBytes(double largestCount);

}  // namespace quellix
