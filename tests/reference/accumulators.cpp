// One tree added to an accumulator in one call, from the parts the reports
// run (prepare, then add over the chunks).
#include <iostream>

#include "reference/reference.h"
#include "report/cooccurrence.h"
#include "report/separation.h"
#include "report/splits.h"
#include "tree/tree.h"

namespace quellix {

void updateSplitCounts(SplitTable& table, int N, const int* parent) {
    reportNonBinaryNodes(countNonBinaryNodes(parent, table.leafCount(), N), std::cerr);
    table.add(table.describe(parent, N));
}

void updateCooccurrence(CooccurrenceCounts& counts, const std::vector<int>& placements, const int* parent,
                        const BoolMatrix& ancRoot, const BoolMatrix& sameColor, int m, int n) {
    addPrivatePathPairs(counts, getPrivatePathMutations(counts, placements, parent, ancRoot, sameColor, m), 0, n);
}

void updateSeparation(SeparationSums& sums, const std::vector<int>& placements, const int* parent,
                      const BoolMatrix& ancRoot, int m, int /*n*/) {
    std::vector<long long> onRootPath = getMutationsOnRootPaths(placements, parent, m);
    for (int i = 0; i < m; ++i) addSeparationRow(sums[i], i, onRootPath, parent, ancRoot, m);
}

}  // namespace quellix
