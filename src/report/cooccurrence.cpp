#if defined(__linux__) && !defined(QUELLIX_PORTABLE)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "report/cooccurrence.h"
#include "report/ratio_text.h"
#include "tree/tree.h"
#include "workers/workers.h"

namespace quellix {

std::size_t pairIndex(int mutations, int r, int c) {
    std::size_t row = static_cast<std::size_t>(r);
    std::size_t n = static_cast<std::size_t>(mutations);
    return row * n - row * (row + 1) / 2 + static_cast<std::size_t>(c - r - 1);
}

double cooccurrenceBytes(std::size_t groups, int n, int countBytes) {
    double pairs = static_cast<double>(n) * (static_cast<double>(n) - 1) / 2;
    return static_cast<double>(groups) * pairs * countBytes;
}

int cooccurrenceCountBytes(double trees) { return trees <= 0xff ? 1 : trees <= 0xffff ? 2 : 4; }

// Enough blocks for the workers of a merge to share them out evenly.
std::size_t stateBlockCount(std::size_t pairs) { return std::min<std::size_t>(64, pairs); }

std::size_t stateBlockStart(std::size_t pairs, std::size_t blocks, std::size_t block) {
    return static_cast<std::size_t>(static_cast<unsigned long long>(pairs) * block / blocks);
}

CooccurrenceCounts createCooccurrenceCounts(const BoolMatrix& sameColour,
                                            const std::vector<std::string>& leafStatements, int n) {
    CooccurrenceCounts counts;
    counts.groups = getColourGroups(sameColour, leafStatements);
    counts.mutations = n;
    std::size_t pairs = n > 1 ? pairIndex(n, n - 2, n - 1) + 1 : 0;
    counts.pairs.resize(counts.groups.size());
    for (GroupPairCounts& group : counts.pairs) group.resize(pairs);  // zero from calloc
    return counts;
}

void narrowCooccurrenceCounts(CooccurrenceCounts& counts, long trees) {
    const int countBytes = cooccurrenceCountBytes(static_cast<double>(trees));
    if (countBytes == 4 || counts.pairs.empty()) return;
    const std::size_t pairs = counts.pairs.front().size();
    for (std::size_t g = 0; g < counts.pairs.size(); ++g) {
        if (countBytes == 1) {
            counts.bytePairs.emplace_back();
            counts.bytePairs.back().resize(pairs);  // zero from calloc
        } else {
            counts.shortPairs.emplace_back();
            counts.shortPairs.back().resize(pairs);
        }
    }
    counts.pairs.clear();
    counts.pairs.shrink_to_fit();
}

std::vector<std::pair<char*, std::size_t>> wholePageRanges(char* begin, std::size_t bytes, std::size_t pageBytes,
                                                           std::size_t pieces) {
    std::vector<std::pair<char*, std::size_t>> ranges;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + pageBytes - 1) / pageBytes * pageBytes;
    const std::uintptr_t end = (start + bytes) / pageBytes * pageBytes;
    if (pieces == 0 || bytes < pageBytes || first >= end) return ranges;
    const std::size_t pages = (end - first) / pageBytes;
    pieces = std::min(pieces, pages);
    for (std::size_t k = 0; k < pieces; ++k) {
        const std::size_t from = pages * k / pieces, to = pages * (k + 1) / pieces;
        ranges.emplace_back(begin + (first - start) + from * pageBytes, (to - from) * pageBytes);
    }
    return ranges;
}

std::vector<std::pair<std::size_t, std::size_t>> unwrittenPages(const void* begin, std::size_t bytes) {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
#if defined(__linux__) && !defined(QUELLIX_PORTABLE)
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0 || bytes == 0) return runs;
    const std::uintptr_t page = static_cast<std::uintptr_t>(pageSize);
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + page - 1) / page, end = (start + bytes) / page;  // whole pages
    if (first >= end) return runs;
    const int file = ::open("/proc/self/pagemap", O_RDONLY);
    if (file < 0) return runs;
    // 8 bytes a page: bit 63 in memory, bit 62 swapped out
    std::vector<std::uint64_t> entries(end - first);
    const std::size_t want = entries.size() * sizeof(std::uint64_t);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t some = ::pread(file, reinterpret_cast<char*>(entries.data()) + got, want - got,
                                     static_cast<off_t>(first * sizeof(std::uint64_t) + got));
        if (some <= 0) break;
        got += static_cast<std::size_t>(some);
    }
    ::close(file);
    if (got < want) return runs;
    const std::uint64_t held = (std::uint64_t{1} << 63) | (std::uint64_t{1} << 62);
    for (std::size_t k = 0; k < entries.size();) {
        if ((entries[k] & held) != 0) {
            ++k;
            continue;
        }
        std::size_t run = k + 1;
        while (run < entries.size() && (entries[run] & held) == 0) ++run;
        runs.emplace_back((first + k) * page - start, (first + run) * page - start);
        k = run;
    }
#else
    (void)begin;
    (void)bytes;
#endif
    return runs;
}

namespace {
// Frees a vector's memory, as swapping it with an empty one does.
template <class Vector>
void freeVector(Vector& vector) {
    Vector().swap(vector);
}
}  // namespace

void releaseCooccurrenceCounts(CooccurrenceCounts& counts, WorkerPool& pool) {
#if defined(__linux__) && !defined(QUELLIX_PORTABLE)
    // pieces of at least 4 MiB, a few a worker; smaller triangles are only freed
    const std::size_t pieceBytes = std::size_t{4} << 20;
    const std::size_t pieces = 4 * static_cast<std::size_t>(std::max(1, pool.size()));
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    std::vector<std::pair<char*, std::size_t>> ranges;
    auto note = [&](auto& groups) {
        for (auto& group : groups) {
            const std::size_t bytes = group.size() * sizeof(group[0]);
            if (pageBytes <= 0 || bytes < 2 * pieceBytes) continue;
            const auto some =
                wholePageRanges(reinterpret_cast<char*>(group.data()), bytes, static_cast<std::size_t>(pageBytes),
                                std::min(pieces, bytes / pieceBytes));
            ranges.insert(ranges.end(), some.begin(), some.end());
        }
    };
    note(counts.pairs);
    note(counts.shortPairs);
    note(counts.bytePairs);
    if (pool.size() > 1 && !ranges.empty())
        pool.parallelFor(static_cast<int>(ranges.size()), [&](int k, int) {
            // the counts are not read again; a failure leaves the pages to free
            ::madvise(ranges[k].first, ranges[k].second, MADV_DONTNEED);
        });
#else
    (void)pool;
#endif
    freeVector(counts.pairs);
    freeVector(counts.shortPairs);
    freeVector(counts.bytePairs);
}

PrivatePathMutations getPrivatePathMutations(const CooccurrenceCounts& counts, const std::vector<int>& placements,
                                             const int* parent, int m) {
    const int nodes = 2 * m - 1;
    // the mutations of every node, ascending (a counting sort by node)
    std::vector<int> start(static_cast<std::size_t>(nodes) + 1, 0);
    for (int p : placements) start[p + 1] += 1;
    for (int q = 0; q < nodes; ++q) start[q + 1] += start[q];
    std::vector<int> byNode(placements.size());
    std::vector<int> fill(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < placements.size(); ++r) byNode[fill[placements[r]]++] = static_cast<int>(r);

    PrivatePathMutations paths(counts.groups.size());
    // A member's HPA is the highest node below the root whose clade holds
    // no other member: the clade of x holds the members counted in the
    // range of x in the leaf order.
    const LeafOrder order = getLeafOrder(parent, m);
    const int root = nodes - 1;
    std::vector<int> membersBefore(static_cast<std::size_t>(m) + 1);
    std::vector<int> position(m);
    for (int p = 0; p < m; ++p) position[order.leafAt[p]] = p;
    for (std::size_t g = 0; g < counts.groups.size(); ++g) {
        const std::vector<int>& members = counts.groups[g].members;
        paths[g].resize(members.size());
        std::fill(membersBefore.begin(), membersBefore.end(), 0);
        for (int leaf : members) membersBefore[position[leaf] + 1] = 1;
        for (int p = 0; p < m; ++p) membersBefore[p + 1] += membersBefore[p];
        for (std::size_t k = 0; k < members.size(); ++k) {
            int leaf = members[k];
            int top = leaf;
            for (int x = parent[leaf]; x != root; x = parent[x]) {
                if (membersBefore[order.end[x]] - membersBefore[order.begin[x]] > 1) break;
                top = x;
            }
            std::vector<int>& list = paths[g][k];
            for (int x = leaf;; x = parent[x]) {
                list.insert(list.end(), byNode.begin() + start[x], byNode.begin() + start[x + 1]);
                if (x == top) break;
            }
            std::sort(list.begin(), list.end());
        }
    }
    return paths;
}

namespace {
template <class Count>
void addGroupPairs(Count* pairs, int n, const std::vector<std::vector<int>>& lists, int rowBegin, int rowEnd) {
    for (const std::vector<int>& list : lists) {
        auto from = std::lower_bound(list.begin(), list.end(), rowBegin);
        for (auto it = from; it != list.end() && *it < rowEnd; ++it) {
            int r = *it;
            if (it + 1 == list.end()) continue;
            Count* row = pairs + pairIndex(n, r, r + 1);  // row[c - r - 1] for c > r
            for (auto other = it + 1; other != list.end(); ++other) row[*other - r - 1] += 1;
        }
    }
}
}  // namespace

void addPrivatePathPairs(CooccurrenceCounts& counts, const PrivatePathMutations& paths, int rowBegin, int rowEnd) {
    const int n = counts.mutations;
    for (std::size_t g = 0; g < paths.size(); ++g)
        visitGroupCounts(counts, g, [&](auto& pairs) { addGroupPairs(pairs.data(), n, paths[g], rowBegin, rowEnd); });
}

long sharedTrees(const CooccurrenceCounts& counts, std::size_t group, int r, int c) {
    if (r > c) std::swap(r, c);
    const std::size_t pair = pairIndex(counts.mutations, r, c);
    return visitGroupCounts(counts, group, [pair](const auto& pairs) { return static_cast<long>(pairs[pair]); });
}

void writeColourGroupListing(std::ostream& out, const ColourGroup& group,
                             const std::vector<std::string>& leafStatements) {
    out << group.colour;
    for (int member : group.members) out << '\t' << getActualLabel(leafStatements[member]);
    out << std::endl;
}

std::vector<std::string> complementTexts(int trees) {
    RatioText ratio{trees, true, {}, {}};
    std::vector<std::string> texts;
    for (long shared = 0; shared <= std::max(trees, 0); ++shared) texts.push_back(ratioText(ratio, shared));
    return texts;
}

void appendColourGroupHeader(std::string& out, const std::vector<std::string>& mutIds) {
    for (const std::string& id : mutIds) {
        out += '\t';
        out += id;
    }
    out += '\n';
}

namespace {
// Cell texts padded to a fixed width, so that each cell is one fixed-size copy.
const std::size_t cellWidth = 16;
// The longest text a double prints in the stream's default format
// ("-1.79769e+308"), for counts that have no text in the table.
const std::size_t longestDouble = 13;

std::size_t longestText(const std::vector<std::string>& texts) {
    std::size_t longest = longestDouble;
    for (const std::string& text : texts) longest = std::max(longest, text.size());
    return longest;
}

// Writes a tab and the cell of count at dst, from the padded texts of the
// counts below known; returns the end.
inline char* putCell(char* dst, std::uint32_t count, const char* paddedText, const unsigned char* textLength,
                     std::size_t known, RatioText& beyond) {
    *dst++ = '\t';
    if (count < known) {
        std::memcpy(dst, paddedText + count * cellWidth, cellWidth);
        return dst + textLength[count];
    }
    const std::string& text = ratioText(beyond, count);
    std::memcpy(dst, text.data(), text.size());
    return dst + text.size();
}
}  // namespace

std::size_t colourGroupRowsBound(const std::vector<std::string>& mutIds, const std::vector<std::string>& texts,
                                 int begin, int end) {
    std::size_t idBytes = 0;
    for (int r = begin; r < end; ++r) idBytes += mutIds[r].size();
    const std::size_t cells = mutIds.size();
    // every cell copies cellWidth bytes but moves on by its text's length only
    return idBytes + static_cast<std::size_t>(end - begin) * (cells * (longestText(texts) + 1) + 1) + cellWidth;
}

std::size_t formatColourGroupRows(char* out, const CooccurrenceCounts& counts, std::size_t group,
                                  const std::vector<std::string>& mutIds, const std::vector<std::string>& texts,
                                  int trees, int begin, int end, std::vector<std::uint32_t>& block) {
    if (begin >= end) return 0;  // a chunk past the last row: nothing to copy or print
    const int mutations = static_cast<int>(mutIds.size());
    const std::uint32_t* pairs = counts.pairs[group].data();
    RatioText beyond{trees, true, {}, {}};  // a count above the tree count cannot occur, but would print
    std::vector<char> padded(texts.size() * cellWidth, 0);
    std::vector<unsigned char> length(texts.size());
    bool fits = true;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        fits = fits && texts[k].size() < cellWidth;
        length[k] = static_cast<unsigned char>(std::min(texts[k].size(), cellWidth - 1));
        std::memcpy(&padded[k * cellWidth], texts[k].data(), length[k]);
    }
    // A row's cells left of the diagonal, (r, c) for c < r, are stored as
    // (c, r), one in each row c of the triangle above it: for the rows
    // [begin, end) they are the run of row c from begin on, read whole, in
    // memory order, instead of one count a cache line. Cells right of the
    // diagonal are read from row r itself.
    // block[c * rows + (r - begin)] holds count (c, r) copied unchanged, so each cell prints its own count.
    // The block takes the room of the chunk of this height nearest the end
    // at once, rather than growing chunk by chunk and leaving the pages of
    // each smaller one behind.
    const std::size_t rows = static_cast<std::size_t>(end - begin);
    if (block.size() < static_cast<std::size_t>(end) * rows) {
        block.clear();
        block.shrink_to_fit();
        block.resize(static_cast<std::size_t>(mutations) * rows);
    }
    std::uint32_t* const lower = block.data();
    for (int c = 0; c + 1 < end; ++c) {
        const int first = std::max(begin, c + 1);
        const std::uint32_t* run = pairs + pairIndex(mutations, c, first);  // (c, r) for r >= first
        std::uint32_t* into = lower + static_cast<std::size_t>(c) * rows + (first - begin);
        std::memcpy(into, run, static_cast<std::size_t>(end - first) * sizeof(std::uint32_t));
    }
    // plain pointers, which the byte stores below cannot be taken to change
    const char* const paddedText = padded.data();
    const unsigned char* const textLength = length.data();
    const std::size_t known = fits ? texts.size() : 0;
    char* dst = out;
    for (int r = begin; r < end; ++r) {
        const std::string& id = mutIds[r];
        std::memcpy(dst, id.data(), id.size());
        dst += id.size();
        const std::uint32_t* left = lower + (r - begin);  // (r, c) at left[c * rows]
        for (int c = 0; c < r; ++c) dst = putCell(dst, left[c * rows], paddedText, textLength, known, beyond);
        *dst++ = '\t';
        *dst++ = '0';  // the diagonal: a double 0 in default formatting
        if (r + 1 < mutations) {
            const std::uint32_t* right = pairs + pairIndex(mutations, r, r + 1);  // (r, c) at right[c - r - 1]
            for (int c = r + 1; c < mutations; ++c)
                dst = putCell(dst, right[c - r - 1], paddedText, textLength, known, beyond);
        }
        *dst++ = '\n';
    }
    return static_cast<std::size_t>(dst - out);
}

ColourGroupWriting colourGroupWriting(int mutations, std::size_t files, int workers) {
    ColourGroupWriting plan;
    workers = std::max(1, workers);
    plan.filesAtOnce = static_cast<int>(std::min<std::size_t>(std::max<std::size_t>(files, 1), std::min(workers, 16)));
    // A file's writer writes a round while the next is formatted; a chunk
    // takes about 2 to 4 times as long to format as to write, so 4 chunks
    // formatted at once keep it busy, and more would only hold more text.
    plan.chunksAtOnce = std::min(4, (workers + plan.filesAtOnce - 1) / plan.filesAtOnce);
    // A round of about 2^15 cells, and chunks of at least 16 rows, so that
    // the cells left of the diagonal are read from the rows above in runs of
    // 16 counts, a cache line's worth, and not one count a line.
    plan.chunkRows = std::max(16, (1 << 15) / (std::max(1, mutations) * plan.chunksAtOnce));
    return plan;
}

void appendColourGroupRows(std::string& out, const CooccurrenceCounts& counts, std::size_t group,
                           const std::vector<std::string>& mutIds, const std::vector<std::string>& texts, int trees,
                           int begin, int end) {
    std::size_t start = out.size();
    std::vector<std::uint32_t> block;
    out.resize(start + colourGroupRowsBound(mutIds, texts, begin, end));
    out.resize(start + formatColourGroupRows(&out[start], counts, group, mutIds, texts, trees, begin, end, block));
}

void writeColourGroupMatrix(std::ostream& out, const CooccurrenceCounts& counts, std::size_t group,
                            const std::vector<std::string>& mutIds, int trees) {
    std::vector<std::string> texts = complementTexts(trees);
    std::string text;
    appendColourGroupHeader(text, mutIds);
    appendColourGroupRows(text, counts, group, mutIds, texts, trees, 0, static_cast<int>(mutIds.size()));
    text += '\n';
    out << text;
}

std::string colourGroupFileName(const std::string& prefix, const std::string& colour) {
    std::string name = prefix + "_";
    for (char ch : colour) {
        if (ch == '/')
            name += "%2F";
        else
            name += ch;
    }
    return name + ".txt";
}

}  // namespace quellix
