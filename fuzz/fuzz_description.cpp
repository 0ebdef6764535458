// Fuzz target: the sample description table (fuzzentry::description).
#include "fuzz_common.h"

QUELLIX_FUZZ_TARGET(quellix::fuzzentry::description)
