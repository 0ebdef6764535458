/*
 * Follows each node's parent chain to the root, marking every node met, itself included, as an
 * ancestor of the start.
 */
#include "tree/tree.h"

namespace quellix {

BoolMatrix parentVector2ancMatrixWithRoot(const int* parent, int root) {
    std::size_t size = root + 1;
    BoolMatrix anc(size, std::vector<bool>(size, false));
    for (int j = 0; j <= root; ++j) {
        int x = j;
        while (true) {
            anc[x][j] = true;
            if (x == root) break;
            x = parent[x];
        }
    }
    return anc;
}

}  // namespace quellix
