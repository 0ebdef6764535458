// Split frequencies: the table of splits counted over the trees, its report,
// and the leaf names its keys are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "report/report.h"

namespace quellix {

// Split key -> count, ordered byte-wise. A key is the name list of one
// child's clade, " | ", the other's, and " | all other samples"; a name list
// is the clade's leaf names in byte order, joined by ", ". The table keeps
// each clade as the set of its leaves' places in that order (a bit set or a
// list of gaps, whichever is shorter, with equal names taking the first
// places of their run), and a 64-bit hash of the key to find it by (of its
// text, or of its leaves where names and texts are one to one); the text itself is formed only to compare two keys
// whose hashes agree and to write the report. Keys compare by their text, so names that hold ", " or " | " count and
// sort as their strings do.
class SplitTable {
  public:
    SplitTable() = default;
    explicit SplitTable(const std::vector<std::string>& leafNames);

    // What one tree adds: the clade of each node 0 to N-1 and the two first
    // children of every inner node below the root (m to N-1) that has two or
    // more, in node order.
    struct Clade {
        std::uint64_t hash = 0, power = 1;  // of the name list's text, and B^(its length); see plainNames
        std::size_t code = 0, size = 0;     // its bytes in codes
    };
    struct Tree {
        std::vector<Clade> clades;  // [node]
        std::vector<unsigned char> codes;
        struct Split {
            int first, second;               // the children, first the lower-numbered
            std::uint64_t forward, reverse;  // hashes of the two keys
        };
        std::vector<Split> splits;
    };
    // parent holds N entries of a tree that checkParentVector accepts; safe
    // to call for different trees at once.
    Tree describe(const int* parent, int N) const;
    // Counts each split under the key it was first met with; trees in file order.
    void add(const Tree& tree);
    // The entries in the order they were first met, with their counts; and
    // adding the saved entries of the trees after these, as add would have.
    void save(StateWriter& out) const;
    void addSaved(StateReader& in);

    int leafCount() const { return leaves; }
    // The entries, numbered in the order they were first met.
    std::size_t size() const { return entries.size(); }
    // The entry numbers in byte-wise order of their keys.
    std::vector<std::uint32_t> order() const;
    int count(std::uint32_t entry) const { return entries[entry].count; }
    void appendKey(std::string& out, std::uint32_t entry) const;
    std::string keyText(std::uint32_t entry) const;
    // (key text, count) in key order, the texts formed now.
    std::vector<std::pair<std::string, int>> keyedCounts() const;

    // Bytes a described tree of m leaves holds at most, and that the table
    // grows by at most when all of a tree's splits are new.
    static double treeBytes(int m);
    static double growthPerTree(int m);

  private:
    struct KeyView {
        const unsigned char *first, *second;  // the two clades' codes
        std::size_t firstSize, secondSize;
    };
    struct Entry {
        std::uint64_t hash = 0;
        int count = 0;
        std::uint32_t firstSize = 0;  // bytes of the first clade's code in code
        std::string code;             // the two clades' codes, back to back
    };
    static KeyView view(const Entry& entry);
    static KeyView view(const Tree& tree, int first, int second);
    // Byte-wise order of the two keys' texts: <0, 0, >0.
    int compare(const KeyView& a, const KeyView& b) const;
    // The entry whose key has this text, or -1.
    long find(std::uint64_t hash, const KeyView& key) const;
    template <class Piece>
    void keyPieces(const KeyView& key, Piece piece) const;

    int leaves = 0;
    std::vector<std::string> names;       // distinct leaf names in byte order
    std::vector<int> placeOfLeaf;         // [leaf]: its place in name order
    std::vector<int> nameOfPlace;         // [place]: index into names
    std::vector<int> firstPlace;          // [name]: the first place of its run
    std::vector<std::uint64_t> nameHash;  // [name]: hash of its text
    std::vector<std::uint64_t> namePower;
    std::vector<std::uint64_t> joinHash, joinPower;  // [name]: of ", " + name
    // The names back to back, with 16 bytes to spare at the end, and where
    // each place's name lies in it: a key's text is copied from here.
    std::string nameText;
    std::vector<std::uint32_t> placeStart, placeSize;  // [place]
    void appendSide(std::string& out, const unsigned char* code, std::size_t size) const;
    // Each place's ", " and name in a slot of 16 bytes, with its length, when
    // every name fits: a key's text is then written a slot a place.
    bool slotNames = false;
    std::string placeSlots;                // [place * 16], and 16 bytes to spare
    std::vector<unsigned char> slotSize;   // [place]
    static std::size_t sideBound(const unsigned char* code, std::size_t size);
    char* writeSide(char* at, const unsigned char* code, std::size_t size) const;
    friend void writeSplitReport(std::ostream& out, const SplitTable& table, int trees);
    // Names none empty, without ',' or '|': a key's text and its codes are then
    // one to one, and a clade's hash is the sum of placeHash over its leaves
    // (summed from the children up) in place of the text's.
    bool plainNames = false;
    bool distinctNames = false;
    std::vector<std::uint64_t> placeHash;  // [place]: by its name's first place
    std::vector<Entry> entries;
    std::unordered_multimap<std::uint64_t, std::uint32_t> index;  // key hash -> entry
};
void writeSplitReport(std::ostream& out, const SplitTable& table, int trees);

class SplitReport : public Report {
  public:
    explicit SplitReport(const InputTables& in);
    std::vector<std::string> fileNames(const std::string& prefix) const override;
    std::string fileTitle(std::size_t) const override { return "split report"; }
    int chunks(int) override { return 1; }
    void add(const std::vector<BatchTree>& batch, int chunk) override;
    void saveState(StateWriter& out) const override { splits.save(out); }
    void addState(StateReader& in) override { splits.addSaved(in); }
    bool write(ReportOutput& out) const override;
    // (key text, count) in key order, the texts formed now.
    std::vector<std::pair<std::string, int>> table() const { return splits.keyedCounts(); }

  private:
    const InputTables& in;
    SplitTable splits;
};

}  // namespace quellix
