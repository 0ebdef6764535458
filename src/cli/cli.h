// Run driver: the command line, the fixed order of the run and the loop over
// the sampled trees.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "input/input.h"
#include "report/report.h"
#include "workers/workers.h"

namespace quellix {

int readParameters(int argc, char** argv);
// -h or --help anywhere on the command line.
bool wantsUsage(int argc, char** argv);
void printUsage(std::ostream& out);
// The workers the run uses: -threads, or else every processor it may run on.
int workerCount();
// sampleFileName up to its last ".", or all of it when it has none.
std::string getOutputPrefix(const std::string& sampleFileName);
// Opens /dev/null on any of the standard descriptors 0, 1, 2 that is closed,
// so that no input or report file can take its place.
void ensureStandardStreams();

// Everything read from the two tables, kept for the whole run.
struct InputTables {
    IntMatrix mutReads;    // [mutation][sample]
    IntMatrix totalReads;  // [mutation][sample]
    std::vector<std::string> mutIds;
    StringTable description;
    std::vector<std::string> leafLabels;
    std::vector<int> sampleOfLeaf;
    std::vector<bool> wbc;
    std::vector<int> alleleCount;
    int samples = 0;
};

// The run-wide tables the trees add to.
struct Accumulators {
    BoolMatrix sameColor;
    CooccurrenceCounts cooccurrence;
    SeparationSums separation;
    SplitTable splits;
    ConsensusCounts consensus;  // only with -consensus or -html
    int trees = 0;
};

// One line of the tree-sample file, converted and checked.
struct TreeLine {
    double errorRate = 0;
    double dropoutRate = 0;
    double omega = 0;
    std::vector<int> parent;  // every token; the tree uses the first 2m-2
};

// Reads and derives the input tables, with their trace; sets m and n.
InputTables readInputs();
Accumulators createAccumulators(const InputTables& in);
// Prints the line's messages, pauses and stops on what cannot be used.
TreeLine parseTreeLine(const std::string& line, int m, const std::string& fileName, long lineNo);
// Streams the tree-sample file through the per-tree steps; leaves the tree count.
void runTreeLoop(const std::string& fileName, const InputTables& in, Accumulators& acc, WorkerPool& pool);
// Writes every report in order; false when one could not be written.
bool writeReports(const InputTables& in, const Accumulators& acc, const std::string& prefix, WorkerPool& pool);

}  // namespace quellix
