#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "model/model.h"

namespace quellix {

double logBinomCoeff(int N, int K) {
    double onePlusN = 1.0 + N;
    return std::lgamma(onePlusN) - (std::lgamma(onePlusN - K) + std::lgamma(1.0 + K));
}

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
    return ((0 + g1) + g2) + g3;
}

double countTimesLog(int count, double logValue) {
    double product = count * logValue;
    // 0 * -inf is NaN; for a finite logarithm the product is already a zero.
    if (count == 0 && std::isnan(product)) return 0.0;
    return product;
}

void reportMoreMutantThanTotal(int k, int r) {
    std::cout << "k > r: " << k << " > " << r << std::endl;
    pauseForInput();
}

double computeLogSampleScore(int v, int a, int k, int r, double d, double e, double c) {
    int w = a - v;
    if (r == 0) return 0;
    std::vector<double> terms;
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
    for (int i = 0; i < v; ++i) {
        add(logBinomCoeff(v, i) + countTimesLog(w + i, std::log(d)) + countTimesLog(v - i, std::log(1 - d)) +
            logBinomCoeff(r, k) + countTimesLog(r - k, std::log(e)) + countTimesLog(k, std::log(1 - e)));
    }
    for (int j = 0; j < w; ++j) {
        add(logBinomCoeff(w, j) + countTimesLog(v + j, std::log(d)) + countTimesLog(w - j, std::log(1 - d)) +
            logBinomCoeff(r, k) + countTimesLog(k, std::log(e)) + countTimesLog(r - k, std::log(1 - e)));
    }
    double s = 0;
    for (double t : terms) s = s + std::exp(t - M);
    double L = M + std::log(s);
    if (k > r) reportMoreMutantThanTotal(k, r);
    return L;
}

}  // namespace quellix
