#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>

#include "report/consensus.h"
#include "state/state.h"

namespace quellix {

namespace {

using Words = std::vector<std::uint64_t>;

int wordCount(int leaves) { return (leaves + 63) / 64; }

Words unpackCells(const std::string& key, int count) {
    Words words(static_cast<std::size_t>(count), 0);
    std::memcpy(words.data(), key.data(), std::min(key.size(), words.size() * sizeof(std::uint64_t)));
    return words;
}

int cellCount(const Words& cells) {
    int total = 0;
    for (std::uint64_t w : cells)
        for (; w != 0; w &= w - 1) ++total;
    return total;
}

bool contains(const Words& outer, const Words& inner) {
    for (std::size_t k = 0; k < outer.size(); ++k)
        if ((inner[k] & ~outer[k]) != 0) return false;
    return true;
}

int lowestCell(const Words& cells) {
    for (std::size_t k = 0; k < cells.size(); ++k)
        for (int b = 0; b < 64; ++b)
            if ((cells[k] >> b) & 1u) return static_cast<int>(k) * 64 + b;
    return -1;
}

// Text inside a DOT double-quoted string: quotes and backslashes escaped,
// line breaks and other control bytes turned into blanks.
std::string dotEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
            out += ' ';
        } else {
            out += ch;
        }
    }
    return out;
}

// Text for a "//" comment line: control bytes, line breaks among them, as blanks.
std::string commentText(std::string text) {
    for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    return text;
}

std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The leaf label's own attribute list, from its first "[" to its last "]".
bool attributeList(const std::string& leafLabel, std::string& list) {
    std::size_t open = leafLabel.find('[');
    std::size_t close = leafLabel.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    list = leafLabel.substr(open, close - open + 1);
    return true;
}

std::string nodeName(const ConsensusTree& tree, int node, int leaves) {
    if (node < leaves) return "leaf" + std::to_string(node);
    if (node == tree.root) return "root";
    return "clade" + std::to_string(node);
}

std::string mutationLabel(const std::vector<int>& mutations, const std::vector<std::string>& mutIds) {
    const std::size_t shown = 10;
    std::string label;
    for (std::size_t k = 0; k < mutations.size() && k < shown; ++k) {
        if (k > 0) label += "\\n";
        int r = mutations[k];
        label += dotEscape(r >= 0 && static_cast<std::size_t>(r) < mutIds.size() ? mutIds[r] : std::to_string(r));
    }
    if (mutations.size() > shown) label += "\\n+" + std::to_string(mutations.size() - shown) + " more";
    return label;
}

}  // namespace

std::string packCells(const std::uint64_t* words, int count) {
    std::string key(static_cast<std::size_t>(count) * sizeof(std::uint64_t), '\0');
    std::memcpy(&key[0], words, key.size());
    return key;
}

std::vector<int> cladeCells(const std::string& key, int leaves) {
    std::vector<std::uint64_t> words((static_cast<std::size_t>(leaves) + 63) / 64, 0);
    std::memcpy(words.data(), key.data(), std::min(key.size(), words.size() * sizeof(std::uint64_t)));
    std::vector<int> cells;
    for (int leaf = 0; leaf < leaves; ++leaf)
        if ((words[leaf / 64] >> (leaf % 64)) & 1u) cells.push_back(leaf);
    return cells;
}

void updateConsensus(ConsensusCounts& counts, const std::vector<int>& parent, const std::vector<int>& placements,
                     int m) {
    if (m < 1) return;
    if (counts.leaves == 0) counts.leaves = m;
    const int words = wordCount(m);
    const int nodes = 2 * m - 1;
    const int root = 2 * m - 2;
    const long tree = counts.trees++;

    // Cell sets bottom-up: a node is done when all its children are.
    std::vector<int> up(nodes, -1), pending(nodes, 0);
    for (int k = 0; k < root && static_cast<std::size_t>(k) < parent.size(); ++k)
        if (parent[k] >= 0 && parent[k] < nodes && parent[k] != k) {
            up[k] = parent[k];
            ++pending[parent[k]];
        }
    Words cells(static_cast<std::size_t>(nodes) * words, 0);
    for (int leaf = 0; leaf < m; ++leaf)
        cells[static_cast<std::size_t>(leaf) * words + leaf / 64] |= 1ull << (leaf % 64);
    std::vector<int> ready;
    for (int k = 0; k < nodes; ++k)
        if (pending[k] == 0) ready.push_back(k);
    while (!ready.empty()) {
        int x = ready.back();
        ready.pop_back();
        int p = up[x];
        if (p < 0) continue;
        for (int w = 0; w < words; ++w)
            cells[static_cast<std::size_t>(p) * words + w] |= cells[static_cast<std::size_t>(x) * words + w];
        if (--pending[p] == 0) ready.push_back(p);
    }

    std::vector<int> cladeOfNode(nodes, -1);
    for (int x = 0; x < nodes; ++x) {
        const std::uint64_t* own = &cells[static_cast<std::size_t>(x) * words];
        if (std::all_of(own, own + words, [](std::uint64_t w) { return w == 0; })) continue;
        auto found = counts.cladeIndex.emplace(packCells(own, words), static_cast<int>(counts.cladeTrees.size()));
        int id = found.first->second;
        if (found.second) {
            counts.cladeTrees.push_back(0);
            counts.lastTree.push_back(-1);
        }
        // A clade counts once per tree, even if a one-child node repeats it.
        if (counts.lastTree[id] != tree) {
            counts.lastTree[id] = tree;
            ++counts.cladeTrees[id];
        }
        cladeOfNode[x] = id;
    }
    for (std::size_t r = 0; r < placements.size(); ++r) {
        int p = placements[r];
        if (p < 0 || p >= nodes || cladeOfNode[p] < 0) continue;
        ++counts.placed[static_cast<std::uint64_t>(r) << 32 | static_cast<std::uint32_t>(cladeOfNode[p])];
    }
}

ConsensusTree buildConsensusTree(const ConsensusCounts& counts, int leaves, int trees) {
    ConsensusTree tree;
    if (leaves < 1) return tree;
    const int words = wordCount(leaves);
    const bool counted = trees > 0 && counts.leaves == leaves;

    struct Clade {
        Words cells;
        int id;  // in counts, or -1
        int size;
        int lowest;  // lowest cell
    };
    std::vector<Clade> clades;
    for (int leaf = 0; leaf < leaves; ++leaf) {
        Words cells(words, 0);
        cells[leaf / 64] |= 1ull << (leaf % 64);
        clades.push_back({cells, -1, 1, leaf});
    }
    Words all(words, 0);
    for (int leaf = 0; leaf < leaves; ++leaf) all[leaf / 64] |= 1ull << (leaf % 64);
    std::vector<Clade> inner;
    if (counted) {
        for (const auto& entry : counts.cladeIndex) {
            int id = entry.second;
            Words cells = unpackCells(entry.first, words);
            int size = cellCount(cells);
            if (size == 1) {
                clades[lowestCell(cells)].id = id;
            } else if (size == leaves) {
                all = cells;
                inner.insert(inner.begin(), {cells, id, size, 0});
            } else if (2 * counts.cladeTrees[id] > trees) {
                inner.push_back({cells, id, size, lowestCell(cells)});
            }
        }
    }
    if (inner.empty() || inner.front().size != leaves) inner.insert(inner.begin(), {all, -1, leaves, 0});
    // Root first, then larger clades first; equal sizes of nested clades
    // cannot happen, so the lowest cell settles the rest.
    std::stable_sort(inner.begin() + 1, inner.end(), [](const Clade& a, const Clade& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.lowest < b.lowest;
    });
    clades.insert(clades.end(), inner.begin(), inner.end());

    tree.root = leaves;
    tree.nodes.resize(clades.size());
    // The parent of a clade is the smallest clade that holds it; clades after
    // the root are ordered by falling size, so it is the last one that does.
    const std::size_t first = static_cast<std::size_t>(leaves) + 1;
    std::vector<int> parentOf(clades.size(), tree.root);
    // A cell's: walk the clades from the smallest up, each taking the cells
    // that no smaller one took.
    Words unclaimed = all;
    for (std::size_t c = clades.size(); c-- > first;)
        for (int w = 0; w < words; ++w) {
            std::uint64_t claimed = clades[c].cells[w] & unclaimed[w];
            unclaimed[w] &= ~claimed;
            for (int b = 0; claimed != 0; ++b, claimed >>= 1)
                if (claimed & 1u) parentOf[static_cast<std::size_t>(w) * 64 + b] = static_cast<int>(c);
        }
    // A larger clade's: the last of the clades larger than it that holds it.
    for (std::size_t k = first; k < clades.size(); ++k) {
        const int size = clades[k].size;
        auto larger = std::partition_point(clades.begin() + first, clades.begin() + k,
                                           [size](const Clade& clade) { return clade.size > size; });
        for (std::size_t c = static_cast<std::size_t>(larger - clades.begin()); c-- > first;)
            if (contains(clades[c].cells, clades[k].cells)) {
                parentOf[k] = static_cast<int>(c);
                break;
            }
    }
    std::vector<int> lowest(clades.size());
    for (std::size_t k = 0; k < clades.size(); ++k) {
        const Clade& clade = clades[k];
        ConsensusNode& node = tree.nodes[k];
        node.leaf = static_cast<int>(k) < leaves ? static_cast<int>(k) : -1;
        lowest[k] = clade.lowest;
        if (counted && clade.id >= 0) node.support = static_cast<double>(counts.cladeTrees[clade.id]) / trees;
        if (static_cast<int>(k) != tree.root) tree.nodes[parentOf[k]].children.push_back(static_cast<int>(k));
    }
    for (ConsensusNode& node : tree.nodes)
        std::sort(node.children.begin(), node.children.end(), [&](int a, int b) { return lowest[a] < lowest[b]; });

    if (counted) {
        std::vector<int> nodeOfClade(counts.cladeTrees.size(), -1);
        for (std::size_t k = 0; k < clades.size(); ++k)
            if (clades[k].id >= 0) nodeOfClade[clades[k].id] = static_cast<int>(k);
        for (const auto& entry : counts.placed) {
            int id = static_cast<int>(entry.first & 0xffffffffu);
            if (nodeOfClade[id] < 0) continue;
            ConsensusNode& node = tree.nodes[nodeOfClade[id]];
            node.placements += entry.second;
            if (2 * entry.second >= trees) node.mutations.push_back(static_cast<int>(entry.first >> 32));
        }
        for (ConsensusNode& node : tree.nodes) std::sort(node.mutations.begin(), node.mutations.end());
    }
    return tree;
}

void saveConsensus(StateWriter& out, const ConsensusCounts& counts) {
    out.count(static_cast<std::uint64_t>(counts.leaves));
    out.count(static_cast<std::uint64_t>(counts.trees));
    std::vector<const std::string*> cells(counts.cladeTrees.size());
    for (const auto& entry : counts.cladeIndex) cells[entry.second] = &entry.first;
    out.count(cells.size());
    for (std::size_t id = 0; id < cells.size(); ++id) {
        out.text(*cells[id]);
        out.count(static_cast<std::uint64_t>(counts.cladeTrees[id]));
    }
    // in key order, so that a state file does not depend on the map's layout
    std::vector<std::pair<std::uint64_t, long>> placed(counts.placed.begin(), counts.placed.end());
    std::sort(placed.begin(), placed.end());
    out.count(placed.size());
    for (const auto& entry : placed) {
        out.count(entry.first);
        out.count(static_cast<std::uint64_t>(entry.second));
    }
}

void addSavedConsensus(StateReader& in, ConsensusCounts& counts) {
    const int leaves = static_cast<int>(in.countUpTo(1u << 30, "the cell count"));
    if (counts.leaves != 0 && leaves != 0 && leaves != counts.leaves)
        in.damaged("the clades are for another cell count");
    if (counts.leaves == 0) counts.leaves = leaves;
    counts.trees += static_cast<long>(in.countUpTo(0x7fffffff, "the tree count"));
    const std::uint64_t clades = in.countUpTo(0x7fffffff, "the number of clades");
    std::vector<int> idOf;  // [saved clade id]: its id here
    for (std::uint64_t k = 0; k < clades; ++k) {
        std::string cells = in.text();
        if (cells.size() != static_cast<std::size_t>(wordCount(leaves)) * sizeof(std::uint64_t))
            in.damaged("a clade of the wrong size");
        auto found = counts.cladeIndex.emplace(std::move(cells), static_cast<int>(counts.cladeTrees.size()));
        if (found.second) {
            counts.cladeTrees.push_back(0);
            counts.lastTree.push_back(-1);
        }
        counts.cladeTrees[found.first->second] += static_cast<long>(in.count());
        idOf.push_back(found.first->second);
    }
    const std::uint64_t placed = in.count();
    for (std::uint64_t k = 0; k < placed; ++k) {
        const std::uint64_t key = in.count();
        const std::uint64_t clade = key & 0xffffffffu;
        if (clade >= idOf.size()) in.damaged("a placement on a clade it does not hold");
        counts.placed[(key >> 32) << 32 | static_cast<std::uint32_t>(idOf[clade])] += static_cast<long>(in.count());
    }
}

void writeConsensusDot(std::ostream& out, const ConsensusCounts& counts, const std::vector<std::string>& leafLabels,
                       const std::vector<std::string>& mutIds, int trees, const Provenance* provenance) {
    const int leaves = static_cast<int>(leafLabels.size());
    ConsensusTree tree = buildConsensusTree(counts, leaves, trees);
    // Comments, which Graphviz skips; no line break inside any of them.
    if (provenance != nullptr) {
        out << "// written by quellix " << commentText(provenance->version) << "\n"
            << "// command line: " << commentText(provenance->commandLine) << "\n";
        for (const auto& input : provenance->inputs)
            out << "// " << commentText(input.first) << ": " << shellQuoted(input.second) << "\n";
    }
    out << "digraph consensus {\n";
    if (tree.root < 0) {
        out << "}\n";
        return;
    }
    for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
        const int node = static_cast<int>(k);
        out << "  " << nodeName(tree, node, leaves) << " ";
        if (node < leaves) {
            std::string list;
            if (attributeList(leafLabels[k], list))
                out << list;
            else
                out << "[label=\"" << dotEscape(leafLabels[k]) << "\"]";
        } else {
            std::string support = trees > 0 ? numberText(tree.nodes[k].support) : std::string("no trees");
            out << "[shape=ellipse,label=\"" << dotEscape(support) << "\"]";
        }
        out << ";\n";
    }
    for (std::size_t k = 0; k < tree.nodes.size(); ++k)
        for (int child : tree.nodes[k].children) {
            out << "  " << nodeName(tree, static_cast<int>(k), leaves) << " -> " << nodeName(tree, child, leaves);
            if (!tree.nodes[child].mutations.empty())
                out << " [label=\"" << mutationLabel(tree.nodes[child].mutations, mutIds) << "\"]";
            out << ";\n";
        }
    out << "}\n";
}

}  // namespace quellix
