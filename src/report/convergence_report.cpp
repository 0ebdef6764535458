// The convergence report: whether the chains (or the two halves of one
// chain) agree on the clades, on where each mutation sits, on the minimum
// separations and on the per-tree numbers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "report/consensus.h"
#include "report/convergence.h"
#include "report/separation.h"
#include "state/state.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// What the report takes from one tree, made on any worker: the mutations
// on each node's root path, and each node's cell set with a hash of it.
struct TreeCells : TreeContribution {
    SeparationTree separation;  // the leaves' root-path counts and the joins between neighbours
    std::vector<std::uint64_t> cells;   // [node * words + w]
    std::vector<std::uint64_t> hashes;  // [node]
};

std::uint64_t mixBits(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t cellSetHash(const std::uint64_t* words, int count) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int w = 0; w < count; ++w) h = mixBits(h ^ mixBits(words[w] + static_cast<std::uint64_t>(w)));
    return h;
}

// One compared part: its clades (by the hash of their cell set, in the
// order first met) and how often each mutation was placed on each.
struct PartCounts {
    long trees = 0;
    std::unordered_map<std::uint64_t, std::size_t> index;  // clade hash -> entry
    std::vector<std::uint64_t> hashes;
    std::vector<std::string> keys;  // packed cell sets
    std::vector<long> cladeTrees, lastTree;
    // [mutation]: (clade hash, trees); a mutation keeps to a few clades,
    // so a short list searched from the front
    std::vector<std::vector<std::pair<std::uint64_t, long>>> placed;
    std::vector<std::vector<double>> series;             // [number][tree]
    std::vector<std::vector<std::uint32_t>> treeClades;  // [tree]: its clades, when kept
};

std::string numberText(double value) {
    if (std::isnan(value)) return "NA";
    std::ostringstream text;
    text << value;
    return text.str();
}

std::vector<std::string> convergenceFiles(const std::string& prefix) { return {prefix + "_convergence.txt"}; }

// The per-tree numbers, in their column order.
const char* const seriesNames[] = {"e", "d", "omega", "log-likelihood"};
const int seriesCount = 4;

class ConvergenceReport : public ConvergenceFigures {
    // The clades of all parts in the order first met, part by part.
    struct CladeTable {
        std::vector<std::string> keys;
        std::vector<std::uint64_t> hashes;
        std::unordered_map<std::uint64_t, std::size_t> index;  // hash -> place
    };

  public:
    // With keepTrees, also the clades of every tree, for the ASDSF as trees
    // accumulate on the summary page.
    ConvergenceReport(const InputTables& in, std::vector<std::string> parts, bool keepTrees)
        : in(in),
          parts(std::move(parts)),
          keepTrees(keepTrees),
          counts(this->parts.size()),
          separation(this->parts.size(), SeparationSums(in.leaves(), std::vector<long long>(in.leaves(), 0))) {
        for (PartCounts& part : counts) {
            part.placed.resize(in.mutIds.size());
            part.series.resize(seriesCount);
        }
    }

    std::vector<std::string> fileNames(const std::string& prefix) const override { return convergenceFiles(prefix); }
    std::string fileTitle(std::size_t) const override { return "convergence report"; }

    std::unique_ptr<TreeContribution> prepare(const PlacedTree& tree) const override {
        const int m = in.leaves();
        const int words = (m + 63) / 64;
        const int nodes = 2 * m - 1;
        auto own = std::make_unique<TreeCells>();
        own->separation = getSeparationTree(getMutationsOnRootPaths(*tree.placements, tree.parent, m), tree.parent, m);
        own->cells = getCellSets(tree.parent, static_cast<std::size_t>(nodes - 1), m);
        own->hashes.resize(nodes);
        for (int x = 0; x < nodes; ++x)
            own->hashes[x] = cellSetHash(&own->cells[static_cast<std::size_t>(x) * words], words);
        return own;
    }

    // Per part, one chunk for its clades and per-tree numbers and `ranges`
    // for its placements, a range of mutations each; then one per leaf for
    // its row of separation sums in every part.
    int chunks(int workers) override {
        ranges = std::max(1, std::min(workers, static_cast<int>(in.mutIds.size())));
        return static_cast<int>(parts.size()) * (1 + ranges) + in.leaves();
    }

    void add(const std::vector<BatchTree>& batch, int chunk) override {
        const int partCount = static_cast<int>(parts.size());
        if (chunk < partCount) return addClades(batch, chunk);
        chunk -= partCount;
        if (chunk < partCount * ranges) return addPlacements(batch, chunk / ranges, chunk % ranges);
        const int row = chunk - partCount * ranges;
        for (const BatchTree& tree : batch) {
            const TreeCells& own = *static_cast<const TreeCells*>(tree.own);
            addSeparationRow(separation[tree.tree->part][row], row, own.separation);
        }
    }

    // Per compared part: its clades in the order first met with their
    // counts, each mutation's placements in the order met, the per-tree
    // numbers as the bits of their doubles (they are kept, not summed), the
    // clades of every tree when kept, and the separation sums.
    void saveState(StateWriter& out) const override {
        const int m = in.leaves();
        out.count(counts.size());
        for (std::size_t p = 0; p < counts.size(); ++p) {
            const PartCounts& part = counts[p];
            out.count(static_cast<std::uint64_t>(part.trees));
            out.count(part.hashes.size());
            for (std::size_t id = 0; id < part.hashes.size(); ++id) {
                out.count(part.hashes[id]);
                out.text(part.keys[id]);
                out.count(static_cast<std::uint64_t>(part.cladeTrees[id]));
            }
            out.count(part.placed.size());
            for (const auto& list : part.placed) {
                out.count(list.size());
                for (const auto& entry : list) {
                    out.count(entry.first);
                    out.count(static_cast<std::uint64_t>(entry.second));
                }
            }
            for (const std::vector<double>& series : part.series) {
                out.count(series.size());
                for (double value : series) {
                    std::uint64_t bits;
                    std::memcpy(&bits, &value, sizeof bits);
                    out.count(bits);
                }
            }
            out.count(part.treeClades.size());
            for (const auto& clades : part.treeClades) {
                out.count(clades.size());
                for (std::uint32_t id : clades) out.count(id);
            }
            for (int i = 0; i < m; ++i)
                for (int j = i + 1; j < m; ++j) out.count(static_cast<std::uint64_t>(separation[p][i][j]));
        }
    }

    // The saved part of the trees after those counted here: clades and
    // placements new to a compared part follow its own, in the order met,
    // as adding those trees would have put them.
    void addState(StateReader& saved) override {
        const int m = in.leaves();
        if (saved.count() != counts.size()) saved.damaged("the convergence report compares other parts");
        for (std::size_t p = 0; p < counts.size(); ++p) {
            PartCounts& part = counts[p];
            part.trees += static_cast<long>(saved.countUpTo(0x7fffffff, "a tree count"));
            const std::uint64_t clades = saved.countUpTo(0xffffffffu, "the number of clades");
            std::vector<std::uint32_t> idOf;  // [saved id]: the id here
            for (std::uint64_t k = 0; k < clades; ++k) {
                const std::uint64_t hash = saved.count();
                std::string key = saved.text();
                auto found = part.index.emplace(hash, part.hashes.size());
                if (found.second) {
                    part.hashes.push_back(hash);
                    part.keys.push_back(std::move(key));
                    part.cladeTrees.push_back(0);
                    part.lastTree.push_back(-1);
                } else if (part.keys[found.first->second] != key) {
                    throw std::runtime_error("two clades with one hash");
                }
                part.cladeTrees[found.first->second] += static_cast<long>(saved.countUpTo(0x7fffffff, "a count"));
                idOf.push_back(static_cast<std::uint32_t>(found.first->second));
            }
            if (saved.count() != part.placed.size()) saved.damaged("the placements are for other mutations");
            for (auto& list : part.placed) {
                const std::uint64_t entries = saved.countUpTo(0xffffffffu, "the number of placements");
                for (std::uint64_t k = 0; k < entries; ++k) {
                    const std::uint64_t hash = saved.count();
                    const long trees = static_cast<long>(saved.countUpTo(0x7fffffff, "a count"));
                    auto found =
                        std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == hash; });
                    if (found == list.end())
                        list.emplace_back(hash, trees);
                    else
                        found->second += trees;
                }
            }
            for (std::vector<double>& series : part.series) {
                const std::uint64_t values = saved.countUpTo(0x7fffffff, "the number of trees");
                for (std::uint64_t k = 0; k < values; ++k) {
                    const std::uint64_t bits = saved.count();
                    double value;
                    std::memcpy(&value, &bits, sizeof value);
                    series.push_back(value);
                }
            }
            const std::uint64_t trees = saved.countUpTo(0x7fffffff, "the number of trees");
            for (std::uint64_t t = 0; t < trees; ++t) {
                part.treeClades.emplace_back();
                const std::uint64_t held = saved.countUpTo(clades, "the clades of a tree");
                for (std::uint64_t k = 0; k < held; ++k)
                    part.treeClades.back().push_back(idOf.at(saved.countUpTo(clades, "a clade")));
            }
            for (int i = 0; i < m; ++i)
                for (int j = i + 1; j < m; ++j) separation[p][i][j] += static_cast<long long>(saved.count());
        }
    }

    bool write(ReportOutput& out) const override {
        Verdicts verdicts;
        const bool written =
            out.file(fileNames(out.prefix)[0], [&](std::ostream& file) { verdicts = writeReport(file); });
        for (const std::string& warning : verdicts.warnings) out.warnings.push_back(warning);
        return written;
    }

    ConvergencePanel panel() const override {
        ConvergencePanel panel;
        panel.parts = parts;
        for (int k = 0; k < seriesCount; ++k) {
            panel.seriesNames.push_back(seriesNames[k]);
            panel.series.emplace_back();
            for (const PartCounts& part : counts) panel.series.back().push_back(part.series[k]);
        }
        const CladeTable table = allClades();
        std::vector<std::vector<double>> frequencies;
        std::vector<std::size_t> cladeOf;
        cladeFrequencies(table, frequencies, cladeOf);
        for (const std::vector<double>& f : frequencies)
            if (isComparedClade(f)) panel.cladeFrequencies.push_back(f);
        const Distances d = placementDistances(table);
        std::vector<std::size_t> order(d.worst.size());
        for (std::size_t mu = 0; mu < order.size(); ++mu) order[mu] = mu;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return d.worst[a] > d.worst[b]; });
        for (std::size_t k = 0; k < order.size() && k < 10; ++k)
            panel.worst.push_back(
                {in.mutIds[order[k]], d.worst[order[k]], d.between[order[k]].first, d.between[order[k]].second});
        panel.asdsfByTrees = asdsfByTenths(table);
        return panel;
    }

  private:
    // The ASDSF over the first tenth of every part's trees, the first two
    // tenths and so on, with the trees counted so far.
    std::vector<std::pair<long, double>> asdsfByTenths(const CladeTable& table) const {
        const int m = in.leaves();
        std::vector<bool> compared(table.keys.size());
        for (std::size_t c = 0; c < table.keys.size(); ++c) {
            const std::size_t size = cladeCells(table.keys[c], m).size();
            compared[c] = size >= 2 && static_cast<int>(size) < m;
        }
        std::vector<std::vector<long>> seen(parts.size());  // [part][clade]: trees so far that hold it
        std::vector<std::size_t> counted(parts.size(), 0);
        std::vector<std::pair<long, double>> points;
        for (int tenth = 1; tenth <= 10; ++tenth) {
            long trees = 0;
            for (std::size_t p = 0; p < parts.size(); ++p) {
                const PartCounts& part = counts[p];
                seen[p].resize(table.keys.size(), 0);
                const std::size_t upTo = (part.treeClades.size() * tenth + 9) / 10;
                for (; counted[p] < upTo; ++counted[p])
                    for (std::uint32_t id : part.treeClades[counted[p]]) ++seen[p][table.index.at(part.hashes[id])];
                trees += static_cast<long>(upTo);
            }
            std::vector<std::vector<double>> frequencies;
            for (std::size_t c = 0; c < table.keys.size(); ++c) {
                if (!compared[c]) continue;
                std::vector<double> f(parts.size());
                for (std::size_t p = 0; p < parts.size(); ++p)
                    f[p] = counted[p] > 0 ? static_cast<double>(seen[p][c]) / static_cast<double>(counted[p]) : 0;
                frequencies.push_back(f);
            }
            points.emplace_back(trees, cladeDeviation(frequencies).average);
        }
        return points;
    }

    // The clades of the part's trees, in tree order, each counted once per
    // tree (a node of one child repeats its child's), and the per-tree numbers.
    void addClades(const std::vector<BatchTree>& batch, int p) {
        PartCounts& part = counts[p];
        const int words = (in.leaves() + 63) / 64;
        for (const BatchTree& tree : batch) {
            const PlacedTree& placed = *tree.tree;
            if (placed.part != p) continue;
            const TreeCells& own = *static_cast<const TreeCells*>(tree.own);
            const long treeNo = part.trees++;
            if (keepTrees) part.treeClades.emplace_back();
            for (std::size_t x = 0; x < own.hashes.size(); ++x) {
                const std::uint64_t* cells = &own.cells[x * words];
                auto found = part.index.emplace(own.hashes[x], part.hashes.size());
                if (found.second) {
                    part.hashes.push_back(own.hashes[x]);
                    part.keys.push_back(packCells(cells, words));
                    part.cladeTrees.push_back(0);
                    part.lastTree.push_back(-1);
                } else if (part.keys[found.first->second] != packCells(cells, words)) {
                    throw std::runtime_error("two clades with one hash");
                }
                const std::size_t id = found.first->second;
                if (part.lastTree[id] != treeNo) {
                    part.lastTree[id] = treeNo;
                    ++part.cladeTrees[id];
                    if (keepTrees) part.treeClades.back().push_back(static_cast<std::uint32_t>(id));
                }
            }
            const double values[seriesCount] = {placed.errorRate, placed.dropoutRate, placed.omega,
                                                placed.logLikelihood};
            for (int k = 0; k < seriesCount; ++k) part.series[k].push_back(values[k]);
        }
    }

    // The placements of mutations in range r of the part's trees.
    void addPlacements(const std::vector<BatchTree>& batch, int p, int r) {
        PartCounts& part = counts[p];
        const std::size_t n = in.mutIds.size();
        const std::size_t begin = n * r / ranges, end = n * (r + 1) / ranges;
        for (const BatchTree& tree : batch) {
            if (tree.tree->part != p) continue;
            const std::vector<std::uint64_t>& hashes = static_cast<const TreeCells*>(tree.own)->hashes;
            const std::vector<int>& placements = *tree.tree->placements;
            for (std::size_t mu = begin; mu < end; ++mu) {
                const std::uint64_t hash = hashes[placements[mu]];
                std::vector<std::pair<std::uint64_t, long>>& list = part.placed[mu];
                auto found = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == hash; });
                if (found == list.end())
                    list.emplace_back(hash, 1);
                else
                    ++found->second;
            }
        }
    }

    struct Verdicts {
        std::vector<std::string> lines, warnings;
    };

    std::string cladeName(const std::string& key) const {
        std::string name;
        for (int leaf : cladeCells(key, in.leaves()))
            name += (name.empty() ? "" : ",") + labelText(in.leafStatements[leaf], LabelQuotes::paired);
        return name;
    }

    std::string header(const std::string& first, const std::string& what) const {
        std::string text = first;
        for (std::size_t p = 0; p < parts.size(); ++p) text += "\t" + what + std::to_string(p + 1);
        return text;
    }

    CladeTable allClades() const {
        CladeTable table;
        for (const PartCounts& part : counts)
            for (std::size_t id = 0; id < part.hashes.size(); ++id)
                if (table.index.emplace(part.hashes[id], table.keys.size()).second) {
                    table.keys.push_back(part.keys[id]);
                    table.hashes.push_back(part.hashes[id]);
                }
        return table;
    }

    double frequency(std::size_t p, std::uint64_t hash) const {
        const PartCounts& part = counts[p];
        auto found = part.index.find(hash);
        if (found == part.index.end() || part.trees == 0) return 0;
        return static_cast<double>(part.cladeTrees[found->second]) / static_cast<double>(part.trees);
    }

    // The frequency in each part of every clade of two cells or more, not
    // all of them, and its place in the table.
    void cladeFrequencies(const CladeTable& table, std::vector<std::vector<double>>& frequencies,
                          std::vector<std::size_t>& cladeOf) const {
        const int m = in.leaves();
        for (std::size_t c = 0; c < table.keys.size(); ++c) {
            const std::size_t size = cladeCells(table.keys[c], m).size();
            if (size < 2 || static_cast<int>(size) >= m) continue;
            std::vector<double> f(parts.size());
            for (std::size_t p = 0; p < parts.size(); ++p) f[p] = frequency(p, table.hashes[c]);
            frequencies.push_back(f);
            cladeOf.push_back(c);
        }
    }

    void verdict(Verdicts& v, const std::string& section, const std::string& figure, double value, double good,
                 double acceptable) const {
        const char* word = value < good ? "good" : value < acceptable ? "acceptable" : "poor";
        v.lines.push_back(section + "\t" + word + "\t" + figure + " " + numberText(value) + "; good below " +
                          numberText(good) + ", acceptable below " + numberText(acceptable));
        if (value < acceptable) return;
        v.warnings.push_back("convergence: " + section + ": " + figure + " is " + numberText(value) + ", not below " +
                             numberText(acceptable));
    }

    Verdicts writeReport(std::ostream& file) const {
        const std::size_t P = parts.size();
        Verdicts verdicts;
        std::vector<std::string> summary;  // section, figure, value, where

        file << "chain\tfile\ttrees\n";
        for (std::size_t p = 0; p < P; ++p) file << p + 1 << '\t' << parts[p] << '\t' << counts[p].trees << '\n';

        const CladeTable table = allClades();
        std::vector<std::vector<double>> frequencies;
        std::vector<std::size_t> cladeOf;
        cladeFrequencies(table, frequencies, cladeOf);
        const CladeDeviation deviation = cladeDeviation(frequencies);
        std::vector<std::size_t> shown;
        for (std::size_t k = 0; k < frequencies.size(); ++k)
            if (isComparedClade(frequencies[k])) shown.push_back(k);
        std::vector<double> sd(frequencies.size());
        for (std::size_t k : shown) sd[k] = sampleSd(frequencies[k]);
        std::stable_sort(shown.begin(), shown.end(), [&](std::size_t a, std::size_t b) { return sd[a] > sd[b]; });
        file << '\n' << header("clade", "frequency in ") << "\tsd\n";
        for (std::size_t k : shown) {
            file << cladeName(table.keys[cladeOf[k]]);
            for (double f : frequencies[k]) file << '\t' << numberText(f);
            file << '\t' << numberText(sd[k]) << '\n';
        }
        summary.push_back("clades\tclades compared\t" + std::to_string(deviation.compared) + "\t");
        summary.push_back("clades\tASDSF\t" + numberText(deviation.average) + "\t");
        summary.push_back("clades\tlargest sd\t" + numberText(deviation.max) + "\t" +
                          (deviation.compared > 0 ? cladeName(table.keys[cladeOf[deviation.maxAt]]) : ""));
        verdict(verdicts, "clades", "ASDSF", deviation.average, 0.01, 0.05);

        writePlacements(file, table, summary, verdicts);
        writeSeparations(summary, verdicts);
        writeSeries(file, verdicts);

        file << "\nsection\tfigure\tvalue\twhere\n";
        for (const std::string& line : summary) file << line << '\n';
        file << "\nsection\tverdict\treason\n";
        for (const std::string& line : verdicts.lines) file << line << '\n';
        return verdicts;
    }

    // The total variation distance that two chains of na and nb trees drawn
    // independently from one distribution show on average: at each clade the
    // two frequencies differ by about a normal of variance q (1 - q) (1 / na
    // + 1 / nb), q the pooled frequency, whose mean size is sqrt(2 / pi) of
    // its standard deviation.
    static double samplingDistance(const std::vector<double>& pa, const std::vector<double>& pb, long na, long nb) {
        const double a = static_cast<double>(na), b = static_cast<double>(nb);
        const double pi = 3.14159265358979323846;
        double sum = 0;
        for (std::size_t c = 0; c < pa.size(); ++c) {
            const double q = (a * pa[c] + b * pb[c]) / (a + b);
            sum += std::sqrt(2 / pi * q * (1 - q) * (1 / a + 1 / b));
        }
        return sum / 2;
    }

    // For every mutation the largest total variation distance between two
    // parts' distributions of its placement over the clades, the two parts,
    // and the distance that sampling alone gives those two.
    struct Distances {
        std::vector<double> worst, sampling;
        std::vector<std::pair<std::size_t, std::size_t>> between;
    };
    Distances placementDistances(const CladeTable& table) const {
        const std::size_t P = parts.size();
        const std::size_t n = in.mutIds.size();
        // [mutation]: (clade, part, trees), gathered and then ordered so that
        // every distance sums its terms in clade order
        struct Placed {
            std::size_t clade, part;
            long trees;
        };
        std::vector<std::vector<Placed>> byMutation(n);
        for (std::size_t p = 0; p < P; ++p)
            for (std::size_t mu = 0; mu < n; ++mu)
                for (const auto& placed : counts[p].placed[mu])
                    byMutation[mu].push_back({table.index.at(placed.first), p, placed.second});
        Distances d;
        d.worst.assign(n, 0);
        d.sampling.assign(n, 0);
        d.between.assign(n, {0, 1});
        std::vector<double>& worst = d.worst;
        std::vector<double>& sampling = d.sampling;
        std::vector<std::pair<std::size_t, std::size_t>>& between = d.between;
        for (std::size_t mu = 0; mu < n; ++mu) {
            std::vector<Placed>& entries = byMutation[mu];
            std::sort(entries.begin(), entries.end(), [](const Placed& a, const Placed& b) {
                return a.clade != b.clade ? a.clade < b.clade : a.part < b.part;
            });
            // one row of frequencies per clade the mutation was placed on
            std::vector<std::vector<double>> rows;
            for (std::size_t k = 0; k < entries.size(); ++k) {
                if (k == 0 || entries[k].clade != entries[k - 1].clade) rows.emplace_back(P, 0.0);
                rows.back()[entries[k].part] =
                    static_cast<double>(entries[k].trees) / static_cast<double>(counts[entries[k].part].trees);
            }
            for (std::size_t a = 0; a < P; ++a)
                for (std::size_t b = a + 1; b < P; ++b) {
                    std::vector<double> pa, pb;
                    for (const std::vector<double>& row : rows) {
                        pa.push_back(row[a]);
                        pb.push_back(row[b]);
                    }
                    const double distance = totalVariation(pa, pb);
                    // the first pair, and any that disagrees more
                    if (distance > worst[mu] || (a == 0 && b == 1)) {
                        worst[mu] = distance;
                        between[mu] = {a, b};
                        sampling[mu] = samplingDistance(pa, pb, counts[a].trees, counts[b].trees);
                    }
                }
        }
        return d;
    }

    void writePlacements(std::ostream& file, const CladeTable& table, std::vector<std::string>& summary,
                         Verdicts& verdicts) const {
        const std::size_t n = in.mutIds.size();
        const Distances d = placementDistances(table);
        const std::vector<double>& worst = d.worst;
        const std::vector<double>& sampling = d.sampling;
        const std::vector<std::pair<std::size_t, std::size_t>>& between = d.between;
        double samplingSum = 0;
        for (double value : sampling) samplingSum += value;
        double sum = 0, max = 0;
        std::size_t maxAt = 0;
        for (std::size_t mu = 0; mu < n; ++mu) {
            sum += worst[mu];
            if (worst[mu] > max) {
                max = worst[mu];
                maxAt = mu;
            }
        }
        const double meanTvd = n > 0 ? sum / static_cast<double>(n) : 0;
        std::vector<std::size_t> order(n);
        for (std::size_t mu = 0; mu < n; ++mu) order[mu] = mu;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return worst[a] > worst[b]; });
        file << "\nmutation\tlargest TVD\tbetween chains\n";
        for (std::size_t k = 0; k < order.size() && k < 10; ++k)
            file << in.mutIds[order[k]] << '\t' << numberText(worst[order[k]]) << '\t' << between[order[k]].first + 1
                 << ',' << between[order[k]].second + 1 << '\n';
        summary.push_back("placements\tmutations\t" + std::to_string(n) + "\t");
        summary.push_back("placements\tmean TVD\t" + numberText(meanTvd) + "\t");
        const double meanSampling = n > 0 ? samplingSum / static_cast<double>(n) : 0;
        summary.push_back("placements\tmean TVD from sampling alone\t" + numberText(meanSampling) + "\t");
        summary.push_back("placements\tmean TVD beyond sampling\t" + numberText(meanTvd - meanSampling) + "\t");
        summary.push_back("placements\tlargest TVD\t" + numberText(max) + "\t" + (n > 0 ? in.mutIds[maxAt] : ""));
        verdict(verdicts, "placements", "mean TVD beyond sampling", meanTvd - meanSampling, 0.05, 0.10);
    }

    // For every cell pair the spread (largest less smallest) of the parts'
    // mean minimum separations.
    void writeSeparations(std::vector<std::string>& summary, Verdicts& verdicts) const {
        const std::size_t P = parts.size();
        const int m = in.leaves();
        double spreadSum = 0, meanSum = 0, max = 0;
        int maxI = 0, maxJ = 1;
        long pairs = 0;
        for (int i = 0; i < m; ++i)
            for (int j = i + 1; j < m; ++j) {
                double low = 0, high = 0, all = 0;
                for (std::size_t p = 0; p < P; ++p) {
                    const double value =
                        static_cast<double>(separation[p][i][j]) / static_cast<double>(counts[p].trees);
                    low = p == 0 ? value : std::min(low, value);
                    high = p == 0 ? value : std::max(high, value);
                    all += value;
                }
                const double spread = high - low;
                spreadSum += spread;
                meanSum += all / static_cast<double>(P);
                if (spread > max) {
                    max = spread;
                    maxI = i;
                    maxJ = j;
                }
                ++pairs;
            }
        const double meanSpread = pairs > 0 ? spreadSum / static_cast<double>(pairs) : 0;
        const double meanSeparation = pairs > 0 ? meanSum / static_cast<double>(pairs) : 0;
        const double relative = meanSeparation > 0 ? meanSpread / meanSeparation : 0;
        summary.push_back("separations\tcell pairs\t" + std::to_string(pairs) + "\t");
        summary.push_back("separations\tmean separation\t" + numberText(meanSeparation) + "\t");
        summary.push_back("separations\tmean spread\t" + numberText(meanSpread) + "\t");
        summary.push_back("separations\trelative mean spread\t" + numberText(relative) + "\t");
        summary.push_back(
            "separations\tlargest spread\t" + numberText(max) + "\t" +
            (pairs > 0 ? getActualLabel(in.leafStatements[maxI]) + "_" + getActualLabel(in.leafStatements[maxJ]) : ""));
        verdict(verdicts, "separations", "relative mean spread", relative, 0.05, 0.10);
    }

    // Mean per part, effective sample size per part and pooled (their sum),
    // and the potential scale reduction factor of each per-tree number.
    void writeSeries(std::ostream& file, Verdicts& verdicts) const {
        const std::size_t P = parts.size();
        file << '\n' << header("figure", "mean in ") << header("", "ESS in ") << "\tpooled ESS\tPSRF\n";
        double worstPsrf = 1, worstEss = 0;
        std::string worstPsrfName, worstEssName;
        for (int k = 0; k < seriesCount; ++k) {
            std::vector<std::vector<double>> chains;
            bool constant = true;
            for (std::size_t p = 0; p < P; ++p) {
                chains.push_back(counts[p].series[k]);
                for (double value : counts[p].series[k]) constant = constant && value == counts[0].series[k].front();
            }
            file << seriesNames[k];
            for (const std::vector<double>& chain : chains) {
                double sum = 0;
                for (double value : chain) sum += value;
                file << '\t' << numberText(sum / static_cast<double>(chain.size()));
            }
            // a number that never changes says nothing of mixing
            const double nan = std::nan("");
            double pooled = 0;
            for (const std::vector<double>& chain : chains) {
                const double ess = constant ? nan : effectiveSize(chain);
                pooled += ess;
                file << '\t' << numberText(ess);
            }
            const double psrf = constant ? nan : scaleReduction(chains);
            file << '\t' << numberText(pooled) << '\t' << numberText(psrf) << '\n';
            if (constant) continue;
            if (worstPsrfName.empty() || psrf > worstPsrf || std::isnan(psrf)) {
                worstPsrf = psrf;
                worstPsrfName = seriesNames[k];
            }
            if (worstEssName.empty() || pooled < worstEss) {
                worstEss = pooled;
                worstEssName = seriesNames[k];
            }
        }
        if (worstPsrfName.empty()) {
            verdicts.lines.push_back("per-tree numbers\tgood\tevery per-tree number is the same in all trees");
            return;
        }
        const bool psrfGood = worstPsrf < 1.01;
        const bool essGood = worstEss > 200;
        verdicts.lines.push_back(std::string("per-tree numbers\t") + (psrfGood && essGood ? "good" : "poor") +
                                 "\tlargest PSRF " + numberText(worstPsrf) + " (" + worstPsrfName +
                                 "), good below 1.01; smallest pooled ESS " + numberText(worstEss) + " (" +
                                 worstEssName + "), good above 200");
        std::string failing;
        if (!psrfGood) failing = "PSRF of " + worstPsrfName + " is " + numberText(worstPsrf) + ", not below 1.01";
        if (!essGood)
            failing += (failing.empty() ? "" : "; ") + std::string("pooled ESS of ") + worstEssName + " is " +
                       numberText(worstEss) + ", not above 200";
        if (!failing.empty()) verdicts.warnings.push_back("convergence: per-tree numbers: " + failing);
    }

    const InputTables& in;
    const std::vector<std::string> parts;
    const bool keepTrees;
    std::vector<PartCounts> counts;          // [part]
    std::vector<SeparationSums> separation;  // [part]
    int ranges = 1;                          // mutation ranges of the placements, set by chunks()
};

std::unique_ptr<Report> makeConvergence(const ReportContext& context) {
    return std::make_unique<ConvergenceReport>(context.in, context.request.convergenceParts,
                                               context.request.asks("-html"));
}

// Per part compared: separation sums, the clades met (two trees' worth of
// new ones, as for the split table) and a short list of clades per mutation
// (about four each, with the lists' own room). Per tree read: its four
// numbers, and with -html the list of its clades (as far as the number of
// trees is known). Per tree in flight: its cell sets and root-path counts,
// and the log-likelihood of every mutation.
ReportMemory convergenceMemory(const InputTables& in, const ReportRequest& request, int, double trees) {
    const double m = in.leaves(), n = in.mutations();
    const double nodes = 2 * m - 1;
    const double parts = static_cast<double>(request.convergenceParts.size());
    const double cellSets = nodes * (std::ceil(m / 64) * 8 + 8);
    const double perTreeRead = seriesCount * sizeof(double) + (request.asks("-html") ? 24 + nodes * 4 : 0);
    return {parts * (m * (m * sizeof(long long) + 40) + 2 * (cellSets + nodes * 96) + n * (24 + 2 * 4 * 16)) +
                (std::isfinite(trees) ? trees * perTreeRead : 0),
            cellSets + nodes * sizeof(long long) + n * sizeof(double), 0};
}

}  // namespace

extern const ReportType convergenceReport{
    "convergence",                                               // name
    "-convergence",                                              // option
    nullptr,                                                     // shownAs
    "also write PREFIX_convergence.txt (do the chains agree?)",  // usage
    {},                                                          // reads
    nullptr,                                                     // wanted
    makeConvergence,                                             // make
    convergenceMemory,                                           // memory
    convergenceFiles,                                            // fixedFiles
};

}  // namespace quellix
