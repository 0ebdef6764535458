// The memory the tree loop may hold: trees in flight bounded by a budget, and
// the up-front estimate, shown only when asked for.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run/run.h"
#include "run/tree_loop.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

const std::string binary = QUELLIX_BINARY;
const fs::path examples = QUELLIX_EXAMPLES;

TreeBytes treeOf(double placing) {
    TreeBytes tree;
    tree.reading = 1e3;
    tree.adding = placing / 10;
    tree.placing = placing;
    return tree;
}

struct ChildRun {
    int status = -1;
    std::string err;
    long peakKilobytes = 0;
};

// The program on the example inputs in a fresh folder, with QUELLIX_DEBUG_MEMORY
// set to debug unless it is null; its standard error and peak memory.
ChildRun runExample(const char* debug, int threads) {
    testfiles::TempDir dir;
    fs::copy_file(examples / "example_trees.txt", dir.path / "trees.txt");
    const std::string counts = (examples / "example_counts.tsv").string();
    const std::string description = (examples / "example_description.tsv").string();
    const std::string trees = (dir.path / "trees.txt").string();
    const std::string errPath = (dir.path / "err.txt").string();
    const std::string threadText = std::to_string(threads);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (debug == nullptr)
            ::unsetenv("QUELLIX_DEBUG_MEMORY");
        else
            ::setenv("QUELLIX_DEBUG_MEMORY", debug, 1);
        if (!std::freopen("/dev/null", "r", stdin) || !std::freopen("/dev/null", "w", stdout) ||
            !std::freopen(errPath.c_str(), "w", stderr))
            ::_exit(126);
        ::execl(binary.c_str(), binary.c_str(), "-i", counts.c_str(), "-description", description.c_str(), "-samples",
                trees.c_str(), "-threads", threadText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ChildRun run;
    struct rusage usage {};
    if (pid > 0 && ::wait4(pid, &run.status, 0, &usage) == pid) run.peakKilobytes = usage.ru_maxrss;
    run.err = testfiles::readFile(errPath);
    return run;
}

}  // namespace

TEST(LoopPlan, TreesInFlightFitTheBudget) {
    struct Case {
        const char* name;
        double tableBytes, placing;
        int workers;
        double tableBudget, batchBudget;
        std::size_t kept, batch;
    } cases[] = {
        {"small trees: four per worker", 1e6, 1e6, 8, 512e6, 256e6, 16, 32},
        {"one worker: one tree", 1e6, 1e6, 1, 512e6, 256e6, 16, 1},
        {"large trees: as many as fit the batch budget", 1e6, 60e6, 8, 512e6, 256e6, 16, 4},
        {"a smaller budget, fewer trees", 1e6, 60e6, 8, 512e6, 128e6, 16, 2},
        {"a tree over the budget still goes, alone", 1e6, 300e6, 8, 512e6, 256e6, 16, 1},
        {"large score tables: fewer kept, and a table for each tree", 100e6, 1e6, 8, 512e6, 256e6, 5, 5},
        {"a table over its budget: one kept, one tree", 600e6, 1e6, 8, 512e6, 256e6, 1, 1},
    };
    for (const Case& c : cases) {
        LoopSizes sizes = planLoop(c.tableBytes, treeOf(c.placing), c.workers, c.tableBudget, c.batchBudget);
        EXPECT_EQ(sizes.keptTables, c.kept) << c.name;
        EXPECT_EQ(sizes.batchSize, c.batch) << c.name;
    }
}

TEST(LoopPlan, TreeBytesGrowWithTheCells) {
    // what a tree holds grows with the square of its cells (ancestor
    // matrix, split codes) and with cells times samples (its shape)
    InputTables small, large;
    for (InputTables* in : {&small, &large}) {
        const int cells = in == &small ? 100 : 1000;
        in->samples = cells / 4;
        in->sampleOfLeaf.assign(cells, 0);
        in->mutReads.assign(50, std::vector<int>(in->samples, 0));
    }
    const ReportRequest every;
    TreeBytes a = treeBytes(small, reportMemory(small, every, 1).perTree);
    TreeBytes b = treeBytes(large, reportMemory(large, every, 1).perTree);
    EXPECT_GT(b.adding, 20 * a.adding);
    EXPECT_GT(b.placing, 20 * a.placing);
    EXPECT_LT(a.reading, a.adding);
    EXPECT_LT(a.adding, a.placing);
}

TEST(MemoryEstimate, ShownOnlyWhenAskedFor) {
    ChildRun quiet = runExample(nullptr, 2);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(runExample("", 2).err, "") << "an empty value asks for nothing";
    for (int threads : {1, 2, 8}) {
        ChildRun shown = runExample("1", threads);
        EXPECT_EQ(shown.status, 0);
        std::smatch match;
        const std::regex line(
            "quellix: memory estimate: ([0-9]+) bytes \\(inputs [0-9]+, accumulators [0-9]+, tree loop [0-9]+, "
            "writing [0-9]+\\)\n");
        ASSERT_TRUE(std::regex_match(shown.err, match, line)) << shown.err;
        const double estimate = std::stod(match[1].str());
        EXPECT_LT(shown.peakKilobytes * 1024.0, 1.5 * estimate + 100e6) << threads << " threads";
    }
}

}  // namespace quellix
