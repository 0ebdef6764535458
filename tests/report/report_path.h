// Trees added to a report the way the run adds them: each tree prepared on
// its own, then the batch added chunk by chunk, as many chunks as the
// report asks for the number of workers.
#pragma once

#include <memory>
#include <vector>

#include "input/input.h"
#include "report/report.h"
#include "tree/tree.h"

namespace quellix {

struct TreeToAdd {
    std::vector<int> parent;      // 2m-2 entries
    std::vector<int> placements;  // one node per mutation
};

// Input tables of m leaves with these labels (any length when empty) and
// n mutations, for the reports' constructors.
inline InputTables reportInputs(const std::vector<std::string>& leafStatements, int m, int n) {
    InputTables in;
    in.leafStatements = leafStatements;
    in.sameColour = getSameColorMatrix(leafStatements);
    in.sampleOfLeaf.assign(m, 0);
    in.mutReads.assign(n, {});
    in.totalReads.assign(n, {});
    return in;
}

inline void addBatch(Report& report, const std::vector<TreeToAdd>& trees, int m, int workers = 1) {
    std::vector<BoolMatrix> ancestors;
    ancestors.reserve(trees.size());
    std::vector<PlacedTree> placed(trees.size());
    for (std::size_t t = 0; t < trees.size(); ++t) {
        ancestors.push_back(parentVector2ancMatrixWithRoot(trees[t].parent.data(), 2 * m - 2));
        placed[t] = {trees[t].parent.data(), &ancestors[t], &trees[t].placements};
    }
    std::vector<std::unique_ptr<TreeContribution>> own;
    std::vector<BatchTree> batch;
    for (const PlacedTree& tree : placed) own.push_back(report.prepare(tree));
    for (std::size_t t = 0; t < placed.size(); ++t) batch.push_back({&placed[t], own[t].get()});
    const int chunks = report.chunks(workers);
    for (int k = 0; k < chunks; ++k) report.add(batch, k);
}

}  // namespace quellix
