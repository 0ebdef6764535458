// Mutation placement model: the per-sample read-count likelihood and the
// posterior over placements with its draw.
#pragma once

#include <vector>

#include "input/input.h"

// ---- per-sample read-count likelihood --------------------------------------
double logBinomCoeff(int N, int K);
double logBetaBinom(int k, int r, int v, int w, int i, int j, double c);
// Log-probability of k mutant reads out of r when v of the sample's a alleles
// carry the mutation; d dropout rate, e error rate, c concentration.
double computeLogSampleScore(int v, int a, int k, int r, double d, double e, double c);
// count * logValue, where a count of 0 gives 0 even for a logarithm of -inf.
double countTimesLog(int count, double logValue);
// The "k > r: " line and its pause, as one sample score with k > r gives it.
void reportMoreMutantThanTotal(int k, int r);

// ---- placement posterior and draw -----------------------------------------
IntMatrix getExpVarAlleleCount(int m, int S, bool** anc, const std::vector<int>& sampleOfLeaf);
IntMatrix getExpAlleleCountFreqs(int m, int S, bool** anc, const std::vector<int>& sampleOfLeaf);
std::vector<int> getWBC_count_below(int m, int S, bool** anc, const std::vector<bool>& wbc);
// One index drawn from the probabilities with one call of rand().
int sampleEvent(std::vector<double> probabilities);
// The same draw for a given t = rand() % 100 + 1.
int sampleEventAt(const std::vector<double>& probabilities, double t);
std::vector<int> getMutPlacement(int m, int n, int S, bool** anc, const std::vector<int>& alleleCount,
                                 const std::vector<int>& sampleOfLeaf, const IntMatrix& mutReads,
                                 const IntMatrix& totalReads, double d, double e, double omega,
                                 const std::vector<bool>& wbc);
