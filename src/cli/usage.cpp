#include <ostream>

#include "cli/cli.h"
#include "version.h"

namespace quellix {

namespace {

// Whether one of the two spellings stands where an option can stand.
bool hasFlag(int argc, char** argv, const char* shortName, const char* longName) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == shortName || arg == longName) return true;
        // the value of an option is never read as an option
        bool takesValue = arg == "-i" || arg == "-description" || arg == "-samples" || arg == "-threads" ||
                          arg == "-o" || arg == "-seed" || arg == "-chain" || arg == "-burnin" || arg == "-thin";
        if (takesValue && i + 1 < argc) ++i;
    }
    return false;
}

}  // namespace

bool wantsUsage(int argc, char** argv) { return hasFlag(argc, argv, "-h", "--help"); }

bool wantsVersion(int argc, char** argv) { return hasFlag(argc, argv, "-V", "--version"); }

void printVersion(std::ostream& out) { out << "quellix " << QUELLIX_VERSION << "\n"; }

void printUsage(std::ostream& out) {
    out << "usage: quellix -i COUNTS -description SAMPLES -samples TREES [-o PREFIX] [-threads N] [-seed N]\n"
           "               [-consensus] [-html] [-placements]\n"
           "               [-chain TREES]... [-burnin N|P%] [-thin K] [-convergence]\n"
           "\n"
           "Places every mutation on every sampled cell tree and summarises the placements.\n"
           "\n"
           "inputs (tab-separated text):\n"
           "  -i COUNTS            read-count table: per mutation two identifier fields, two unused\n"
           "                       fields, then total and mutant read count of every sample\n"
           "  -description SAMPLES sample description table: per sample name, cell count, unused,\n"
           "                       WBC count and a DOT node statement with label and fill colour\n"
           "  -samples TREES       tree-sample file: per tree a name, error rate, dropout rate,\n"
           "                       log overdispersion and the parent vector\n"
           "options:\n"
           "  -o PREFIX            name the reports PREFIX_... (default: from the TREES path, below)\n"
           "  -threads N           worker threads, 1 to 1024 (default: the cores available)\n"
           "  -seed N              seed the random draws with N, 0 to 4294967295 (default: never\n"
           "                       seeded, which draws as seed 1 does)\n"
           "  -consensus           also write PREFIX_consensus.dot and .nwk (majority-rule consensus)\n"
           "  -html                also write PREFIX_summary.html (one-page visual summary)\n"
           "  -placements          also write PREFIX_placements.txt (the clades each mutation sits on)\n"
           "  -chain TREES         one more chain of trees, pooled after the ones before (repeatable)\n"
           "  -burnin N|P%         drop the first N trees, or P percent, of every chain\n"
           "  -thin K              after the burn-in keep the first tree and every K-th after it\n"
           "  -convergence         also write PREFIX_convergence.txt (do the chains agree?)\n"
           "  -h, --help           print this text\n"
           "  -V, --version        print the version\n"
           "\n"
           "reports, named from PREFIX = the TREES path without the extension of its file name\n"
           "(runs/trees.txt and runs/trees.txt.gz give runs/trees: the reports land beside it):\n"
           "  PREFIX_sepMinStats.txt         minimum separation of cell pairs per colour group\n"
           "  PREFIX_sepMinStatsScatter.txt  minimum separation of every cell pair\n"
           "  PREFIX_COLOUR.txt              private-path co-occurrence, one per colour group\n"
           "  PREFIX_splits.txt              split frequencies\n"
           "The trace goes to standard output; errors to standard error with exit status 1.\n"
           "Unknown arguments are ignored, each with a warning. A pause after an input message\n"
           "waits for Enter at a terminal; with standard input from /dev/null it never waits.\n";
}

}  // namespace quellix
