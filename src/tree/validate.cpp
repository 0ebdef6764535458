#include "tree/tree.h"

namespace quellix {

void checkParentVector(const std::vector<int>& parent, int m, const std::string& fileName, long line) {
    int nodes = 2 * m - 2;
    // a longer vector, of which the tree takes the first 2m-2 entries, is most
    // likely one for more cells
    const std::string sizeNote =
        parent.size() == static_cast<std::size_t>(nodes) ? "" : "; " + parentVectorSizeText(parent.size(), m);
    for (int k = 0; k < nodes; ++k) {
        int p = parent[k];
        if (p < m || p > nodes)
            fail(fileName, line,
                 "parent of node " + std::to_string(k) + " is " + std::to_string(p) +
                     ", not an inner node or the root (" + std::to_string(m) + " to " + std::to_string(nodes) + ")" +
                     sizeNote);
    }
    // state: 0 unvisited, 1 on the current chain, 2 known to reach the root
    std::vector<char> state(nodes + 1, 0);
    state[nodes] = 2;
    std::vector<int> chain;
    for (int start = 0; start < nodes; ++start) {
        chain.clear();
        int x = start;
        while (state[x] == 0) {
            state[x] = 1;
            chain.push_back(x);
            x = parent[x];
        }
        if (state[x] == 1)
            fail(fileName, line,
                 "the parents of node " + std::to_string(x) + " form a cycle that never reaches the root " +
                     std::to_string(nodes) + sizeNote);
        for (int y : chain) state[y] = 2;
    }
}

}  // namespace quellix
