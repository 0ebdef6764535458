#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <ostream>
#include <sstream>

#include "model/model.h"
#include "report/cooccurrence.h"
#include "run/run.h"
#include "run/tree_loop.h"

namespace quellix {

namespace {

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
    const int n = in.mutations();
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

// A vector<bool> row of `bits` and a row of `count` values of `size` bytes.
double bitRowBytes(double bits) { return std::ceil(bits / 64) * 8 + 40; }
double rowBytes(double count, double size) { return count * size + 40; }

}  // namespace

MemoryEstimate estimateMemory(const InputTables& in, const ReportMemory& reports, const ScoreLayout& layout,
                              const LoopSizes& sizes, const TreeBytes& tree, int workers) {
    const double m = in.leaves(), n = in.mutations(), S = in.samples;
    const double nodes = 2 * m - 1;
    const double batch = static_cast<double>(sizes.batchSize);
    MemoryEstimate estimate;

    // the two tables and what is derived from them
    estimate.inputs = 2 * n * rowBytes(S, sizeof(int)) + stringsBytes(in.mutIds) + stringsBytes(in.leafLabels) +
                      m * bitRowBytes(m) + m * (sizeof(int) + 1) + S * sizeof(int);
    for (const SampleRow& row : in.description)
        estimate.inputs += sizeof(SampleRow) + heapBytes(row.name) + heapBytes(row.statement);
    for (const ColourGroup& group : in.groups)
        estimate.inputs += rowBytes(static_cast<double>(group.members.size()), sizeof(int)) + heapBytes(group.colour);

    // the reports' run-wide tables, as their entries in the registry count them
    estimate.accumulators = reports.tables;

    // the tree loop: score tables, node sums, the layout and scratch spaces,
    // and three batches of trees
    const double tableBytes = static_cast<double>(layout.tableSize) * sizeof(double);
    const double combos = static_cast<double>(layout.comboAlleles.size());
    const double layoutBytes = static_cast<double>(layout.base.size()) * sizeof(int) + combos * (5 * sizeof(int) + 8) +
                               static_cast<double>(layout.logBinom.size()) * sizeof(double) +
                               static_cast<double>(layout.warnings.size()) * 12;
    const double scratch = workers * (nodes * 4 * sizeof(double) + (S + 1) * sizeof(double) + 4096);
    estimate.loop = (static_cast<double>(sizes.keptTables) + batch) * tableBytes + 1.5 * sizes.columnBudget +
                    layoutBytes + scratch + batch * (tree.reading + tree.adding + tree.placing);

    // writing the reports, each as its entry in the registry counts it
    estimate.writing = reports.writing;
    return estimate;
}

void checkMemory(const MemoryEstimate& estimate, std::ostream& err) {
    const char* debug = std::getenv("QUELLIX_DEBUG_MEMORY");
    if (debug != nullptr && *debug != '\0')
        err << "quellix: memory estimate: " << std::llround(estimate.total()) << " bytes (inputs "
            << std::llround(estimate.inputs) << ", accumulators " << std::llround(estimate.accumulators)
            << ", tree loop " << std::llround(estimate.loop) << ", writing " << std::llround(estimate.writing) << ")"
            << std::endl;
    double available = physicalMemory();
    if (available > 0 && estimate.total() > available)
        failForMemory("the input tables, the reports' tables and the tree loop", estimate.total(), available);
}

InputTables readInputs(const Options& options, std::ostream& trace) {
    const std::string& dataFileName = options.dataFileName;
    const std::string& descriptionFileName = options.descriptionFileName;
    InputTables in;
    // The description table is read first, so that each row of counts is
    // checked against its samples as it is read. Its trace is held and
    // printed where it belongs, after the read-count table's, and so is a
    // fault in it, unless the read-count table has one of its own.
    std::ostringstream descriptionTrace;
    std::exception_ptr descriptionFault;
    try {
        in.description = readStringTableFile(descriptionFileName, descriptionTrace);
    } catch (const QuellixError&) {
        descriptionFault = std::current_exception();
    }
    CountTable counts = readCountTable(dataFileName, trace, descriptionFault ? nullptr : &in.description);
    const IntMatrix& raw = counts.raw;
    const FileStatus& countStatus = counts.status;
    in.mutIds = std::move(counts.mutIds);
    in.mutReads = getMutReadCount(raw);
    in.totalReads = getTotalReadCount(raw);
    trace << "sample count = " << in.mutReads[0].size() << std::endl;
    trace << descriptionFileName << std::endl;
    trace << descriptionTrace.str() << std::flush;
    if (descriptionFault) std::rethrow_exception(descriptionFault);
    in.samples = static_cast<int>(in.description.size());
    trace << in.samples << std::endl;
    warnOfNodeStatements(descriptionFileName, in.description);
    checkReadCounts(dataFileName, countStatus, raw, in.samples);
    checkCellMemory(countLeaves(in.description));
    in.leafLabels = getLeafLabels(in.description, trace);
    in.sampleOfLeaf = getClusterIdOfLeaf(in.description);
    for (int sample : in.sampleOfLeaf) trace << sample << std::endl;
    trace << in.leaves() << " samples" << std::endl;
    trace << in.mutations() << " muts" << std::endl;
    checkLeafCount(descriptionFileName, in.leaves());
    in.wbc = getWbcStatus(in.description);
    in.alleleCount = getAlleleCount(in.description, trace);
    trace << "end of allele counts:" << std::endl;
    checkRunMemory(in);
    in.sameColor = getSameColorMatrix(in.leafLabels);
    in.groups = getColourGroups(in.sameColor, in.leafLabels);
    return in;
}

}  // namespace quellix
