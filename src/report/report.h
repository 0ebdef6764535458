// Summary statistics and reports: the run-wide accumulators, updated once per
// tree, and the writers of the report files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "input/input.h"
#include "workers/workers.h"

namespace quellix {

// ---- split frequencies -----------------------------------------------------
// The label text without its first and last character and one "_" + letter
// cell suffix.
std::string getLeafName(const std::string& leafLabel);
std::vector<std::string> getLeafNames(const std::vector<std::string>& leafLabels);
// Inner nodes below the root (m to N-1) with other than two children.
int countNonBinaryNodes(const int* parent, int m, int N);
// "not a binary tree" on standard error, once per such node.
void reportNonBinaryNodes(int count, std::ostream& err);

// Split key -> count, ordered byte-wise. A key is the name list of one
// child's clade, " | ", the other's, and " | all other samples"; a name list
// is the clade's leaf names in byte order, joined by ", ". The table keeps
// each clade as the set of its leaves' places in that order (a bit set or a
// list of gaps, whichever is shorter, with equal names taking the first
// places of their run), and a 64-bit hash of the key's text to find it by;
// the text itself is formed only to compare two keys whose hashes agree and
// to write the report. Keys compare by their text, so names that hold ", "
// or " | " count and sort as their strings do.
class SplitTable {
  public:
    SplitTable() = default;
    explicit SplitTable(const std::vector<std::string>& leafNames);

    // What one tree adds: the clade of each node 0 to N-1 and the two first
    // children of every inner node below the root (m to N-1) that has two or
    // more, in node order.
    struct Clade {
        std::uint64_t hash = 0, power = 1;  // of the name list's text, and B^(its length)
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
    std::vector<Entry> entries;
    std::unordered_multimap<std::uint64_t, std::uint32_t> index;  // key hash -> entry
};
// One tree: "not a binary tree" on standard error for each inner node with
// other than two children, then table.add(table.describe(parent, N)).
void updateSplitCounts(SplitTable& table, int N, const int* parent);
void writeSplitReport(std::ostream& out, const SplitTable& table, int trees);

// ---- private-path co-occurrence --------------------------------------------
// Memory from calloc, whose large blocks come as fresh zero pages: a count
// vector sized once with resize, from empty, starts at 0 without a pass that
// writes the zeros, and its pages are touched first by the workers that add
// to them. (Growing it again after a shrink would leave old values: not done.)
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t count) {
        void* memory = std::calloc(count, sizeof(T));
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t) { std::free(memory); }
    template <class U>
    void construct(U*) {}  // already zero
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ZeroedAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const ZeroedAllocator<U>&) const {
        return false;
    }
};
using GroupPairCounts = std::vector<std::uint32_t, ZeroedAllocator<std::uint32_t>>;

// Only group sums are reported, and within one tree the private paths of two
// members of a group never share a node, so the counts are kept per colour
// group, for pairs r < c: the number of trees in which r and c lay together
// on the private path of one member.
struct CooccurrenceCounts {
    std::vector<ColourGroup> groups;
    int mutations = 0;
    std::vector<GroupPairCounts> pairs;  // [group][pairIndex(r, c)]
};
std::size_t pairIndex(int mutations, int r, int c);  // r < c
CooccurrenceCounts createCooccurrenceCounts(const BoolMatrix& sameColor, const std::vector<std::string>& leafLabels,
                                            int n);
// Bytes the counts of these groups and mutations take.
double cooccurrenceBytes(std::size_t groups, int n);
// [group][member]: the mutations placed on the member's private path in this
// tree (from the leaf up to its HPA), ascending.
using PrivatePathMutations = std::vector<std::vector<std::vector<int>>>;
PrivatePathMutations getPrivatePathMutations(const CooccurrenceCounts& counts, const std::vector<int>& placements,
                                             const int* parent, const BoolMatrix& ancRoot, const BoolMatrix& sameColor,
                                             int m);
// Adds the pairs whose lower mutation lies in [rowBegin, rowEnd).
void addPrivatePathPairs(CooccurrenceCounts& counts, const PrivatePathMutations& paths, int rowBegin, int rowEnd);
void updateCooccurrence(CooccurrenceCounts& counts, const std::vector<int>& placements, const int* parent,
                        const BoolMatrix& ancRoot, const BoolMatrix& sameColor, int m, int n);
// Trees in which r and c (r != c) shared a private path of the group.
long sharedTrees(const CooccurrenceCounts& counts, std::size_t group, int r, int c);
// The text of 1 - S / trees for S = 0..trees, as the matrix cells print it.
std::vector<std::string> complementTexts(int trees);
// Parts of a group's matrix file: the header line, and rows [begin, end).
void appendColourGroupHeader(std::string& out, const std::vector<std::string>& mutIds);
void appendColourGroupRows(std::string& out, const CooccurrenceCounts& counts, std::size_t group,
                           const std::vector<std::string>& mutIds, const std::vector<std::string>& texts, int trees,
                           int begin, int end);
// The same rows written at out, which holds at least colourGroupRowsBound
// bytes; returns the bytes written.
std::size_t colourGroupRowsBound(const std::vector<std::string>& mutIds, const std::vector<std::string>& texts,
                                 int begin, int end);
std::size_t formatColourGroupRows(char* out, const CooccurrenceCounts& counts, std::size_t group,
                                  const std::vector<std::string>& mutIds, const std::vector<std::string>& texts,
                                  int trees, int begin, int end);
// One colour group's matrix: 1 - (trees in which a pair shared a private path) / trees.
void writeColourGroupMatrix(std::ostream& out, const CooccurrenceCounts& counts, std::size_t group,
                            const std::vector<std::string>& mutIds, int trees);
// The group's line of the listing on standard output.
void writeColourGroupListing(std::ostream& out, const ColourGroup& group, const std::vector<std::string>& leafLabels);
// The matrix file of a group: prefix + "_" + colour + ".txt", with "/" in the
// colour written as "%2F" so that the file stays beside the other reports.
std::string colourGroupFileName(const std::string& prefix, const std::string& colour);

// ---- minimum separation -----------------------------------------------------
// [leaf][leaf], only entries i < j are used
using SeparationSums = std::vector<std::vector<long long>>;
// [x]: mutations placed on node x or on one of its ancestors. The side
// count of leaf i below a is then [i] - [a]: the mutations on the path from
// a (excluded) down to i (included).
std::vector<long long> getMutationsOnRootPaths(const std::vector<int>& placements, const int* parent, int m);
// Adds one tree's minimum separation of every pair (i, j > i) to row i.
void addSeparationRow(std::vector<long long>& row, int i, const std::vector<long long>& onRootPath, const int* parent,
                      const BoolMatrix& ancRoot, int m);
void updateSeparation(SeparationSums& sums, const std::vector<int>& placements, const int* parent,
                      const BoolMatrix& ancRoot, int m, int n);
void writeSeparationReport(std::ostream& out, const SeparationSums& sums, const BoolMatrix& sameColor,
                           const std::vector<std::string>& leafLabels, int trees);
void writeScatterReport(std::ostream& out, const SeparationSums& sums, const std::vector<std::string>& leafLabels,
                        int trees);

// ---- number text --------------------------------------------------------------
// count / trees, both as double, in the stream's default formatting; the
// text of each count is formed once, since reports repeat few values.
struct RatioText {
    int trees = 0;
    bool complement = false;  // 1 - count / trees
    std::vector<std::string> text;
    std::vector<bool> known;
};
const std::string& ratioText(RatioText& cache, long count);

// ---- report files ------------------------------------------------------------
// One report being written, so that it is whole or absent: the bytes go to a
// temporary file beside path (".NAME.XXXXXX"), which commit() renames onto
// path. A link at path is replaced, not written through. The file gets the
// permissions of a plain create, 0666 less the umask.
class ReportFile {
  public:
    explicit ReportFile(const std::string& path);
    ~ReportFile();  // removes the temporary file unless committed
    ReportFile(ReportFile&&) noexcept;
    ReportFile& operator=(ReportFile&&) noexcept;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;
    // Whether the temporary file was created; if not, error() says why.
    bool isOpen() const;
    // The report's bytes; a failed write sets it bad and keeps its errno.
    std::ostream& stream();
    // Flushes, closes and renames onto the path; on any failure removes the
    // temporary file and returns false.
    bool commit();
    // The errno of the first failure, on whichever thread it happened; 0 while none.
    int error() const;
    struct State;

  private:
    std::unique_ptr<State> state;
};
// Writes path through a ReportFile; on failure returns false, leaving no
// file, and prints "quellix: cannot write PATH: reason", or leaves that
// message (without "quellix: ") in failure when it is given.
bool writeReportFile(const std::string& path, const std::function<void(std::ostream&)>& write,
                     std::string* failure = nullptr);
// Whether the report paths name different files: no two the same name, and
// none a link (followed to its end, also when it dangles) to another's file.
bool distinctFiles(const std::vector<std::string>& paths);
// SIGINT, SIGTERM and SIGHUP (unless ignored when the program started)
// remove the temporary files of the reports in flight, print
// "quellix: stopped by signal N (NAME); reports not written are absent" and
// exit with 128 + N. SIGXFSZ is ignored, so that a write over the file size
// limit fails with "file too large" like any other failed write.
void installReportSignalHandlers();

// ---- provenance ----------------------------------------------------------------
// What made a report: the program's version, its command line and its input
// files, for the opt-in reports that name them.
struct Provenance {
    std::string version;
    std::string commandLine;                                  // commandLineText
    std::vector<std::pair<std::string, std::string>> inputs;  // (what it is, path as given)
};
// An argument as a shell (bash, zsh) reads it back: as it is when it is made of
// letters, digits and @%+=:,./_- only; else in single quotes ('\'' for a
// quote); with a control byte in it, in $'...' with \n, \t, \r, \\, \' and
// \xHH. The text holds no control byte.
std::string shellQuoted(const std::string& argument);
// The program's file name (argv[0] without its folders) and the arguments,
// each shellQuoted, separated by blanks.
std::string commandLineText(int argc, const char* const* argv);

// ---- consensus tree and visual summary ----------------------------------------

// Clades (exact cell sets) counted over the trees, independent of node
// numbering, and how often each mutation was placed on each clade.
// Nothing per tree is kept: memory is one entry per distinct clade met (its
// packed cell set, m/8 bytes rounded up to whole 64-bit words, plus the map
// node) and one entry per distinct (mutation, clade) pair met, about 40 bytes
// each; a mutation that keeps to a few clades costs a few entries, and the
// worst case is n x min(trees, distinct clades).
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
void writeConsensusDot(std::ostream& out, const ConsensusCounts& counts, const std::vector<std::string>& leafLabels,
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
void writeConsensusNewick(std::ostream& out, const ConsensusCounts& counts, const std::vector<std::string>& leafLabels,
                          int trees, const std::vector<std::string>* mutIds = nullptr);
// A Newick label: the name as it is, or in single quotes (each quote
// doubled) when it is empty or holds a blank, a control byte (written as a
// blank) or one of ()[]:;,"'_ (an unquoted "_" reads as a blank).
std::string newickLabel(const std::string& name);
// The shortest "%.Ng" text (N from 1 to 17) that strtod reads back as value.
std::string roundTripText(double value);

// What the one-page summary shows.
struct SummaryInput {
    const ConsensusCounts* consensus = nullptr;  // null: no consensus section content
    std::vector<std::string> leafLabels;
    std::vector<std::string> mutIds;
    int trees = 0;
    std::vector<ColourGroup> groups;
    // Trees in which mutations r and c (r != c) shared a private path of the group.
    std::function<long(std::size_t group, int r, int c)> sharedTrees;
    std::vector<std::pair<std::string, long>> splits;  // (key, count), in key order
    // Sum of the minimum separation of leaves i < j.
    std::function<long(int i, int j)> separationSum;
    const Provenance* provenance = nullptr;  // null: no footer
};
// One self-contained HTML file: inline SVG and CSS (heatmaps as PNG data
// URIs), no script.
void writeSummaryHtml(std::ostream& out, const SummaryInput& input);
// The consensus tree as the summary page draws it, in pixels: every edge as
// a vertical and a horizontal segment, every node's mark, and every text with
// the box it takes (its width estimated from its length, on the generous side).
struct TreeDrawing {
    struct Box {
        double left = 0, top = 0, right = 0, bottom = 0;
    };
    struct Label {
        enum Kind { leaf, support, mutations } kind = leaf;
        int node = -1;  // the node it names; for mutations, the child end of the edge
        std::string text;
        double x = 0, y = 0;  // baseline; the start of the text, its end for a support
        Box box;
    };
    std::vector<double> x, y;  // [node]
    std::vector<Box> lines, marks;
    std::vector<Label> labels;
    double width = 0, height = 0;
};
// leafTexts: the text shown beside each leaf.
TreeDrawing drawConsensusTree(const ConsensusTree& tree, const std::vector<std::string>& leafTexts);
// An order of the mutations in which those that share many trees stand
// together: chains of nearest neighbours by shared(r, c), asked for r < c only.
std::vector<int> blockOrder(int n, const std::function<long(int r, int c)>& shared);

// ---- reports: one accumulator each --------------------------------------------
// Every report adds what it needs from each placed tree and writes its files
// after the last one. The run keeps them in one ordered list (makeReports),
// which fixes the order of writing; a new report is a new Report subclass and
// one line in that list.

// One placed tree as the reports see it.
struct PlacedTree {
    const int* parent = nullptr;                   // 2m-2 entries
    const BoolMatrix* ancRoot = nullptr;           // rooted ancestor matrix
    const std::vector<int>* placements = nullptr;  // one node per mutation
};
// What a report makes of one tree on its own, before the batch is added.
struct TreeContribution {
    virtual ~TreeContribution() = default;
};
// One tree of a batch, with this report's contribution of it (null when the
// report prepares none).
struct BatchTree {
    const PlacedTree* tree = nullptr;
    const TreeContribution* own = nullptr;
};

// Which opt-in reports the command line asks for.
struct ReportRequest {
    bool consensus = false;   // -consensus
    bool html = false;        // -html
    bool placements = false;  // -placements
    Provenance provenance;    // named by the consensus DOT file and the summary page
};

// Where a report is written: files named from the output prefix, the
// colour-group listing on the trace. A file that cannot be written leaves
// its message in messages, which the run prints in list order.
struct ReportOutput {
    std::string prefix;
    int trees = 0;
    std::ostream* trace = nullptr;
    WorkerPool* pool = nullptr;
    std::vector<std::string> messages;
    std::vector<std::string> settled;  // the files written, or whose failure is in messages
    // Creates or truncates path and writes it through body; false when it
    // could not be written (what was written is removed).
    bool file(const std::string& path, const std::function<void(std::ostream&)>& body);
};

class Report {
  public:
    virtual ~Report() = default;
    // The files it writes, named from the output prefix; known before the first tree.
    virtual std::vector<std::string> fileNames(const std::string& prefix) const = 0;
    // What file k of fileNames holds, for messages ("split report").
    virtual std::string fileTitle(std::size_t file) const = 0;
    // The description-table line that file k is named from; 0 for a fixed name.
    virtual long descriptionLine(std::size_t /*file*/) const { return 0; }
    // What one tree contributes; runs on any worker, for trees in any order.
    virtual std::unique_ptr<TreeContribution> prepare(const PlacedTree&) const { return nullptr; }
    // How the adding of a batch is split: chunks(workers) parts that may run
    // at once, each over the batch's trees in file order.
    virtual int chunks(int /*workers*/) { return 0; }
    virtual void add(const std::vector<BatchTree>& /*batch*/, int /*chunk*/) {}
    // Whether write itself runs work on the pool; the others are written at
    // once, each on a worker of its own.
    virtual bool usesWorkers() const { return false; }
    // After the last tree; false when one of its files could not be written.
    virtual bool write(ReportOutput& out) const = 0;
};
using ReportList = std::vector<std::unique_ptr<Report>>;
// The reports of a run, in the order they are written.
ReportList makeReports(const InputTables& in, const ReportRequest& request);

// The accumulators that other reports read as well.
class SeparationReport : public Report {
  public:
    explicit SeparationReport(const InputTables& in);
    std::vector<std::string> fileNames(const std::string& prefix) const override;
    std::string fileTitle(std::size_t) const override { return "separation report"; }
    std::unique_ptr<TreeContribution> prepare(const PlacedTree& tree) const override;
    int chunks(int workers) override;
    void add(const std::vector<BatchTree>& batch, int chunk) override;
    bool write(ReportOutput& out) const override;
    const SeparationSums& sums() const { return separation; }

  private:
    const InputTables& in;
    SeparationSums separation;
};

class CooccurrenceReport : public Report {
  public:
    explicit CooccurrenceReport(const InputTables& in);
    std::vector<std::string> fileNames(const std::string& prefix) const override;
    std::string fileTitle(std::size_t file) const override;
    long descriptionLine(std::size_t file) const override;
    std::unique_ptr<TreeContribution> prepare(const PlacedTree& tree) const override;
    int chunks(int workers) override;
    void add(const std::vector<BatchTree>& batch, int chunk) override;
    bool usesWorkers() const override { return true; }
    bool write(ReportOutput& out) const override;
    const CooccurrenceCounts& counts() const { return cooccurrence; }

  private:
    const InputTables& in;
    CooccurrenceCounts cooccurrence;
    int rowChunks = 0;  // set by chunks()
};

class SplitReport : public Report {
  public:
    explicit SplitReport(const InputTables& in);
    std::vector<std::string> fileNames(const std::string& prefix) const override;
    std::string fileTitle(std::size_t) const override { return "split report"; }
    std::unique_ptr<TreeContribution> prepare(const PlacedTree& tree) const override;
    int chunks(int) override { return 1; }
    void add(const std::vector<BatchTree>& batch, int chunk) override;
    bool write(ReportOutput& out) const override;
    // (key text, count) in key order, the texts formed now.
    std::vector<std::pair<std::string, int>> table() const { return splits.keyedCounts(); }

  private:
    const InputTables& in;
    SplitTable splits;
};

// The clade counts; writes the consensus files only when asked for them,
// and counts for the summary page and the placement table too.
class ConsensusReport : public Report {
  public:
    ConsensusReport(const InputTables& in, bool writeFiles, Provenance provenance = {});
    std::vector<std::string> fileNames(const std::string& prefix) const override;
    std::string fileTitle(std::size_t) const override { return "consensus tree"; }
    int chunks(int) override { return 1; }
    void add(const std::vector<BatchTree>& batch, int chunk) override;
    bool write(ReportOutput& out) const override;
    const ConsensusCounts& counts() const { return consensus; }

  private:
    const InputTables& in;
    bool writeFiles;
    Provenance provenance;
    ConsensusCounts consensus;
};

// The reports that only read the accumulators of others.
std::unique_ptr<Report> makeScatterReport(const InputTables& in, const SeparationReport& separation);
std::unique_ptr<Report> makePlacementReport(const InputTables& in, const ConsensusReport& consensus);
std::unique_ptr<Report> makeSummaryPage(const InputTables& in, const SeparationReport& separation,
                                        const CooccurrenceReport& cooccurrence, const SplitReport& splits,
                                        const ConsensusReport& consensus, Provenance provenance = {});

}  // namespace quellix
