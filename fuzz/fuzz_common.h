// The part every fuzz target shares: quiet standard streams and the call of
// one entry, where a QuellixError is the expected end of bad input.
#pragma once

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "input/fuzz_entries.h"

namespace fuzzmain {

// Takes everything written to it; std::cerr is pointed here so that the
// program's own messages do not flood the fuzzer's log. The fuzzer and the
// sanitizers write to descriptor 2 themselves and still show.
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// The readers trace to standard output and pauses read standard input.
inline void quietStreams() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
    static NullBuffer sink;
    std::cerr.rdbuf(&sink);
}

template <typename Entry>
int runOne(Entry entry, const std::uint8_t* data, std::size_t size) {
    try {
        entry(data, size);
    } catch (const quellix::QuellixError&) {
        // bad input, told as the program tells it
    }
    return 0;
}

}  // namespace fuzzmain

#define QUELLIX_FUZZ_TARGET(entry)                                                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                \
        fuzzmain::quietStreams();                                                       \
        return 0;                                                                       \
    }                                                                                   \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
        return fuzzmain::runOne(entry, data, size);                                     \
    }
