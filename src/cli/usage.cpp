#include <ostream>

#include "cli/cli.h"

namespace quellix {

bool wantsUsage(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return true;
        // the value of an option is never read as an option
        if ((arg == "-i" || arg == "-description" || arg == "-samples" || arg == "-threads") && i + 1 < argc) ++i;
    }
    return false;
}

void printUsage(std::ostream& out) {
    out << "usage: quellix -i COUNTS -description SAMPLES -samples TREES [-threads N] [-consensus] [-html] "
           "[-placements]\n"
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
           "  -threads N           worker threads, 1 to 1024 (default: the cores available)\n"
           "  -consensus           also write PREFIX_consensus.dot and .nwk (majority-rule consensus)\n"
           "  -html                also write PREFIX_summary.html (one-page visual summary)\n"
           "  -placements          also write PREFIX_placements.txt (the clades each mutation sits on)\n"
           "  -h, --help           print this text\n"
           "\n"
           "reports, named from PREFIX = the TREES path up to its last \".\":\n"
           "  PREFIX_sepMinStats.txt         minimum separation of cell pairs per colour group\n"
           "  PREFIX_sepMinStatsScatter.txt  minimum separation of every cell pair\n"
           "  PREFIX_COLOUR.txt              private-path co-occurrence, one per colour group\n"
           "  PREFIX_splits.txt              split frequencies\n"
           "The trace goes to standard output; errors to standard error with exit status 1.\n";
}

}  // namespace quellix
