// Replays the inputs kept for the fuzz targets: the saved faults in
// fuzz/regressions/<target>/ and the seeds in fuzz/corpus/<target>/. Each
// must end in success or a QuellixError, run through the same entry code as
// the fuzzer (input/fuzz_entries.h); seeds named ok-* must be accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/fuzz_entries.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

using Entry = void (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;
    Entry entry;
};

const Target targets[] = {
    {"read_counts", fuzzentry::readCounts},
    {"description", fuzzentry::description},
    {"tree_line", fuzzentry::treeLines},
};

const fs::path fuzzDir = QUELLIX_FUZZ_DATA;  // corpus/ and regressions/

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir))
        for (const fs::directory_entry& item : fs::directory_iterator(dir))
            if (item.is_regular_file()) files.push_back(item.path());
    std::sort(files.begin(), files.end());
    return files;
}

// "" when the input was accepted, "error: ..." for a QuellixError, and
// "FAULT: ..." for anything else.
std::string replay(Entry entry, const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string outcome;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } catch (const QuellixError& e) {
        outcome = std::string("error: ") + e.what();
    } catch (const std::exception& e) {
        outcome = std::string("FAULT: ") + e.what();
    } catch (...) {
        outcome = "FAULT: an exception of unknown type";
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return outcome;
}

TEST(FuzzInputs, SavedFaultsAndSeedsEndInSuccessOrQuellixError) {
    for (const Target& target : targets) {
        for (const char* kind : {"regressions", "corpus"}) {
            std::vector<fs::path> files = filesIn(fuzzDir / kind / target.name);
            EXPECT_FALSE(files.empty()) << "no inputs in " << (fuzzDir / kind / target.name);
            for (const fs::path& file : files) {
                SCOPED_TRACE(file.string());
                std::string outcome = replay(target.entry, file);
                EXPECT_EQ(outcome.rfind("FAULT", 0), std::string::npos) << outcome;
                if (file.filename().string().rfind("ok-", 0) == 0) {
                    EXPECT_EQ(outcome, "");
                }
            }
        }
    }
}

// The entries must tell bad input from good: a seed spoilt in one field is
// stopped with the reader's message.
TEST(FuzzInputs, EntriesStopOnBadInput) {
    struct Case {
        Entry entry;
        std::string input;
        const char* message;  // part of the error expected
    };
    const std::string parents =
        "29 29 26 22 35 32 35 36 36 34 31 31 27 28 27 30 30 21 33 21 37 33 20 24 20 38 28 "
        "26 38 24 23 22 37 23 25 32 34 25";
    // node 29 its own parent
    const std::string cycle =
        "29 29 26 22 35 32 35 36 36 34 31 31 27 28 27 30 30 21 33 21 37 33 20 24 20 38 28 "
        "26 38 29 23 22 37 23 25 32 34 25";
    const Case cases[] = {
        {fuzzentry::readCounts, "chr1\t5\tC\tT\t1\t0\t1\t0\t1\t0\t1\t0\t1\t0\t1\t0\t1\t0\t1\tx\n",
         "field 20 \"x\" is not a whole number"},
        {fuzzentry::readCounts, "chr1\t5\tC\tT\t1\t0\t1\t0\n", "2 count pairs, but the description table lists 8"},
        {fuzzentry::description, "s01\t2\tCTC\t0\ts01 [shape=box,label=s01,fillcolor=red]\n", "needs a quoted name"},
        {fuzzentry::description, "s01\t1\tCTC\t0\ts01 [shape=box,label=\"s01\",fillcolor=red]\n", "at least two cells"},
        {fuzzentry::treeLines, "t\t0.01\t0.2\t2\t" + parents + "\nt\t0.01\t2\t2\t" + parents + "\n",
         "trees.txt:2: field 3 (dropout rate) \"2\" is not a rate from 0 to 1"},
        {fuzzentry::treeLines, "t\t0.01\t0.2\t2\t" + cycle, "trees.txt:1: the parents of node 29 form a cycle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::string outcome;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        try {
            c.entry(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
        } catch (const QuellixError& e) {
            outcome = e.what();
        }
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(outcome.find(c.message), std::string::npos) << outcome;
    }
}

}  // namespace

}  // namespace quellix
