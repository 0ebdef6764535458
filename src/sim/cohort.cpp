// The samples: how many cells each has, which hold white blood cells, and
// the colour group of each tumour sample.
#include <algorithm>
#include <cmath>

#include "sim/sim.h"

namespace quellix {
namespace sim {

namespace {

const char* const palette[] = {"red",         "blue",    "forestgreen", "orange",    "purple",    "gold",
                               "deepskyblue", "magenta", "saddlebrown", "turquoise", "olivedrab", "hotpink"};
// Also caps the number of groups, since a group number indexes palette directly.
const int paletteSize = sizeof(palette) / sizeof(palette[0]);

template <class T>
void shuffle(Rng& rng, std::vector<T>& items) {
    // Walks down from the end, swapping each item with one at or before it; empty and one-item
    // lists draw nothing from rng.
    for (int i = static_cast<int>(items.size()) - 1; i > 0; --i) std::swap(items[i], items[rng.below(i + 1)]);
}

std::string sampleName(int index, int count) {
    std::string digits = std::to_string(index + 1);
    // Zero-padded to at least two digits so that names sort in sample order: the fifth of 8 is
    // s05, of 120 s005.
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    return "s" + std::string(width - std::min(width, digits.size()), '0') + digits;
}

}  // namespace

// Halves round up: a fraction of 0.25 of 10 samples gives 3.
int wbcSampleCount(const Settings& s) { return static_cast<int>(std::floor(s.wbcFraction * s.samples + 0.5)); }

int pureWbcSampleCount(const Settings& s) {
    const int holding = wbcSampleCount(s);
    // A mixed sample needs two cells, so when maxCells is below 2 all are pure; otherwise an odd
    // one goes to the pure, 5 giving 3 pure and 2 mixed.
    return s.maxCells >= 2 ? (holding + 1) / 2 : holding;
}

// The sequence of draws from rng fixes the result: adding, dropping or moving one changes the
// samples drawn after it.
std::vector<Sample> drawSamples(Rng& rng, const Settings& s) {
    enum Role { tumour, mixed, pure };
    std::vector<int> order(s.samples);
    for (int i = 0; i < s.samples; ++i) order[i] = i;
    shuffle(rng, order);
    const int holding = wbcSampleCount(s), pureCount = pureWbcSampleCount(s);
    std::vector<Role> role(s.samples, tumour);
    for (int i = 0; i < holding; ++i) role[order[i]] = i < pureCount ? pure : mixed;

    std::vector<Sample> samples(s.samples);
    std::vector<int> tumourSamples;
    for (int i = 0; i < s.samples; ++i) {
        Sample& sample = samples[i];
        sample.name = sampleName(i, s.samples);
        // At least two cells, so that the wbc draw below leaves one or more of both kinds.
        const int low = role[i] == mixed ? std::max(2, s.minCells) : s.minCells;
        sample.cells = low + rng.below(s.maxCells - low + 1);
        if (role[i] == pure) {
            sample.wbc = sample.cells;
            sample.kind = "WBC";
            sample.colour = "gray93";
            continue;
        }
        if (role[i] == mixed) {
            sample.wbc = 1 + rng.below(sample.cells - 1);
            sample.kind = "CTC+WBC";
        } else {
            sample.kind = "CTC";
        }
        sample.colour = "ghostwhite";
        tumourSamples.push_back(i);
    }

    // Every group gets at least one sample; the rest fall at random.
    const int groups = std::min(s.groups, paletteSize);
    if (groups > 0) {
        // The list is in index order; unshuffled, the first groups would always take the
        // lowest-numbered samples.
        shuffle(rng, tumourSamples);
        for (std::size_t k = 0; k < tumourSamples.size(); ++k) {
            const int group = static_cast<int>(k) < groups ? static_cast<int>(k) : rng.below(groups);
            samples[tumourSamples[k]].group = group;
            samples[tumourSamples[k]].colour = palette[group];
        }
    }
    return samples;
}

}  // namespace sim
}  // namespace quellix
