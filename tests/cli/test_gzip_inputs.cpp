// The built program on gzip-compressed inputs: the shipped examples with all
// three files compressed give the standard output, standard error and every
// report of the plain run, byte for byte; a cut-short compressed tree-sample
// file stops the run with a read error naming it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "input/gzip_bytes.h"
#include "program_run.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

const std::string binary = QUELLIX_BINARY;
const fs::path examples = QUELLIX_EXAMPLES;
const char* const inputNames[] = {"counts.tsv", "description.tsv", "trees.txt"};

using testfiles::readFile;

using Outcome = testfiles::ProgramRun;

// Runs the program in dir, which holds the three inputs under inputNames.
Outcome runIn(const fs::path& dir) {
    Outcome r =
        testfiles::runProgram(dir, "-i counts.tsv -description description.tsv -samples trees.txt -consensus -html");
    for (const char* in : inputNames) r.created.erase(in);
    return r;
}

// A folder of its own for each run, with the examples under the same names,
// compressed or not: the output prefix comes from the name, so both runs
// write the same report names.
struct Runs {
    testfiles::TempDir temp{"quellix_gzip"};
    std::string texts[3] = {readFile(examples / "example_counts.tsv"), readFile(examples / "example_description.tsv"),
                            readFile(examples / "example_trees.txt")};
    Outcome run(const std::string& folder, const std::string (&bytes)[3]) const {
        fs::path dir = temp.path / folder / "run";
        fs::create_directories(dir);
        for (int k = 0; k < 3; ++k) testfiles::writeFile(dir / inputNames[k], bytes[k]);
        return runIn(dir);
    }
};

}  // namespace

TEST(GzipInputs, CompressedExamplesGiveThePlainRunByteForByte) {
    Runs runs;
    const Outcome plain = runs.run("plain", runs.texts);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_GE(plain.created.size(), 8u);
    ASSERT_TRUE(plain.created.count("trees_splits.txt"));
    ASSERT_TRUE(plain.created.count("trees_summary.html"));
    // every file compressed, and each one alone (so the others read plain)
    for (int only = -1; only < 3; ++only) {
        SCOPED_TRACE(only < 0 ? std::string("all three") : inputNames[only]);
        std::string bytes[3];
        for (int k = 0; k < 3; ++k)
            bytes[k] = only < 0 || only == k ? testfiles::gzipBytes(runs.texts[k]) : runs.texts[k];
        const Outcome packed = runs.run("gzip" + std::to_string(only + 1), bytes);
        EXPECT_EQ(packed.status, plain.status);
        EXPECT_EQ(packed.out, plain.out);
        EXPECT_EQ(packed.err, plain.err);
        EXPECT_EQ(packed.created.size(), plain.created.size());
        for (const auto& report : plain.created) {
            auto found = packed.created.find(report.first);
            ASSERT_NE(found, packed.created.end()) << report.first;
            EXPECT_TRUE(found->second == report.second) << report.first << " differs";
        }
    }
}

TEST(GzipInputs, CutShortTreeFileStopsWithAReadError) {
    Runs runs;
    // the tree lines come out whole, the end-of-member check is missing
    std::string trees = testfiles::gzipBytes(runs.texts[2]);
    const std::string bytes[3] = {runs.texts[0], runs.texts[1], trees.substr(0, trees.size() - 8)};
    const Outcome r = runs.run("cut", bytes);
    long lines = 0;
    for (char c : runs.texts[2]) lines += c == '\n';
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quellix: trees.txt:" + std::to_string(lines + 1) + ": read error: gzip: unexpected end of file\n");
    EXPECT_TRUE(r.created.empty());
}

}  // namespace quellix
