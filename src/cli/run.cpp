#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

#include "cli/cli.h"

namespace {

std::string withThousands(long long value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t k = 0; k < digits.size(); ++k) {
        if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
        out += digits[k];
    }
    return out;
}

std::string bytesText(double bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    int unit = 0;
    while (bytes >= 1000 && unit < 5) {
        bytes /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, bytes < 10 && unit > 0 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

double physicalMemory() {
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0;
}

[[noreturn]] void failForMemory(const std::string& what, double need, double available) {
    fail("", 0, what + " need " + bytesText(need) + ", but this machine has " + bytesText(available) + " of memory");
}

// The tables that grow with the square of the number of cells, checked as
// soon as that number is known.
void checkCellMemory(long cells) {
    double available = physicalMemory();
    if (available <= 0) return;
    double square = static_cast<double>(cells) * static_cast<double>(cells);
    double separation = square * sizeof(long long);
    double ancestry = 4 * square / 8 + square / 8;  // one tree's rooted ancestor matrix, the same-colour matrix
    if (separation + ancestry > available)
        failForMemory("separation sums and ancestor matrices for " + withThousands(cells) + " cells",
                      separation + ancestry, available);
}

// Stops before the tree loop when the run-wide tables cannot fit in memory,
// rather than being killed midway.
void checkRunMemory(const InputTables& in) {
    double available = physicalMemory();
    if (available <= 0) return;
    std::size_t groups = countColourGroups(in.leafLabels);
    double cooccurrence = cooccurrenceBytes(groups, n);
    double perMutation = static_cast<double>(n) * in.samples * 3 * sizeof(int);  // reads and score offsets
    if (cooccurrence + perMutation > available)
        failForMemory("co-occurrence counts for " + withThousands(static_cast<long long>(groups)) + " colour group" +
                          (groups == 1 ? "" : "s") + " and " + withThousands(n) + " mutations",
                      cooccurrence, available);
}

}  // namespace

InputTables readInputs() {
    InputTables in;
    FileStatus countStatus;
    IntMatrix raw = readTableFile(dataFileName, &countStatus);
    in.mutIds = readMutIds(dataFileName);
    in.mutReads = getMutReadCount(raw);
    in.totalReads = getTotalReadCount(raw);
    std::cout << "sample count = " << in.mutReads[0].size() << std::endl;
    std::cout << descriptionFileName << std::endl;
    in.description = readStringTableFile(descriptionFileName);
    in.samples = static_cast<int>(in.description.size());
    std::cout << in.samples << std::endl;
    checkReadCounts(dataFileName, countStatus, raw, in.samples);
    checkCellMemory(countLeaves(in.description));
    in.leafLabels = getLeafLabels(in.description);
    in.sampleOfLeaf = getClusterIdOfLeaf(in.description);
    for (int sample : in.sampleOfLeaf) std::cout << sample << std::endl;
    m = static_cast<int>(in.sampleOfLeaf.size());
    n = static_cast<int>(in.mutReads.size());
    std::cout << m << " samples" << std::endl;
    std::cout << n << " muts" << std::endl;
    checkLeafCount(descriptionFileName, m);
    in.wbc = getWbcStatus(in.description);
    in.alleleCount = getAlleleCount(in.description);
    std::cout << "end of allele counts:" << std::endl;
    return in;
}

Accumulators createAccumulators(const InputTables& in) {
    Accumulators acc;
    checkRunMemory(in);
    acc.sameColor = getSameColorMatrix(in.leafLabels);
    acc.cooccurrence = createCooccurrenceCounts(acc.sameColor, in.leafLabels, n);
    acc.separation.assign(m, std::vector<long long>(m, 0));
    return acc;
}

namespace {

// Buffers the workers format matrix rows into, one per chunk, each on cache
// lines of its own; kept from round to round and file to file, so that their
// pages are faulted in once.
struct alignas(64) RowBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
};

// A group's matrix file: rows are formatted by the workers, one round of
// chunks into one half of the buffers while the round before, in the other
// half, is written in row order.
void writeGroupMatrixFile(std::ostream& out, const Accumulators& acc, std::size_t group,
                          const std::vector<std::string>& mutIds, const std::vector<std::string>& texts,
                          WorkerPool& pool, std::vector<RowBuffer>& buffers) {
    std::string header;
    appendColourGroupHeader(header, mutIds);
    out << header;
    const int rows = static_cast<int>(mutIds.size());
    const int chunkRows = std::max(1, static_cast<int>(1 << 18) / std::max(1, 8 * rows));
    const int chunksAtOnce = static_cast<int>(buffers.size() / 2);
    const int roundRows = chunkRows * chunksAtOnce;
    const int rounds = (rows + roundRows - 1) / roundRows;
    auto half = [&](int round) { return buffers.begin() + (round % 2) * chunksAtOnce; };
    for (int round = 0; round <= rounds; ++round) {
        const int writes = round > 0 ? 1 : 0;
        const int formats = round < rounds ? chunksAtOnce : 0;
        runParallel(pool, writes + formats, [&](int task, int) {
            if (task < writes) {
                for (auto buffer = half(round - 1); buffer != half(round - 1) + chunksAtOnce; ++buffer)
                    out.write(buffer->bytes.get(), static_cast<std::streamsize>(buffer->used));
                return;
            }
            const int k = task - writes;
            RowBuffer& buffer = half(round)[k];
            int begin = std::min(rows, round * roundRows + k * chunkRows);
            int end = std::min(rows, begin + chunkRows);
            std::size_t bound = colourGroupRowsBound(mutIds, texts, begin, end);
            if (bound > buffer.capacity) {
                buffer.bytes.reset(new char[bound]);  // every byte used is written before it is read
                buffer.capacity = bound;
            }
            buffer.used = formatColourGroupRows(buffer.bytes.get(), acc.cooccurrence, group, mutIds, texts,
                                                acc.trees, begin, end);
        });
    }
    out << '\n';
}

SummaryInput summaryInput(const InputTables& in, const Accumulators& acc) {
    SummaryInput summary;
    summary.consensus = &acc.consensus;
    summary.leafLabels = in.leafLabels;
    summary.mutIds = in.mutIds;
    summary.trees = acc.trees;
    summary.groups = acc.cooccurrence.groups;
    summary.sharedTrees = [&acc](std::size_t g, int r, int c) { return sharedTrees(acc.cooccurrence, g, r, c); };
    for (const auto& entry : acc.splits) summary.splits.emplace_back(entry.first, entry.second);
    summary.separationSum = [&acc](int i, int j) { return static_cast<long>(acc.separation[i][j]); };
    return summary;
}

// Formats one of the small reports into memory.
std::string formatReport(const std::function<void(std::ostream&)>& write) {
    std::ostringstream out;
    write(out);
    return out.str();
}

}  // namespace

bool writeReports(const InputTables& in, const Accumulators& acc, const std::string& prefix, WorkerPool& pool) {
    // The reports besides the group matrices are small: the workers format
    // them all at once, and they are written in their order.
    std::vector<std::pair<std::string, std::function<void(std::ostream&)>>> small;
    small.emplace_back(prefix + "_sepMinStats.txt", [&](std::ostream& out) {
        writeSeparationReport(out, acc.separation, acc.sameColor, in.leafLabels, acc.trees);
    });
    small.emplace_back(prefix + "_sepMinStatsScatter.txt", [&](std::ostream& out) {
        writeScatterReport(out, acc.separation, in.leafLabels, acc.trees);
    });
    small.emplace_back(prefix + "_splits.txt",
                       [&](std::ostream& out) { writeSplitReport(out, acc.splits, acc.trees); });
    if (consensusRequested)
        small.emplace_back(prefix + "_consensus.dot", [&](std::ostream& out) {
            writeConsensusDot(out, acc.consensus, in.leafLabels, in.mutIds, acc.trees);
        });
    if (htmlRequested)
        small.emplace_back(prefix + "_summary.html",
                           [&](std::ostream& out) { writeSummaryHtml(out, summaryInput(in, acc)); });
    std::vector<std::string> formatted(small.size());
    runParallel(pool, static_cast<int>(small.size()),
                [&](int k, int) { formatted[k] = formatReport(small[k].second); });
    auto writeSmall = [&](std::size_t k) {
        return writeReportFile(small[k].first, [&](std::ostream& out) { out << formatted[k]; });
    };
    const std::vector<std::string> texts = complementTexts(acc.trees);
    std::vector<RowBuffer> rowBuffers(2 * pool.size);
    bool ok = true;
    ok &= writeSmall(0);
    ok &= writeSmall(1);
    for (std::size_t g = 0; g < acc.cooccurrence.groups.size(); ++g) {
        const ColourGroup& group = acc.cooccurrence.groups[g];
        writeColourGroupListing(std::cout, group, in.leafLabels);
        ok &= writeReportFile(colourGroupFileName(prefix, group.colour), [&](std::ostream& out) {
            writeGroupMatrixFile(out, acc, g, in.mutIds, texts, pool, rowBuffers);
        });
    }
    for (std::size_t k = 2; k < small.size(); ++k) ok &= writeSmall(k);
    return ok;
}
