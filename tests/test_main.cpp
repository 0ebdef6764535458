#include <cstdio>

#include <gtest/gtest.h>

// The program pauses on standard input after some messages; tests read from
// /dev/null so that a pause never waits.
int main(int argc, char** argv) {
    if (!std::freopen("/dev/null", "r", stdin)) return 2;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
