// Fuzz target: lines of the tree-sample file (fuzzentry::treeLines).
#include "fuzz_common.h"

QUELLIX_FUZZ_TARGET(quellix::fuzzentry::treeLines)
