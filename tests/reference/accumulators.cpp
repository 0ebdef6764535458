// One tree added to the split table in one call, with the run's
// "not a binary tree" messages, for the fuzz target of tree lines.
#include <iostream>

#include "reference/reference.h"
#include "report/splits.h"
#include "tree/tree.h"

namespace quellix {

void updateSplitCounts(SplitTable& table, int N, const int* parent) {
    reportNonBinaryNodes(countNonBinaryNodes(parent, table.leafCount(), N), std::cerr);
    table.add(table.describe(parent, N));
}

}  // namespace quellix
