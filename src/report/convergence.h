// The figures that tell whether chains of sampled trees agree, and the
// report that writes them.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "report/report.h"

namespace quellix {

// ---- convergence of chains -------------------------------------------------------
// Standard deviation with divisor k - 1; 0 for fewer than two values.
double sampleSd(const std::vector<double>& values);
// The spectral density at frequency 0 of an autoregressive model fitted to
// the series by Yule-Walker, its order chosen by AIC up to min(n - 1,
// 10 log10 n); 0 when the series is a straight line.
double spectrumAtZero(const std::vector<double>& series);
// n var(series) / spectrumAtZero: the number of independent draws the
// series is worth; 0 for a straight line.
double effectiveSize(const std::vector<double>& series);
// The potential scale reduction factor of two or more chains (the point
// estimate, with the correction for the degrees of freedom of the pooled
// variance), over the first as many values of each as the shortest holds.
// Chains that are constant and equal give 1; NaN for fewer than two chains
// or two values.
double scaleReduction(const std::vector<std::vector<double>>& chains);
// Whether a clade's frequencies ([chain]) reach minimum in at least one
// chain: the clades that the report compares and shows.
bool isComparedClade(const std::vector<double>& frequency, double minimum = 0.10);
// Over the compared clades (frequencies is [clade][chain]): the mean of
// their standard deviations across chains, the largest and the clade that
// gives it first.
struct CladeDeviation {
    double average = 0, max = 0;
    std::size_t maxAt = 0, compared = 0;
};
CladeDeviation cladeDeviation(const std::vector<std::vector<double>>& frequencies, double minimum = 0.10);
// Half the sum of |p[k] - q[k]|: the total variation distance of two
// distributions over the same outcomes.
double totalVariation(const std::vector<double>& p, const std::vector<double>& q);

// What the summary page shows of the convergence report.
struct ConvergencePanel {
    std::vector<std::string> parts;                        // the chains (or halves) compared
    std::vector<std::string> seriesNames;                  // e, d, omega, log-likelihood
    std::vector<std::vector<std::vector<double>>> series;  // [number][part][tree]
    std::vector<std::vector<double>> cladeFrequencies;     // [clade][part], the clades the ASDSF averages over
    std::vector<std::pair<long, double>> asdsfByTrees;     // (trees so far, ASDSF), after each tenth of every chain
    struct Mutation {
        std::string id;
        double distance;
        std::size_t first, second;  // the chains that disagree most
    };
    std::vector<Mutation> worst;  // the ten mutations that disagree most
};
// The convergence report as the summary page reads it.
class ConvergenceFigures : public Report {
  public:
    virtual ConvergencePanel panel() const = 0;
};
// The panel's section of the summary page: inline SVG, no script.
void writeConvergencePanel(std::ostream& out, const ConvergencePanel& panel);

}  // namespace quellix
