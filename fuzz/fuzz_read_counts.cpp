// Fuzz target: the read-count table (fuzzentry::readCounts).
#include "fuzz_common.h"

QUELLIX_FUZZ_TARGET(quellix::fuzzentry::readCounts)
