// Leaf labels as the description table makes them, for report tests that
// need leaves of given fill colours.
#pragma once

#include <string>
#include <vector>

namespace quellix {

inline std::string leafLabel(const std::string& name, const std::string& colour) {
    return "n [shape=box,style=filled,label=\"" + name + "\",fillcolor=" + colour + ",image=\"\"]";
}

// Leaves L0, L1, ... with the colours given.
inline std::vector<std::string> labelsWithColours(const std::vector<std::string>& colours) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < colours.size(); ++i) labels.push_back(leafLabel("L" + std::to_string(i), colours[i]));
    return labels;
}

}  // namespace quellix
