// The placement table: for every mutation the clades it sat on in at least
// 5% of the trees, most frequent first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report.h"
#include "test_files.h"

namespace quellix {

namespace {

std::string leafLabel(const std::string& name) {
    return name + " [shape=box,label=\"" + name + "\",fillcolor=red,image=\"\"]";
}

TEST(PlacementReport, CladesOfAtLeastFivePercentMostFrequentFirst) {
    InputTables in;
    in.leafLabels = {leafLabel("a"), leafLabel("b"), leafLabel("c")};
    in.sampleOfLeaf = {0, 1, 2};
    in.mutIds = {"chr1_10", "chr1_20", "chr2_5"};
    in.mutReads.assign(3, std::vector<int>(3, 0));
    ConsensusReport consensus(in, false);
    auto placements = makePlacementReport(in, consensus);

    // Three cells: node 3 joins a and b, the root 4 joins it and c.
    const std::vector<int> parent = {3, 3, 4, 4};
    const BoolMatrix anc;
    const int trees = 20;
    std::vector<std::vector<int>> placed(trees);
    std::vector<PlacedTree> views(trees);
    std::vector<BatchTree> batch(trees);
    for (int k = 0; k < trees; ++k) {
        // chr1_10: on a 19 times, on b once (exactly 5%); chr1_20: on node 3
        // and on a 10 times each; chr2_5: on c 18 times, on the root twice
        placed[k] = {k == 0 ? 1 : 0, k < 10 ? 3 : 0, k < 2 ? 4 : 2};
        views[k] = {parent.data(), &anc, &placed[k]};
        batch[k] = {&views[k], nullptr};
    }
    consensus.add(batch, 0);

    testfiles::TempDir dir;
    ReportOutput out;
    out.prefix = (dir.path / "t").string();
    out.trees = trees;
    ASSERT_TRUE(placements->write(out));
    EXPECT_EQ(placements->fileNames(out.prefix), std::vector<std::string>{out.prefix + "_placements.txt"});
    EXPECT_EQ(testfiles::readFile(out.prefix + "_placements.txt"),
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
    in.leafLabels = {leafLabel("a"), leafLabel("b")};
    in.sampleOfLeaf = {0, 1};
    in.mutIds = {"m"};
    ConsensusReport consensus(in, false);
    auto placements = makePlacementReport(in, consensus);
    const std::vector<int> parent = {2, 2};
    const BoolMatrix anc;
    const int trees = 21;  // one tree of 21 is under 5%
    std::vector<std::vector<int>> placed(trees);
    std::vector<PlacedTree> views(trees);
    std::vector<BatchTree> batch(trees);
    for (int k = 0; k < trees; ++k) {
        placed[k] = {k == 0 ? 1 : 0};
        views[k] = {parent.data(), &anc, &placed[k]};
        batch[k] = {&views[k], nullptr};
    }
    consensus.add(batch, 0);
    testfiles::TempDir dir;
    ReportOutput out;
    out.prefix = (dir.path / "t").string();
    out.trees = trees;
    ASSERT_TRUE(placements->write(out));
    EXPECT_EQ(testfiles::readFile(out.prefix + "_placements.txt"), "mutation\tfrequency\tcells\nm\t0.952381\ta\n");
}

}  // namespace

}  // namespace quellix
