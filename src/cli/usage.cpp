#include <ostream>

#include "cli/cli.h"
#include "version.h"

namespace quellix {

namespace {

// Whether the option of that one-dash name, in any of its spellings, stands
// where an option can stand.
bool hasFlag(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        const OptionWord word = readOptionWord(argv[i]);
        if (word.name == name) return true;
        // the value of an option is never read as an option
        if (!word.inlineValue && optionTakesValue(word.name) && i + 1 < argc) ++i;
    }
    return false;
}

}  // namespace

bool wantsUsage(int argc, char** argv) { return hasFlag(argc, argv, "-h"); }

bool wantsVersion(int argc, char** argv) { return hasFlag(argc, argv, "-V"); }

bool wantsQuiet(int argc, char** argv) { return hasFlag(argc, argv, "-q"); }

void printVersion(std::ostream& out) { out << "quellix " << QUELLIX_VERSION << "\n"; }

void printUsage(std::ostream& out) {
    out << "usage: quellix -i COUNTS -description SAMPLES -samples TREES [-o PREFIX] [-threads N] [-seed N]\n"
           "               [-consensus] [-html] [-placements] [-q]\n"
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
           "  -o, --output PREFIX  name the reports PREFIX_... (default: from the TREES path, below)\n"
           "  -threads N           worker threads, 1 to 1024 (default: the cores available)\n"
           "  -seed N              seed the random draws with N, 0 to 4294967295 (default: never\n"
           "                       seeded, which draws as seed 1 does)\n"
           "  -consensus           also write PREFIX_consensus.dot and .nwk (majority-rule consensus)\n"
           "  -html                also write PREFIX_summary.html (one-page visual summary)\n"
           "  -placements          also write PREFIX_placements.txt (the clades each mutation sits on)\n"
           "  -q, --quiet          no trace on standard output (warnings and errors still on standard\n"
           "                       error)\n"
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
           "Every option may be written with one dash or two (--threads 4), its value after a blank\n"
           "or an '=' (--seed=3). Unknown arguments are ignored, each with a warning. A pause after\n"
           "an input message waits for Enter at a terminal; with standard input from /dev/null it\n"
           "never waits.\n";
}

}  // namespace quellix
