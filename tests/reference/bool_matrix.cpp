/*
 * Keeps a matrix as one contiguous block with a pointer to the start of each row, so it can be
 * filled in one loop through matrix[0] and released with two deletes; the ancestor matrix is
 * filled by climbing from each node.
 */
#include "reference/reference.h"

#include <cstddef>

namespace quellix {

bool** allocate_boolMatrix(int rows, int cols) {
    bool** matrix = new bool*[rows];
    matrix[0] = new bool[std::size_t(rows) * std::size_t(cols)];
    for (int i = 1; i < rows; ++i) matrix[i] = matrix[i - 1] + cols;
    return matrix;
}

bool** init_boolMatrix(int rows, int cols, bool value) {
    bool** matrix = allocate_boolMatrix(rows, cols);
    std::size_t size = std::size_t(rows) * std::size_t(cols);
    for (std::size_t k = 0; k < size; ++k) matrix[0][k] = value;
    return matrix;
}

void freeBoolMatrix(bool** matrix) {
    if (!matrix) return;
    delete[] matrix[0];
    delete[] matrix;
}

bool** parentVector2ancMatrix(const int* parent, int nodes) {
    bool** anc = init_boolMatrix(nodes, nodes, false);
    for (int i = 0; i < nodes; ++i) {
        int x = i;
        // The root is numbered nodes, so reaching it ends the climb.
        while (x < nodes) {
            int p = parent[x];
            if (p < nodes) anc[p][i] = true;
            x = p;
        }
    }
    for (int i = 0; i < nodes; ++i) anc[i][i] = true;
    return anc;
}

}  // namespace quellix
