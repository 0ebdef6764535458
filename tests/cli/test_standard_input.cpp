// Trees on standard input: -samples - (or /dev/stdin, /dev/fd/0) reads the
// tree-sample file from a pipe, and the pauses then read nothing, so no
// tree line is lost to them. Also the line limit on such a stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "input/input.h"
#include "program_run.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;
using testfiles::ProgramRun;
using testfiles::RunSetup;

const fs::path examples = QUELLIX_EXAMPLES;

const std::string moreMutant =
    "quellix: warning: c.tsv:1: mutation \"chr1_61442588\", sample \"s01\" (fields 5 and 6): 5 mutant reads, but 2 "
    "in all\n";

// The examples, with one count pair of more mutant than total reads: every
// tree prints "k > r: 5 > 2" three times and pauses after each.
struct Folder {
    testfiles::TempDir dir{"quellix-stdin"};
    Folder() {
        std::string counts = testfiles::readFile(examples / "example_counts.tsv");
        const std::string from = "\t13\t0\t", to = "\t2\t5\t";
        counts.replace(counts.find(from), from.size(), to);
        testfiles::writeFile(dir.path / "c.tsv", counts);
        fs::copy_file(examples / "example_description.tsv", dir.path / "d.tsv");
        fs::copy_file(examples / "example_trees.txt", dir.path / "t.txt");
    }
    ProgramRun run(const std::string& args, const RunSetup& setup = RunSetup()) const {
        return testfiles::runProgram(dir.path, "-i c.tsv -description d.tsv " + args, setup);
    }
};

// The reports of a run under prefix, by their names after it.
std::map<std::string, std::string> reportsOf(const ProgramRun& run, const std::string& prefix) {
    std::map<std::string, std::string> reports;
    for (const auto& file : run.created)
        if (file.first.rfind(prefix, 0) == 0) reports[file.first.substr(prefix.size())] = file.second;
    return reports;
}

TEST(StandardInput, TreesThroughAPipeFedALineAtATimeAreAllRead) {
    Folder folder;
    const ProgramRun fromFile = folder.run("-samples t.txt -o f");
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    ASSERT_EQ(fromFile.err, moreMutant);
    ASSERT_NE(fromFile.out.find("k > r: 5 > 2\n"), std::string::npos);
    ASSERT_EQ(reportsOf(fromFile, "f_").size(), 6u);
    // a writer that hands over one line at a time, waiting between lines,
    // so each pause finds the next line's bytes waiting on standard input
    RunSetup fed;
    fed.wrapper = "while IFS= read -r l; do printf '%s\\n' \"$l\"; sleep 0.002; done < t.txt |";
    fed.redirect = "";
    int run = 0;
    for (const char* name : {"-", "/dev/stdin", "/dev/fd/0"}) {
        SCOPED_TRACE(name);
        const std::string prefix = "p" + std::to_string(++run);
        ProgramRun piped = folder.run(std::string("-samples ") + name + " -o " + prefix, fed);
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, fromFile.err);
        EXPECT_TRUE(piped.out == fromFile.out) << "the trace differs";  // every tree echoed, in order
        EXPECT_TRUE(reportsOf(piped, prefix + "_") == reportsOf(fromFile, "f_")) << testfiles::namesOf(piped);
    }
}

TEST(StandardInput, TreesFromStandardInputNeedAPrefix) {
    Folder folder;
    RunSetup fed;
    fed.redirect = "< t.txt";
    ProgramRun r = folder.run("-samples -", fed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        moreMutant + "quellix: -samples - reads the trees from standard input: give -o PREFIX to name the reports\n");
    EXPECT_TRUE(r.created.empty()) << testfiles::namesOf(r);
}

// Standard input is one stream: it can be one chain only, and it cannot
// be counted before the run as a burn-in in percent needs.
TEST(StandardInput, StandardInputIsOneChainReadOnce) {
    Folder folder;
    RunSetup fed;
    fed.redirect = "< t.txt";
    struct Case {
        const char* args;
        std::string error;
    };
    const Case cases[] = {
        {"-samples - -chain - -o p", "quellix: standard input (-) can give the trees of one chain only\n"},
        {"-samples - -burnin 10% -o p",
         "quellix: -: -burnin 10% needs the trees of the chain counted first, which is not possible for a pipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ProgramRun r = folder.run(c.args, fed);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, moreMutant + c.error);
        EXPECT_TRUE(r.created.empty()) << testfiles::namesOf(r);
    }
    // as a second chain it is read like a file
    ProgramRun twoChains = folder.run("-samples t.txt -chain - -o two", fed);
    EXPECT_EQ(twoChains.status, 0) << twoChains.err;
    EXPECT_EQ(twoChains.created.count("two_splits.txt"), 1u) << testfiles::namesOf(twoChains);
}

// A stream of one endless line stops at the limit, naming its line, with
// the memory of one limit's worth of bytes rather than of the stream.
TEST(StandardInput, LineLongerThanAnyTreeLineStopsTheRun) {
    Folder folder;
    const std::size_t limit = lineLimit(3 + 2 * 20);  // 20 cells
    RunSetup fed;
    fed.wrapper = "{ head -3 t.txt; head -c " + std::to_string(limit + 1) + " /dev/zero | tr '\\0' 7; } |";
    fed.redirect = "";
    ProgramRun r = folder.run("-samples - -o p", fed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, moreMutant + "quellix: -:4: line longer than " + std::to_string(limit) + " bytes\n");
    EXPECT_TRUE(r.created.empty()) << testfiles::namesOf(r);
}

// A line within the limit that memory cannot hold is named with its file
// and line, not as a bare "out of memory".
TEST(StandardInput, LineThatMemoryCannotHoldIsNamed) {
#if defined(__APPLE__)
    GTEST_SKIP() << "macOS does not limit address space (ulimit -v)";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
#endif
    Folder folder;
    RunSetup limited;
    limited.wrapper = "ulimit -v 100000;";  // 100 MB of address space
    limited.redirect = "< /dev/null";
    testfiles::writeFile(folder.dir.path / "big.txt", "t0\t0.01\t0.2\t2\t" + std::string(60000000, '0') + "\n");
    ProgramRun whole = folder.run("-samples t.txt -o w -threads 1", limited);
    ASSERT_EQ(whole.status, 0) << "the examples need more than the limit: " << whole.err;
    ProgramRun r = folder.run("-samples big.txt -o b -threads 1", limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, moreMutant + "quellix: big.txt:1: out of memory while reading this line\n");
}

// The names of standard input, and any name of the file that descriptor 0 reads.
TEST(StandardInput, InputsThatAreStandardInputSkipThePauses) {
    testfiles::TempDir dir;
    const std::string trees = dir.write("trees.txt", "t\n"), other = dir.write("other.txt", "o\n");
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    const int fd = ::open(trees.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 0), 0);
    ::close(fd);
    ::symlink(trees.c_str(), (dir.path / "link").c_str());
    EXPECT_TRUE(isStandardInput("-"));
    EXPECT_TRUE(isStandardInput("/dev/stdin"));
    EXPECT_TRUE(isStandardInput("/dev/fd/0"));
    EXPECT_TRUE(isStandardInput(trees));
    EXPECT_TRUE(isStandardInput((dir.path / "link").string()));
    EXPECT_FALSE(isStandardInput(other));
    EXPECT_FALSE(isStandardInput(""));
    EXPECT_EQ(pauseFor({other, trees}), Pause::skip);
    EXPECT_EQ(pauseFor({other, (dir.path / "missing").string()}), Pause::readStandardInput);
    // a skipped pause reads nothing
    pauseForInput(Pause::skip);
    char first = 0;
    EXPECT_EQ(::read(0, &first, 1), 1);
    EXPECT_EQ(first, 't');
    ::dup2(saved, 0);
    ::close(saved);
}

}  // namespace

}  // namespace quellix
