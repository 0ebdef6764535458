#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>

#include "cli/cli.h"

namespace quellix {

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

// The row buffers of each file written at once, in two halves: one is
// formatted into while the other is written.
using FileBuffers = std::vector<std::vector<RowBuffer>>;

// Writes the matrices of the groups from firstGroup on to outs, a lane each.
// Rows are formatted in rounds of chunks: stage r of a lane writes the round
// before (the header at first) while the workers format round r into the
// other half of its buffers. Each file is written by one worker at a time, in
// row order.
void writeGroupMatrices(const std::vector<std::ostream*>& outs, std::size_t firstGroup, FileBuffers& buffers,
                        const Accumulators& acc, const std::vector<std::string>& mutIds,
                        const std::vector<std::string>& texts, WorkerPool& pool) {
    const int count = static_cast<int>(outs.size());
    std::string header;
    appendColourGroupHeader(header, mutIds);
    const int rows = static_cast<int>(mutIds.size());
    const int chunkRows = std::max(1, static_cast<int>(1 << 18) / std::max(1, 8 * rows));
    const int chunksAtOnce = (pool.size + count - 1) / count;
    const int roundRows = chunkRows * chunksAtOnce;
    const int rounds = (rows + roundRows - 1) / roundRows;
    std::vector<int> chunks;
    for (int lane = 0; lane < count; ++lane) {
        if (buffers[lane].size() < 2 * static_cast<std::size_t>(chunksAtOnce))
            buffers[lane].resize(2 * static_cast<std::size_t>(chunksAtOnce));
        for (int round = 0; round <= rounds; ++round) chunks.push_back(1 + (round < rounds ? chunksAtOnce : 0));
    }
    runLanes(pool, count, rounds + 1, chunks, nullptr, [&](int lane, int round, int task, int) {
        std::ostream& out = *outs[lane];
        auto half = [&](int r) { return buffers[lane].begin() + (r % 2) * chunksAtOnce; };
        if (task == 0) {
            if (round == 0) out << header;
            if (round > 0)
                for (auto buffer = half(round - 1); buffer != half(round - 1) + chunksAtOnce; ++buffer)
                    out.write(buffer->bytes.get(), static_cast<std::streamsize>(buffer->used));
            if (round == rounds) out << '\n';
            return;
        }
        const int k = task - 1;
        RowBuffer& buffer = half(round)[k];
        int begin = std::min(rows, round * roundRows + k * chunkRows);
        int end = std::min(rows, begin + chunkRows);
        std::size_t bound = colourGroupRowsBound(mutIds, texts, begin, end);
        if (bound > buffer.capacity) {
            buffer.bytes.reset(new char[bound]);  // every byte used is written before it is read
            buffer.capacity = bound;
        }
        buffer.used = formatColourGroupRows(buffer.bytes.get(), acc.cooccurrence, firstGroup + lane, mutIds, texts,
                                            acc.trees, begin, end);
    });
}

// Writes the group files names[first..first+count) at once, printing nothing;
// false when they cannot all be opened as different files, or one could not
// be written.
bool writeGroupFilesAtOnce(const std::vector<std::string>& names, std::size_t first, int count, FileBuffers& buffers,
                           const Accumulators& acc, const std::vector<std::string>& mutIds,
                           const std::vector<std::string>& texts, WorkerPool& pool) {
    const std::vector<std::string> wave(names.begin() + first, names.begin() + first + count);
    if (!distinctFiles(wave)) return false;
    std::vector<ReportFile> files;
    std::vector<std::ostream*> outs;
    for (int k = 0; k < count; ++k) {
        files.emplace_back(wave[k]);
        if (!files[k].isOpen()) return false;
        outs.push_back(&files[k].stream());
    }
    writeGroupMatrices(outs, first, buffers, acc, mutIds, texts, pool);
    bool written = true;
    for (ReportFile& file : files) written = written && file.commit();
    return written;
}

// Writes every group's matrix file, its listing printed before it. The files
// go in waves of up to one per worker, written at once; a wave that cannot be
// is written again one file after another, so that the messages and what is
// left on disk are those of writing the files in turn.
bool writeGroupFiles(const InputTables& in, const Accumulators& acc, const std::string& prefix,
                     const std::vector<std::string>& texts, WorkerPool& pool) {
    const std::vector<ColourGroup>& groups = acc.cooccurrence.groups;
    std::vector<std::string> names;
    for (const ColourGroup& group : groups) names.push_back(colourGroupFileName(prefix, group.colour));
    const std::size_t width = static_cast<std::size_t>(pool.size);
    FileBuffers buffers(std::min(width, groups.size()));
    bool ok = true;
    for (std::size_t first = 0; first < groups.size(); first += width) {
        const int count = static_cast<int>(std::min(width, groups.size() - first));
        if (count > 1 && writeGroupFilesAtOnce(names, first, count, buffers, acc, in.mutIds, texts, pool)) {
            for (int k = 0; k < count; ++k) writeColourGroupListing(std::cout, groups[first + k], in.leafLabels);
            continue;
        }
        for (int k = 0; k < count; ++k) {
            writeColourGroupListing(std::cout, groups[first + k], in.leafLabels);
            ok &= writeReportFile(names[first + k], [&](std::ostream& out) {
                writeGroupMatrices({&out}, first + k, buffers, acc, in.mutIds, texts, pool);
            });
        }
    }
    return ok;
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
    small.emplace_back(prefix + "_sepMinStatsScatter.txt",
                       [&](std::ostream& out) { writeScatterReport(out, acc.separation, in.leafLabels, acc.trees); });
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
    bool ok = true;
    ok &= writeSmall(0);
    ok &= writeSmall(1);
    ok &= writeGroupFiles(in, acc, prefix, complementTexts(acc.trees), pool);
    for (std::size_t k = 2; k < small.size(); ++k) ok &= writeSmall(k);
    return ok;
}

}  // namespace quellix
