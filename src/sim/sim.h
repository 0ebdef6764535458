// quellix-simulate: draws a true cell tree, places mutations on it, draws
// read counts from the placement model and writes the three input files of
// quellix (read counts, sample description, tree samples) plus the truth.
//
// Everything is drawn from one seed with our own generator and our own
// distribution code built on + - * / and sqrt only, so the same seed gives
// the same bytes with every compiler and standard library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quellix {
namespace sim {

// ---- settings ---------------------------------------------------------------
struct Settings {
    std::uint64_t seed = 1;
    int samples = 8;   // samples in the description table
    int minCells = 1;  // cells per sample, drawn uniformly in [minCells, maxCells]
    int maxCells = 4;
    double wbcFraction = 0.2;  // share of samples that contain white blood cells
    int groups = 3;            // colour groups of the tumour samples (0: none)
    int mutations = 40;
    int trees = 40;           // lines of the tree-sample file
    int nni = 2;              // at most this many interchanges per sampled tree
    double coverage = 30;     // mean total read count
    double coverageSize = 4;  // negative-binomial size of the read depth; 0 = Poisson
    double error = 0.01;      // sequencing error rate
    double dropout = 0.2;     // allele dropout rate
    double omega = 2.3;       // log of the per-allele beta-binomial concentration
    bool fixedRates = false;  // every tree line carries the true rates
    bool vcf = false;         // also write PREFIX_reads.vcf
    // --chains: also write that many chains of autocorrelated trees, each
    // --trees long, a walk of --nni interchanges at most per tree that is
    // drawn toward a target tree (the truth, or the tree drawn with
    // --chain-target-seed), from the target or from a random tree
    int chains = 0;
    bool chainsFromRandom = false;  // --chain-start random
    bool otherTarget = false;       // --chain-target-seed given
    std::uint64_t targetSeed = 0;
    std::string out = "sim";  // output prefix (may contain an existing directory)
    bool help = false;
};

// Reads the options (argv without the program name). Throws
// std::runtime_error with the message text on any problem.
Settings parseArguments(const std::vector<std::string>& args);
// Throws std::runtime_error when the settings cannot give a data set.
void checkSettings(const Settings& settings);
std::string usageText();

// ---- the simulated data set ------------------------------------------------
struct Sample {
    std::string name;  // s01, s02, ...
    int cells = 1;
    int wbc = 0;         // the first `wbc` cells of the sample are white blood cells
    std::string kind;    // CTC, CTC+WBC or WBC
    std::string colour;  // group colour, gray93 (only WBCs) or ghostwhite (no group)
    int group = -1;      // colour group, -1 for none
};

struct Mutation {
    std::string chromosome;  // chr1 .. chr22, chrX
    long position = 0;
    char ref = 'A';
    char alt = 'C';
    int node = 0;             // true node in the true tree
    std::vector<int> total;   // per sample
    std::vector<int> mutant;  // per sample
};

struct TreeSample {
    double error = 0;
    double dropout = 0;
    double omega = 0;
    std::vector<int> parent;  // 2m-2 entries
};

struct Dataset {
    Settings settings;
    std::vector<Sample> samples;
    int cellCount = 0;                            // m
    std::vector<int> parent;                      // true tree: parent of node k, k = 0..2m-3
    std::vector<Mutation> mutations;              // in genome order
    std::vector<TreeSample> trees;                // trees[0] is the true tree with the true rates
    std::vector<std::vector<TreeSample>> chains;  // --chains
};

Dataset simulate(const Settings& settings);

// ---- output ---------------------------------------------------------------
std::string countsText(const Dataset& data);
std::string descriptionText(const Dataset& data);
std::string treesText(const Dataset& data);
std::string truthText(const Dataset& data);
// The trees of a chain, as treesText writes them.
std::string chainText(const std::vector<TreeSample>& chain);
// The reads as VCF: one record per mutation with the count table's CHROM,
// POS, REF and ALT, and per sample AD = reference reads, mutant reads.
std::string vcfText(const Dataset& data);
// File names for a prefix: PREFIX_counts.tsv, PREFIX_description.tsv,
// PREFIX_trees.txt, PREFIX_truth.txt.
std::vector<std::string> outputPaths(const std::string& prefix);
// PREFIX_reads.vcf, written with --vcf.
std::string vcfPath(const std::string& prefix);
// PREFIX_chainK.txt, K from 1, written with --chains.
std::string chainPath(const std::string& prefix, int chain);
// Writes all four files (five with --vcf) or none: each goes to a temporary
// name first and the set is renamed into place only when every write succeeded.
void writeFiles(const Dataset& data, const std::string& prefix);

// ---- building blocks (shared between the source files, open to tests) -----
// Samples holding white blood cells: round(wbcFraction * samples). Half of
// them, rounded up, hold WBCs only (all of them when a sample can have only
// one cell); the others mix WBCs with tumour cells.
int wbcSampleCount(const Settings& settings);
int pureWbcSampleCount(const Settings& settings);

class Rng {
  public:
    explicit Rng(std::uint64_t seed);
    std::uint64_t next();
    double uniform();      // [0, 1)
    double openUniform();  // (0, 1)
    int below(int n);      // uniform in [0, n), n >= 1
  private:
    std::uint64_t s_[4];
};

// A generator for one stage of the simulation, so that changing a later
// stage (say the number of trees) leaves the earlier stages' draws alone.
Rng stageRng(std::uint64_t seed, std::uint64_t stage);

// exp and log from arithmetic alone (the C library's may differ in the last
// bit between platforms, and a last bit can flip an accept/reject decision).
double detExp(double x);
double detLog(double x);

double normal(Rng& rng);
double gammaDraw(Rng& rng, double shape);  // scale 1
double betaDraw(Rng& rng, double a, double b);
int binomial(Rng& rng, int n, double p);
int poisson(Rng& rng, double mean);
// Read depth: negative binomial with the given mean and size, Poisson for size 0.
int readDepth(Rng& rng, double mean, double size);

// The description table: cell counts, WBCs, kinds and colour groups.
std::vector<Sample> drawSamples(Rng& rng, const Settings& settings);

// Length of a chromosome the mutations are drawn on (chr1 .. chr22, chrX);
// 0 for any other name.
long chromosomeLength(const std::string& name);

// Cell tree helpers. A tree over m leaves has nodes 0..2m-2, root 2m-2.
// Random tree with the cells of a sample together and the samples of a colour
// group mostly together; white blood cells form their own clade at the root.
std::vector<int> drawCellTree(Rng& rng, const std::vector<Sample>& samples);
// One nearest-neighbour interchange at a random inner edge (needs m >= 3).
void interchange(Rng& rng, std::vector<int>& parent, int m);
// The interchange at the edge above inner node u (m to 2m-3) that swaps
// child `which` (0 or 1, in node order) of u with u's sibling.
void interchangeAt(std::vector<int>& parent, int m, int u, int which);
// Prunes the subtree of node x and grafts it onto the edge above node y; the
// node that joined x to its sibling joins it to y now. False, with parent
// unchanged, when that cannot be: x's parent or y is the root, y is x's
// parent or lies in x's subtree.
bool pruneAndRegraft(std::vector<int>& parent, int m, int x, int y);
// Grafts one part of a smallest clade of the target that the tree lacks
// beside the other part, so that the tree has it (and keeps every clade of
// the target it had); false when the tree has every clade of the target.
bool regainClade(std::vector<int>& parent, int m, const std::vector<int>& target);
// A tree of m cells joined pairwise at random, whatever their samples.
std::vector<int> drawRandomTree(Rng& rng, int m);
// The clades of the tree, each as the sorted list of its cells, sorted;
// cells alone and all cells together left out.
std::vector<std::vector<int>> treeClades(const std::vector<int>& parent, int m);
// How many clades of the tree the target does not have.
int cladesMissing(const std::vector<std::vector<int>>& tree, const std::vector<std::vector<int>>& target);
// counts[node][sample] = cells of the sample in the subtree of node.
std::vector<std::vector<int>> subtreeSampleCounts(const std::vector<int>& parent, const std::vector<Sample>& samples);

}  // namespace sim
}  // namespace quellix
