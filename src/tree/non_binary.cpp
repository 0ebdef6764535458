/*
 * Tallies children from the parent entries and writes one line per node counted.
 */
#include <ostream>
#include <vector>

#include "tree/tree.h"

namespace quellix {

int countNonBinaryNodes(const int* parent, int m, int N) {
    // The root N needs a slot, being a parent, though only m to N-1 are judged.
    std::vector<int> children(static_cast<std::size_t>(N) + 1, 0);
    for (int p = 0; p < N; ++p) children[parent[p]] += 1;
    int count = 0;
    for (int v = m; v < N; ++v)
        if (children[v] != 2) ++count;
    return count;
}

void reportNonBinaryNodes(int count, std::ostream& err) {
    for (int k = 0; k < count; ++k) err << "not a binary tree" << std::endl;
}

}  // namespace quellix
