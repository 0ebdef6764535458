// Skipping draws: rand() goes on after skipDraws(k) exactly as after k calls
// to it, from any seed and any place in its sequence, so a part's trees get
// the draws of a whole run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run/run.h"

namespace quellix {

namespace {

// The next values of rand() after srand(seed), `before` calls and then
// `calls` skipped (by calling rand() or by skipDraws).
std::vector<int> nextDraws(unsigned seed, int before, long long calls, bool skip) {
    std::srand(seed);
    for (int k = 0; k < before; ++k) std::rand();
    if (skip)
        skipDraws(calls);
    else
        for (long long k = 0; k < calls; ++k) std::rand();
    std::vector<int> next(200);
    for (int& value : next) value = std::rand();
    return next;
}

}  // namespace

TEST(Draws, SkippedDrawsLeaveRandWhereCallsWould) {
    // around the generator's 31 and 34 state words, stepped or moved on at
    // once (from 4,096), and a part's many
    const long long counts[] = {0, 1, 2, 3, 30, 31, 32, 33, 34, 35, 62, 1000, 4095, 4096, 4097, 4126, 123457, 300001};
    for (unsigned seed : {1u, 7u, 4294967295u}) {
        for (int before : {0, 5, 33}) {
            for (long long calls : counts) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(before) + " calls before, " +
                             std::to_string(calls) + " skipped");
                EXPECT_EQ(nextDraws(seed, before, calls, true), nextDraws(seed, before, calls, false));
            }
        }
    }
    // the draws of C's first seven slices, skipped by its last part
    EXPECT_EQ(nextDraws(11, 7, 8750000, true), nextDraws(11, 7, 8750000, false));
    // skipped twice in a row, as parts of chains do not, but nothing forbids
    for (long long second : {41LL, 5000LL}) {
        std::srand(3);
        skipDraws(4100);
        skipDraws(second);
        const int skipped = std::rand();
        std::srand(3);
        for (long long k = 0; k < 4100 + second; ++k) std::rand();
        EXPECT_EQ(skipped, std::rand()) << second;
    }
}

}  // namespace quellix
