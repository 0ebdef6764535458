// Straightforward versions of what the run computes another way: the tests
// hold the run's code to them. Only the tests and the fuzz targets link
// them (the quellix_reference library); the programs do not.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "input/input.h"

namespace quellix {

class SplitTable;

// ---- placement (placement.cpp) ------------------------------------------------
// The sample score and the placement posterior with its draw, term by term
// and node by node; the engine of src/model gives the same bits.
// Log-probability of k mutant reads out of r when v of the sample's a alleles
// carry the mutation; d dropout rate, e error rate, c concentration.
double computeLogSampleScore(int v, int a, int k, int r, double d, double e, double c);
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
                                 const std::vector<bool>& wbc, double chi_wbc);

// ---- bool** matrices (bool_matrix.cpp) -----------------------------------------
// A rows x cols block of bools with one row pointer per row; release it with
// freeBoolMatrix.
bool** allocate_boolMatrix(int rows, int cols);
bool** init_boolMatrix(int rows, int cols, bool value);
void freeBoolMatrix(bool** matrix);
// Entry [a][d] is true when a is d or an ancestor of d; over the nodes below
// the root (nodes = 2m-2).
bool** parentVector2ancMatrix(const int* parent, int nodes);

// ---- the read-count table read twice (read_counts.cpp) -------------------------
// The count rows, fields split with splitAtTabs; with the trace of that read.
IntMatrix readTableFile(std::string fileName, std::ostream& trace, FileStatus* status = nullptr);
// The mutation identifiers, from a read of their own; with its trace.
std::vector<std::string> readMutIds(std::string fileName, std::ostream& trace);

// ---- one tree added to the split table at once (accumulators.cpp) -------------
// "not a binary tree" on standard error for each inner node with other than
// two children, then table.add(table.describe(parent, N)). The tests add
// trees through the reports (tests/report/report_path.h), as the run does.
void updateSplitCounts(SplitTable& table, int N, const int* parent);

}  // namespace quellix
