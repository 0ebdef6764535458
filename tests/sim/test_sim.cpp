// Tests of quellix-simulate: reproducibility, tree validity, placements,
// the read model, the file formats, argument errors and file writing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/sim.h"

namespace {

using namespace quellix::sim;

// getline yields no part for an empty field at the very end, so that field is put back by hand:
// "a,b," split at ',' gives "a", "b" and "". An empty text gives no parts at all, not one empty
// part, so callers that index the result need a text with something in it.
std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.push_back("");
    return parts;
}

// The newline that closes a text opens no further line here, so the number of lines equals the
// number of records and can be compared with a count of mutations, samples or trees.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) result.push_back(line);
    return result;
}

Settings settingsFrom(const std::vector<std::string>& args) { return parseArguments(args); }

// Empty when `parent` is a rooted binary tree over m leaves numbered as the
// tree-sample file wants; otherwise what is wrong.
std::string treeProblem(const std::vector<int>& parent, int m) {
    // Leaves are 0 to m-1 and inner nodes m to 2m-2, the root being the last. For m = 3 the leaves
    // are 0, 1, 2, the inner node is 3, the root is 4, and `parent` has four entries.
    const int root = 2 * m - 2;
    // The root has no entry of its own. The length is checked first because the loops below read
    // parent[0] to parent[root - 1] without looking at the size again.
    if (static_cast<int>(parent.size()) != 2 * m - 2) return "wrong length";
    std::vector<int> children(2 * m - 1, 0);
    for (int k = 0; k < root; ++k) {
        // This must come before the count, which uses the parent as an index. It also rules out a
        // leaf as a parent, so the later check for two children can start at node m.
        if (parent[k] < m || parent[k] > root) return "parent out of range at " + std::to_string(k);
        ++children[parent[k]];
    }
    for (int k = m; k <= root; ++k)
        if (children[k] != 2) return "node " + std::to_string(k) + " has " + std::to_string(children[k]) + " children";
    // Two children for every inner node do not yet make a tree. With m = 3, {3, 4, 4, 3} passes
    // the checks above although node 3 is its own parent, so each node is followed up to the root
    // as well.
    for (int k = 0; k < root; ++k) {
        int node = k, steps = 0;
        while (node != root) {
            node = parent[node];
            // A path in a valid tree is shorter than the number of nodes, 2m - 1, so more than 2m
            // steps mean that the walk goes round in circles. Without this bound it would not end.
            if (++steps > 2 * m) return "cycle through " + std::to_string(k);
        }
    }
    return "";
}

// Leaves below (or at) node, by walking up from every leaf.
std::vector<int> leavesUnder(const std::vector<int>& parent, int m, int node) {
    // Leaves are visited in ascending order, so two nodes with the same clade give equal vectors,
    // which lets clusters() use them as set elements. The tree must be valid, or the walk up need
    // not reach the root.
    std::vector<int> leaves;
    for (int leaf = 0; leaf < m; ++leaf)
        for (int v = leaf;; v = parent[v]) {
            // Tested before the check for the root, so that asking for the root itself returns
            // every leaf, and asking for a leaf returns just that leaf.
            if (v == node) {
                leaves.push_back(leaf);
                break;
            }
            // The root has no entry in `parent`, so the walk has to stop here before the loop's
            // step reads one past the end.
            if (v == 2 * m - 2) break;
        }
    return leaves;
}

// Cells are numbered sample after sample, and a cell's number is its leaf number in the tree.
// Samples of 2, 1 and 3 cells give 0, 0, 1, 2, 2, 2.
std::vector<int> sampleOfCell(const Dataset& data) {
    std::vector<int> owner;
    for (std::size_t s = 0; s < data.samples.size(); ++s)
        owner.insert(owner.end(), data.samples[s].cells, static_cast<int>(s));
    return owner;
}

// Within a sample the white blood cells come first: 3 cells with wbc = 1 give true, false, false.
// The order of samples is that of sampleOfCell, so both vectors can be indexed by the same leaf.
std::vector<bool> wbcCells(const Dataset& data) {
    std::vector<bool> wbc;
    for (const auto& sample : data.samples)
        for (int k = 0; k < sample.cells; ++k) wbc.push_back(k < sample.wbc);
    return wbc;
}

// carriers[mutation][sample], from the truth alone.
std::vector<std::vector<int>> carriersOf(const Dataset& data) {
    const auto owner = sampleOfCell(data);
    std::vector<std::vector<int>> carriers;
    for (const auto& mutation : data.mutations) {
        std::vector<int> row(data.samples.size(), 0);
        // A count of carrying cells, not a flag: the read-model tests need to know how many of a
        // sample's cells hold the mutation, as well as whether one does.
        for (int leaf : leavesUnder(data.parent, data.cellCount, mutation.node)) ++row[owner[leaf]];
        carriers.push_back(row);
    }
    return carriers;
}

// The VCF text is left out on purpose of comparison: a run with --vcf and one without it must
// agree on these four texts.
std::string allText(const Dataset& data) {
    return countsText(data) + descriptionText(data) + treesText(data) + truthText(data);
}

// ---- reproducibility --------------------------------------------------------

TEST(SimDeterminism, SameSeedSameBytesOtherSeedOtherBytes) {
    const Settings a = settingsFrom({"--seed", "7"});
    const Settings b = settingsFrom({"--seed", "8"});
    // The simulation runs twice within one process, so state kept from one call to the next would
    // show up as a difference.
    EXPECT_EQ(allText(simulate(a)), allText(simulate(a)));
    const Dataset first = simulate(a), other = simulate(b);
    // Counts, true tree and sampled trees are compared one by one. A single comparison of the
    // joined text would pass even if the seed reached just one of them.
    EXPECT_NE(countsText(first), countsText(other));
    EXPECT_NE(first.parent, other.parent);
    EXPECT_NE(treesText(first), treesText(other));
}

TEST(SimDeterminism, LaterStagesDoNotDisturbEarlierOnes) {
    const Dataset base = simulate(settingsFrom({"--seed", "3"}));
    // Asking for a different number of sampled trees must not shift the random draws behind the
    // tree, the placements or the reads. If the stages drew from one stream in an order that
    // depended on this setting, the counts or the truth would change here.
    const Dataset moreTrees = simulate(settingsFrom({"--seed", "3", "--trees", "5"}));
    EXPECT_EQ(countsText(base), countsText(moreTrees));
    EXPECT_EQ(truthText(base), truthText(moreTrees));
    // Coverage bears on the reads, so the counts must change while the tree drawn before them
    // stays the same.
    const Dataset deeper = simulate(settingsFrom({"--seed", "3", "--coverage", "80"}));
    EXPECT_EQ(base.parent, deeper.parent);
    EXPECT_NE(countsText(base), countsText(deeper));
}

// The committed examples must come out of the command their README names,
// byte for byte, with whatever compiler and library built this test.
TEST(SimDeterminism, ExamplesAreReproduced) {
    const std::filesystem::path examples = QUELLIX_EXAMPLES;
    std::ifstream readme(examples / "README.md");
    // A build without the examples at hand skips the test. Once the README is found, a README
    // without a command or an example file that cannot be opened is a failure.
    if (!readme) GTEST_SKIP() << "examples not found in " << examples;
    const std::string program = "quellix-simulate ";
    std::string line, command;
    while (std::getline(readme, line)) {
        // The dashes after the program's name tell a command from a mention in running text. If
        // several lines match, the last one counts, and everything after the name up to the end of
        // the line is taken as arguments.
        const auto at = line.find(program + "--");
        if (at != std::string::npos) command = line.substr(at + program.size());
    }
    ASSERT_FALSE(command.empty()) << "README names no quellix-simulate command";
    // The command is split at each single blank with no shell rules: quotes would stay in the
    // argument, and two blanks in a row would give an empty one. The README's command has to be
    // written with that in mind.
    const std::vector<std::string> args = splitOn(command, ' ');
    const Settings settings = parseArguments(args);
    const Dataset data = simulate(settings);
    // The order has to match that of outputPaths, since text i is compared with file i.
    const std::string texts[] = {countsText(data), descriptionText(data), treesText(data), truthText(data)};
    const auto paths = outputPaths(settings.out);
    for (int i = 0; i < 4; ++i) {
        // The directory part of the command's --out is dropped, so the files are looked up next to
        // the README wherever the command would have written them.
        const std::filesystem::path file = examples / std::filesystem::path(paths[i]).filename();
        // Opened as binary so that no newline translation comes between the file and the
        // byte-for-byte comparison.
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        std::ostringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), texts[i]) << file;
    }
}

// ---- trees -------------------------------------------------------------------

TEST(SimTrees, EveryTreeIsAValidBinaryTree) {
    // The smallest trees come first, where an interchange has little or no room, then uneven
    // samples with white blood cells, then a larger tree without colour groups and with more
    // interchanges. Options not named keep their defaults.
    const std::vector<std::vector<std::string>> cases = {
        {"--samples", "2", "--cells", "1", "--wbc-fraction", "0", "--groups", "1"},  // m = 2
        {"--samples", "3", "--cells", "1", "--wbc-fraction", "0", "--groups", "2"},  // m = 3
        {"--seed", "5", "--samples", "12", "--cells", "1-6", "--wbc-fraction", "0.5"},
        {"--seed", "6", "--samples", "30", "--cells", "2", "--groups", "0", "--nni", "6"},
    };
    for (const auto& args : cases) {
        const Dataset data = simulate(settingsFrom(args));
        const int m = data.cellCount;
        ASSERT_EQ(treeProblem(data.parent, m), "") << args[1];
        ASSERT_FALSE(data.trees.empty());
        // The first sampled tree is the truth itself, unchanged. The check of the truth file
        // against the first line of the tree file rests on this too.
        EXPECT_EQ(data.trees[0].parent, data.parent);
        // Two leaves allow a single tree, parent = {2, 2}, so for m = 2 no sampled tree can
        // differ. For the larger cases at least one has to, or the interchanges would have no
        // effect.
        bool moved = false;
        for (const auto& tree : data.trees) {
            ASSERT_EQ(treeProblem(tree.parent, m), "") << args[1];
            moved = moved || tree.parent != data.parent;
        }
        // With three or more cells the sampled trees wander from the truth.
        EXPECT_EQ(moved, m >= 3) << args[1];
    }
}

// The leaf sets of the inner nodes below the root. Single leaves and the full set are left out
// because every tree over the same leaves has them. Comparing leaf sets instead of parent vectors
// means that a mere renumbering of inner nodes does not count as a change.
std::set<std::vector<int>> clusters(const std::vector<int>& parent, int m) {
    std::set<std::vector<int>> result;
    for (int node = m; node < 2 * m - 2; ++node) result.insert(leavesUnder(parent, m, node));
    return result;
}

TEST(SimTrees, InterchangeSwapsExactlyOneCluster) {
    const Dataset data = simulate(settingsFrom({"--seed", "21", "--samples", "10"}));
    const int m = data.cellCount;
    ASSERT_GE(m, 6);
    Rng rng(11);
    std::vector<int> parent = data.parent;
    // Each step starts from the tree the last one left, so the 50 interchanges also test that the
    // result is fit to be interchanged again.
    for (int step = 0; step < 50; ++step) {
        const auto before = clusters(parent, m);
        interchange(rng, parent, m);
        ASSERT_EQ(treeProblem(parent, m), "");
        const auto after = clusters(parent, m);
        int lost = 0;
        // Turning ((A,B),C) into ((A,C),B) loses {A,B} and gains {A,C}, while {A,B,C} stays. One
        // cluster lost and an unchanged number of clusters together mean that exactly one new
        // cluster came in.
        for (const auto& cluster : before) lost += after.count(cluster) == 0;
        EXPECT_EQ(lost, 1) << "step " << step;
        EXPECT_EQ(after.size(), before.size());
    }
}

TEST(SimTrees, ColourGroupsTendToFormClades) {
    // Count, over many seeds, the groups whose tumour cells form one clade:
    // random trees would almost never do it, the simulator mostly does.
    int groupsSeen = 0, clades = 0;
    // Twenty seeds with three groups each make 60 groups, so the bounds at the end ask for more
    // than 20 and fewer than 60 clades.
    for (int seed = 1; seed <= 20; ++seed) {
        const Dataset data = simulate(settingsFrom({"--seed", std::to_string(seed), "--samples", "9", "--cells", "2",
                                                    "--groups", "3", "--wbc-fraction", "0"}));
        const auto owner = sampleOfCell(data);
        for (int g = 0; g < 3; ++g) {
            std::set<int> members;
            for (int leaf = 0; leaf < data.cellCount; ++leaf)
                if (data.samples[owner[leaf]].group == g) members.insert(leaf);
            ++groupsSeen;
            // Starts at the leaves and includes the root, so a group of any size can match. The
            // break counts a group once at most, which keeps `clades` from passing `groupsSeen`.
            for (int node = 0; node < 2 * data.cellCount - 1; ++node) {
                const auto under = leavesUnder(data.parent, data.cellCount, node);
                if (std::set<int>(under.begin(), under.end()) == members) {
                    ++clades;
                    break;
                }
            }
        }
    }
    EXPECT_GT(clades, groupsSeen / 3);
    EXPECT_LT(clades, groupsSeen);  // not perfectly separated either
}

// ---- placements -------------------------------------------------------------

TEST(SimPlacement, NeverAtTheRootNorAboveAWhiteBloodCell) {
    // Without WBCs only the root is off limits.
    for (int seed = 1; seed <= 6; ++seed) {
        // Odd seeds run with many white blood cells and even seeds with none, so both the
        // restricted and the unrestricted choice of nodes are covered.
        const std::string wbcFraction = seed % 2 ? "0.6" : "0";
        const Dataset data =
            simulate(settingsFrom({"--seed", std::to_string(seed), "--samples", "10", "--cells", "1-4",
                                   "--wbc-fraction", wbcFraction, "--groups", "2", "--mutations", "200"}));
        const int m = data.cellCount;
        const auto wbc = wbcCells(data);
        std::set<int> nodes;
        for (const auto& mutation : data.mutations) {
            ASSERT_GE(mutation.node, 0);
            // The root is node 2m - 2, so the strict comparison shuts it out along with numbers
            // that are not nodes.
            ASSERT_LT(mutation.node, 2 * m - 2) << "root or beyond";
            for (int leaf : leavesUnder(data.parent, m, mutation.node))
                ASSERT_FALSE(wbc[leaf]) << "mutation above WBC cell " << leaf;
            nodes.insert(mutation.node);
        }
        // A simulator that put every mutation on one permitted leaf would pass the checks above,
        // so the placements must also spread over more than three nodes.
        EXPECT_GT(nodes.size(), 3u);
    }
}

TEST(SimPlacement, SamplesHoldWhiteBloodCellsAsAsked) {
    // A fraction of 0.4 of 10 samples makes 4 samples with white blood cells, and the test expects
    // them to be 2 pure and 2 mixed. At least two cells a sample are needed, as a single cell
    // cannot be mixed.
    const Dataset data =
        simulate(settingsFrom({"--seed", "4", "--samples", "10", "--cells", "2-3", "--wbc-fraction", "0.4"}));
    int pure = 0, mixed = 0;
    for (const auto& sample : data.samples) {
        ASSERT_GE(sample.wbc, 0);
        ASSERT_LE(sample.wbc, sample.cells);
        // Pure samples must be tested for first, because they too have wbc > 0. A pure sample has
        // the fixed colour and no group, which is -1, while a mixed one must not have that colour.
        if (sample.wbc == sample.cells) {
            ++pure;
            EXPECT_EQ(sample.colour, "gray93");
            EXPECT_EQ(sample.group, -1);
        } else if (sample.wbc > 0) {
            ++mixed;
            EXPECT_NE(sample.colour, "gray93");
        }
    }
    EXPECT_EQ(pure, 2);
    EXPECT_EQ(mixed, 2);
}

// ---- read model -------------------------------------------------------------

TEST(SimReads, NoErrorNoDropoutMeansNoMutantReadsWithoutCarriers) {
    const Dataset data = simulate(
        settingsFrom({"--seed", "9", "--samples", "10", "--mutations", "150", "--error", "0", "--dropout", "0"}));
    const auto carriers = carriersOf(data);
    // Guards against an empty success: if no sample had mutant reads at all, the zero check for
    // samples without carriers would hold and show nothing.
    long carriedMutant = 0;
    for (std::size_t i = 0; i < data.mutations.size(); ++i)
        for (std::size_t s = 0; s < data.samples.size(); ++s) {
            const int r = data.mutations[i].total[s], k = data.mutations[i].mutant[s];
            ASSERT_GE(k, 0);
            ASSERT_LE(k, r);
            if (carriers[i][s] == 0)
                ASSERT_EQ(k, 0) << "mutation " << i << " sample " << s;
            else
                carriedMutant += k;
        }
    EXPECT_GT(carriedMutant, 0);
}

TEST(SimReads, MutantShareIsOneAllelePerCarrier) {
    // With a huge concentration the beta-binomial is all but binomial with
    // p = mutated / surviving alleles; without dropout that is v / 2c.
    const Dataset data =
        simulate(settingsFrom({"--seed", "2", "--samples", "8", "--cells", "1-3", "--mutations", "300", "--error", "0",
                               "--dropout", "0", "--omega", "30", "--coverage", "100"}));
    const auto carriers = carriersOf(data);
    // Reads are summed over all mutations and carrying samples before the ratio is taken, because
    // a single entry is far too noisy for a tolerance of 3 percent.
    double expected = 0, seen = 0;
    for (std::size_t i = 0; i < data.mutations.size(); ++i)
        for (std::size_t s = 0; s < data.samples.size(); ++s) {
            const int v = carriers[i][s];
            // With an error rate of 0 a sample without carriers has no mutant reads, so leaving it
            // out loses nothing from either sum.
            if (v == 0) continue;
            // Each cell has two alleles and a carrier has one of them mutated. One carrier among 3
            // cells makes 1 of 6 alleles, so 120 reads should hold about 20 mutant ones.
            expected += data.mutations[i].total[s] * (v / (2.0 * data.samples[s].cells));
            seen += data.mutations[i].mutant[s];
        }
    ASSERT_GT(expected, 1000);
    EXPECT_NEAR(seen / expected, 1.0, 0.03);
}

TEST(SimReads, DropoutLosesAllelesOneByOne) {
    // Single-cell samples: no reads exactly when both alleles drop, d^2.
    const Dataset data =
        simulate(settingsFrom({"--seed", "5", "--samples", "20", "--cells", "1", "--wbc-fraction", "0", "--mutations",
                               "400", "--dropout", "0.5", "--coverage", "40", "--coverage-size", "0"}));
    int empty = 0, entries = 0;
    for (const auto& mutation : data.mutations)
        for (int r : mutation.total) {
            ++entries;
            empty += r == 0;
        }
    // With d = 0.5 the share is 0.25. Over 20 samples and 400 mutations, 8000 entries, its
    // standard error is about 0.005, so the tolerance is roughly four of these.
    EXPECT_NEAR(static_cast<double>(empty) / entries, 0.25, 0.02);

    // When every allele drops out there are no surviving alleles to take a mutated share of, so
    // this case has to give zero for both counts instead of dividing by zero.
    const Dataset gone = simulate(settingsFrom({"--dropout", "1"}));
    for (const auto& mutation : gone.mutations)
        for (std::size_t s = 0; s < mutation.total.size(); ++s) {
            EXPECT_EQ(mutation.total[s], 0);
            EXPECT_EQ(mutation.mutant[s], 0);
        }
}

// ---- distributions --------------------------------------------------------

TEST(SimRandom, OwnExpAndLogMatchTheMathsLibrary) {
    // The points run from close to the ends of the range of a double to both sides of 1, where the
    // logarithm passes through zero and a relative error says little.
    const double points[] = {1e-300, 1e-10, 0.001,   0.5,  0.7071, 0.99, 1.0,
                             1.01,   2.0,   3.14159, 10.0, 1234.5, 1e10, 1e300};
    for (double x : points) {
        // The tolerance is absolute while the logarithm is below 1 in size and grows with it
        // beyond that. For 1e300, whose logarithm is about 691, it is about 2.8e-13.
        EXPECT_NEAR(detLog(x), std::log(x), 4e-16 * std::max(1.0, std::fabs(std::log(x)))) << x;
        const double y = std::log(x) / 2;  // keeps exp in range
        EXPECT_NEAR(detExp(y) / std::exp(y), 1.0, 1e-15) << y;
        EXPECT_NEAR(detExp(-y) / std::exp(-y), 1.0, 1e-15) << -y;
    }
    EXPECT_EQ(detExp(0), 1.0);
    // The true value is near 1e-347, below the smallest positive double, so the result has to be
    // exactly zero.
    EXPECT_EQ(detExp(-800), 0.0);
}

TEST(SimRandom, DrawsHaveTheirMeansAndVariances) {
    // Expected moments beside the draw they belong to. The lambdas capture nothing, which is what
    // lets them convert to a plain function pointer.
    struct Case {
        const char* name;
        double mean, variance;
        double (*draw)(Rng&);
    };
    // The moments follow from the distributions. Beta(2, 6) has mean 2/8 and variance 0.25 * 0.75
    // / (2 + 6 + 1), binomial(20, 0.3) has variance 20 * 0.3 * 0.7 = 4.2, and the depth adds mean
    // squared over size to the Poisson variance: 30 + 900 / 4 = 255.
    const Case cases[] = {
        {"normal", 0, 1, [](Rng& r) { return normal(r); }},
        {"gamma 0.4", 0.4, 0.4, [](Rng& r) { return gammaDraw(r, 0.4); }},
        {"gamma 5", 5, 5, [](Rng& r) { return gammaDraw(r, 5); }},
        {"beta 2 6", 0.25, 0.25 * 0.75 / 9, [](Rng& r) { return betaDraw(r, 2, 6); }},
        {"binomial 20 0.3", 6, 4.2, [](Rng& r) { return double(binomial(r, 20, 0.3)); }},
        {"poisson 7.5", 7.5, 7.5, [](Rng& r) { return double(poisson(r, 7.5)); }},
        {"poisson 75", 75, 75, [](Rng& r) { return double(poisson(r, 75)); }},
        {"depth 30 size 4", 30, 30 + 900 / 4.0, [](Rng& r) { return double(readDepth(r, 30, 4)); }},
    };
    const int n = 40000;
    for (const auto& c : cases) {
        // A new generator with a fixed seed for each case makes the result repeatable, and adding
        // or reordering cases does not change the numbers another case sees.
        Rng rng(123);
        double sum = 0, squares = 0;
        for (int i = 0; i < n; ++i) {
            const double x = c.draw(rng);
            sum += x;
            squares += x * x;
        }
        const double mean = sum / n, variance = squares / n - mean * mean;
        // Five standard errors of the mean, so the tolerance adapts to the spread of each
        // distribution. For a variance of 75 and 40000 draws it is about 0.22.
        EXPECT_NEAR(mean, c.mean, 5 * std::sqrt(c.variance / n)) << c.name;
        EXPECT_NEAR(variance / c.variance, 1.0, 0.08) << c.name;
    }
}

TEST(SimRandom, BelowCoversItsRangeOnly) {
    Rng rng(5);
    std::vector<int> seen(7, 0);
    for (int i = 0; i < 7000; ++i) {
        const int x = rng.below(7);
        // The range is asserted before x is used as an index, so a value outside it ends the test
        // instead of writing beyond `seen`.
        ASSERT_GE(x, 0);
        ASSERT_LT(x, 7);
        ++seen[x];
    }
    // Each value is expected 7000 / 7 = 1000 times with a standard deviation of about 29, so 150
    // leaves room for about five of them.
    for (int count : seen) EXPECT_NEAR(count, 1000, 150);
}

// ---- formats ----------------------------------------------------------------

TEST(SimFormats, FilesHaveTheFieldsQuellixReads) {
    const Dataset data = simulate(
        settingsFrom({"--seed", "12", "--samples", "9", "--groups", "3", "--mutations", "30", "--trees", "12"}));
    const int samples = static_cast<int>(data.samples.size());
    const int m = data.cellCount;

    std::set<std::string> ids;
    const auto countLines = lines(countsText(data));
    ASSERT_EQ(countLines.size(), 30u);
    for (const auto& line : countLines) {
        const auto fields = splitOn(line, '\t');
        // Four leading fields, then the total and the mutant reads of each sample: 22 fields for 9
        // samples. Sample s has its total at 4 + 2s and its mutant reads at 5 + 2s, so s = 2 reads
        // fields 8 and 9.
        ASSERT_EQ(static_cast<int>(fields.size()), 4 + 2 * samples) << line;
        EXPECT_EQ(fields[0].rfind("chr", 0), 0u);
        // Chromosome and position together identify a mutation, and insert reports false in
        // `second` when the pair has been seen before.
        EXPECT_TRUE(ids.insert(fields[0] + ":" + fields[1]).second) << "duplicate id " << line;
        for (int s = 0; s < samples; ++s) {
            const int r = std::stoi(fields[4 + 2 * s]), k = std::stoi(fields[5 + 2 * s]);
            EXPECT_LE(0, k);
            EXPECT_LE(k, r);
        }
    }

    std::set<std::string> groupColours;
    int cells = 0;
    const auto descriptionLines = lines(descriptionText(data));
    ASSERT_EQ(static_cast<int>(descriptionLines.size()), samples);
    for (const auto& line : descriptionLines) {
        const auto fields = splitOn(line, '\t');
        ASSERT_EQ(fields.size(), 5u) << line;
        const int count = std::stoi(fields[1]), wbc = std::stoi(fields[3]);
        EXPECT_GE(count, 1);
        EXPECT_LE(wbc, count);
        cells += count;
        const std::string& statement = fields[4];
        const auto label = statement.find(",label=");
        const auto fill = statement.find(",fillcolor=");
        const auto image = statement.find(",image=");
        ASSERT_NE(label, std::string::npos);
        ASSERT_NE(fill, std::string::npos);
        ASSERT_NE(image, std::string::npos);
        EXPECT_LT(label, fill);
        EXPECT_LT(fill, image);
        const auto open = statement.find('"'), close = statement.find('"', open + 1);
        // ",label=" is 7 characters long, so the first quotation mark of the statement must follow
        // it at once. The text between this mark and the next is the sample's name from the first
        // field.
        EXPECT_EQ(open, label + 7);
        EXPECT_EQ(statement.substr(open + 1, close - open - 1), fields[0]);
        // ",fillcolor=" is 11 characters long, and the colour runs from there to ",image=". The
        // order checked above keeps this length from going negative.
        const std::string colour = statement.substr(fill + 11, image - fill - 11);
        EXPECT_EQ(colour.find('"'), std::string::npos);
        // Holds in both directions: a sample of white blood cells alone has this colour, and a
        // sample with at least one other cell does not.
        EXPECT_EQ(colour == "gray93", wbc == count) << line;
        // These two colours mark samples outside the colour groups, so what remains must be as
        // many colours as --groups asked for.
        if (colour != "gray93" && colour != "ghostwhite") groupColours.insert(colour);
    }
    EXPECT_EQ(cells, m);
    EXPECT_EQ(groupColours.size(), 3u);

    const auto treeLines = lines(treesText(data));
    ASSERT_EQ(treeLines.size(), 12u);
    std::set<std::string> rates;
    for (const auto& line : treeLines) {
        const auto fields = splitOn(line, '\t');
        ASSERT_EQ(fields.size(), 5u) << line;
        for (int f = 1; f <= 3; ++f) EXPECT_TRUE(std::isfinite(std::stod(fields[f])));
        EXPECT_GE(std::stod(fields[1]), 0);
        EXPECT_LE(std::stod(fields[2]), 1);
        std::vector<int> parent;
        for (const auto& value : splitOn(fields[4], ' ')) parent.push_back(std::stoi(value));
        EXPECT_EQ(treeProblem(parent, m), "");
        // The three rate fields are joined as text, so lines with the same rates collapse into one
        // set element and the size counts the distinct triples.
        rates.insert(fields[1] + "|" + fields[2] + "|" + fields[3]);
    }
    EXPECT_GT(rates.size(), 1u) << "rates should be jittered";

    // The truth names the same tree as line 0 and the same mutations.
    std::string truthTree;
    std::vector<std::string> truthIds;
    for (const auto& line : lines(truthText(data))) {
        const auto fields = splitOn(line, '\t');
        if (fields[0] == "tree") truthTree = fields[1];
        if (fields[0] == "mutation") {
            ASSERT_EQ(fields.size(), 4u);
            truthIds.push_back(fields[1] + ":" + fields[2]);
            EXPECT_LT(std::stoi(fields[3]), 2 * m - 2);
        }
    }
    // Compared as text, so the truth has to write the parent vector with the same blanks and
    // numbers as the tree file. The ids are compared as sets, which leaves their order open.
    EXPECT_EQ(truthTree, splitOn(treeLines[0], '\t')[4]);
    EXPECT_EQ(std::set<std::string>(truthIds.begin(), truthIds.end()), ids);
}

TEST(SimFormats, FixedRatesRepeatTheSameRateText) {
    const Dataset data = simulate(settingsFrom({"--fixed-rates", "--error", "0.0125"}));
    std::set<std::string> rates;
    for (const auto& line : lines(treesText(data))) {
        const auto fields = splitOn(line, '\t');
        rates.insert(fields[1] + "|" + fields[2] + "|" + fields[3]);
    }
    ASSERT_EQ(rates.size(), 1u);
    // Just the first value is set by the arguments. The other two are the defaults, so changing a
    // default means changing this text. The comparison also fixes how the numbers are printed,
    // without trailing zeros.
    EXPECT_EQ(*rates.begin(), "0.0125|0.2|2.3");
}

// ---- arguments ----------------------------------------------------------------

// Every VCF record carries the count table's first four fields and, per
// sample, AD = reference reads, mutant reads that add up to the table's total.
TEST(SimFormats, VcfRecordsCarryTheCountTable) {
    const Dataset data = simulate(settingsFrom({"--seed", "5", "--samples", "6", "--mutations", "60", "--vcf"}));
    const auto countLines = lines(countsText(data));
    const auto vcfLines = lines(vcfText(data));
    ASSERT_FALSE(vcfLines.empty());
    EXPECT_EQ(vcfLines[0], "##fileformat=VCFv4.2");

    std::vector<std::string> contigs, records;
    std::string columns;
    bool adLine = false;
    for (const auto& line : vcfLines) {
        if (line.rfind("##contig=<ID=", 0) == 0) {
            // "##contig=<ID=" is 13 characters long, and the id ends at the first ',' or '>'. The
            // line is then rebuilt from the id and compared whole, which checks the length and the
            // closing bracket as well.
            const std::string id = line.substr(13, line.find_first_of(",>", 13) - 13);
            EXPECT_EQ(line, "##contig=<ID=" + id + ",length=" + std::to_string(chromosomeLength(id)) + ">");
            contigs.push_back(id);
        } else if (line.rfind("##FORMAT=<ID=AD,", 0) == 0) {
            adLine = line.find("Number=R") != std::string::npos && line.find("Type=Integer") != std::string::npos;
        } else if (line.rfind("#CHROM", 0) == 0) {
            columns = line;
        } else if (line[0] != '#') {
            records.push_back(line);
        }
    }
    EXPECT_TRUE(adLine);
    std::string wantedColumns = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const auto& sample : data.samples) wantedColumns += "\t" + sample.name;
    EXPECT_EQ(columns, wantedColumns);

    // Only neighbouring repeats are merged, so the comparison with the contig lines also requires
    // the mutations to be grouped by chromosome, in the order of the header. A chromosome that
    // came back later would be in `used` twice.
    std::vector<std::string> used;
    for (const auto& mutation : data.mutations)
        if (used.empty() || used.back() != mutation.chromosome) used.push_back(mutation.chromosome);
    EXPECT_EQ(contigs, used);

    ASSERT_EQ(records.size(), countLines.size());
    const std::size_t samples = data.samples.size();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto vcf = splitOn(records[i], '\t');
        const auto table = splitOn(countLines[i], '\t');
        ASSERT_EQ(vcf.size(), 9 + samples) << records[i];
        // Column 2 of the record is the ID, which the count table does not have, hence the jump
        // from 1 to 3.
        EXPECT_EQ(vcf[0] + vcf[1] + vcf[3] + vcf[4], table[0] + table[1] + table[2] + table[3]) << records[i];
        EXPECT_EQ(vcf[8], "AD:DP");
        for (std::size_t s = 0; s < samples; ++s) {
            // A sample's entry such as "12,3:15" gives 12 reference and 3 mutant reads before the
            // colon. Their sum and the depth after the colon must both equal the table's total of
            // 15.
            const auto ad = splitOn(vcf[9 + s].substr(0, vcf[9 + s].find(':')), ',');
            ASSERT_EQ(ad.size(), 2u) << vcf[9 + s];
            EXPECT_EQ(std::to_string(std::stoi(ad[0]) + std::stoi(ad[1])), table[4 + 2 * s]) << vcf[9 + s];
            EXPECT_EQ(ad[1], table[5 + 2 * s]) << vcf[9 + s];
            EXPECT_EQ(vcf[9 + s].substr(vcf[9 + s].find(':') + 1), table[4 + 2 * s]) << vcf[9 + s];
        }
    }
}

TEST(SimArguments, ReadsEveryOption) {
    // Mixes both ways of giving a value and uses values at the edge: the largest 64-bit seed,
    // zeros where they are allowed, and a negative --omega, whose leading dash must not make it
    // look like an option.
    const Settings s = parseArguments({"--seed",      "18446744073709551615",
                                       "--samples",   "12",
                                       "--cells=2-5", "--wbc-fraction",
                                       "0.25",        "--groups",
                                       "4",           "--mutations",
                                       "0",           "--trees",
                                       "3",           "--nni",
                                       "0",           "--coverage",
                                       "12.5",        "--coverage-size",
                                       "0",           "--error",
                                       "1e-3",        "--dropout",
                                       "0",           "--omega",
                                       "-1.5",        "--fixed-rates",
                                       "--vcf",       "--out",
                                       "dir/run"});
    EXPECT_EQ(s.seed, 18446744073709551615ULL);
    EXPECT_EQ(s.samples, 12);
    EXPECT_EQ(s.minCells, 2);
    EXPECT_EQ(s.maxCells, 5);
    EXPECT_DOUBLE_EQ(s.wbcFraction, 0.25);
    EXPECT_EQ(s.groups, 4);
    EXPECT_EQ(s.mutations, 0);
    EXPECT_EQ(s.trees, 3);
    EXPECT_EQ(s.nni, 0);
    EXPECT_DOUBLE_EQ(s.coverage, 12.5);
    EXPECT_DOUBLE_EQ(s.coverageSize, 0);
    EXPECT_DOUBLE_EQ(s.error, 0.001);
    EXPECT_DOUBLE_EQ(s.dropout, 0);
    EXPECT_DOUBLE_EQ(s.omega, -1.5);
    EXPECT_TRUE(s.fixedRates);
    EXPECT_TRUE(s.vcf);
    EXPECT_FALSE(parseArguments({}).vcf);
    EXPECT_EQ(s.out, "dir/run");
    EXPECT_FALSE(s.help);
    // A request for help wins over a bad value that stands before it; without -h these arguments
    // would be refused.
    EXPECT_TRUE(parseArguments({"--samples", "x", "-h"}).help);
    // Zero mutations is a permitted setting, so the whole simulation has to run through with
    // nothing to place.
    EXPECT_EQ(simulate(s).mutations.size(), 0u);
}

// One dash or two, a value after a blank or an '=', and -o / --output for
// --out: each spelling gives the same settings as the long one.
TEST(SimArguments, EveryOptionTakesOneDashOrTwo) {
    const Settings expected = parseArguments({"--seed", "3", "--samples", "5", "--fixed-rates", "--out", "dir/run"});
    const std::vector<std::vector<std::string>> spellings = {
        {"-seed", "3", "-samples", "5", "-fixed-rates", "-out", "dir/run"},
        {"-seed=3", "--samples=5", "--fixed-rates", "-o", "dir/run"},
        {"--seed", "3", "-samples", "5", "-fixed-rates", "--output", "dir/run"},
        {"--seed", "3", "--samples", "5", "--fixed-rates", "-output=dir/run"},
        {"--seed", "3", "--samples", "5", "--fixed-rates", "--o", "dir/run"},
    };
    for (const auto& args : spellings) {
        const Settings s = parseArguments(args);
        EXPECT_EQ(s.seed, expected.seed) << args[0];
        EXPECT_EQ(s.samples, expected.samples) << args[0];
        EXPECT_EQ(s.fixedRates, expected.fixedRates) << args[0];
        EXPECT_EQ(s.out, expected.out) << args[0];
    }
    EXPECT_EQ(expected.seed, 3u);
    EXPECT_EQ(expected.out, "dir/run");
    for (const char* help : {"-h", "--help", "-help"}) EXPECT_TRUE(parseArguments({help}).help) << help;
    EXPECT_EQ(parseArguments({"-vcf"}).vcf, true);
}

TEST(SimArguments, RefusesBadInputWithAClearMessage) {
    // `message` is a fragment looked for within the exception's text, so the words around it can
    // change without touching the table. Options are reported by their long name even when given
    // as -o or -seed, while an unknown one is quoted as typed, without its value.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"--bogus", "1"}, "unknown option '--bogus'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"-bogus=1"}, "unknown option '-bogus'"},
        {{"---seed", "1"}, "unexpected argument '---seed'"},
        {{"-"}, "unexpected argument '-'"},
        {{"--"}, "unexpected argument '--'"},
        {{"-o"}, "--out needs a value"},
        {{"-seed", "x"}, "--seed wants a whole number"},
        {{"--samples"}, "--samples needs a value"},
        {{"--samples", "three"}, "--samples wants a whole number"},
        {{"--samples", "-2"}, "--samples wants a whole number"},
        {{"--samples", "0"}, "--samples must be between 1"},
        {{"--seed", "99999999999999999999"}, "--seed must be below 2^64"},
        {{"--samples", "1", "--cells", "1"}, "fewer than 2 cells"},
        {{"--cells", "4-2"}, "minimum is above the maximum"},
        {{"--cells", "2-"}, "--cells wants N or MIN-MAX"},
        {{"--error", "1.5"}, "--error must lie in [0, 1]"},
        {{"--dropout", "-0.1"}, "--dropout must lie in [0, 1]"},
        {{"--wbc-fraction", "2"}, "--wbc-fraction must lie in [0, 1]"},
        {{"--omega", "abc"}, "--omega wants a number"},
        {{"--coverage", "nan"}, "--coverage wants a number"},
        {{"--coverage", "10x"}, "--coverage wants a number"},
        {{"--omega", "99"}, "--omega must lie in [-30, 30]"},
        {{"--trees", "0"}, "--trees must be between 1"},
        {{"--groups", "13"}, "--groups must be between 0 and 12"},
        {{"--samples", "4", "--groups", "5", "--wbc-fraction", "0"}, "more than the 4 tumour samples"},
        {{"--samples", "4", "--groups", "4", "--wbc-fraction", "0.25"}, "more than the 3 tumour samples"},
        {{"--samples", "2", "--cells", "1", "--wbc-fraction", "1", "--groups", "0"}, "only white blood cells"},
        {{"--samples", "2", "--wbc-fraction", "1"}, "more than the 1 tumour samples"},
        {{"--fixed-rates=1"}, "--fixed-rates takes no value"},
        {{"--vcf=yes"}, "--vcf takes no value"},
        {{"--out", ""}, "--out needs a non-empty prefix"},
    };
    for (const auto& c : cases) {
        try {
            parseArguments(c.args);
            // Does not end the test, so one accepted case does not hide the ones after it.
            // Printing args[0] relies on every case having at least one argument.
            ADD_FAILURE() << "accepted: " << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
        } catch (const std::runtime_error& e) {
            // Other exception types are not caught here, so throwing one of them for bad arguments
            // fails the test too.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << "got '" << e.what() << "', wanted '" << c.message << "'";
        }
    }
}

// ---- writing ------------------------------------------------------------------

class SimWrite : public ::testing::Test {
  protected:
    void SetUp() override {
        // A random number and the test's name keep runs that share the temporary directory apart,
        // and removing the folder first clears what an earlier run may have left under the same
        // name.
        dir_ = std::filesystem::temp_directory_path() /
               ("quellix_sim_test_" + std::to_string(std::random_device()()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // The order of a directory listing is unspecified, so the tests compare either the number of
    // names or a list with a single name in it.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::filesystem::path dir_;
};

TEST_F(SimWrite, WritesTheFourTexts) {
    const Dataset data = simulate(settingsFrom({"--mutations", "5", "--trees", "3"}));
    const std::string prefix = (dir_ / "run").string();
    writeFiles(data, prefix);
    const std::string texts[] = {countsText(data), descriptionText(data), treesText(data), truthText(data)};
    const auto paths = outputPaths(prefix);
    for (int i = 0; i < 4; ++i) {
        std::ifstream in(paths[i], std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), texts[i]) << paths[i];
    }
    EXPECT_EQ(entries().size(), 4u) << "temporary files left behind";
}

// --vcf adds the fifth file and leaves the other four as they were.
TEST_F(SimWrite, VcfIsTheOnlyFileTheOptionAdds) {
    const Dataset plain = simulate(settingsFrom({"--mutations", "5", "--trees", "3"}));
    const Dataset withVcf = simulate(settingsFrom({"--mutations", "5", "--trees", "3", "--vcf"}));
    // allText leaves the VCF out, so this says that the option neither changes the other texts nor
    // shifts a random draw.
    EXPECT_EQ(allText(withVcf), allText(plain));
    const std::string prefix = (dir_ / "run").string();
    writeFiles(withVcf, prefix);
    std::ifstream in(vcfPath(prefix), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), vcfText(withVcf));
    EXPECT_EQ(vcfPath(prefix), prefix + "_reads.vcf");
    EXPECT_EQ(entries().size(), 5u) << "temporary files left behind";
}

TEST_F(SimWrite, FailsWithoutLeavingAnything) {
    const Dataset data = simulate(Settings());
    // A directory where the tree file should go.
    std::filesystem::create_directory(dir_ / "run_trees.txt");
    // The directory blocks the tree file, which comes after the counts and the description in the
    // order of the paths. The listing below must show the blocking directory alone, so files that
    // could be written must not stay behind.
    EXPECT_THROW(writeFiles(data, (dir_ / "run").string()), std::runtime_error);
    EXPECT_EQ(entries(), std::vector<std::string>{"run_trees.txt"});
    // A directory that does not exist.
    try {
        writeFiles(data, (dir_ / "missing" / "run").string());
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (const std::runtime_error& e) {
        // The message has to name the full path of the first file, so that the user sees which
        // directory is at fault. The last check makes sure that the directory was not created
        // along the way.
        EXPECT_NE(std::string(e.what()).find("missing/run_counts.tsv"), std::string::npos) << e.what();
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"run_trees.txt"});
}

}  // namespace
