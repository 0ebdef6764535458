/*
 * Forms read-count likelihood terms as logarithms through lgamma, so factorials of large counts do
 * not overflow, and reports samples with k > r.
 */
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "model/model.h"

namespace quellix {

// lgamma(n + 1) is log n!: N = 5, K = 2 gives log(120 / (6 * 2)) = log 10.
double logBinomCoeff(int N, int K) {
    double onePlusN = 1.0 + N;
    return std::lgamma(onePlusN) - (std::lgamma(onePlusN - K) + std::lgamma(1.0 + K));
}

// Needs v > i and w > j, since lgamma(0) is infinite; v = w = 2, i = 1, j = 0 gives alpha = c,
// beta = 2c.
double logBetaBinom(int k, int r, int v, int w, int i, int j, double c) {
    int surviving = (v - i) + (w - j);
    double S = surviving * c;
    double p = static_cast<double>(v - i) / static_cast<double>(surviving);
    double alpha = S * p;
    double beta = (1 - p) * S;
    double g1 = std::lgamma(S) - (std::lgamma(beta) + std::lgamma(alpha));
    double onePlusR = 1.0 + r;
    double g2 = std::lgamma(onePlusR) - (std::lgamma(onePlusR - k) + std::lgamma(1.0 + k));
    double g3 = (std::lgamma(alpha + k) + std::lgamma(beta + (r - k))) - std::lgamma(r + S);
    // Regrouping this sum can change its last bits.
    return ((0 + g1) + g2) + g3;
}

double countTimesLog(int count, double logValue) {
    double product = count * logValue;
    // 0 * -inf is NaN; for a finite logarithm the product is already a zero.
    if (count == 0 && std::isnan(product)) return 0.0;
    return product;
}

void reportMoreMutantThanTotal(int k, int r, std::ostream& trace, Pause pause) {
    // endl flushes, so the line is out before the pause.
    trace << "k > r: " << k << " > " << r << std::endl;
    pauseForInput(pause);
}

}  // namespace quellix
