// Per-sample read-count likelihood: closed forms, the log-sum-exp shift, the
// "k > r" diagnostic and rates of exactly 0 and 1.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/model.h"
#include "reference/reference.h"

namespace quellix {

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Independent arithmetic: products in linear space, no lgamma.
double choose(int N, int K) {
    double value = 1;
    for (int i = 1; i <= K; ++i) value = value * (N - K + i) / i;
    return value;
}

// Beta-binomial probability of k out of r with shape parameters a and b, by
// rising products: C(r,k) * (a)_k (b)_(r-k) / (a+b)_r.
double betaBinom(int k, int r, double a, double b) {
    double value = choose(r, k);
    for (int i = 0; i < k; ++i) value *= (a + i);
    for (int i = 0; i < r - k; ++i) value *= (b + i);
    for (int i = 0; i < r; ++i) value /= (a + b + i);
    return value;
}

// Sum over every dropout configuration but total loss, in linear space.
double directScore(int v, int a, int k, int r, double d, double e, double c) {
    int w = a - v;
    double sum = 0;
    for (int i = 0; i <= v; ++i) {
        for (int j = 0; j <= w; ++j) {
            int mutated = v - i, unmutated = w - j;
            if (mutated == 0 && unmutated == 0) continue;
            double config = choose(v, i) * choose(w, j) * std::pow(d, i + j) * std::pow(1 - d, mutated + unmutated);
            double reads;
            if (mutated > 0 && unmutated > 0)
                reads = betaBinom(k, r, c * mutated, c * unmutated);
            else if (mutated > 0)
                reads = choose(r, k) * std::pow(e, r - k) * std::pow(1 - e, k);
            else
                reads = choose(r, k) * std::pow(e, k) * std::pow(1 - e, r - k);
            sum += config * reads;
        }
    }
    return std::log(sum);
}

struct Args {
    int v, a, k, r;
    double d, e, c;
};

std::string show(const Args& x) {
    return "v=" + std::to_string(x.v) + " a=" + std::to_string(x.a) + " k=" + std::to_string(x.k) +
           " r=" + std::to_string(x.r) + " d=" + std::to_string(x.d) + " e=" + std::to_string(x.e) +
           " c=" + std::to_string(x.c);
}

double score(const Args& x) { return computeLogSampleScore(x.v, x.a, x.k, x.r, x.d, x.e, x.c); }

double noMutatedAlleleNoMutantRead(const Args& x) {
    return std::log((1 - std::pow(x.d, x.a)) * std::pow(1 - x.e, x.r));
}

double oneHeterozygousCell(const Args& x) {
    int k = x.k, r = x.r;
    double d = x.d, e = x.e;
    return std::log((1 - d) * (1 - d) * betaBinom(k, r, x.c, x.c) +
                    d * (1 - d) * choose(r, k) *
                        (std::pow(e, r - k) * std::pow(1 - e, k) + std::pow(e, k) * std::pow(1 - e, r - k)));
}

double general(const Args& x) { return directScore(x.v, x.a, x.k, x.r, x.d, x.e, x.c); }

void expectClose(double actual, double expected, const std::string& what) {
    ASSERT_TRUE(std::isfinite(expected)) << what;
    EXPECT_NEAR(actual, expected, 1e-11 * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace

TEST(SampleScore, ClosedForms) {
    struct Case {
        Args args;
        std::function<double(const Args&)> expected;
    } cases[] = {
        // v = 0, k = 0: ln((1 - d^a) (1 - e)^r)
        {{0, 2, 0, 10, 0.1, 0.01, 3.0}, noMutatedAlleleNoMutantRead},
        {{0, 6, 0, 1, 0.4, 0.2, 0.5}, noMutatedAlleleNoMutantRead},
        {{0, 4, 0, 37, 0.9, 0.001, 20.0}, noMutatedAlleleNoMutantRead},
        // v = 1, a = 2: one heterozygous cell
        {{1, 2, 0, 12, 0.15, 0.01, 4.48}, oneHeterozygousCell},
        {{1, 2, 5, 12, 0.15, 0.01, 4.48}, oneHeterozygousCell},
        {{1, 2, 12, 12, 0.3, 0.05, 0.7}, oneHeterozygousCell},
        {{1, 2, 3, 40, 0.02, 0.2, 100.0}, oneHeterozygousCell},
        // several cells: every configuration summed directly
        {{2, 4, 7, 20, 0.2, 0.02, 2.0}, general},
        {{3, 6, 1, 9, 0.5, 0.1, 0.3}, general},
        {{1, 6, 4, 15, 0.05, 0.01, 10.0}, general},
        {{4, 4, 6, 8, 0.25, 0.03, 1.5}, general},  // w = 0: mutant-only terms
    };
    for (const Case& c : cases) expectClose(score(c.args), c.expected(c.args), show(c.args));
}

TEST(SampleScore, NoReadsIsExactlyZeroAndSilent) {
    Args cases[] = {
        {0, 2, 0, 0, 0.1, 0.01, 1.0}, {3, 6, 0, 0, 0.2, 0.1, 5.0},
        {1, 2, 4, 0, 0.1, 0.01, 1.0},  // k > r, but r = 0 comes first
        {0, 0, 0, 0, 0.1, 0.01, 1.0},  // a sample of no cells
        {1, 2, 0, 0, 0.0, 0.0, 1.0},   // rates at the edges
    };
    for (const Args& x : cases) {
        testing::internal::CaptureStdout();
        double value = score(x);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, 0.0) << show(x);
        EXPECT_FALSE(std::signbit(value)) << show(x);
        EXPECT_EQ(printed, "") << show(x);
    }
}

TEST(SampleScore, SampleWithoutAllelesIsMinusInfinity) {
    Args cases[] = {{0, 0, 0, 5, 0.1, 0.01, 1.0}, {0, -2, 3, 5, 0.1, 0.01, 1.0}};
    for (const Args& x : cases) EXPECT_EQ(score(x), -inf) << show(x);
}

TEST(SampleScore, ShiftKeepsTinyScoresFinite) {
    // every term is below -745, where exp alone underflows to 0
    Args x = {0, 2, 0, 2000, 0.3, 0.5, 1.0};
    expectClose(score(x), std::log(1 - 0.09) + 2000 * std::log(0.5), show(x));
    Args y = {1, 2, 0, 3000, 0.1, 0.4, 1e6};
    // the unmutated-only term d(1-d)(1-e)^r dominates; the others are e^-500 smaller
    double expected = std::log(0.1 * 0.9) + 3000 * std::log(0.6);
    double value = score(y);
    ASSERT_TRUE(std::isfinite(value));
    EXPECT_LT(value, -745);
    EXPECT_NEAR(value, expected, 1e-8 * std::fabs(expected));
}

TEST(SampleScore, MoreMutantThanTotalReads) {
    Args cases[] = {{1, 2, 5, 3, 0.1, 0.01, 2.0}, {0, 2, 2, 1, 0.1, 0.01, 2.0}, {2, 4, 9, 8, 0.2, 0.05, 1.0}};
    for (const Args& x : cases) {
        testing::internal::CaptureStdout();
        double value = score(x);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "k > r: " + std::to_string(x.k) + " > " + std::to_string(x.r) + "\n") << show(x);
        EXPECT_TRUE(std::isnan(value) || value == -inf) << show(x) << " gave " << value;
    }
}

// ---- rates of exactly 0 and 1 ---------------------------------------------------

TEST(SampleScore, EdgeRatesWhereObservationIsPossible) {
    struct Case {
        Args args;
        double expected;
    } cases[] = {
        // no dropout, no error, no mutation, no mutant read: certain
        {{0, 2, 0, 10, 0.0, 0.0, 2.0}, 0.0},
        // no dropout: only the mixed term with every allele kept
        {{1, 2, 3, 10, 0.0, 0.0, 2.0}, std::log(betaBinom(3, 10, 2.0, 2.0))},
        {{1, 2, 3, 10, 0.0, 0.05, 2.0}, std::log(betaBinom(3, 10, 2.0, 2.0))},
        // no error: the mutant-only term cannot give unmutated reads
        {{1, 2, 0, 8, 0.2, 0.0, 1.5}, std::log(0.64 * betaBinom(0, 8, 1.5, 1.5) + 0.16)},
        {{1, 2, 8, 8, 0.2, 0.0, 1.5}, std::log(0.64 * betaBinom(8, 8, 1.5, 1.5) + 0.16)},
        // every read an error, no mutated allele, all reads mutant
        {{0, 2, 5, 5, 0.3, 1.0, 1.0}, std::log(1 - 0.09)},
        // several cells, no dropout and no error
        {{2, 4, 6, 12, 0.0, 0.0, 3.0}, std::log(betaBinom(6, 12, 6.0, 6.0))},
    };
    for (const Case& c : cases) {
        double value = score(c.args);
        EXPECT_FALSE(std::isnan(value)) << show(c.args);
        expectClose(value, c.expected, show(c.args));
    }
}

TEST(SampleScore, ImpossibleObservationsAtEdgeRates) {
    Args cases[] = {
        {1, 2, 3, 10, 1.0, 0.01, 2.0},  // every allele drops out
        {0, 2, 0, 10, 1.0, 0.01, 2.0},
        {2, 6, 4, 10, 1.0, 0.0, 2.0},
        {0, 2, 1, 10, 0.1, 0.0, 2.0},  // a mutant read with no mutated allele and no error
    };
    for (const Args& x : cases) EXPECT_EQ(score(x), -inf) << show(x);
}

TEST(CountTimesLog, ZeroCountGivesSameBitsAsPlainProductForInnerRates) {
    for (double rate : {0.3, 0.5, 1e-300, 0.999999, 1e-9}) {
        for (double logValue : {std::log(rate), std::log(1 - rate)}) {
            double expected = 0 * logValue;
            double actual = countTimesLog(0, logValue);
            EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(double)), 0) << rate;
            EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << rate;
            for (int count : {1, 2, 7}) {
                double plain = count * logValue;
                double product = countTimesLog(count, logValue);
                EXPECT_EQ(std::memcmp(&product, &plain, sizeof(double)), 0) << rate << " " << count;
            }
        }
    }
}

TEST(CountTimesLog, ZeroTimesLogOfZeroIsZero) {
    EXPECT_EQ(countTimesLog(0, -inf), 0.0);
    EXPECT_EQ(countTimesLog(3, -inf), -inf);
}

// The exp the score tables and the softmax call gives the C library's exp
// bit for bit, across the range they pass: the shifted terms (0 down to the
// underflow cut), the edges of the library's special cases and a concentration
// exponent.
TEST(PlainExp, SameBitsAsTheLibraryExp) {
    std::vector<double> arguments = {0.0,     -0.0,    -1e-300, -5e-324, 1e-17,   -0.5,     -1.0,   -2.0,
                                     -37.25,  -60.0,   -512.0,  -700.0,  -708.4,  -708.396, -709.8, -744.4,
                                     -745.13, -745.2,  -749.99, 3.5,     709.78,  710.0,    -inf,   inf};
    // a sweep like the shifted terms of a run
    for (int k = 0; k < 20000; ++k) arguments.push_back(-750.0 * ((k * 2654435761u) % 100003u) / 100003.0);
    for (double x : arguments) {
        double expected = std::exp(x);
        double actual = plainExp(x);
        EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(double)), 0) << x;
    }
    EXPECT_TRUE(std::isnan(plainExp(std::numeric_limits<double>::quiet_NaN())));
}

// A term below absorbedBelow(sum) adds nothing to sum, bit for bit, at the
// edges where a term counts most: the bottom of a binade and an odd last
// bit (where half an ulp would round up); 0 and subnormal sums take every term.
TEST(AbsorbedBelow, TermsBelowItLeaveTheSumAsItIs) {
    std::vector<double> sums;
    for (int e : {-1022, -1000, -300, -60, -1, 0, 1, 7, 50, 700, 1023}) {
        const double bottom = std::ldexp(1.0, e);
        sums.push_back(bottom);
        sums.push_back(std::nextafter(bottom, inf));
        sums.push_back(std::nextafter(2 * bottom, 0.0));
        sums.push_back(1.5 * bottom);
    }
    for (double sum : sums) {
        const double below = std::nextafter(absorbedBelow(sum), -inf);
        for (double shifted : {below, below - 0.5, below - 20}) {
            const double added = sum + std::exp(shifted);
            EXPECT_EQ(std::memcmp(&added, &sum, sizeof(double)), 0) << sum << " " << shifted;
        }
        // and not much lower than the largest shifted value that leaves the sum as it is
        EXPECT_GT(absorbedBelow(sum), std::log(sum) - 55 * std::log(2.0) - 1.5) << sum;
    }
    for (double sum : {0.0, std::numeric_limits<double>::denorm_min(), std::ldexp(1.0, -1030), inf,
                       std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(absorbedBelow(sum), -inf) << sum;
}

}  // namespace quellix
