// The placement table: for every mutation the clades it sat on in at least
// 5% of the trees, most frequent first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "report/consensus.h"
#include "report/report.h"
#include "test_files.h"

namespace quellix {

namespace {

std::string leafLabel(const std::string& name) {
    return name + " [shape=box,label=\"" + name + "\",fillcolor=red,image=\"\"]";
}

// The placement table of trees of one shape (parent), tree k with the
// mutations placed on the nodes placedIn(k).
std::string placementTable(const InputTables& in, const std::vector<int>& parent, int trees,
                           const std::function<std::vector<int>(int)>& placedIn) {
    ReportRequest request;
    request.options = {"-placements"};
    ReportList reports = makeReports(in, request);
    Report* consensus = nullptr;
    Report* placements = nullptr;
    for (const auto& report : reports) {
        if (dynamic_cast<ConsensusReport*>(report.get()) != nullptr) consensus = report.get();
        if (report->fileNames("t") == std::vector<std::string>{"t_placements.txt"}) placements = report.get();
    }
    EXPECT_TRUE(consensus != nullptr && placements != nullptr);
    if (consensus == nullptr || placements == nullptr) return "";
    const BoolMatrix anc;
    std::vector<std::vector<int>> placed(trees);
    std::vector<PlacedTree> views(trees);
    std::vector<BatchTree> batch(trees);
    for (int k = 0; k < trees; ++k) {
        placed[k] = placedIn(k);
        views[k] = {parent.data(), &anc, &placed[k]};
        batch[k] = {&views[k], nullptr};
    }
    EXPECT_EQ(consensus->chunks(4), 1);
    consensus->add(batch, 0);
    testfiles::TempDir dir;
    ReportOutput out;
    out.prefix = (dir.path / "t").string();
    out.trees = trees;
    EXPECT_TRUE(placements->write(out));
    EXPECT_EQ(placements->fileNames(out.prefix), std::vector<std::string>{out.prefix + "_placements.txt"});
    return testfiles::readFile(out.prefix + "_placements.txt");
}

TEST(PlacementReport, CladesOfAtLeastFivePercentMostFrequentFirst) {
    InputTables in;
    in.leafStatements = {leafLabel("a"), leafLabel("b"), leafLabel("c")};
    in.sampleOfLeaf = {0, 1, 2};
    in.mutIds = {"chr1_10", "chr1_20", "chr2_5"};
    in.mutReads.assign(3, std::vector<int>(3, 0));
    // Three cells: node 3 joins a and b, the root 4 joins it and c.
    // chr1_10: on a 19 times, on b once (exactly 5%); chr1_20: on node 3
    // and on a 10 times each; chr2_5: on c 18 times, on the root twice
    EXPECT_EQ(placementTable(in, {3, 3, 4, 4}, 20,
                             [](int k) {
                                 return std::vector<int>{k == 0 ? 1 : 0, k < 10 ? 3 : 0, k < 2 ? 4 : 2};
                             }),
              "mutation\tfrequency\tcells\n"
              "chr1_10\t0.95\ta\n"
              "chr1_10\t0.05\tb\n"
              "chr1_20\t0.5\ta\n"
              "chr1_20\t0.5\ta,b\n"
              "chr2_5\t0.9\tc\n"
              "chr2_5\t0.1\ta,b,c\n");
}

TEST(PlacementReport, BelowFivePercentIsLeftOut) {
    InputTables in;
    in.leafStatements = {leafLabel("a"), leafLabel("b")};
    in.sampleOfLeaf = {0, 1};
    in.mutIds = {"m"};
    // one tree of 21 is under 5%
    EXPECT_EQ(placementTable(in, {2, 2}, 21, [](int k) { return std::vector<int>{k == 0 ? 1 : 0}; }),
              "mutation\tfrequency\tcells\nm\t0.952381\ta\n");
}

}  // namespace

}  // namespace quellix
