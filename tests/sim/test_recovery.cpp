// Recovery of a known history. A data set with a strong signal is drawn by
// the simulator and run through the built program; its reports must give
// back what was drawn: the splits of the true tree lead the split table, and
// the private-path co-occurrence of the mutations follows from where the
// mutations truly sit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/input.h"
#include "program_run.h"
#include "sim/sim.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace quellix::sim;

using testfiles::TempDir;

std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> splitOn(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + separator.size();
    }
}

double number(const std::string& text) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size()) throw std::runtime_error("not a number: '" + text + "'");
    return value;
}

// A split with its two clades in byte-wise order, so that both orientations
// of a key meet.
std::string unordered(const std::string& a, const std::string& b) { return a < b ? a + " | " + b : b + " | " + a; }

// The data set's cells and the shape of one of its trees.
struct Shape {
    int m = 0;
    int root = 0;
    std::vector<int> sampleOf;               // [leaf]
    std::vector<std::vector<bool>> below;    // [node][leaf]
    std::vector<std::vector<int>> children;  // [node]
};

Shape shapeOf(const Dataset& data, const std::vector<int>& parent) {
    Shape t;
    t.m = data.cellCount;
    t.root = 2 * t.m - 2;
    for (std::size_t s = 0; s < data.samples.size(); ++s)
        for (int k = 0; k < data.samples[s].cells; ++k) t.sampleOf.push_back(static_cast<int>(s));
    t.below.assign(t.root + 1, std::vector<bool>(t.m, false));
    for (int leaf = 0; leaf < t.m; ++leaf)
        for (int v = leaf;; v = parent[v]) {
            t.below[v][leaf] = true;
            if (v == t.root) break;
        }
    t.children.assign(t.root + 1, {});
    for (int v = 0; v < t.root; ++v) t.children[parent[v]].push_back(v);
    return t;
}

// The sorted sample names of the cells below a node, joined by ", ".
std::string cladeNames(const Dataset& data, const Shape& t, int node) {
    std::vector<std::string> names;
    for (int leaf = 0; leaf < t.m; ++leaf)
        if (t.below[node][leaf]) names.push_back(data.samples[t.sampleOf[leaf]].name);
    std::sort(names.begin(), names.end());
    std::string joined;
    for (std::size_t k = 0; k < names.size(); ++k) joined += (k ? ", " : "") + names[k];
    return joined;
}

// The unordered split key of every inner node below the root, with repeats.
std::vector<std::string> splitsOf(const Dataset& data, const std::vector<int>& parent) {
    const Shape t = shapeOf(data, parent);
    std::vector<std::string> keys;
    for (int v = t.m; v < t.root; ++v) {
        if (t.children[v].size() != 2) throw std::runtime_error("not a binary tree");
        keys.push_back(unordered(cladeNames(data, t, t.children[v][0]), cladeNames(data, t, t.children[v][1])));
    }
    return keys;
}

using quellix::isGroupColour;

// The nodes from a leaf up to its highest ancestor whose clade holds no
// other cell of the leaf's colour; the root is never part of it.
std::vector<int> privatePath(const Dataset& data, const Shape& t, int leaf) {
    const std::string& colour = data.samples[t.sampleOf[leaf]].colour;
    std::vector<int> path{leaf};
    for (int v = data.parent[leaf]; v != t.root; v = data.parent[v]) {
        for (int other = 0; other < t.m; ++other)
            if (other != leaf && t.below[v][other] && data.samples[t.sampleOf[other]].colour == colour) return path;
        path.push_back(v);
    }
    return path;
}

// Whether the reads show the mutation in every sample that carries it. A
// carrier whose mutated allele dropped out reads like a sample without the
// mutation, and then no method can find the true node.
bool visible(const Dataset& data, const Shape& t, int r) {
    const Mutation& mu = data.mutations[r];
    std::vector<bool> carries(data.samples.size(), false);
    for (int leaf = 0; leaf < t.m; ++leaf)
        if (t.below[mu.node][leaf]) carries[t.sampleOf[leaf]] = true;
    for (std::size_t s = 0; s < carries.size(); ++s)
        if (carries[s] && (mu.mutant[s] < 3 || mu.mutant[s] < 0.05 * mu.total[s])) return false;
    return true;
}

struct Matrix {
    std::vector<std::string> ids;
    std::vector<std::vector<double>> cells;
};

Matrix readMatrix(const fs::path& file) {
    Matrix matrix;
    std::vector<std::string> lines = readLines(file);
    if (lines.size() < 2 || !lines.back().empty()) throw std::runtime_error(file.string() + ": no closing empty line");
    lines.pop_back();
    std::vector<std::string> header = splitOn(lines[0], "\t");
    if (!header[0].empty()) throw std::runtime_error(file.string() + ": the header does not open with a tab");
    matrix.ids.assign(header.begin() + 1, header.end());
    for (std::size_t r = 1; r < lines.size(); ++r) {
        std::vector<std::string> fields = splitOn(lines[r], "\t");
        if (fields.size() != matrix.ids.size() + 1 || fields[0] != matrix.ids[r - 1])
            throw std::runtime_error(file.string() + ": row " + std::to_string(r) + " is malformed");
        std::vector<double> row;
        for (std::size_t c = 1; c < fields.size(); ++c) row.push_back(number(fields[c]));
        matrix.cells.push_back(row);
    }
    if (matrix.cells.size() != matrix.ids.size()) throw std::runtime_error(file.string() + ": not square");
    return matrix;
}

// Deep reads, few errors and dropouts, tight allele fractions, and sampled
// trees that differ from the truth by one or two interchanges.
Settings strongSignal() {
    Settings s;
    s.seed = 22;
    s.samples = 10;
    s.minCells = 1;
    s.maxCells = 3;
    s.wbcFraction = 0.1;  // one sample of white blood cells only
    s.groups = 3;
    s.mutations = 60;
    s.trees = 30;
    s.nni = 2;
    s.coverage = 200;
    s.error = 0.001;
    s.dropout = 0.05;
    s.omega = 5;
    s.fixedRates = true;
    return s;
}

// Pairs of mutations of one colour group's matrix, by what the truth says.
struct PairClass {
    explicit PairClass(const char* what) : name(what) {}
    const char* name;
    int pairs = 0;
    int misses = 0;
    std::string examples;
    void add(bool miss, const std::string& what) {
        ++pairs;
        if (!miss) return;
        if (++misses <= 5) examples += "\n  " + what;
    }
};

class RecoveryEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_ = strongSignal();
        data_ = simulate(settings_);
        writeFiles(data_, (dir_.path / "sim").string());
        status_ = testfiles::runProgram(
                      dir_.path, "-i sim_counts.tsv -description sim_description.tsv -samples sim_trees.txt -threads 2")
                      .status;
    }
    TempDir dir_;
    Settings settings_;
    Dataset data_;
    int status_ = -1;
};

TEST_F(RecoveryEndToEnd, TrueSplitsAreTheMostFrequent) {
    ASSERT_EQ(status_, 0) << "the run failed";

    std::map<std::string, double> reported;
    std::size_t lines = 0;
    for (const std::string& line : readLines(dir_.path / "sim_trees_splits.txt")) {
        ++lines;
        std::vector<std::string> fields = splitOn(line, "\t");
        ASSERT_EQ(fields.size(), 2u) << line;
        std::vector<std::string> parts = splitOn(fields[1], " | ");
        ASSERT_EQ(parts.size(), 3u) << line;
        ASSERT_EQ(parts[2], "all other samples") << line;
        reported[unordered(parts[0], parts[1])] += number(fields[0]);
    }

    // How often each split occurs among the sampled trees.
    std::map<std::string, double> expected;
    for (const TreeSample& tree : data_.trees)
        for (const std::string& key : splitsOf(data_, tree.parent)) expected[key] += 1.0 / settings_.trees;
    // Each split is counted under one of its two keys.
    ASSERT_EQ(reported.size(), lines) << "a split is listed under both of its keys";
    ASSERT_EQ(reported.size(), expected.size());
    for (const auto& entry : expected) {
        auto found = reported.find(entry.first);
        ASSERT_NE(found, reported.end()) << "never reported: " << entry.first;
        EXPECT_NEAR(found->second, entry.second, 1e-5) << entry.first;
    }

    // The k splits of the truth are the k most frequent ones.
    const std::vector<std::string> truthKeys = splitsOf(data_, data_.parent);
    const std::set<std::string> truth(truthKeys.begin(), truthKeys.end());
    ASSERT_GE(truth.size(), 10u);
    double weakestTrue = 2, strongestOther = 0;
    std::string weakest, strongest;
    for (const auto& entry : reported) {
        if (truth.count(entry.first)) {
            if (entry.second < weakestTrue) weakestTrue = entry.second, weakest = entry.first;
        } else if (entry.second > strongestOther) {
            strongestOther = entry.second, strongest = entry.first;
        }
    }
    EXPECT_GE(weakestTrue, 0.5) << weakest;
    EXPECT_GT(weakestTrue, strongestOther) << "true split " << weakest << " trails " << strongest;
}

TEST_F(RecoveryEndToEnd, CooccurrenceFollowsTheTruePlacements) {
    ASSERT_EQ(status_, 0) << "the run failed";
    const Shape t = shapeOf(data_, data_.parent);
    const int m = t.m;
    std::vector<std::string> ids;
    for (const Mutation& mu : data_.mutations) ids.push_back(mu.chromosome + "_" + std::to_string(mu.position));
    const int n = static_cast<int>(ids.size());

    std::set<std::string> colours;
    for (const Sample& sample : data_.samples)
        if (isGroupColour(sample.colour)) colours.insert(sample.colour);
    ASSERT_EQ(colours.size(), 3u);
    std::set<std::string> files,
        wanted{"sim_trees_splits.txt", "sim_trees_sepMinStats.txt", "sim_trees_sepMinStatsScatter.txt"};
    for (const std::string& colour : colours) wanted.insert("sim_trees_" + colour + ".txt");
    for (const std::string& input : outputPaths("sim")) wanted.insert(input);
    for (const auto& entry : fs::directory_iterator(dir_.path)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, wanted);

    std::vector<bool> shown(n);
    int hidden = 0;
    for (int r = 0; r < n; ++r) hidden += !(shown[r] = visible(data_, t, r));
    ASSERT_LE(hidden, n / 10) << "too few mutations show in the reads to judge the placements";

    PairClass shared{"on one private path"}, tied{"on cells of one sample"},
        crossing{"on private paths of two members"}, above{"one on a private path, one just above it"},
        near{"one on a private path"}, far{"on no private path"};
    for (const std::string& colour : colours) {
        Matrix matrix;
        ASSERT_NO_THROW(matrix = readMatrix(dir_.path / ("sim_trees_" + colour + ".txt"))) << colour;
        ASSERT_EQ(matrix.ids, ids) << colour;

        // member[r]: the member whose true private path holds r, or -1;
        // aboveOf[leaf]: the node just above the member's private path.
        std::vector<int> member(n, -1), aboveOf(m, -1);
        for (int leaf = 0; leaf < m; ++leaf) {
            if (data_.samples[t.sampleOf[leaf]].colour != colour) continue;
            const std::vector<int> path = privatePath(data_, t, leaf);
            aboveOf[leaf] = data_.parent[path.back()];
            for (int r = 0; r < n; ++r)
                if (std::find(path.begin(), path.end(), data_.mutations[r].node) != path.end()) member[r] = leaf;
        }
        // A mutation just above a member's private path is shared with
        // another member, so it is on no private path of the group.
        auto justAbove = [&](int onPath, int other) {
            return member[onPath] >= 0 && data_.mutations[other].node == aboveOf[member[onPath]];
        };
        for (int r = 0; r < n; ++r) {
            EXPECT_EQ(matrix.cells[r][r], 0.0) << colour << " " << ids[r];
            for (int c = r + 1; c < n; ++c) {
                const double cell = matrix.cells[r][c];
                EXPECT_EQ(cell, matrix.cells[c][r]) << colour << " " << ids[r] << " " << ids[c];
                if (!shown[r] || !shown[c]) continue;
                const std::string what = colour + " " + ids[r] + " " + ids[c] + ": " + std::to_string(cell);
                const int a = data_.mutations[r].node, b = data_.mutations[c].node;
                // Reads are counted per sample, so the cells of one sample
                // look alike: a mutation on one of them is drawn onto any of
                // them, and two such mutations of a k-cell sample meet on
                // one cell in about 1/k of the trees.
                if (member[r] >= 0 && member[c] >= 0 && a < m && b < m && t.sampleOf[a] == t.sampleOf[b] &&
                    data_.samples[t.sampleOf[a]].cells > 1) {
                    const double expected = 1.0 - 1.0 / data_.samples[t.sampleOf[a]].cells;
                    tied.add(std::fabs(cell - expected) > 0.3, what);
                } else if (member[r] >= 0 && member[r] == member[c]) {
                    shared.add(cell >= 0.25, what);
                } else if (member[r] >= 0 && member[c] >= 0) {
                    crossing.add(cell <= 0.75, what);
                } else if (justAbove(r, c) || justAbove(c, r)) {
                    above.add(cell <= 0.75, what);
                } else if (member[r] >= 0 || member[c] >= 0) {
                    near.add(cell <= 0.75, what);
                } else {
                    far.add(cell <= 0.75, what);
                }
            }
        }
    }

    // Enough pairs of every kind to judge, and few that go against the
    // truth: the sampled trees differ from it, and placements are drawn.
    const std::pair<PairClass*, int> classes[] = {{&shared, 20}, {&tied, 20},  {&crossing, 50},
                                                  {&above, 20},  {&near, 500}, {&far, 1000}};
    for (const auto& entry : classes) {
        const PairClass& k = *entry.first;
        EXPECT_GE(k.pairs, entry.second) << "pairs " << k.name;
        EXPECT_LE(k.misses, k.pairs / 10)
            << k.misses << " of " << k.pairs << " pairs " << k.name << " go against the truth:" << k.examples;
    }
}

// Where each mutation sits: the placement table of a run on the data set
// names, for most mutations, the clade the simulator put it on first, and
// no mutation's frequencies add up to more than 1.
TEST(RecoveryPlacements, MostFrequentCladeIsTheTrueOne) {
    const Settings settings = strongSignal();
    const Dataset data = simulate(settings);
    TempDir dir;
    writeFiles(data, (dir.path / "sim").string());
    ASSERT_EQ(
        testfiles::runProgram(dir.path,
                              "-i sim_counts.tsv -description sim_description.tsv -samples sim_trees.txt -placements "
                              "-threads 3")
            .status,
        0);

    // the label text of every cell, without its quotation marks
    std::ostringstream ignored;
    std::vector<std::string> labels;
    for (const std::string& label : quellix::getLeafLabels(
             quellix::readStringTableFile((dir.path / "sim_description.tsv").string(), ignored), ignored)) {
        labels.push_back(quellix::labelText(label, quellix::LabelQuotes::ends));
    }
    // The reads pool the cells of a sample, so cells of one sample cannot be
    // told apart: a clade is compared by how many cells of each sample it holds.
    const Shape t = shapeOf(data, data.parent);
    std::map<std::string, int> sampleOfLabel;
    for (int leaf = 0; leaf < t.m; ++leaf) sampleOfLabel[labels[leaf]] = t.sampleOf[leaf];
    auto cellsPerSample = [&](const std::string& cells) {
        std::map<int, int> count;
        for (const std::string& label : splitOn(cells, ",")) count[sampleOfLabel.at(label)] += 1;
        return count;
    };
    std::map<std::string, std::map<int, int>> truePlace;  // mutation id -> cells of each sample below its node
    for (const Mutation& mu : data.mutations) {
        std::map<int, int> count;
        for (int leaf = 0; leaf < t.m; ++leaf)
            if (t.below[mu.node][leaf]) count[t.sampleOf[leaf]] += 1;
        truePlace[mu.chromosome + "_" + std::to_string(mu.position)] = count;
    }

    std::vector<std::string> lines = readLines(dir.path / "sim_trees_placements.txt");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "mutation\tfrequency\tcells");
    std::map<std::string, double> total;
    std::map<std::string, std::string> first;
    std::string previous;
    double last = 2;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::vector<std::string> fields = splitOn(lines[k], "\t");
        ASSERT_EQ(fields.size(), 3u) << lines[k];
        const double frequency = number(fields[1]);
        EXPECT_GE(frequency, 0.05) << lines[k];
        if (fields[0] != previous) {
            ASSERT_EQ(first.count(fields[0]), 0u) << "the lines of " << fields[0] << " are not together";
            first[fields[0]] = fields[2];
            last = 2;
        }
        EXPECT_LE(frequency, last) << "not most frequent first: " << lines[k];
        last = frequency;
        previous = fields[0];
        total[fields[0]] += frequency;
    }
    // six significant digits a line
    for (const auto& entry : total) EXPECT_LE(entry.second, 1 + 1e-5) << entry.first;
    // A mutation whose reads do not show it in every carrier cannot be found.
    int shown = 0, found = 0;
    for (std::size_t r = 0; r < data.mutations.size(); ++r) {
        if (!visible(data, t, static_cast<int>(r))) continue;
        const std::string id = data.mutations[r].chromosome + "_" + std::to_string(data.mutations[r].position);
        ++shown;
        found += first.count(id) && cellsPerSample(first[id]) == truePlace[id];
    }
    EXPECT_GE(shown, 30);
    EXPECT_GE(found, 0.8 * shown) << found << " of " << shown;
}

}  // namespace
