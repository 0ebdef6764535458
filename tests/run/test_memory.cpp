// The memory the tree loop may hold: trees in flight bounded by a budget, and
// the up-front estimate, shown only when asked for.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_run.h"
#include "run/run.h"
#include "run/tree_loop.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

// AddressSanitizer maps terabytes of shadow memory and keeps freed memory
// for a while, so a sanitized build neither fits an address-space limit nor
// peaks near the estimate (gcc defines the first macro, clang answers the
// second).
#if defined(__SANITIZE_ADDRESS__)
const bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool sanitized = true;
#else
const bool sanitized = false;
#endif
#else
const bool sanitized = false;
#endif

const std::string binary = QUELLIX_BINARY;
const fs::path examples = QUELLIX_EXAMPLES;

// held < 0: the tree holds all it places (its rate set keeps its sums).
TreeBytes treeOf(double placing, double held = -1) {
    TreeBytes tree;
    tree.reading = 1e3;
    tree.adding = placing / 10;
    tree.placing = placing;
    tree.held = held < 0 ? placing : held;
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

// The five figures of the line "quellix: memory estimate: N bytes (inputs N,
// accumulators N, tree loop N, writing N)", the whole text; none when the
// text is anything else. (Parsed by hand: std::regex draws false
// maybe-uninitialized warnings from g++ in the sanitized build.)
std::vector<unsigned long long> memoryEstimateFigures(const std::string& text) {
    const char* const pieces[] = {
        "quellix: memory estimate: ", " bytes (inputs ", ", accumulators ", ", tree loop ", ", writing ", ")\n"};
    std::vector<unsigned long long> figures;
    std::size_t at = 0;
    for (const char* piece : pieces) {
        const std::string literal = piece;
        if (text.compare(at, literal.size(), literal) != 0) return {};
        at += literal.size();
        if (literal == ")\n") break;
        const std::size_t end = text.find_first_not_of("0123456789", at);
        if (end == at || end == std::string::npos || end - at > 19) return {};
        figures.push_back(std::stoull(text.substr(at, end - at)));
        at = end;
    }
    return at == text.size() ? figures : std::vector<unsigned long long>{};
}

// Whether text has the shape: its literal text, "{n}" for a number (digits
// and points, at least one), "{*}" for any text. (By hand, as above.)
bool hasShape(const std::string& text, const std::string& shape, std::size_t at = 0, std::size_t from = 0) {
    if (from == shape.size()) return at == text.size();
    if (shape.compare(from, 3, "{*}") == 0) {
        for (std::size_t end = at; end <= text.size(); ++end)
            if (hasShape(text, shape, end, from + 3)) return true;
        return false;
    }
    if (shape.compare(from, 3, "{n}") == 0) {
        std::size_t end = at;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
        for (; end > at; --end)
            if (hasShape(text, shape, end, from + 3)) return true;
        return false;
    }
    return at < text.size() && text[at] == shape[from] && hasShape(text, shape, at + 1, from + 1);
}

}  // namespace

TEST(LoopPlan, TreesInFlightFitTheBudget) {
    struct Case {
        const char* name;
        double tableBytes, placing;
        int workers;
        double tableBudget, batchBudget;
        std::size_t kept, maxKept, batch;
        double held = -1;
    } cases[] = {
        {"small trees: four per worker", 1e6, 1e6, 8, 512e6, 256e6, 16, 63, 32},
        {"one worker: one tree", 1e6, 1e6, 1, 512e6, 256e6, 16, 63, 1},
        {"large trees: as many as fit the batch budget", 1e6, 60e6, 8, 512e6, 256e6, 16, 63, 4},
        {"a smaller budget, fewer trees", 1e6, 60e6, 8, 512e6, 128e6, 16, 63, 2},
        {"a tree over the budget still goes, alone", 1e6, 300e6, 8, 512e6, 256e6, 16, 63, 1},
        {"small score tables: thousands may be kept", 30e3, 1e6, 8, 512e6, 256e6, 16, 2133, 32},
        {"small tables, a small table budget: no more than fit it", 30e3, 1e6, 8, 30e6, 256e6, 16, 999, 32},
        {"large score tables: fewer kept, and a table for each tree", 100e6, 1e6, 8, 512e6, 256e6, 5, 5, 5},
        {"a table over its budget: one kept, one tree", 600e6, 1e6, 8, 512e6, 256e6, 1, 1, 1},
        // batches are sized by what a tree holds, not by the sums it may add
        {"large trees whose sums would fill the budget: one per worker", 1e6, 22e6, 15, 512e6, 256e6, 16, 63, 15,
         5.7e6},
        {"large trees, few workers: four per worker as their sums fit", 1e6, 22e6, 2, 512e6, 256e6, 16, 63, 8, 5.7e6},
        {"larger trees, few workers: as many as their sums fit", 1e6, 60e6, 2, 512e6, 256e6, 16, 63, 4, 20e6},
        {"larger trees, more workers: as many as they hold fits the budget", 1e6, 60e6, 15, 512e6, 256e6, 16, 63, 12, 20e6},
        {"trees between: as many as the trees in flight may hold", 1e6, 20e6, 15, 512e6, 256e6, 16, 63, 32, 1e6},
        {"small trees: four per worker, whatever sums they may add", 1e6, 16e6, 15, 512e6, 256e6, 16, 63, 60, 0.3e6},
        {"held over the batch budget: as many as fit it", 1e6, 300e6, 15, 512e6, 256e6, 16, 63, 2, 100e6},
    };
    for (const Case& c : cases) {
        LoopSizes sizes = planLoop(c.tableBytes, treeOf(c.placing, c.held), c.workers, c.tableBudget, c.batchBudget);
        EXPECT_EQ(sizes.keptTables, c.kept) << c.name;
        EXPECT_EQ(sizes.maxKeptTables, c.maxKept) << c.name;
        EXPECT_EQ(sizes.batchSize, c.batch) << c.name;
    }
    // rate sets placed at once: one per worker for small trees; for large
    // ones as many as their held bytes fit the budget, but two at least
    // with more than one worker, so that one's serial steps overlap
    // another's placing
    const struct {
        double held;
        int workers, open;
    } opens[] = {{0.3e6, 1, 1}, {0.3e6, 15, 15}, {0.3e6, 64, 64}, {5.7e6, 1, 1},  {5.7e6, 2, 2},
                 {5.7e6, 4, 4}, {5.7e6, 15, 4},  {12e6, 15, 2},   {100e6, 15, 2}, {100e6, 1, 1}};
    for (const auto& c : opens)
        EXPECT_EQ(planLoop(1e6, treeOf(2 * c.held, c.held), c.workers).openLanes, c.open)
            << c.workers << " workers, " << c.held << " bytes held";
}

TEST(LoopPlan, TreeBytesGrowWithTheCells) {
    // what a tree holds while added grows at least with its cells (leaf
    // orders, root-path counts, private paths), beyond what a tree of 4
    // cells holds, and while placed with cells times samples (its shape)
    InputTables tiny, small, large;
    for (InputTables* in : {&tiny, &small, &large}) {
        const int cells = in == &tiny ? 4 : in == &small ? 100 : 1000;
        in->samples = cells / 4;
        in->sampleOfLeaf.assign(cells, 0);
        in->mutReads.assign(50, std::vector<int>(in->samples, 0));
    }
    const ReportRequest every;
    TreeBytes base = treeBytes(tiny, reportMemory(tiny, every, 1).perTree);
    TreeBytes a = treeBytes(small, reportMemory(small, every, 1).perTree);
    TreeBytes b = treeBytes(large, reportMemory(large, every, 1).perTree);
    EXPECT_GT(b.adding - base.adding, 10 * (a.adding - base.adding));
    EXPECT_GT(b.placing, 20 * a.placing);
    EXPECT_LT(a.reading, a.adding);
    EXPECT_LT(a.adding, a.placing);
    // held: all but the node sums, which grow with nodes times mutations
    EXPECT_LT(a.adding, a.held);
    EXPECT_NEAR(b.placing - b.held, (2.0 * 1000 - 1) * 50 * sizeof(double), 1);
}

TEST(MemoryEstimate, ShownOnlyWhenAskedFor) {
    ChildRun quiet = runExample(nullptr, 2);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(runExample("", 2).err, "") << "an empty value asks for nothing";
    for (int threads : {1, 2, 8}) {
        ChildRun shown = runExample("1", threads);
        EXPECT_EQ(shown.status, 0);
        const std::vector<unsigned long long> figures = memoryEstimateFigures(shown.err);
        ASSERT_EQ(figures.size(), 5u) << shown.err;
        const double estimate = static_cast<double>(figures[0]);
        if (!sanitized) {
            EXPECT_LT(shown.peakKilobytes * 1024.0, 1.5 * estimate + 100e6) << threads << " threads";
        }
    }
}

// ---- the limits the run is held to ------------------------------------------------

namespace {

// The message a check gives in a child process whose address space is
// limited to asLimit bytes, "" when it passes.
std::string underAddressLimit(double asLimit, const std::function<void()>& check) {
    testfiles::TempDir dir;
    const fs::path out = dir.path / "message";
    pid_t pid = ::fork();
    if (pid == 0) {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(asLimit);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        std::string message;
        try {
            check();
        } catch (const QuellixError& error) {
            message = error.what();
        }
        testfiles::writeFile(out, message);
        ::_exit(0);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return testfiles::readFile(out);
}

// A description table of single-cell samples and a read-count table of
// two mutations for it.
void writeCells(const fs::path& folder, int cells) {
    std::string description, counts;
    for (int k = 0; k < cells; ++k)
        description += "c" + std::to_string(k) + "\t1\tCTC\t0\tc" + std::to_string(k) +
                       " [shape=box,label=\"c\",fillcolor=red,image=\"\"]\n";
    for (int mu = 0; mu < 2; ++mu) {
        counts += "chr1\t" + std::to_string(100 + mu) + "\tC\tT";
        for (int k = 0; k < cells; ++k) counts += "\t10\t3";
        counts += "\n";
    }
    testfiles::writeFile(folder / "description.tsv", description);
    testfiles::writeFile(folder / "counts.tsv", counts);
    testfiles::writeFile(folder / "trees.txt", "");
}

}  // namespace

// The up-front checks compare with the address space RLIMIT_AS leaves (a
// grid engine's h_vmem, ulimit -v), and say so; what fits goes on.
TEST(MemoryLimits, TheAddressSpaceLimitIsNamed) {
    if (sanitized) GTEST_SKIP() << "a sanitized build does not fit an address-space limit";
    MemoryEstimate big;
    big.loop = 200e6;
    const std::string refused = underAddressLimit(100e6, [&] { checkMemory(big, std::cerr); });
    EXPECT_TRUE(hasShape(refused,
                         "the input tables, the reports' tables and the tree loop need 200 MB, but the "
                         "address-space limit (RLIMIT_AS, ulimit -v) of 100 MB leaves {n} MB"))
        << refused;
    MemoryEstimate small;
    small.loop = 20e6;
    EXPECT_EQ(underAddressLimit(100e6, [&] { checkMemory(small, std::cerr); }), "");
    EXPECT_TRUE(hasShape(underAddressLimit(100e6, [] { checkCellMemory(5000); }),
                         "separation sums and ancestor matrices for 5,000 cells need 216 MB, but the address-space "
                         "limit {*} of 100 MB leaves {n} MB"));
}

// The whole program under prlimit --as: a run that cannot fit stops before
// its work with the limit named, and a tiny run fits a small limit for any
// thread count (its budgets are sized to its input, not fixed).
TEST(MemoryLimits, ProgramUnderAnAddressSpaceLimit) {
    if (sanitized) GTEST_SKIP() << "a sanitized build does not fit an address-space limit";
    testfiles::TempDir dir;
    writeCells(dir.path, 4000);
    testfiles::RunSetup limited;
    limited.wrapper = "prlimit --as=100000000";
    testfiles::ProgramRun big = testfiles::runProgram(
        dir.path, "-i counts.tsv -description description.tsv -samples trees.txt -threads 1", limited);
    EXPECT_EQ(big.status, 1);
    EXPECT_TRUE(hasShape(big.err,
                         "quellix: separation sums and ancestor matrices for 4,000 cells need 138 MB, but "
                         "the address-space limit (RLIMIT_AS, ulimit -v) of 100 MB leaves {n} MB\n"))
        << big.err;
    EXPECT_TRUE(big.created.empty()) << testfiles::namesOf(big);

    // a thread's stack takes 8 MB of address space; a gzip file may hold
    // a thousand times its size
    struct Case {
        std::string trees;
        int threads;
        long limit;
    } cases[] = {
        {"example_trees.txt", 1, 24000000}, {"example_trees.txt", 4, 56000000}, {"trees.gz", 1, 64000000},
        {"trees.gz", 4, 96000000},          {"example_trees.txt", 0, 64000000},  // every processor, as many as the
                                                                                 // limit leaves room for
    };
    testfiles::TempDir tiny;
    fs::copy_file(examples / "example_trees.txt", tiny.path / "example_trees.txt");
    ASSERT_EQ(
        std::system(("gzip -c " + (examples / "example_trees.txt").string() + " > " + (tiny.path / "trees.gz").string())
                        .c_str()),
        0);
    for (const Case& c : cases) {
        testfiles::RunSetup small;
        small.wrapper = "prlimit --as=" + std::to_string(c.limit);
        testfiles::ProgramRun run = testfiles::runProgram(
            tiny.path,
            "-i " + (examples / "example_counts.tsv").string() + " -description " +
                (examples / "example_description.tsv").string() + " -samples " + c.trees + " -o run" +
                std::to_string(c.threads) + c.trees + (c.threads > 0 ? " -threads " + std::to_string(c.threads) : ""),
            small);
        EXPECT_EQ(run.status, 0) << c.trees << ", " << c.threads << " threads: " << run.err;
        EXPECT_EQ(run.created.count("run" + std::to_string(c.threads) + c.trees + "_sepMinStats.txt"), 1u);
    }
}

// The memory cgroup's limit: memory.max in the unified hierarchy,
// memory.limit_in_bytes in the memory controller's own, the smallest of the
// cgroup and those above it; "max", a missing file or a cgroup of another
// controller set none.
TEST(MemoryLimits, CgroupLimitsAreRead) {
    struct Case {
        const char* name;
        std::string membership;
        std::vector<std::pair<std::string, std::string>> files;  // under the root
        double bytes;
        std::string file;
    } cases[] = {
        {"v2: the cgroup's own",
         "0::/jobs/job7\n",
         {{"jobs/job7/memory.max", "500000000\n"}},
         500e6,
         "jobs/job7/memory.max"},
        {"v2: a smaller one above",
         "0::/jobs/job7\n",
         {{"jobs/job7/memory.max", "max\n"}, {"jobs/memory.max", "300000000\n"}},
         300e6,
         "jobs/memory.max"},
        {"v2: none set", "0::/jobs/job7\n", {{"jobs/job7/memory.max", "max\n"}}, 0, ""},
        {"v2: the namespace's root", "0::/\n", {{"memory.max", "700000000\n"}}, 700e6, "memory.max"},
        {"v1",
         "4:memory:/slurm/uid_0/job_3\n1:cpu,cpuacct:/x\n",
         {{"memory/slurm/uid_0/job_3/memory.limit_in_bytes", "400000000\n"},
          {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         400e6,
         "memory/slurm/uid_0/job_3/memory.limit_in_bytes"},
        {"v1: controllers together",
         "5:cpu,memory:/a\n",
         {{"memory/a/memory.limit_in_bytes", "100\n"}},
         100,
         "memory/a/memory.limit_in_bytes"},
        {"another controller only", "3:cpu:/a\n", {{"memory/a/memory.limit_in_bytes", "100\n"}}, 0, ""},
        {"no membership file", "", {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testfiles::TempDir dir;
        const fs::path root = dir.path / "cgroup";
        fs::create_directories(root);
        for (const auto& file : c.files) {
            fs::create_directories((root / file.first).parent_path());
            testfiles::writeFile(root / file.first, file.second);
        }
        const fs::path membership = dir.path / "cgroup-membership";
        if (!c.membership.empty()) testfiles::writeFile(membership, c.membership);
        const CgroupLimit limit = cgroupMemoryLimit(membership.string(), root.string());
        EXPECT_EQ(limit.bytes, c.bytes);
        EXPECT_EQ(limit.file, c.file.empty() ? "" : (root / c.file).string());
    }
}

}  // namespace quellix

namespace quellix {

// The convergence report keeps tables for each part it compares: separation
// sums of every cell pair and clade lists of every mutation, counted up front.
TEST(MemoryEstimate, CountsTheTablesOfEveryComparedChain) {
    InputTables in;
    const int m = 300, n = 2000;
    in.samples = m;
    for (int leaf = 0; leaf < m; ++leaf) in.sampleOfLeaf.push_back(leaf);
    in.mutReads.assign(n, std::vector<int>(m, 0));
    in.totalReads = in.mutReads;
    ReportRequest request;
    const ReportMemory none = reportMemory(in, request, 4);
    request.options = {"-convergence"};
    request.convergenceParts = {"a", "b"};
    const ReportMemory two = reportMemory(in, request, 4);
    request.convergenceParts = {"a", "b", "c", "d"};
    const ReportMemory four = reportMemory(in, request, 4);
    const double pairTable = static_cast<double>(m) * m * sizeof(long long);
    EXPECT_GT(two.tables - none.tables, 2 * pairTable);
    EXPECT_NEAR(four.tables - none.tables, 2 * (two.tables - none.tables), 1);
    EXPECT_GT(two.perTree - none.perTree, n * sizeof(double)) << "each tree in flight holds its log-likelihoods";
}

}  // namespace quellix
