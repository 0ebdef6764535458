// Cost per call of the C library's exp, log and lgamma_r on this machine,
// for the physical limit of a run (bench/README.md): each loop's arguments
// are of the kind the score tables and the softmax pass, and every result
// feeds a sum so that none is left out.
//   g++ -O2 -o limit bench/limit.cpp -lm && ./limit
#include <math.h>

#include <chrono>
#include <cstdio>
#include <vector>

// On x86-64 glibc the program calls the exp routine without the errno
// wrapper that exp is (see plainExp in src/model/model.h): timed here too.
#if defined(__GLIBC__) && defined(__x86_64__)
extern "C" double __exp_finite(double);
__asm__(".symver __exp_finite,__exp_finite@GLIBC_2.15");
#define LIMIT_EXP_ROUTINE 1
#endif

namespace {

template <class F>
double nanosPerCall(const std::vector<double>& args, F f) {
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        volatile double sink = 0;
        auto start = std::chrono::steady_clock::now();
        double sum = 0;
        for (double x : args) sum += f(x);
        sink = sum;
        (void)sink;
        auto end = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(end - start).count() / args.size();
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int main() {
    const int n = 1 << 20;
    std::vector<double> shifted(n), logs(n), gammas(n);
    for (int k = 0; k < n; ++k) {
        shifted[k] = -60.0 * ((k * 2654435761u) % 1000003u) / 1000003.0;  // exp of a term minus the maximum
        logs[k] = 1.0 + 30.0 * ((k * 40503u) % 65521u) / 65521.0;         // the sum of the shifted exps
        gammas[k] = 0.5 + 120.0 * ((k * 69069u) % 99991u) / 99991.0;      // alpha + k, beta + r - k, r + S
    }
    int sign;
    std::printf("exp      %.2f ns per call\n", nanosPerCall(shifted, [](double x) { return exp(x); }));
#ifdef LIMIT_EXP_ROUTINE
    std::printf("exp without its errno wrapper %.2f ns per call\n",
                nanosPerCall(shifted, [](double x) { return __exp_finite(x); }));
#endif
    std::printf("log      %.2f ns per call\n", nanosPerCall(logs, [](double x) { return log(x); }));
    std::printf("lgamma_r %.2f ns per call\n", nanosPerCall(gammas, [&](double x) { return lgamma_r(x, &sign); }));
    std::printf("add      %.2f ns per dependent add\n", nanosPerCall(logs, [](double x) { return x; }));
}
