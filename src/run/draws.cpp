// Advancing rand() past the draws of trees a part does not place.
#include <cstdint>
#include <cstdlib>

#include "run/run.h"

namespace quellix {

#if defined(__GLIBC__) && !defined(QUELLIX_PORTABLE)

// glibc's rand() is random(), whose lock costs most of a call. setstate()
// hands out the generator's own state words (and, in the word before them,
// where it stands); random_r steps those words in place without the lock,
// and setstate() puts the generator back where random_r left it: the same
// state as after that many calls to rand(). Only the main thread draws, so
// nothing calls rand() while the state is out.
void skipDraws(long long calls) {
    if (calls <= 0) return;
    alignas(std::int32_t) char stepping[128], spare[128];
    random_data global{}, unused{};
    initstate_r(1, spare, sizeof spare, &unused);
    initstate_r(1, stepping, sizeof stepping, &global);
    char* const state = setstate(spare);  // rand() now runs on spare
    setstate_r(state, &global);           // global steps rand()'s own words
    std::int32_t value;
    for (long long k = 0; k < calls; ++k) random_r(&global, &value);
    setstate_r(stepping, &global);  // writes where it stands before the state words
    setstate(state);
}

#else

void skipDraws(long long calls) {
    for (long long k = 0; k < calls; ++k) std::rand();
}

#endif

}  // namespace quellix
