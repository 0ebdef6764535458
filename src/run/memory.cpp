// The up-front memory check: what the run will hold, part by part, against
// the memory it may use.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <malloc.h>  // malloc_trim, with glibc
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>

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

// The address space the process has mapped now: its code, libraries,
// thread stacks and the heap so far.
double mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    long pageSize = ::sysconf(_SC_PAGE_SIZE);
    return statm >> pages && pageSize > 0 ? pages * static_cast<double>(pageSize) : 0;
}

// One limit file's value: a number of bytes, or 0 for none ("max", missing).
double limitInFile(const std::string& path) {
    std::ifstream file(path);
    std::string text;
    if (!(file >> text) || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
    return std::strtod(text.c_str(), nullptr);
}

[[noreturn]] void failForMemory(const std::string& what, double need, const MemoryRoom& room) {
    fail("", 0, what + " need " + bytesText(need) + ", but " + room.limit);
}

}  // namespace

CgroupLimit cgroupMemoryLimit(const std::string& membership, const std::string& root) {
    CgroupLimit smallest;
    std::ifstream lines(membership);
    std::string line;
    while (std::getline(lines, line)) {
        // "ID:CONTROLLERS:PATH": "0::PATH" in the unified hierarchy (v2),
        // a list naming "memory" in the memory controller's own (v1)
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        std::string folder, name;
        if (controllers.empty() && line.compare(0, first, "0") == 0) {
            folder = root;
            name = "memory.max";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            folder = root + "/memory";
            name = "memory.limit_in_bytes";
        } else {
            continue;
        }
        // the cgroup and each one above it, up to the root, may set a limit
        while (true) {
            const std::string file = folder + (path == "/" ? "" : path) + "/" + name;
            const double bytes = limitInFile(file);
            if (bytes > 0 && (smallest.bytes <= 0 || bytes < smallest.bytes)) smallest = {bytes, file};
            if (path.empty() || path == "/") break;
            const std::size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    return smallest;
}

MemoryRoom memoryRoom(double counted) {
    MemoryRoom room;
    const double machine = physicalMemory();
    if (machine > 0) room = {machine, "this machine has " + bytesText(machine) + " of memory"};
    struct rlimit limit;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // what is mapped already, less what the estimate counts itself
        const double total = static_cast<double>(limit.rlim_cur);
        const double left = std::max(0.0, total - std::max(0.0, mappedBytes() - counted));
        if (room.bytes <= 0 || left < room.bytes)
            room = {left, "the address-space limit (RLIMIT_AS, ulimit -v) of " + bytesText(total) + " leaves " +
                              bytesText(left)};
    }
    const CgroupLimit cgroup = cgroupMemoryLimit("/proc/self/cgroup", "/sys/fs/cgroup");
    if (cgroup.bytes > 0 && (room.bytes <= 0 || cgroup.bytes < room.bytes))
        room = {cgroup.bytes, "the memory cgroup's limit (" + cgroup.file + ") is " + bytesText(cgroup.bytes)};
    return room;
}

int threadsWithinAddressLimit(int wanted) {
    struct rlimit limit, stack;
    if (wanted <= 1 || ::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
    // a thread's stack is reserved at the size of the stack limit (a fixed
    // size when there is none)
    double stackBytes = 32e6;
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur > 0)
        stackBytes = static_cast<double>(stack.rlim_cur);
    const double left = static_cast<double>(limit.rlim_cur) - mappedBytes();
    const double fitting = std::floor(left / 2 / stackBytes);
    return fitting < 1 ? 1 : fitting < wanted ? static_cast<int>(fitting) : wanted;
}

void returnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void checkCellMemory(long cells) {
    const MemoryRoom available = memoryRoom(0);
    if (available.bytes <= 0) return;
    double square = static_cast<double>(cells) * static_cast<double>(cells);
    double separation = square * sizeof(long long);
    double ancestry = 4 * square / 8 + square / 8;  // one tree's rooted ancestor matrix, the same-colour matrix
    if (separation + ancestry > available.bytes)
        failForMemory("separation sums and ancestor matrices for " + withThousands(cells) + " cells",
                      separation + ancestry, available);
}

void checkRunMemory(const InputTables& in, int countBytes) {
    const int n = in.mutations();
    const MemoryRoom available = memoryRoom(0);
    if (available.bytes <= 0) return;
    std::size_t groups = countColourGroups(in.leafStatements);
    double cooccurrence = cooccurrenceBytes(groups, n, countBytes);
    double perMutation = static_cast<double>(n) * in.samples * 3 * sizeof(int);  // reads and score offsets
    if (cooccurrence + perMutation > available.bytes)
        failForMemory("co-occurrence counts for " + withThousands(static_cast<long long>(groups)) + " colour group" +
                          (groups == 1 ? "" : "s") + " and " + withThousands(n) + " mutations",
                      cooccurrence, available);
}

namespace {

// A vector<bool> row of `bits` and a row of `count` values of `size` bytes.
double bitRowBytes(double bits) { return std::ceil(bits / 64) * 8 + 40; }
double rowBytes(double count, double size) { return count * size + 40; }

}  // namespace

double treeLineBound(const std::string& fileName, int cells) {
    struct stat status;
    if (::stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return HUGE_VAL;
    std::ifstream file(fileName, std::ios::binary);
    char magic[2] = {0, 0};
    const bool compressed = file.read(magic, 2) && magic[0] == '\x1f' && magic[1] == '\x8b';
    // deflate makes at most 1032 bytes of one
    const double bytes = static_cast<double>(status.st_size) * (compressed ? 1100 : 1) + 1;
    // a tree the run goes on after has four tabs, three numbers and 2m - 2
    // node numbers of at least the digits of m, each after a space or tab
    const double digits = static_cast<double>(std::to_string(std::max(cells, 2)).size());
    return std::ceil(bytes / (7 + (2.0 * std::max(cells, 2) - 2) * (digits + 1)));
}

MemoryEstimate estimateMemory(const InputTables& in, const ReportMemory& reports, const ScoreLayout& layout,
                              const LoopSizes& sizes, const TreeBytes& tree, int workers, double treeLines) {
    const double m = in.leaves(), n = in.mutations(), S = in.samples;
    const double nodes = 2 * m - 1;
    const double batch = static_cast<double>(sizes.batchSize);
    MemoryEstimate estimate;

    // the two tables and what is derived from them
    estimate.inputs = 2 * n * rowBytes(S, sizeof(int)) + stringsBytes(in.mutIds) + stringsBytes(in.leafStatements) +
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
    // each worker's placement scratch: a pass's sums of every column (16
    // mutations at most, which hold their starting values first), the
    // pointers of every node, and one area for either the packed scores and
    // running sums of every sample (16 mutations at most) or 8 mutations'
    // scores and the weights of every node
    const double lanes = passLanes;
    const double workArea = std::max((m + 2 * S + 1) * lanes, nodes * (sumLanes + 1)) * sizeof(double);
    const double scratch = workers * (nodes * (lanes * sizeof(double) + 2 * sizeof(double)) + workArea +
                                      (S + 1) * sizeof(int) + 4096);
    // node sums: at most 1.5 times their budget, and no more columns than
    // there can be (a column is a node's leaves of each sample) for each
    // rate set held, nor than the nodes of every tree, in whole blocks
    double columns = 1;
    std::vector<double> leavesOfSample(in.samples, 0);
    for (int sample : in.sampleOfLeaf) leavesOfSample[sample] += 1;
    for (double count : leavesOfSample) columns = std::min(1e18, columns * (count + 1));
    const double perBlock = static_cast<double>(ColumnBlocks().columnsPerBlock);
    // the kept tables grow only with rate sets that come back, so no more
    // than there are tree lines
    const double kept = std::min(static_cast<double>(sizes.maxKeptTables), treeLines);
    const double rateSets = kept + batch;
    columns = std::min(rateSets * columns, treeLines * nodes) + rateSets * perBlock;
    const double allColumns =
        columns * (n * sizeof(double) + ScoreTableCache::columnBytes(in.mutations(), in.samples) - n * sizeof(double));
    estimate.columns = std::min(1.5 * sizes.columnBudget, allColumns);
    estimate.loop = rateSets * tableBytes + estimate.columns + layoutBytes +
                    scratch + batch * (tree.reading + tree.adding + tree.placing);

    // writing the reports, each as its entry in the registry counts it
    estimate.writing = reports.writing;
    return estimate;
}

double fitColumnBudget(const MemoryEstimate& estimate, const LoopSizes& sizes) {
    const double over = estimate.total() - memoryRoom(estimate.inputs).bytes;
    if (over <= 0) return sizes.columnBudget;
    return std::min(sizes.columnBudget, std::max(0.0, (estimate.columns - over) / 1.5));
}

void checkMemory(const MemoryEstimate& estimate, std::ostream& err) {
    const char* debug = std::getenv("QUELLIX_DEBUG_MEMORY");
    if (debug != nullptr && *debug != '\0')
        err << "quellix: memory estimate: " << std::llround(estimate.total()) << " bytes (inputs "
            << std::llround(estimate.inputs) << ", accumulators " << std::llround(estimate.accumulators)
            << ", tree loop " << std::llround(estimate.loop) << ", writing " << std::llround(estimate.writing) << ")"
            << std::endl;
    const MemoryRoom available = memoryRoom(estimate.inputs);
    if (available.bytes > 0 && estimate.total() > available.bytes)
        failForMemory("the input tables, the reports' tables and the tree loop", estimate.total(), available);
}

}  // namespace quellix
