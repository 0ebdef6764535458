// The convergence figures: effective sample size, potential scale
// reduction, the average standard deviation of clade frequencies and the
// total variation distance, against hand computations on short series and,
// where R's coda package is installed, against effectiveSize and gelman.diag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "report/convergence.h"
#include "test_files.h"

namespace quellix {

namespace {

// An AR(1) series x[t] = phi x[t-1] + noise, with uniform noise.
std::vector<double> autoregressive(double phi, int n, unsigned seed, double shift = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::vector<double> x;
    double value = 0;
    for (int t = 0; t < n; ++t) {
        value = phi * value + noise(rng);
        x.push_back(value + shift);
    }
    return x;
}

bool haveCoda() { return std::system("Rscript -e 'library(coda)' > /dev/null 2>&1") == 0; }

// Runs an R script with coda loaded and returns what it printed.
std::string runR(const testfiles::TempDir& dir, const std::string& script) {
    const std::string path = dir.write("check.R", "suppressMessages(library(coda))\n" + script);
    const std::string out = (dir.path / "out.txt").string();
    if (std::system(("Rscript " + path + " > " + out + " 2>&1").c_str()) != 0)
        return "R failed: " + testfiles::readFile(out);
    return testfiles::readFile(out);
}

std::string rVector(const std::vector<double>& x) {
    std::ostringstream text;
    text.precision(17);
    text << "c(";
    for (std::size_t k = 0; k < x.size(); ++k) text << (k > 0 ? "," : "") << x[k];
    return text.str() + ")";
}

}  // namespace

TEST(ConvergenceFigures, ScaleReductionOfTwoShortChainsByHand) {
    // n = 3, m = 2: s2 = (1, 1), means 2 and 3, W = 1, B = 3 var(2, 3) = 1.5;
    // var(W) = 0, var(B) = 2 B^2 = 4.5, cov = 0; V = 2/3 + 1.5 * 1.5 / 3 =
    // 17/12; var(V) = 1.5^2 * 4.5 / 9 = 1.125; df = 2 V^2 / var(V); R^2 =
    // 2/3 + 1.5 / 3 * 1.5 = 17/12; PSRF = sqrt((df + 3) / (df + 1) R^2).
    const double V = 17.0 / 12, df = 2 * V * V / 1.125;
    EXPECT_NEAR(scaleReduction({{1, 2, 3}, {2, 3, 4}}), std::sqrt((df + 3) / (df + 1) * V), 1e-12);
    EXPECT_NEAR(scaleReduction({{1, 2, 3}, {2, 3, 4}}), 1.4272129963453, 1e-12);  // coda's gelman.diag
    // only the first as many values as the shortest chain holds count
    EXPECT_EQ(scaleReduction({{1, 2, 3, 90}, {2, 3, 4}}), scaleReduction({{1, 2, 3}, {2, 3, 4}}));
}

TEST(ConvergenceFigures, IdenticalChainsGiveNoDeviationAndAScaleReductionOfOne) {
    const std::vector<double> x = autoregressive(0.5, 400, 3);
    // no spread between the chains: R^2 is (n - 1) / n, the within-chain
    // variance's own bias, and nothing more
    EXPECT_DOUBLE_EQ(scaleReduction({x, x, x}), std::sqrt(399.0 / 400));
    EXPECT_NEAR(scaleReduction({x, x}), 1, 0.002);
    EXPECT_EQ(scaleReduction({{5, 5, 5}, {5, 5, 5}}), 1);
    EXPECT_TRUE(std::isinf(scaleReduction({{5, 5, 5}, {6, 6, 6}})));
    EXPECT_TRUE(std::isnan(scaleReduction({x})));
    const CladeDeviation same = cladeDeviation({{0.4, 0.4}, {1, 1}, {0.95, 0.95}});
    EXPECT_EQ(same.average, 0);
    EXPECT_EQ(same.compared, 3u);
    EXPECT_EQ(totalVariation({0.2, 0.8}, {0.2, 0.8}), 0);
}

TEST(ConvergenceFigures, EffectiveSizeByHand) {
    // Three values always fit order 0 (the lag-1 partial correlation of
    // three values is at most 2/3 in size, too little for AIC), so the
    // innovation variance is the sample variance and the ESS is n.
    EXPECT_DOUBLE_EQ(effectiveSize({1, 3, 2}), 3);
    // a straight line (or a constant) has no variance about its trend
    EXPECT_EQ(effectiveSize({1, 2, 3, 4, 5}), 0);
    EXPECT_EQ(effectiveSize({7, 7, 7, 7}), 0);
    // strongly autocorrelated values are worth far fewer draws than n, and
    // alternating ones more
    EXPECT_LT(effectiveSize(autoregressive(0.95, 1000, 1)), 100);
    EXPECT_GT(effectiveSize(autoregressive(-0.5, 1000, 1)), 1000);
}

TEST(ConvergenceFigures, CladeDeviationAveragesOverCladesFrequentSomewhere) {
    // the second clade is below 0.10 in both chains and left out
    const CladeDeviation two = cladeDeviation({{0.5, 0.7}, {0.05, 0.09}, {1, 1}});
    EXPECT_EQ(two.compared, 2u);
    EXPECT_NEAR(two.average, std::sqrt(0.02) / 2, 1e-15);
    EXPECT_NEAR(two.max, std::sqrt(0.02), 1e-15);
    EXPECT_EQ(two.maxAt, 0u);
    // three chains: the divisor is k - 1 = 2
    const CladeDeviation three = cladeDeviation({{0.0, 0.1, 0.2}, {0.2, 0.4, 0.6}});
    EXPECT_NEAR(three.average, (0.1 + 0.2) / 2, 1e-15);
    EXPECT_EQ(three.maxAt, 1u);
    EXPECT_EQ(cladeDeviation({{0.01, 0.02}}).compared, 0u);
}

TEST(ConvergenceFigures, TotalVariationIsHalfTheSumOfDifferences) {
    EXPECT_DOUBLE_EQ(totalVariation({0.5, 0.5, 0}, {0.25, 0.25, 0.5}), 0.5);
    EXPECT_DOUBLE_EQ(totalVariation({1, 0}, {0, 1}), 1);
}

TEST(ConvergenceFigures, AgreeWithCoda) {
    if (!haveCoda()) GTEST_SKIP() << "R's coda package is not installed (Debian: r-cran-coda)";
    testfiles::TempDir dir("quellix-coda");
    const std::vector<std::vector<double>> series = {autoregressive(0.8, 300, 1),   autoregressive(0.3, 500, 2),
                                                     autoregressive(0.95, 1000, 3), autoregressive(-0.4, 200, 4),
                                                     autoregressive(0.0, 50, 5),    autoregressive(0.6, 12, 6)};
    std::string script;
    for (const std::vector<double>& x : series)
        script += "cat(sprintf('%.17g\\n', effectiveSize(mcmc(" + rVector(x) + "))))\n";
    // chains that agree, and chains whose means differ
    const std::vector<std::vector<std::vector<double>>> chainSets = {
        {autoregressive(0.7, 400, 7), autoregressive(0.7, 400, 8)},
        {autoregressive(0.7, 400, 9), autoregressive(0.7, 400, 10, 0.5), autoregressive(0.7, 400, 11)},
        {autoregressive(0.2, 60, 12), autoregressive(0.9, 60, 13, 2)}};
    for (const auto& chains : chainSets) {
        script += "cat(sprintf('%.17g\\n', gelman.diag(mcmc.list(";
        for (std::size_t c = 0; c < chains.size(); ++c)
            script += (c > 0 ? "," : "") + ("mcmc(" + rVector(chains[c]) + ")");
        script += "), autoburnin = FALSE)$psrf[1]))\n";
    }
    std::istringstream printed(runR(dir, script));
    for (const std::vector<double>& x : series) {
        double expected = 0;
        ASSERT_TRUE(printed >> expected) << printed.str();
        EXPECT_NEAR(effectiveSize(x), expected, 1e-8 * expected) << "series of " << x.size();
    }
    for (const auto& chains : chainSets) {
        double expected = 0;
        ASSERT_TRUE(printed >> expected) << printed.str();
        EXPECT_NEAR(scaleReduction(chains), expected, 1e-10) << chains.size() << " chains";
    }
}

}  // namespace quellix
