#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "model/model.h"

namespace quellix {

namespace {

// Largest allele count whose binomial and beta-binomial parts are tabulated;
// larger samples compute them directly, with the same functions.
const int tabulatedAlleles = 1024;

// exp of anything below this is 0 in double precision, so the term adds 0.
const double expUnderflow = -750.0;

struct ComboKey {
    int a, cells, k, r;
    bool operator==(const ComboKey& o) const { return a == o.a && cells == o.cells && k == o.k && r == o.r; }
};
struct ComboHash {
    std::size_t operator()(const ComboKey& key) const {
        std::size_t h = static_cast<std::size_t>(key.a) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::size_t>(key.cells) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::size_t>(key.k) + 0x85EBCA77C2B2AE63ull + (h << 6) + (h >> 2);
        h ^= static_cast<std::size_t>(key.r) + 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        return h;
    }
};

// The C library's lgamma stores the sign in the global signgam on every
// call, which makes threads fight over one cache line; lgamma_r is the same
// routine with the sign kept local, so it gives the same bits.
inline double logGamma(double x) {
    int sign;
    return ::lgamma_r(x, &sign);
}

double lnC(const ScoreLayout& layout, int N, int K) {
    if (N < layout.binomSide && K < layout.binomSide && N >= 0 && K >= 0)
        return layout.logBinom[static_cast<std::size_t>(N) * layout.binomSide + K];
    return logBinomCoeff(N, K);
}

}  // namespace

ScoreLayout buildScoreLayout(const IntMatrix& mutReads, const IntMatrix& totalReads,
                             const std::vector<int>& alleleCount, const std::vector<int>& leavesOfSample) {
    ScoreLayout layout;
    layout.samples = static_cast<int>(alleleCount.size());
    layout.mutations = static_cast<int>(mutReads.size());
    int S = layout.samples;
    for (int s = 0; s < S; ++s) {
        layout.maxAlleles = std::max(layout.maxAlleles, alleleCount[s]);
        layout.maxCells = std::max(layout.maxCells, leavesOfSample[s]);
    }
    std::unordered_map<ComboKey, int, ComboHash> index;
    layout.base.resize(static_cast<std::size_t>(layout.mutations) * S);
    std::size_t offset = 0;
    for (int mu = 0; mu < layout.mutations; ++mu) {
        for (int s = 0; s < S; ++s) {
            ComboKey key{alleleCount[s], leavesOfSample[s], mutReads[mu][s], totalReads[mu][s]};
            if (key.k > key.r && key.r != 0) layout.warnings.push_back({key.k, key.r, key.cells + 1});
            auto found = index.find(key);
            if (found == index.end()) {
                found = index.emplace(key, static_cast<int>(layout.comboAlleles.size())).first;
                layout.comboAlleles.push_back(key.a);
                layout.comboCells.push_back(key.cells);
                layout.comboMutant.push_back(key.k);
                layout.comboTotal.push_back(key.r);
                layout.comboOffset.push_back(static_cast<int>(std::min<std::size_t>(offset, INT_MAX)));
                layout.comboLogBinom.push_back(logBinomCoeff(key.r, key.k));
                offset += static_cast<std::size_t>(key.cells) + 1;
            }
            layout.base[static_cast<std::size_t>(mu) * S + s] = layout.comboOffset[found->second];
        }
    }
    if (offset > static_cast<std::size_t>(INT_MAX))
        fail("", 0, "the read counts hold too many distinct combinations to score (" + std::to_string(offset) + ")");
    layout.tableSize = offset;
    if (layout.maxAlleles <= tabulatedAlleles) {
        layout.binomSide = layout.maxAlleles + 1;
        layout.logBinom.resize(static_cast<std::size_t>(layout.binomSide) * layout.binomSide);
        for (int N = 0; N < layout.binomSide; ++N)
            for (int K = 0; K < layout.binomSide; ++K)
                layout.logBinom[static_cast<std::size_t>(N) * layout.binomSide + K] = logBinomCoeff(N, K);
    }
    return layout;
}

void reportLayoutWarnings(const ScoreLayout& layout, std::ostream& trace, Pause pause) {
    for (const ScoreLayout::MoreMutantThanTotal& warning : layout.warnings)
        for (int t = 0; t < warning.times; ++t) reportMoreMutantThanTotal(warning.k, warning.r, trace, pause);
}

void computeScoreTable(const ScoreLayout& layout, double d, double e, double omega, long rateStamp, int begin, int end,
                       ScoreScratch& scratch, double* table) {
    const double c = std::exp(omega);
    const double logD = std::log(d);
    const double log1mD = std::log(1 - d);
    const double logE = std::log(e);
    const double log1mE = std::log(1 - e);
    const bool memo = layout.binomSide > 0;
    const int side = layout.binomSide;
    if (memo && scratch.g1.size() != static_cast<std::size_t>(side) * side) {
        std::size_t cells = static_cast<std::size_t>(side) * side;
        scratch.g1.assign(cells, 0);
        scratch.alpha.assign(cells, 0);
        scratch.beta.assign(cells, 0);
        scratch.concentration.assign(cells, 0);
        scratch.g1Stamp.assign(cells, -1);
        scratch.g3.assign(cells, 0);
        scratch.g3Stamp.assign(cells, -1);
    }
    std::vector<double>& terms = scratch.terms;
    for (int combo = begin; combo < end; ++combo) {
        const int a = layout.comboAlleles[combo];
        const int K = layout.comboCells[combo];
        const int k = layout.comboMutant[combo];
        const int r = layout.comboTotal[combo];
        double* out = table + layout.comboOffset[combo];
        if (r == 0) {
            for (int v = 0; v <= K; ++v) out[v] = 0;
            continue;
        }
        const long comboStamp = ++scratch.comboStamp;
        const double lnCrk = layout.comboLogBinom[combo];
        // the error-rate parts of the one-kind terms are the same for every v
        const double mutantOnlyErrors1 = countTimesLog(r - k, logE);
        const double mutantOnlyErrors2 = countTimesLog(k, log1mE);
        const double unmutatedOnlyErrors1 = countTimesLog(k, logE);
        const double unmutatedOnlyErrors2 = countTimesLog(r - k, log1mE);
        // ln of the beta-binomial for x mutated and y unmutated surviving alleles
        auto lnBB = [&](int v, int w, int i, int j) {
            if (!memo) return logBetaBinom(k, r, v, w, i, j, c);
            const int x = v - i;
            const int y = w - j;
            const std::size_t at = static_cast<std::size_t>(x) * side + y;
            if (scratch.g1Stamp[at] != rateStamp) {
                int surviving = x + y;
                double S = surviving * c;
                double p = static_cast<double>(x) / static_cast<double>(surviving);
                double alpha = S * p;
                double beta = (1 - p) * S;
                scratch.g1[at] = logGamma(S) - (logGamma(beta) + logGamma(alpha));
                scratch.alpha[at] = alpha;
                scratch.beta[at] = beta;
                scratch.concentration[at] = S;
                scratch.g1Stamp[at] = rateStamp;
            }
            if (scratch.g3Stamp[at] != comboStamp) {
                scratch.g3[at] = (logGamma(scratch.alpha[at] + k) + logGamma(scratch.beta[at] + (r - k))) -
                                 logGamma(r + scratch.concentration[at]);
                scratch.g3Stamp[at] = comboStamp;
            }
            return ((0 + scratch.g1[at]) + lnCrk) + scratch.g3[at];
        };
        for (int v = 0; v <= K; ++v) {
            const int w = a - v;
            terms.clear();
            double M = std::numeric_limits<double>::lowest();
            for (int i = 0; i < v; ++i) {
                for (int j = 0; j < w; ++j) {
                    double t = lnC(layout, v, i) + lnC(layout, w, j) + countTimesLog(i + j, logD) +
                               countTimesLog((v - i) + (w - j), log1mD) + lnBB(v, w, i, j);
                    terms.push_back(t);
                    if (M < t) M = t;
                }
            }
            for (int i = 0; i < v; ++i) {
                double t = lnC(layout, v, i) + countTimesLog(w + i, logD) + countTimesLog(v - i, log1mD) + lnCrk +
                           mutantOnlyErrors1 + mutantOnlyErrors2;
                terms.push_back(t);
                if (M < t) M = t;
            }
            for (int j = 0; j < w; ++j) {
                double t = lnC(layout, w, j) + countTimesLog(v + j, logD) + countTimesLog(w - j, log1mD) + lnCrk +
                           unmutatedOnlyErrors1 + unmutatedOnlyErrors2;
                terms.push_back(t);
                if (M < t) M = t;
            }
            double s = 0;
            for (double t : terms) {
                double shifted = t - M;
                if (shifted < expUnderflow) continue;
                s = s + std::exp(shifted);
            }
            out[v] = M + std::log(s);
        }
    }
}

}  // namespace quellix
