// What the fuzz targets in fuzz/ run on one input, shared with the test that
// replays their saved inputs (tests/input/test_fuzz_regressions.cpp).
//
// Each entry feeds the bytes to one reader and then to the steps of a run
// that use what it returned. Bad input ends in a QuellixError, which the
// caller catches; any other exception, a crash or a sanitizer report is a
// fault. Where a returned table breaks a property the later steps rely on,
// the entry throws std::logic_error, so that counts as a fault too.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/input.h"
#include "model/model.h"
#include "reference/reference.h"
#include "report/report.h"
#include "report/splits.h"
#include "tree/tree.h"

namespace quellix {

namespace fuzzentry {

// A file of this process's own in $TMPDIR (or /tmp), rewritten for each
// input and removed at exit.
struct ScratchFile {
    std::string path;
    explicit ScratchFile(const char* name) {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/quellix-fuzz-" + name + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        int fd = ::mkstemp(buffer.data());
        if (fd < 0) throw std::runtime_error("cannot create a scratch file from " + pattern);
        ::close(fd);
        path = buffer.data();
    }
    ~ScratchFile() { std::remove(path.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    void write(const std::uint8_t* data, std::size_t size) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) throw std::runtime_error("cannot write the scratch file " + path);
    }
};

inline void require(bool holds, const char* what) {
    if (!holds) throw std::logic_error(what);
}

// Samples the read-count target checks the rows against, as in the examples.
const int countSamples = 8;

// The samples the read-count rows are checked against as they are read.
inline SampleTable countSampleTable() {
    SampleTable samples;
    for (int s = 1; s <= countSamples; ++s)
        samples.push_back({"s0" + std::to_string(s), 1, 0, "x [shape=box,label=\"x\",fillcolor=red,image=\"\"]"});
    return samples;
}

// The read-count table as the run reads it (readCountTable, its rows
// checked against the samples while read), the split into total and
// mutant counts, and the checks of the run after it.
inline void readCounts(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file("counts");
    static const SampleTable samples = countSampleTable();
    file.write(data, size);
    CountTable table = readCountTable(file.path, std::cout, &samples);
    const IntMatrix& raw = table.raw;
    const std::vector<std::string>& ids = table.mutIds;
    const FileStatus& status = table.status;
    IntMatrix mutant = getMutReadCount(raw);
    IntMatrix total = getTotalReadCount(raw);
    require(!raw.empty(), "the table has no row at all");
    require(ids.size() == raw.size(), "one mutation identifier per row");
    require(mutant.size() == raw.size() && total.size() == raw.size(), "one count row per table row");
    for (std::size_t i = 0; i < raw.size(); ++i) {
        require(total[i].size() == (raw[i].size() + 1) / 2 && mutant[i].size() == raw[i].size() / 2,
                "every other count goes to each matrix");
        for (int value : raw[i]) require(value >= 0, "a negative count got through");
    }
    checkReadCounts(file.path, status, raw, countSamples);
    require(status.opened && !status.empty, "the check let an unread table pass");
    for (const std::vector<int>& row : mutant)
        require(row.size() >= static_cast<std::size_t>(countSamples), "the check let a short row pass");
}

// Cells the description target goes on with: the run-wide tables grow with
// the square of the cell count, and what that costs is checked elsewhere.
const long descriptionCellLimit = 512;

// The sample description table: the reader and its warnings, the per-leaf
// vectors and the colour groups.
inline void description(const std::uint8_t* data, std::size_t size) {
    static ScratchFile file("description");
    file.write(data, size);
    SampleTable rows = readStringTableFile(file.path, std::cout);
    warnOfNodeStatements(file.path, rows);
    long cells = 0;
    for (const SampleRow& row : rows)
        if (row.cells > 0) cells += row.cells;
    if (cells > descriptionCellLimit) return;
    std::vector<std::string> labels = getLeafLabels(rows, std::cout);
    std::vector<int> sampleOfLeaf = getClusterIdOfLeaf(rows);
    std::vector<bool> wbc = getWbcStatus(rows);
    std::vector<int> alleles = getAlleleCount(rows, std::cout);
    require(labels.size() == static_cast<std::size_t>(cells), "one label per cell");
    require(sampleOfLeaf.size() == labels.size() && wbc.size() == labels.size(), "one sample and WBC flag per cell");
    require(alleles.size() == rows.size(), "one allele count per sample");
    for (int s : sampleOfLeaf) require(s >= 0 && static_cast<std::size_t>(s) < rows.size(), "sample of a cell");
    checkLeafCount(file.path, static_cast<int>(labels.size()));
    BoolMatrix sameColour = getSameColorMatrix(labels);
    std::vector<ColourGroup> groups = getColourGroups(sameColour, labels);
    std::vector<bool> grouped(labels.size(), false);
    for (const ColourGroup& group : groups) {
        require(!group.members.empty() && group.members.front() == group.representative, "group representative");
        for (int member : group.members) {
            require(member >= 0 && static_cast<std::size_t>(member) < labels.size(), "group member in range");
            require(!grouped[member], "a cell in two colour groups");
            grouped[member] = true;
        }
    }
    getLeafNames(labels);
}

// Cells of the tree lines, as in the example tree-sample file: 38 parent
// entries.
const int treeCells = 20;
const int treeSamples = 8;

// Leaf labels and samples for the tree target: three colours, one of them no
// group colour, and a white blood cell in every fifth leaf.
struct FakeLeaves {
    std::vector<std::string> labels;
    std::vector<int> sampleOfLeaf;
    std::vector<bool> wbc;
    BoolMatrix sameColour;
    FakeLeaves() {
        const char* colours[] = {"red", "blue", "gray93"};
        for (int leaf = 0; leaf < treeCells; ++leaf) {
            std::string name = "c" + std::to_string(leaf);
            labels.push_back(name + " [shape=box,style=filled,label=\"" + name + "\",fillcolor=" + colours[leaf % 3] +
                             ",image=\"\"]");
            sampleOfLeaf.push_back(leaf * treeSamples / treeCells);
            wbc.push_back(leaf % 5 == 4);
        }
        sameColour = getSameColorMatrix(labels);
    }
};

// Lines of the tree-sample file, read as the run reads them, up to the
// first one that stops the run: the line reader and its limit, the line
// check, then the ancestor matrices, splits, the placement shape and the
// ancestry queries.
inline void treeLines(const std::uint8_t* data, std::size_t size) {
    static const FakeLeaves leaves;
    static ScratchFile file("trees");
    const int m = treeCells;
    const int root = 2 * m - 2;
    file.write(data, size);
    InputFile input;
    int error = 0;
    require(input.open(file.path, error), "the scratch file opens");
    const std::size_t maxBytes = lineLimit(3 + 2 * static_cast<std::size_t>(m));
    SplitTable splits(getLeafNames(leaves.labels));
    std::string line;
    for (long lineNo = 1; input.readLine(line, maxBytes, "trees.txt", lineNo); ++lineNo) {
        TreeLine tree = parseTreeLine(line, m, "trees.txt", lineNo, std::cout, Pause::skip);
        checkParentVector(tree.parent, m, "trees.txt", lineNo);
        require(tree.parent.size() >= static_cast<std::size_t>(root), "a short parent vector got through");
        const int* parent = tree.parent.data();
        BoolMatrix anc = parentVector2ancMatrixWithRoot(parent, root);
        updateSplitCounts(splits, root, parent);
        TreeShape shape = buildTreeShape(parent, m, treeSamples, leaves.sampleOfLeaf, leaves.wbc, 1.0);
        require(shape.nodes == root + 1, "a node count of the shape");
        for (int leaf = 0; leaf < m; ++leaf) {
            require(anc[root][leaf], "the root holds every leaf");
            int hpa = getHPA(leaf, leaves.sameColour, parent, anc, m);
            require(hpa >= 0 && hpa < root && anc[hpa][leaf], "the HPA of a leaf lies above it, below the root");
            int other = (leaf + 7) % m;
            int lca = getLCA(leaf, other, parent, anc, m);
            require(lca >= 0 && lca <= root && anc[lca][leaf] && anc[lca][other], "the LCA holds both leaves");
        }
        bool** below = parentVector2ancMatrix(parent, root);
        freeBoolMatrix(below);
    }
    failOnReadError(input, "trees.txt", 0);
}

}  // namespace fuzzentry

}  // namespace quellix
