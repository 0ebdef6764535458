// The consensus: clades counted over the trees, the majority-rule tree built
// from them and its DOT and Newick files.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/report.h"

namespace quellix {

// Clades (exact cell sets) counted over the trees, independent of node
// numbering, and how often each mutation was placed on each clade.
// Nothing per tree is kept: memory is one entry per distinct clade met (its
// packed cell set, m/8 bytes rounded up to whole 64-bit words, plus the map
// node) and one entry per distinct (mutation, clade) pair met, about 40 bytes
// each; a mutation that keeps to a few clades costs a few entries, and the
// worst case is n x min(trees, distinct clades).
// A cell set as the counts key it: its 64-bit words (leaf k is bit k % 64
// of word k / 64), byte for byte; and back, the clade's cells ascending.
std::string packCells(const std::uint64_t* words, int count);
std::vector<int> cladeCells(const std::string& key, int leaves);

struct ConsensusCounts {
    int leaves = 0;                                   // m, set by the first tree
    long trees = 0;                                   // trees counted
    std::unordered_map<std::string, int> cladeIndex;  // packed cell set -> clade id
    std::vector<long> cladeTrees;                     // [clade id] trees holding the clade
    std::vector<long> lastTree;                       // [clade id] last tree that counted it
    std::unordered_map<std::uint64_t, long> placed;   // (mutation << 32 | clade id) -> trees
};
// One tree: parent holds (at least) the 2m-2 parent entries, placements one
// node number (0 to 2m-2) per mutation.
void updateConsensus(ConsensusCounts& counts, const std::vector<int>& parent, const std::vector<int>& placements,
                     int m);
// The counts of a part of the trees, clades in the order met; and adding
// such saved counts to these, clades new to them numbered in that order.
void saveConsensus(StateWriter& out, const ConsensusCounts& counts);
void addSavedConsensus(StateReader& in, ConsensusCounts& counts);

// The majority-rule consensus: every clade held by more than half of the
// trees, nested under the smallest such clade that contains it.
struct ConsensusNode {
    std::vector<int> children;   // node indices, ordered by their lowest leaf
    int leaf = -1;               // leaf number, or -1 for a clade of several cells
    double support = 0;          // fraction of trees holding the clade
    std::vector<int> mutations;  // placed on exactly this clade in at least half of the trees
    long placements = 0;         // (mutation, tree) pairs with the mutation placed on exactly this clade
};
struct ConsensusTree {
    // Nodes 0 to leaves-1 are the leaves; the root (all cells) follows, then
    // the other clades, larger ones first.
    std::vector<ConsensusNode> nodes;
    int root = -1;
};
ConsensusTree buildConsensusTree(const ConsensusCounts& counts, int leaves, int trees);
// A DOT digraph of the consensus; leaves carry the attribute list of their
// leaf label. A provenance, when given, comes first as "//" comment lines.
// The legend lists the colour groups (found from the leaf labels when not
// given).
void writeConsensusDot(std::ostream& out, const ConsensusCounts& counts, const std::vector<std::string>& leafStatements,
                       const std::vector<std::string>& mutIds, int trees, const Provenance* provenance = nullptr,
                       const std::vector<ColourGroup>* groups = nullptr);
// The same tree in Newick, on one line: leaves named by their label text
// (without its double quotes), every inner node labelled with its support,
// every node (the root too) with a branch length, the mean number of
// mutations placed on exactly its clade per tree. Numbers are the shortest
// "%g" text that reads back as the same double. With no trees, only the shape.
// Given mutIds, a node whose clade holds mutations in at least half of the
// trees names them after its length in a comment, [&mutations={a,b}], which
// Newick readers skip or keep as an annotation.
void writeConsensusNewick(std::ostream& out, const ConsensusCounts& counts,
                          const std::vector<std::string>& leafStatements, int trees,
                          const std::vector<std::string>* mutIds = nullptr);
// A Newick label: the name as it is, or in single quotes (each quote
// doubled) when it is empty or holds a blank, a control byte (written as a
// blank) or one of ()[]:;,"'_ (an unquoted "_" reads as a blank).
std::string newickLabel(const std::string& name);
// The shortest "%.Ng" text (N from 1 to 17) that strtod reads back as value.
std::string roundTripText(double value);

// The clade counts; writes the consensus files only when asked for them,
// and counts for the summary page and the placement table too.
class ConsensusReport : public Report {
  public:
    ConsensusReport(const InputTables& in, bool writeFiles, Provenance provenance = {});
    std::vector<std::string> fileNames(const std::string& prefix) const override;
    std::string fileTitle(std::size_t) const override { return "consensus tree"; }
    int chunks(int) override { return 1; }
    void add(const std::vector<BatchTree>& batch, int chunk) override;
    void saveState(StateWriter& out) const override { saveConsensus(out, consensus); }
    void addState(StateReader& in) override { addSavedConsensus(in, consensus); }
    bool write(ReportOutput& out) const override;
    const ConsensusCounts& counts() const { return consensus; }

  private:
    const InputTables& in;
    bool writeFiles;
    Provenance provenance;
    ConsensusCounts consensus;
};

}  // namespace quellix
