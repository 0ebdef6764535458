// The whole draw: samples, true tree, mutation sites and placements, read
// counts, and the trees of the tree-sample file. Each stage has its own
// generator stream.
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>

#include "sim/sim.h"

namespace quellix {
namespace sim {

namespace {

enum Stage : std::uint64_t { cohortStage = 1, treeStage, siteStage, placeStage, readStage, sampleStage, chainStage };

struct Chromosome {
    const char* name;
    long length;
};

// Human chromosome lengths, so positions look like real coordinates.
const Chromosome genome[] = {{"chr1", 248956422},  {"chr2", 242193529},  {"chr3", 198295559},  {"chr4", 190214555},
                             {"chr5", 181538259},  {"chr6", 170805979},  {"chr7", 159345973},  {"chr8", 145138636},
                             {"chr9", 138394717},  {"chr10", 133797422}, {"chr11", 135086622}, {"chr12", 133275309},
                             {"chr13", 114364328}, {"chr14", 107043718}, {"chr15", 101991189}, {"chr16", 90338345},
                             {"chr17", 83257441},  {"chr18", 80373285},  {"chr19", 58617616},  {"chr20", 64444167},
                             {"chr21", 46709983},  {"chr22", 50818468},  {"chrX", 156040895}};
const int chromosomes = sizeof(genome) / sizeof(genome[0]);

// Rate jitter of the sampled trees (log scale for the rates, plain for omega).
const double jitter = 0.1;

std::vector<Mutation> drawSites(Rng& rng, int count) {
    double total = 0;
    for (const auto& c : genome) total += static_cast<double>(c.length);
    std::set<std::pair<int, long>> sites;
    while (static_cast<int>(sites.size()) < count) {
        double x = rng.uniform() * total;
        int chromosome = 0;
        while (chromosome < chromosomes - 1 && x >= static_cast<double>(genome[chromosome].length)) {
            x -= static_cast<double>(genome[chromosome].length);
            ++chromosome;
        }
        const long position = 1 + rng.below(static_cast<int>(genome[chromosome].length));
        sites.insert({chromosome, position});
    }
    // The set keeps genome order.
    std::vector<Mutation> mutations;
    mutations.reserve(sites.size());
    const char bases[] = "ACGT";
    for (const auto& site : sites) {
        Mutation mutation;
        mutation.chromosome = genome[site.first].name;
        mutation.position = site.second;
        const int ref = rng.below(4);
        mutation.ref = bases[ref];
        mutation.alt = bases[(ref + 1 + rng.below(3)) % 4];
        mutations.push_back(mutation);
    }
    return mutations;
}

// A mutation may sit on any node but the root whose subtree holds no white
// blood cell: mark every WBC leaf and its ancestors, take the rest.
std::vector<int> mutableNodes(const std::vector<int>& parent, const std::vector<Sample>& samples) {
    const int root = static_cast<int>(parent.size());
    std::vector<bool> aboveWbc(root + 1, false);
    int cell = 0;
    for (const auto& sample : samples)
        for (int k = 0; k < sample.cells; ++k, ++cell) {
            if (k >= sample.wbc) continue;
            for (int node = cell; !aboveWbc[node]; node = parent[node]) {
                aboveWbc[node] = true;
                if (node == root) break;
            }
        }
    std::vector<int> nodes;
    for (int node = 0; node < root; ++node)
        if (!aboveWbc[node]) nodes.push_back(node);
    return nodes;
}

// Reads of one sample for one mutation carried by `carriers` of its cells.
void drawReads(Rng& rng, const Settings& s, int cells, int carriers, int& total, int& mutant) {
    int depth = readDepth(rng, s.coverage, s.coverageSize);
    // Each cell has two alleles; a carrier has exactly one mutated allele.
    const int mutated = binomial(rng, carriers, 1 - s.dropout);
    const int plain = binomial(rng, 2 * cells - carriers, 1 - s.dropout);
    int k = 0;
    if (mutated + plain == 0) {
        depth = 0;
    } else if (mutated > 0 && plain > 0) {
        const double concentration = detExp(s.omega);
        k = binomial(rng, depth, betaDraw(rng, concentration * mutated, concentration * plain));
    } else if (plain == 0) {
        k = binomial(rng, depth, 1 - s.error);
    } else {
        k = binomial(rng, depth, s.error);
    }
    total = depth;
    mutant = k;
}

double clampRate(double rate) { return rate < 0 ? 0 : rate > 1 ? 1 : rate; }

// How strongly a chain is drawn to its target: a tree that lacks k of the
// target's clades is exp(-pull k) as likely as the target.
const double pull = 4;
// The chance per tree of a move that regains a clade of the target: high
// near it, so that a chain that strays comes back soon, and low far from
// it, so that a chain from a random tree takes a few hundred trees to come
// in, its rates with it.
const double driftChance = 0.5;
const double farDriftChance = 0.05;
const int near = 2;  // clades missing
// A step tries at most this many interchanges per move it may make.
const int proposalsPerMove = 10;
// A chain's rates follow the true ones as an autoregressive walk of this
// correlation from one tree to the next (log scale for the rates).
const double rateMemory = 0.5;
// A chain from a random tree starts with rates this far off (log scale,
// plain for omega).
const double startOffset = 1.0;

// One chain: a Metropolis walk whose steps are up to nni interchanges,
// each kept or undone by how many clades of the target it loses.
// Proposals that are undone leave no tree behind, so a chain near its
// target mixes fast while each tree is still a few moves from the last.
std::vector<TreeSample> drawChain(Rng& rng, const Settings& settings, int m, const std::vector<int>& target) {
    const std::vector<std::vector<int>> targetClades = treeClades(target, m);
    std::vector<int> parent = settings.chainsFromRandom ? drawRandomTree(rng, m) : target;
    int missing = cladesMissing(treeClades(parent, m), targetClades);
    // the rates walk around a centre that is off by as much as the tree is
    // from its target, relative to where it started
    const int startMissing = missing;
    auto centre = [&] { return startMissing > 0 && missing > near ? startOffset * missing / startMissing : 0.0; };
    double logError = centre(), logDropout = -centre(), omega = settings.omega + centre();
    std::vector<TreeSample> chain;
    const double spread = jitter * std::sqrt(1 - rateMemory * rateMemory);
    for (int t = 0; t < settings.trees; ++t) {
        if (t > 0) {
            // proposals until `moves` are taken, or give up for this tree
            const int moves = settings.nni > 0 && m >= 3 ? 1 + rng.below(settings.nni) : 0;
            for (int taken = 0, tried = 0; taken < moves && tried < proposalsPerMove * settings.nni; ++tried) {
                std::vector<int> proposed = parent;
                interchange(rng, proposed, m);
                const int after = cladesMissing(treeClades(proposed, m), targetClades);
                if (after <= missing || rng.uniform() < detExp(-pull * (after - missing))) {
                    parent = std::move(proposed);
                    missing = after;
                    ++taken;
                }
            }
            // now and then a subtree move that regains a clade of the
            // target: how a chain from far away drifts in
            if (missing > 0 && rng.uniform() < (missing > near ? farDriftChance : driftChance) &&
                regainClade(parent, m, target))
                missing = cladesMissing(treeClades(parent, m), targetClades);
            const double off = centre();
            logError = off + rateMemory * (logError - off) + spread * normal(rng);
            logDropout = -off + rateMemory * (logDropout + off) + spread * normal(rng);
            omega = settings.omega + off + rateMemory * (omega - settings.omega - off) + spread * normal(rng);
        }
        TreeSample tree;
        tree.error = settings.fixedRates ? settings.error : clampRate(settings.error * detExp(logError));
        tree.dropout = settings.fixedRates ? settings.dropout : clampRate(settings.dropout * detExp(logDropout));
        tree.omega = settings.fixedRates ? settings.omega : omega;
        tree.parent = parent;
        chain.push_back(std::move(tree));
    }
    return chain;
}

}  // namespace

long chromosomeLength(const std::string& name) {
    for (const auto& c : genome)
        if (name == c.name) return c.length;
    return 0;
}

Dataset simulate(const Settings& settings) {
    checkSettings(settings);
    Dataset data;
    data.settings = settings;

    Rng cohortRng = stageRng(settings.seed, cohortStage);
    data.samples = drawSamples(cohortRng, settings);
    for (const auto& sample : data.samples) data.cellCount += sample.cells;
    const int m = data.cellCount;
    if (m < 2) throw std::runtime_error("only 1 cell was drawn in all; raise --samples or --cells");

    Rng treeRng = stageRng(settings.seed, treeStage);
    data.parent = drawCellTree(treeRng, data.samples);
    const auto counts = subtreeSampleCounts(data.parent, data.samples);

    Rng siteRng = stageRng(settings.seed, siteStage);
    data.mutations = drawSites(siteRng, settings.mutations);

    Rng placeRng = stageRng(settings.seed, placeStage);
    Rng readRng = stageRng(settings.seed, readStage);
    const std::vector<int> candidates = mutableNodes(data.parent, data.samples);
    if (candidates.empty() && !data.mutations.empty()) throw std::runtime_error("no tumour cell to carry a mutation");
    const int sampleCount = static_cast<int>(data.samples.size());
    for (auto& mutation : data.mutations)
        mutation.node = candidates[placeRng.below(static_cast<int>(candidates.size()))];
    for (auto& mutation : data.mutations) {
        mutation.total.assign(sampleCount, 0);
        mutation.mutant.assign(sampleCount, 0);
        for (int s = 0; s < sampleCount; ++s)
            drawReads(readRng, settings, data.samples[s].cells, counts[mutation.node][s], mutation.total[s],
                      mutation.mutant[s]);
    }

    // Line 0 is the truth; the others are the truth moved by a few
    // interchanges, with rates jittered around the true ones.
    Rng sampleRng = stageRng(settings.seed, sampleStage);
    data.trees.reserve(settings.trees);
    for (int t = 0; t < settings.trees; ++t) {
        TreeSample tree;
        tree.error = settings.error;
        tree.dropout = settings.dropout;
        tree.omega = settings.omega;
        tree.parent = data.parent;
        if (t > 0) {
            const int moves = settings.nni > 0 && m >= 3 ? 1 + sampleRng.below(settings.nni) : 0;
            for (int i = 0; i < moves; ++i) interchange(sampleRng, tree.parent, m);
            if (!settings.fixedRates) {
                tree.error = clampRate(settings.error * detExp(jitter * normal(sampleRng)));
                tree.dropout = clampRate(settings.dropout * detExp(jitter * normal(sampleRng)));
                tree.omega = settings.omega + jitter * normal(sampleRng);
            }
        }
        data.trees.push_back(std::move(tree));
    }

    // Chains: each from a stream of its own, around the truth or another tree
    // of the same cells.
    std::vector<int> target = data.parent;
    if (settings.otherTarget) {
        Rng otherRng = stageRng(settings.targetSeed, treeStage);
        target = drawCellTree(otherRng, data.samples);
    }
    for (int c = 0; c < settings.chains; ++c) {
        Rng chainRng = stageRng(settings.seed, chainStage + static_cast<std::uint64_t>(c));
        data.chains.push_back(drawChain(chainRng, settings, m, target));
    }
    return data;
}

}  // namespace sim
}  // namespace quellix
