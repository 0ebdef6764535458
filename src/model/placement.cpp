/*
 * Draws a tree node at random for each mutation, weighted by how well the read counts fit that
 * node. Leaf counts per sample and node depend only on the tree, so they are computed once and
 * serve every mutation. For each mutation, scores are tabulated per sample and count, summed over
 * samples for each node, reduced by a penalty for flagged leaves and normalised into the
 * probabilities that the sampler walks.
 */
#include <cmath>
#include <cstdlib>
#include <limits>

#include "model/model.h"

namespace quellix {

IntMatrix getExpVarAlleleCount(int m, int S, bool** anc, const std::vector<int>& sampleOfLeaf) {
    int nodes = 2 * m - 1;
    IntMatrix count(S, std::vector<int>(nodes, 0));
    for (int leaf = 0; leaf < m; ++leaf) {
        std::vector<int>& row = count[sampleOfLeaf[leaf]];
        for (int q = 0; q < nodes - 1; ++q)
            if (anc[q][leaf]) row[q] += 1;
        // The last node has no row read from anc; every leaf counts as below it.
        row[nodes - 1] += 1;
    }
    return count;
}

IntMatrix getExpAlleleCountFreqs(int m, int S, bool** anc, const std::vector<int>& sampleOfLeaf) {
    IntMatrix count = getExpVarAlleleCount(m, S, anc, sampleOfLeaf);
    IntMatrix freqs;
    for (const std::vector<int>& row : count) {
        int largest = 0;
        for (int c : row)
            if (c > largest) largest = c;
        // One slot for each count from 0 to the largest, so any value in the sample's count row is
        // a valid index.
        freqs.push_back(std::vector<int>(largest + 1, 0));
    }
    return freqs;
}

std::vector<int> getWBC_count_below(int m, int /*S*/, bool** anc, const std::vector<bool>& wbc) {
    int nodes = 2 * m - 1;
    std::vector<int> below(nodes, 0);
    for (int leaf = 0; leaf < m; ++leaf) {
        if (!wbc[leaf]) continue;
        for (int q = 0; q < nodes - 1; ++q)
            if (anc[q][leaf]) below[q] += 1;
    }
    return below;
}

// Returns the first index whose running sum, times 100, reaches t. With {0.25, 0.5, 0.25}, t = 25
// gives 0, 26 gives 1 and 76 gives 2. The last index is returned without a test, so a sum rounded
// below 1 still yields a result.
int sampleEventAt(const std::vector<double>& probabilities, double t) {
    std::size_t last = probabilities.size() - 1;
    double cum = probabilities[0];
    std::size_t idx = 0;
    while (idx < last) {
        if (100 * cum >= t) return static_cast<int>(idx);
        cum = probabilities[idx + 1] + cum;
        idx = idx + 1;
    }
    return static_cast<int>(last);
}

int sampleEvent(std::vector<double> probabilities) {
    int x = std::rand();
    double t = x % 100 + 1;
    return sampleEventAt(probabilities, t);
}

std::vector<int> getMutPlacement(int m, int n, int S, bool** anc, const std::vector<int>& alleleCount,
                                 const std::vector<int>& sampleOfLeaf, const IntMatrix& mutReads,
                                 const IntMatrix& totalReads, double d, double e, double omega,
                                 const std::vector<bool>& wbc) {
    int nodes = 2 * m - 1;
    IntMatrix count = getExpVarAlleleCount(m, S, anc, sampleOfLeaf);
    IntMatrix range = getExpAlleleCountFreqs(m, S, anc, sampleOfLeaf);
    std::vector<int> wbcBelow = getWBC_count_below(m, S, anc, wbc);
    double c = std::exp(omega);
    std::vector<int> placements;
    placements.reserve(n);
    for (int mu = 0; mu < n; ++mu) {
        std::vector<std::vector<double>> P(S);
        for (int s = 0; s < S; ++s) {
            // Nodes with equal counts in a sample share one score, so it is computed per count,
            // not per node.
            std::size_t us = range[s].size();
            for (std::size_t u = 0; u < us; ++u)
                P[s].push_back(computeLogSampleScore(static_cast<int>(u), alleleCount[s], mutReads[mu][s],
                                                     totalReads[mu][s], d, e, c));
        }
        double M = std::numeric_limits<double>::lowest();
        std::vector<double> score(nodes);
        for (int q = 0; q < nodes; ++q) {
            double sum = 0;
            for (int s = 0; s < S; ++s) sum = sum + P[s][count[s][q]];
            // Two flagged leaves below q multiply its weight by exp(-2 * chi_wbc).
            score[q] = sum - chi_wbc * wbcBelow[q];
            if (M < sum) M = sum;
        }
        double Z = 0;
        // The shift by M cancels in the division by Z; without it, exp of a sum such as -2000
        // would underflow to 0.
        for (int q = 0; q < nodes; ++q) Z = Z + std::exp(score[q] - M);
        std::vector<double> probabilities(nodes);
        for (int q = 0; q < nodes; ++q) probabilities[q] = std::exp(score[q] - M) / Z;
        placements.push_back(sampleEvent(probabilities));
    }
    return placements;
}

}  // namespace quellix
