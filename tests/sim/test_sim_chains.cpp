// The simulator's chains and what the convergence report makes of them:
// chains are walks of small steps drawn toward their target; two chains of
// the same truth agree, a chain of another truth does not, nor do the first
// 200 trees of a chain started from a random tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "sim/sim.h"
#include "test_files.h"

namespace {

using namespace quellix::sim;

Settings chainSettings() {
    Settings s;
    s.seed = 7;
    s.samples = 10;
    s.minCells = 1;
    s.maxCells = 3;
    s.mutations = 300;
    s.trees = 1000;
    s.chains = 2;
    return s;
}

double meanMissing(const std::vector<TreeSample>& chain, std::size_t begin, std::size_t end,
                   const std::vector<int>& target, int m) {
    const auto clades = treeClades(target, m);
    double sum = 0;
    for (std::size_t t = begin; t < end; ++t) sum += cladesMissing(treeClades(chain[t].parent, m), clades);
    return sum / static_cast<double>(end - begin);
}

// The verdict of a section of the convergence report: good, acceptable or poor.
std::string verdict(const std::string& report, const std::string& section) {
    std::istringstream in(report.substr(report.find("section\tverdict\treason\n")));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(section + "\t", 0) == 0)
            return line.substr(section.size() + 1, line.find('\t', section.size() + 1) - section.size() - 1);
    return "missing";
}

std::string firstLines(const std::string& text, int count) {
    std::size_t end = 0;
    for (int k = 0; k < count && end != std::string::npos; ++k) end = text.find('\n', end == 0 ? 0 : end + 1);
    return text.substr(0, end == std::string::npos ? end : end + 1);
}

// Runs the program on the data set's tables and the chains given, with -convergence.
testfiles::ProgramRun compare(const testfiles::TempDir& dir, const std::string& chains) {
    for (const std::string& name : testfiles::namesIn(dir.path))
        if (name.rfind("run_", 0) == 0) std::filesystem::remove(dir.path / name);
    return testfiles::runProgram(
        dir.path, "-i sim_counts.tsv -description sim_description.tsv " + chains + " -convergence -o run -threads 2");
}

}  // namespace

TEST(SimulatedChains, AreWalksDrawnTowardTheirTarget) {
    Settings s = chainSettings();
    const Dataset near = simulate(s);
    ASSERT_EQ(near.chains.size(), 2u);
    const int m = near.cellCount;
    for (const auto& chain : near.chains) {
        ASSERT_EQ(chain.size(), 1000u);
        EXPECT_EQ(chain[0].parent, near.parent);
        EXPECT_LT(meanMissing(chain, 0, chain.size(), near.parent, m), 1.0);
    }
    // steps are small: most trees keep nearly all clades of the one before
    int bigSteps = 0;
    for (std::size_t t = 1; t < near.chains[0].size(); ++t)
        bigSteps +=
            cladesMissing(treeClades(near.chains[0][t].parent, m), treeClades(near.chains[0][t - 1].parent, m)) > 2;
    EXPECT_LT(bigSteps, 50);
    // from a random tree, far at first, then near
    s.chainsFromRandom = true;
    s.chains = 1;
    const Dataset far = simulate(s);
    EXPECT_GT(meanMissing(far.chains[0], 0, 50, far.parent, m), m / 2.0);
    EXPECT_LT(meanMissing(far.chains[0], 500, 1000, far.parent, m), 1.0);
    // the other outputs do not move with the chains
    s.chains = 0;
    s.chainsFromRandom = false;
    EXPECT_EQ(treesText(simulate(s)), treesText(near));
    EXPECT_EQ(countsText(simulate(s)), countsText(near));
}

TEST(SimulatedChains, ConvergenceReportTellsGoodChainsFromBad) {
    testfiles::TempDir dir("quellix-sim-chains");
    Settings s = chainSettings();
    writeFiles(simulate(s), (dir.path / "sim").string());
    s.chains = 1;
    s.otherTarget = true;
    s.targetSeed = 99;
    writeFiles(simulate(s), (dir.path / "other").string());
    s.otherTarget = false;
    s.chainsFromRandom = true;
    writeFiles(simulate(s), (dir.path / "far").string());
    dir.write("far200.txt", firstLines(testfiles::readFile(dir.path / "far_chain1.txt"), 200));
    dir.write("near200.txt", firstLines(testfiles::readFile(dir.path / "sim_chain2.txt"), 200));

    const testfiles::ProgramRun same = compare(dir, "-samples sim_chain1.txt -chain sim_chain2.txt");
    ASSERT_EQ(same.status, 0) << same.err;
    const std::string& report = same.created.at("run_convergence.txt");
    EXPECT_EQ(verdict(report, "clades"), "good") << report;
    EXPECT_EQ(verdict(report, "placements"), "good") << report;
    EXPECT_EQ(verdict(report, "separations"), "good") << report;
    EXPECT_EQ(same.err.find("convergence: clades"), std::string::npos) << same.err;

    const testfiles::ProgramRun other = compare(dir, "-samples sim_chain1.txt -chain other_chain1.txt");
    ASSERT_EQ(other.status, 0) << other.err;
    const testfiles::ProgramRun start = compare(dir, "-samples near200.txt -chain far200.txt");
    ASSERT_EQ(start.status, 0) << start.err;
    for (const testfiles::ProgramRun* bad : {&other, &start}) {
        const std::string& text = bad->created.at("run_convergence.txt");
        for (const char* section : {"clades", "placements", "separations", "per-tree numbers"})
            EXPECT_EQ(verdict(text, section), "poor") << section << "\n" << text;
        EXPECT_NE(bad->err.find("quellix: warning: convergence: clades: ASDSF is "), std::string::npos) << bad->err;
    }
}
