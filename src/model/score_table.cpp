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
    layout.cellsOfSample = leavesOfSample;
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
    if (layout.maxCells > maxLeafCount)
        fail("", 0,
             "a sample of " + std::to_string(layout.maxCells) + " cells: at most " + std::to_string(maxLeafCount) +
                 " are scored");
    if (offset > static_cast<std::size_t>(INT_MAX))
        fail("", 0, "the read counts hold too many distinct combinations to score (" + std::to_string(offset) + ")");
    layout.tableSize = offset;
    // ranks of the distinct k, r - k and r
    auto rank = [](std::unordered_map<int, int>& ranks, int value) {
        return ranks.emplace(value, static_cast<int>(ranks.size())).first->second;
    };
    std::unordered_map<int, int> mutantRanks, restRanks, totalRanks;
    for (std::size_t combo = 0; combo < layout.comboAlleles.size(); ++combo) {
        const int k = layout.comboMutant[combo], r = layout.comboTotal[combo];
        layout.comboMutantRank.push_back(rank(mutantRanks, k));
        layout.comboRestRank.push_back(rank(restRanks, r - k));
        layout.comboTotalRank.push_back(rank(totalRanks, r));
    }
    layout.mutantValues = static_cast<int>(mutantRanks.size());
    layout.restValues = static_cast<int>(restRanks.size());
    layout.totalValues = static_cast<int>(totalRanks.size());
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

namespace {

// A log-gamma table of one kind bigger than this many values per thread is
// not kept: its values are computed where they are used.
const std::size_t memoLimit = std::size_t(1) << 18;

void sizeMemo(ScoreScratch::Memo& memo, std::size_t values) {
    if (values > memoLimit) values = 0;
    if (memo.value.size() == values) return;
    memo.value.assign(values, 0);
    memo.stamp.assign(values, -1);
}

// lgamma(argument), kept at memo[at] for the rate set stamp.
inline double memoLogGamma(ScoreScratch::Memo& memo, std::size_t at, long stamp, double argument) {
    if (memo.value.empty()) return logGamma(argument);
    if (memo.stamp[at] != stamp) {
        memo.value[at] = logGamma(argument);
        memo.stamp[at] = stamp;
    }
    return memo.value[at];
}

// Whether a beta-binomial part that came out NaN did so because its
// concentration's log-gamma values overflow, not because k > r puts an
// argument on a pole of lgamma.
bool logGammaOverflows(int surviving, int r, double c) {
    double S = surviving * c;
    return std::isinf(logGamma(S)) || std::isinf(logGamma(r + S));
}

// The scores of one combination computed term by term, every part computed
// where it is used; for allele counts too large to tabulate. Returns true
// when a beta-binomial part is not a number.
bool scoreComboDirect(const ScoreLayout& layout, int combo, double c, double logD, double log1mD, double logE,
                      double log1mE, std::vector<double>& terms, double* out) {
    const int a = layout.comboAlleles[combo];
    const int K = layout.comboCells[combo];
    const int k = layout.comboMutant[combo];
    const int r = layout.comboTotal[combo];
    const double lnCrk = layout.comboLogBinom[combo];
    const double mutantOnlyErrors1 = countTimesLog(r - k, logE);
    const double mutantOnlyErrors2 = countTimesLog(k, log1mE);
    const double unmutatedOnlyErrors1 = countTimesLog(k, logE);
    const double unmutatedOnlyErrors2 = countTimesLog(r - k, log1mE);
    bool overflow = false;
    for (int v = 0; v <= K; ++v) {
        const int w = a - v;
        terms.clear();
        double M = std::numeric_limits<double>::lowest();
        for (int i = 0; i < v; ++i) {
            for (int j = 0; j < w; ++j) {
                const double betaBinom = logBetaBinom(k, r, v, w, i, j, c);
                if (std::isnan(betaBinom) && logGammaOverflows((v - i) + (w - j), r, c)) overflow = true;
                double t = lnC(layout, v, i) + lnC(layout, w, j) + countTimesLog(i + j, logD) +
                           countTimesLog((v - i) + (w - j), log1mD) + betaBinom;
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
            s = s + plainExp(shifted);
        }
        out[v] = M + std::log(s);
    }
    return overflow;
}

}  // namespace

bool computeScoreTable(const ScoreLayout& layout, double d, double e, double omega, long rateStamp, int begin, int end,
                       ScoreScratch& scratch, double* table) {
    const double c = std::exp(omega);
    const double logD = std::log(d);
    const double log1mD = std::log(1 - d);
    const double logE = std::log(e);
    const double log1mE = std::log(1 - e);
    bool overflow = false;
    if (layout.binomSide == 0) {
        for (int combo = begin; combo < end; ++combo) {
            double* out = table + layout.comboOffset[combo];
            if (layout.comboTotal[combo] == 0) {
                for (int v = 0; v <= layout.comboCells[combo]; ++v) out[v] = 0;
                continue;
            }
            if (scoreComboDirect(layout, combo, c, logD, log1mD, logE, log1mE, scratch.terms, out)) overflow = true;
        }
        return overflow;
    }
    const int side = layout.binomSide;
    const std::size_t cells = static_cast<std::size_t>(side) * side;
    if (scratch.g1.size() != cells) {
        scratch.g1.assign(cells, 0);
        scratch.alpha.assign(cells, 0);
        scratch.beta.assign(cells, 0);
        scratch.concentration.assign(cells, 0);
        scratch.g1Stamp.assign(cells, -1);
        scratch.betaBinom.assign(cells, 0);
    }
    // x, the mutated surviving alleles, is at most a sample's leaf count
    const std::size_t xyCells = static_cast<std::size_t>(layout.maxCells + 1) * side;
    sizeMemo(scratch.lgMutant, xyCells * layout.mutantValues);
    sizeMemo(scratch.lgRest, xyCells * layout.restValues);
    sizeMemo(scratch.lgTotal, static_cast<std::size_t>(side) * layout.totalValues);
    // n * log(d) and n * log(1 - d) for every count of alleles n a term uses
    scratch.dropLog.resize(side);
    scratch.keepLog.resize(side);
    for (int n = 0; n < side; ++n) {
        scratch.dropLog[n] = countTimesLog(n, logD);
        scratch.keepLog[n] = countTimesLog(n, log1mD);
    }
    if (scratch.terms.size() < xyCells) scratch.terms.resize(xyCells);
    const double* logBinom = layout.logBinom.data();
    const double* dropLog = scratch.dropLog.data();
    const double* keepLog = scratch.keepLog.data();
    double* bb = scratch.betaBinom.data();
    double* terms = scratch.terms.data();
    // A score's log waits on the last of its exps: the logs are taken a
    // group at a time, so that the next scores' terms need not wait on them.
    const int logGroup = 64;
    double* pendingOut[logGroup];
    double pendingTop[logGroup], pendingSum[logGroup];
    int pending = 0;
    auto takeLogs = [&]() {
        for (int p = 0; p < pending; ++p) *pendingOut[p] = pendingTop[p] + std::log(pendingSum[p]);
        pending = 0;
    };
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
        if (K > a || K > layout.maxCells) {  // not a sample of the description table's kind
            std::vector<double> direct;
            if (scoreComboDirect(layout, combo, c, logD, log1mD, logE, log1mE, direct, out)) overflow = true;
            continue;
        }
        const double lnCrk = layout.comboLogBinom[combo];
        // the error-rate parts of the one-kind terms are the same for every v
        const double mutantOnlyErrors1 = countTimesLog(r - k, logE);
        const double mutantOnlyErrors2 = countTimesLog(k, log1mE);
        const double unmutatedOnlyErrors1 = countTimesLog(k, logE);
        const double unmutatedOnlyErrors2 = countTimesLog(r - k, log1mE);
        // ln of the beta-binomial for every x >= 1 mutated and y >= 1
        // unmutated surviving alleles the terms below use
        const std::size_t mutantRank = layout.comboMutantRank[combo];
        const std::size_t restRank = layout.comboRestRank[combo];
        const std::size_t totalRank = layout.comboTotalRank[combo];
        // each memo kept value by value, so one combination's lookups lie
        // side by side
        const std::size_t mutantAt = mutantRank * xyCells;
        const std::size_t restAt = restRank * xyCells;
        const std::size_t totalAt = totalRank * side;
        for (int x = 1; x <= K; ++x) {
            for (int y = 1; x + y <= a; ++y) {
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
                const double g3 =
                    (memoLogGamma(scratch.lgMutant, mutantAt + at, rateStamp, scratch.alpha[at] + k) +
                     memoLogGamma(scratch.lgRest, restAt + at, rateStamp, scratch.beta[at] + (r - k))) -
                    memoLogGamma(scratch.lgTotal, totalAt + (x + y), rateStamp, r + scratch.concentration[at]);
                bb[at] = ((0 + scratch.g1[at]) + lnCrk) + g3;
                if (std::isnan(bb[at]) && logGammaOverflows(x + y, r, c)) overflow = true;
            }
        }
        for (int v = 0; v <= K; ++v) {
            const int w = a - v;
            const double* lnCv = logBinom + static_cast<std::size_t>(v) * side;
            const double* lnCw = logBinom + static_cast<std::size_t>(w) * side;
            int count = 0;
            double M = std::numeric_limits<double>::lowest();
            for (int i = 0; i < v; ++i) {
                const int x = v - i;
                const double lnCvi = lnCv[i];
                const double* bbx = bb + static_cast<std::size_t>(x) * side;
                for (int j = 0; j < w; ++j) {
                    const int y = w - j;
                    double t = (((lnCvi + lnCw[j]) + dropLog[i + j]) + keepLog[x + y]) + bbx[y];
                    terms[count++] = t;
                    if (M < t) M = t;
                }
            }
            for (int i = 0; i < v; ++i) {
                double t =
                    ((((lnCv[i] + dropLog[w + i]) + keepLog[v - i]) + lnCrk) + mutantOnlyErrors1) + mutantOnlyErrors2;
                terms[count++] = t;
                if (M < t) M = t;
            }
            for (int j = 0; j < w; ++j) {
                double t = ((((lnCw[j] + dropLog[v + j]) + keepLog[w - j]) + lnCrk) + unmutatedOnlyErrors1) +
                           unmutatedOnlyErrors2;
                terms[count++] = t;
                if (M < t) M = t;
            }
            // Once the largest term is in, s >= 1 and a term below
            // absorbedBelow(1) leaves s as it is: its exp is not computed.
            double s = 0;
            double absorbed = expUnderflow;
            for (int q = 0; q < count; ++q) {
                const double shifted = terms[q] - M;
                if (shifted < absorbed) continue;
                // the largest term gives exp of exactly 0, which is 1
                if (shifted == 0) {
                    s = s + 1.0;
                    absorbed = absorbedAfterOne;
                } else {
                    s = s + plainExp(shifted);
                }
            }
            pendingOut[pending] = out + v;
            pendingTop[pending] = M;
            pendingSum[pending] = s;
            if (++pending == logGroup) takeLogs();
        }
    }
    takeLogs();
    return overflow;
}

}  // namespace quellix
