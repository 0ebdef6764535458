/*
 * Formats count / trees and keeps the text in the caller's RatioText, so a repeated count is only
 * a lookup.
 */
#include <sstream>

#include "report/ratio_text.h"

namespace quellix {

namespace {
const long cachedCounts = 1 << 20;

std::string formatRatio(const RatioText& cache, long count) {
    std::ostringstream out;
    double ratio = static_cast<double>(count) / static_cast<double>(cache.trees);
    if (cache.complement)
        out << 1.0 - ratio;
    else
        out << ratio;
    return out.str();
}
}  // namespace

// 0.125 is the one bit that known takes per count; the + 1 is for count 0.
double ratioReportWritingBytes(double largestCount) {
    const double counts = largestCount + 1 < cachedCounts ? largestCount + 1 : cachedCounts;
    const double cache = counts * (sizeof(std::string) + 0.125);
    return (1 << 17) + (1 << 17) + cache;
}

// Use the reference before the next call: a larger count may move the cached strings, and another
// uncached one overwrites uncached. The cache has no lock, and its trees and complement must stay
// fixed once texts are stored.
const std::string& ratioText(RatioText& cache, long count) {
    thread_local std::string uncached;
    if (count < 0 || count >= cachedCounts) {
        uncached = formatRatio(cache, count);
        return uncached;
    }
    std::size_t at = static_cast<std::size_t>(count);
    if (at >= cache.text.size()) {
        cache.text.resize(at + 1);
        cache.known.resize(at + 1, false);
    }
    if (!cache.known[at]) {
        cache.text[at] = formatRatio(cache, count);
        cache.known[at] = true;
    }
    return cache.text[at];
}

}  // namespace quellix
