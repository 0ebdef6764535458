// Summary statistics and reports: the run-wide accumulators, updated once per
// tree, and the writers of the report files.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "input/input.h"

// ---- split frequencies -----------------------------------------------------
// Split key -> count, ordered byte-wise.
using SplitTable = std::map<std::string, int>;
// The label text without its first and last character and one "_" + letter
// cell suffix.
std::string getLeafName(const std::string& leafLabel);
void updateSplitCounts(SplitTable& table, const BoolMatrix& ancRoot, const std::vector<std::string>& leafLabels,
                       int N, const int* parent);
void writeSplitReport(std::ostream& out, const SplitTable& table, int trees);

// ---- private-path co-occurrence --------------------------------------------
// [leaf][mutation][mutation]
using CoocCounts = std::vector<std::vector<std::vector<int>>>;
void updateCooccurrence(CoocCounts& counts, const std::vector<int>& placements, const int* parent,
                        const BoolMatrix& ancRoot, const BoolMatrix& sameColor, int m, int n);
// One colour group's matrix: 1 - (trees in which a pair shared a private path) / trees.
void writeColourGroupMatrix(std::ostream& out, const std::vector<int>& members, const CoocCounts& counts,
                            const std::vector<std::string>& mutIds, int trees);
// The group's line of the listing on standard output.
void writeColourGroupListing(std::ostream& out, const ColourGroup& group,
                             const std::vector<std::string>& leafLabels);
// The matrix file of a group: prefix + "_" + colour + ".txt", with "/" in the
// colour written as "%2F" so that the file stays beside the other reports.
std::string colourGroupFileName(const std::string& prefix, const std::string& colour);

// ---- minimum separation -----------------------------------------------------
// [leaf][leaf], only entries i < j are used
using SeparationSums = std::vector<std::vector<int>>;
void updateSeparation(SeparationSums& sums, const std::vector<int>& placements, const int* parent,
                      const BoolMatrix& ancRoot, int m, int n);
void writeSeparationReport(std::ostream& out, const SeparationSums& sums, const BoolMatrix& sameColor,
                           const std::vector<std::string>& leafLabels, int trees);
void writeScatterReport(std::ostream& out, const SeparationSums& sums, const std::vector<std::string>& leafLabels,
                        int trees);

// ---- report files ------------------------------------------------------------
// Creates or truncates path and writes it; on failure prints
// "quellix: cannot write PATH: reason", removes what was written and returns false.
bool writeReportFile(const std::string& path, const std::function<void(std::ostream&)>& write);
