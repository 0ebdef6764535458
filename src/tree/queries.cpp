#include "tree/tree.h"

namespace quellix {

int getLCA(int a, int b, const int* parent, const BoolMatrix& ancRoot, int m) {
    int root = 2 * m - 2;
    int x = a;
    while (x != root) {
        if (ancRoot[x][b]) return x;
        x = parent[x];
    }
    return root;
}

int getHPA(int leaf, const BoolMatrix& sameColor, const int* parent, const BoolMatrix& ancRoot, int m) {
    int root = 2 * m - 2;
    int result = leaf;
    int x = parent[leaf];
    const std::vector<bool>& group = sameColor[leaf];
    while (x != root) {
        const std::vector<bool>& clade = ancRoot[x];
        for (int k = 0; k < m; ++k) {
            if (k == leaf) continue;
            if (group[k] && clade[k]) return result;
        }
        result = x;
        x = parent[x];
    }
    return result;
}

}  // namespace quellix
