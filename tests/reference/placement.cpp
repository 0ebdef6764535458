// The sample score and the placement of every mutation of one tree, computed
// the straightforward way, term by term and node by node. The run uses the
// engine of src/model (score_table.cpp, fast_placement.cpp), which the tests
// check against these bit for bit.
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "model/model.h"
#include "reference/reference.h"

namespace quellix {

// Sums over how many of the v mutated (i) and w other (j) alleles dropped out, in three groups:
// both kinds survive, only mutated ones do, only the others do. The loss of all alleles is in none
// of them.
double computeLogSampleScore(int v, int a, int k, int r, double d, double e, double c) {
    int w = a - v;
    // Without reads the score is log 1 = 0 for any v.
    if (r == 0) return 0;
    std::vector<double> terms;
    // A finite start keeps t - M from being NaN when every term is minus infinity; L is then minus
    // infinity.
    double M = std::numeric_limits<double>::lowest();
    auto add = [&](double t) {
        terms.push_back(t);
        if (M < t) M = t;
    };
    for (int i = 0; i < v; ++i) {
        for (int j = 0; j < w; ++j) {
            add(logBinomCoeff(v, i) + logBinomCoeff(w, j) + countTimesLog(i + j, std::log(d)) +
                countTimesLog((v - i) + (w - j), std::log(1 - d)) + logBetaBinom(k, r, v, w, i, j, c));
        }
    }
    // All w others are lost, so a non-mutant read is an error, with probability e each; the last
    // loop has the roles of e and 1 - e swapped.
    for (int i = 0; i < v; ++i) {
        add(logBinomCoeff(v, i) + countTimesLog(w + i, std::log(d)) + countTimesLog(v - i, std::log(1 - d)) +
            logBinomCoeff(r, k) + countTimesLog(r - k, std::log(e)) + countTimesLog(k, std::log(1 - e)));
    }
    for (int j = 0; j < w; ++j) {
        add(logBinomCoeff(w, j) + countTimesLog(v + j, std::log(d)) + countTimesLog(w - j, std::log(1 - d)) +
            logBinomCoeff(r, k) + countTimesLog(k, std::log(e)) + countTimesLog(r - k, std::log(1 - e)));
    }
    // Taking M out makes the largest term exp(0) = 1, so very small probabilities do not all
    // underflow to 0.
    double s = 0;
    for (double t : terms) s = s + std::exp(t - M);
    double L = M + std::log(s);
    if (k > r) reportMoreMutantThanTotal(k, r, std::cout, Pause::readStandardInput);
    return L;
}

IntMatrix getExpVarAlleleCount(int m, int S, bool** anc, const std::vector<int>& sampleOfLeaf) {
    int nodes = 2 * m - 1;
    IntMatrix count(S, std::vector<int>(nodes, 0));
    for (int leaf = 0; leaf < m; ++leaf) {
        std::vector<int>& row = count[sampleOfLeaf[leaf]];
        // anc is not read for the root, node 2m-2, which is above every leaf and is counted on its
        // own.
        for (int q = 0; q < nodes - 1; ++q)
            if (anc[q][leaf]) row[q] += 1;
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
        // Only the length matters to getMutPlacement: with 3 leaves of a sample below the root, u
        // runs over 0 to 3. The entries stay 0.
        freqs.push_back(std::vector<int>(largest + 1, 0));
    }
    return freqs;
}

std::vector<int> getWBC_count_below(int m, int /*S*/, bool** anc, const std::vector<bool>& wbc) {
    int nodes = 2 * m - 1;
    // The root's entry stays 0, so chi_wbc leaves its score as it is.
    std::vector<int> below(nodes, 0);
    for (int leaf = 0; leaf < m; ++leaf) {
        if (!wbc[leaf]) continue;
        for (int q = 0; q < nodes - 1; ++q)
            if (anc[q][leaf]) below[q] += 1;
    }
    return below;
}

int sampleEventAt(const std::vector<double>& probabilities, double t) {
    std::size_t last = probabilities.size() - 1;
    double cum = probabilities[0];
    std::size_t idx = 0;
    while (idx < last) {
        // With {0.25, 0.75}, t = 25 gives index 0 and t = 26 index 1. The last index needs no
        // comparison, so a sum rounded to just below 1 still gives a valid one.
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
                                 const std::vector<bool>& wbc, double chi_wbc) {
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
            std::size_t us = range[s].size();
            // One score per possible allele count; nodes with the same count share it through
            // count[s][q].
            for (std::size_t u = 0; u < us; ++u)
                P[s].push_back(computeLogSampleScore(static_cast<int>(u), alleleCount[s], mutReads[mu][s],
                                                     totalReads[mu][s], d, e, c));
        }
        double M = std::numeric_limits<double>::lowest();
        std::vector<double> score(nodes);
        for (int q = 0; q < nodes; ++q) {
            double sum = 0;
            for (int s = 0; s < S; ++s) sum = sum + P[s][count[s][q]];
            score[q] = sum - chi_wbc * wbcBelow[q];
            // M is taken before the penalty; the shift cancels in the division by Z.
            if (M < sum) M = sum;
        }
        double Z = 0;
        for (int q = 0; q < nodes; ++q) Z = Z + std::exp(score[q] - M);
        std::vector<double> probabilities(nodes);
        for (int q = 0; q < nodes; ++q) probabilities[q] = std::exp(score[q] - M) / Z;
        // Each mutation takes one rand() value, so the order of mu decides which draw it gets.
        placements.push_back(sampleEvent(probabilities));
    }
    return placements;
}

}  // namespace quellix
