// The figures that tell whether chains of sampled trees agree: effective
// sample size, potential scale reduction, the average standard deviation of
// clade frequencies and the total variation distance of two distributions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "report/convergence.h"

namespace quellix {

namespace {

// Needs at least one value, since the sum is divided by the count. `covariance` and the chain
// means in `scaleReduction` build on it.
double mean(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v;
    return sum / static_cast<double>(x.size());
}

// Covariance of x and y with divisor n - 1.
double covariance(const std::vector<double>& x, const std::vector<double>& y) {
    // Pairs the values by position, so y must be at least as long as x. The divisor needs at least
    // two values.
    const double mx = mean(x), my = mean(y);
    double sum = 0;
    for (std::size_t k = 0; k < x.size(); ++k) sum += (x[k] - mx) * (y[k] - my);
    return sum / static_cast<double>(x.size() - 1);
}

double variance(const std::vector<double>& x) { return covariance(x, x); }

// The standard deviation of the residuals of x against 0, 1, 2, ...
double trendResidualSd(const std::vector<double>& x) {
    // Fits a least-squares line through the points (k, x[k]) and measures what it leaves over. For
    // 1, 3, 5 the slope is 2 and each residual is 0, so a series that only climbs evenly counts as
    // having no spread.
    const std::size_t n = x.size();
    std::vector<double> t(n);
    for (std::size_t k = 0; k < n; ++k) t[k] = static_cast<double>(k);
    const double slope = covariance(t, x) / variance(t);
    const double mt = mean(t), mx = mean(x);
    std::vector<double> residual(n);
    for (std::size_t k = 0; k < n; ++k) residual[k] = x[k] - mx - slope * (t[k] - mt);
    return std::sqrt(variance(residual));
}

}  // namespace

double sampleSd(const std::vector<double>& values) {
    if (values.size() < 2) return 0;
    return std::sqrt(variance(values));
}

double spectrumAtZero(const std::vector<double>& x) {
    const std::size_t n = x.size();
    // This early return also protects the recursion below: a series that gets past it is not
    // constant, so r[0] is above 0 and can be divided by.
    if (n < 2 || trendResidualSd(x) <= 1.5e-8) return 0;
    // The order must stay below n, because a lag of n has no pairs. With n = 100 the limit is
    // min(99, 20) = 20; with n = 5 it is min(4, 6) = 4.
    const int maxOrder = static_cast<int>(
        std::min<double>(static_cast<double>(n) - 1, std::floor(10 * std::log10(static_cast<double>(n)))));
    // autocovariances with divisor n
    const double mx = mean(x);
    std::vector<double> r(maxOrder + 1, 0);
    for (int lag = 0; lag <= maxOrder; ++lag) {
        double sum = 0;
        for (std::size_t t = 0; t + lag < n; ++t) sum += (x[t] - mx) * (x[t + lag] - mx);
        // The divisor is n at each lag, not the number of pairs n - lag. That keeps the
        // autocovariances positive definite, so apart from rounding the innovation variances stay
        // positive and their logarithms exist.
        r[lag] = sum / static_cast<double>(n);
    }
    // Levinson-Durbin: the Yule-Walker fits of every order, and the order
    // with the least AIC, n log(innovation variance) + 2 order
    std::vector<std::vector<double>> phi(maxOrder + 1);
    std::vector<double> innovation(maxOrder + 1);
    innovation[0] = r[0];
    // Order k is built from order k - 1, so the orders must be done ascending. For k = 1 the inner
    // loops are empty: partial is r[1] / r[0] and the innovation variance is r[0] times (1 -
    // partial squared). Coefficients sit at indices 1 to k; index 0 is not used.
    for (int k = 1; k <= maxOrder; ++k) {
        double num = r[k];
        for (int j = 1; j < k; ++j) num -= phi[k - 1][j] * r[k - j];
        const double partial = num / innovation[k - 1];
        phi[k].assign(k + 1, 0);
        for (int j = 1; j < k; ++j) phi[k][j] = phi[k - 1][j] - partial * phi[k - 1][k - j];
        phi[k][k] = partial;
        innovation[k] = innovation[k - 1] * (1 - partial * partial);
    }
    int order = 0;
    double bestAic = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= maxOrder; ++k) {
        const double aic = static_cast<double>(n) * std::log(innovation[k]) + 2 * k;
        // The strict comparison keeps the lower order on a tie. Order 0, a series without
        // autocorrelation, competes too.
        if (aic < bestAic) {
            bestAic = aic;
            order = k;
        }
    }
    // Widens the innovation variance for the order + 1 fitted values, the mean and the
    // coefficients: with n = 100 and order 1 the factor is 100 / 98.
    const double predicted = innovation[order] * static_cast<double>(n) / static_cast<double>(n - (order + 1));
    double coefficients = 0;
    for (int j = 1; j <= order; ++j) coefficients += phi[order][j];
    // The model's density at frequency 0. Coefficients summing to 0.5 multiply the predicted
    // variance by 4, which makes the effective size smaller.
    return predicted / ((1 - coefficients) * (1 - coefficients));
}

double effectiveSize(const std::vector<double>& series) {
    const double spectrum = spectrumAtZero(series);
    // Covers series shorter than two values as well, before `variance` could divide by zero.
    if (spectrum == 0) return 0;
    return static_cast<double>(series.size()) * variance(series) / spectrum;
}

double scaleReduction(const std::vector<std::vector<double>>& chains) {
    const std::size_t m = chains.size();
    std::size_t length = chains.empty() ? 0 : chains[0].size();
    for (const std::vector<double>& chain : chains) length = std::min(length, chain.size());
    if (m < 2 || length < 2) return std::numeric_limits<double>::quiet_NaN();
    const double n = static_cast<double>(length), k = static_cast<double>(m);
    std::vector<double> s2(m), xbar(m), xbar2(m);
    for (std::size_t c = 0; c < m; ++c) {
        // Cuts each chain to the shared length, dropping values from the end, so that one n holds
        // in all the formulas below.
        const std::vector<double> part(chains[c].begin(), chains[c].begin() + static_cast<long>(length));
        s2[c] = variance(part);
        xbar[c] = mean(part);
        xbar2[c] = xbar[c] * xbar[c];
    }
    const double w = mean(s2);
    // b is the variance between chain means, scaled by n, and w the mean variance within chains.
    const double b = n * variance(xbar);
    // Chains that are each constant would divide by zero below: equal ones give 1, differing ones
    // infinity.
    if (w == 0) return b == 0 ? 1 : std::numeric_limits<double>::infinity();
    const double muhat = mean(xbar);
    const double varW = variance(s2) / k;
    const double varB = 2 * b * b / (k - 1);
    // The covariance of the within and between parts, with the squared distance of a mean from
    // muhat multiplied out, which is why the squared means were kept.
    const double covWB = n / k * (covariance(s2, xbar2) - 2 * muhat * covariance(s2, xbar));
    const double V = (n - 1) * w / n + (1 + 1 / k) * b / n;
    const double varV =
        ((n - 1) * (n - 1) * varW + (1 + 1 / k) * (1 + 1 / k) * varB + 2 * (n - 1) * (1 + 1 / k) * covWB) / (n * n);
    // chains that agree exactly leave V no variance: no correction for its degrees of freedom
    const double dfAdjust = varV > 0 ? (2 * V * V / varV + 3) / (2 * V * V / varV + 1) : 1;
    // This is V / w written out. With n = 100, k = 2 and b equal to w it is 0.99 + 0.015 = 1.005.
    const double estimate = (n - 1) / n + (1 + 1 / k) * (1 / n) * (b / w);
    return std::sqrt(dfAdjust * estimate);
}

bool isComparedClade(const std::vector<double>& frequency, double minimum) {
    // The empty test must come first, as the maximum of an empty list cannot be read. The limit is
    // inclusive, and one chain reaching it is enough.
    return !frequency.empty() && *std::max_element(frequency.begin(), frequency.end()) >= minimum;
}

CladeDeviation cladeDeviation(const std::vector<std::vector<double>>& frequencies, double minimum) {
    CladeDeviation out;
    double sum = 0;
    for (std::size_t c = 0; c < frequencies.size(); ++c) {
        const std::vector<double>& f = frequencies[c];
        if (!isComparedClade(f, minimum)) continue;
        const double sd = sampleSd(f);
        sum += sd;
        // The first compared clade is taken even when its deviation is 0, so maxAt then names a
        // compared clade. Later ones must be strictly larger. maxAt is an index into all of
        // frequencies, skipped clades included.
        if (out.compared == 0 || sd > out.max) {
            out.max = sd;
            out.maxAt = c;
        }
        ++out.compared;
    }
    // With no compared clade the average keeps its initial 0.
    if (out.compared > 0) out.average = sum / static_cast<double>(out.compared);
    return out;
}

double totalVariation(const std::vector<double>& p, const std::vector<double>& q) {
    double sum = 0;
    // q must be at least as long as p, with outcomes in the same order. For {0.7, 0.3} and {0.4,
    // 0.6} the sum is 0.6 and the distance 0.3.
    for (std::size_t k = 0; k < p.size(); ++k) sum += std::fabs(p[k] - q[k]);
    return sum / 2;
}

}  // namespace quellix
