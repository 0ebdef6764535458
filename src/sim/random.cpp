// Generator (xoshiro256** seeded by splitmix64) and the distributions the
// simulator needs, built from + - * / and sqrt, which IEEE doubles give the
// same on every platform.
#include <cmath>
#include <limits>

#include "sim/sim.h"

namespace quellix {
namespace sim {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// ln 2 split so that k * ln2Hi is exact for |k| < 2^11.
const double ln2Hi = 6.93147180369123816490e-01;
const double ln2Lo = 1.90821492927058770002e-10;
const double ln2 = 0.69314718055994530942;

}  // namespace

Rng::Rng(std::uint64_t seed) {
    std::uint64_t state = seed;
    for (auto& word : s_) word = splitmix64(state);
}

std::uint64_t Rng::next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

double Rng::uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

double Rng::openUniform() { return (static_cast<double>(next() >> 11) + 0.5) * 0x1.0p-53; }

int Rng::below(int n) {
    // Rejection keeps every value equally likely.
    const std::uint64_t range = static_cast<std::uint64_t>(n);
    const std::uint64_t threshold = (0 - range) % range;
    for (;;) {
        const std::uint64_t x = next();
        if (x >= threshold) return static_cast<int>(x % range);
    }
}

Rng stageRng(std::uint64_t seed, std::uint64_t stage) {
    std::uint64_t state = seed ^ (stage * 0xD1B54A32D192ED03ULL);
    return Rng(splitmix64(state));
}

double detExp(double x) {
    if (std::isnan(x)) return x;
    if (x > 709.782712893384) return std::numeric_limits<double>::infinity();
    if (x < -745.2) return 0.0;
    const double k = std::floor(x / ln2 + 0.5);
    const double r = (x - k * ln2Hi) - k * ln2Lo;  // |r| <= ln2 / 2 (about)
    // Taylor series; 18 terms leave far below one ulp for |r| < 0.35.
    double sum = 1.0;
    for (int n = 18; n >= 1; --n) sum = 1.0 + sum * r / n;
    return std::ldexp(sum, static_cast<int>(k));
}

double detLog(double x) {
    if (std::isnan(x) || x < 0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;
    int k = 0;
    double f = std::frexp(x, &k);  // x = f * 2^k, f in [0.5, 1)
    if (f < 0.70710678118654752440) {
        f *= 2;
        --k;
    }
    // log f = 2 atanh(s), s = (f-1)/(f+1), |s| < 0.172.
    const double s = (f - 1) / (f + 1);
    const double s2 = s * s;
    double series = 0;
    for (int n = 15; n >= 0; --n) series = 1.0 / (2 * n + 1) + series * s2;
    return k * ln2Hi + (2 * s * series + k * ln2Lo);
}

double normal(Rng& rng) {
    // Marsaglia's polar method; the second value is dropped to keep no state.
    for (;;) {
        const double u = 2 * rng.uniform() - 1;
        const double v = 2 * rng.uniform() - 1;
        const double s = u * u + v * v;
        if (s >= 1 || s == 0) continue;
        return u * std::sqrt(-2 * detLog(s) / s);
    }
}

namespace {

// Marsaglia and Tsang, for shape >= 1.
double gammaDrawAtLeastOne(Rng& rng, double shape) {
    const double d = shape - 1.0 / 3.0;
    const double c = 1.0 / std::sqrt(9 * d);
    for (;;) {
        const double x = normal(rng);
        double v = 1 + c * x;
        if (v <= 0) continue;
        v = v * v * v;
        const double u = rng.openUniform();
        if (u < 1 - 0.0331 * (x * x) * (x * x)) return d * v;
        if (detLog(u) < 0.5 * x * x + d * (1 - v + detLog(v))) return d * v;
    }
}

}  // namespace

double gammaDraw(Rng& rng, double shape) {
    if (!(shape > 0)) return 0;
    if (shape >= 1) return gammaDrawAtLeastOne(rng, shape);
    // Gamma(a) = Gamma(a + 1) * U^(1/a), with a + 1 >= 1
    const double g = gammaDrawAtLeastOne(rng, shape + 1);
    return g * detExp(detLog(rng.openUniform()) / shape);
}

double betaDraw(Rng& rng, double a, double b) {
    const double x = gammaDraw(rng, a);
    const double y = gammaDraw(rng, b);
    if (x + y > 0) return x / (x + y);
    // Both gammas underflowed (tiny shapes): the beta is then all but a coin
    // flip between 0 and 1 with odds a : b.
    return rng.uniform() < a / (a + b) ? 1.0 : 0.0;
}

int binomial(Rng& rng, int n, double p) {
    if (n <= 0 || p <= 0) return 0;
    if (p >= 1) return n;
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (rng.uniform() < p) ++k;
    return k;
}

int poisson(Rng& rng, double mean) {
    // Knuth's product of uniforms, in slices of mean at most 30 so that
    // exp(-slice) stays far from underflow.
    int k = 0;
    double rest = mean;
    while (rest > 0) {
        const double slice = rest < 30 ? rest : 30;
        rest -= slice;
        const double limit = detExp(-slice);
        double product = 1;
        for (;;) {
            product *= rng.uniform();
            if (product <= limit) break;
            ++k;
        }
    }
    return k;
}

int readDepth(Rng& rng, double mean, double size) {
    if (!(mean > 0)) return 0;
    if (size <= 0) return poisson(rng, mean);
    return poisson(rng, gammaDraw(rng, size) * mean / size);
}

}  // namespace sim
}  // namespace quellix
