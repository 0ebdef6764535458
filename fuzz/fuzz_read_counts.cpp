// Fuzz target: the read-count table (fuzzentry::readCounts).
#include "fuzz_common.h"

QUELLIX_FUZZ_TARGET(fuzzentry::readCounts)
