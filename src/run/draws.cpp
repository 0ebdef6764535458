// Advancing rand() past the draws of trees a part does not place.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "run/run.h"

namespace quellix {

#if defined(__GLIBC__) && !defined(QUELLIX_PORTABLE)

namespace {

// glibc's generator of type 3 keeps the last 31 values of the sequence
// x[i] = x[i - 31] + x[i - 3] (mod 2^32). Any later value is a fixed linear
// combination of those 31: with x[i - 31 + k] for the monomial t^k, t^j
// stands for x[i - 31 + j] once t^31 = t^28 + 1 is applied, so that
// skipping calls draws is the polynomial t^calls mod t^31 - t^28 - 1 (found
// by squaring), applied to the words.
constexpr int degree = 31, separation = 3;
using Polynomial = std::array<std::uint32_t, degree>;  // coefficients of t^0 .. t^30

// a b mod t^31 - t^28 - 1, coefficients mod 2^32
Polynomial times(const Polynomial& a, const Polynomial& b) {
    std::uint32_t wide[2 * degree - 1] = {};
    for (int i = 0; i < degree; ++i)
        for (int j = 0; j < degree; ++j) wide[i + j] += a[i] * b[j];
    for (int k = 2 * degree - 2; k >= degree; --k) {  // t^k = t^(k - 3) + t^(k - 31)
        wide[k - separation] += wide[k];
        wide[k - degree] += wide[k];
    }
    Polynomial product;
    std::copy(wide, wide + degree, product.begin());
    return product;
}

// t times a, reduced
Polynomial timesT(const Polynomial& a) {
    Polynomial shifted;
    const std::uint32_t top = a[degree - 1];
    for (int k = degree - 1; k > 0; --k) shifted[k] = a[k - 1];
    shifted[0] = top;
    shifted[degree - separation] += top;
    return shifted;
}

// Moves the generator's words and places calls steps on, as calls to
// random_r would.
void jump(random_data& generator, long long calls) {
    Polynomial power{}, square{};
    power[0] = 1;
    square[1] = 1;
    for (unsigned long long left = static_cast<unsigned long long>(calls); left != 0; left >>= 1) {
        if (left & 1) power = times(power, square);
        if (left > 1) square = times(square, square);
    }
    std::int32_t* const words = generator.state;
    const int front = static_cast<int>(generator.fptr - words);  // the oldest word, written next
    std::uint32_t old[degree], moved[degree];
    for (int k = 0; k < degree; ++k) old[k] = static_cast<std::uint32_t>(words[(front + k) % degree]);
    for (int j = 0; j < degree; ++j, power = timesT(power)) {
        std::uint32_t sum = 0;
        for (int k = 0; k < degree; ++k) sum += power[k] * old[k];
        moved[j] = sum;
    }
    const int newFront = static_cast<int>((front + calls % degree) % degree);
    for (int j = 0; j < degree; ++j) words[(newFront + j) % degree] = static_cast<std::int32_t>(moved[j]);
    generator.fptr = words + newFront;
    generator.rptr = words + (newFront + degree - separation) % degree;
}

}  // namespace

// glibc's rand() is random(), whose lock costs most of a call. setstate()
// hands out the generator's own state words (and, in the word before them,
// where it stands); random_r steps those words in place without the lock
// (or, for many calls, they are moved on at once, below), and setstate()
// puts the generator back where random_r left it: the same state as after
// that many calls to rand(). Only the main thread draws, so nothing calls
// rand() while the state is out.
void skipDraws(long long calls) {
    if (calls <= 0) return;
    alignas(std::int32_t) char stepping[128], spare[128];
    random_data global{}, unused{};
    initstate_r(1, spare, sizeof spare, &unused);
    initstate_r(1, stepping, sizeof stepping, &global);
    char* const state = setstate(spare);  // rand() now runs on spare
    setstate_r(state, &global);           // global steps rand()'s own words
    // a part skips up to millions: 45 ms by random_r for C's last part
    const long long jumpFrom = 4096;
    if (calls >= jumpFrom && global.rand_type == 3 && global.rand_deg == degree && global.rand_sep == separation &&
        global.end_ptr == global.state + degree) {
        jump(global, calls);
    } else {
        std::int32_t value;
        for (long long k = 0; k < calls; ++k) random_r(&global, &value);
    }
    setstate_r(stepping, &global);  // writes where it stands before the state words
    setstate(state);
}

#else

void skipDraws(long long calls) {
    for (long long k = 0; k < calls; ++k) std::rand();
}

#endif

}  // namespace quellix
