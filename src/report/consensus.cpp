/*
 * Builds a majority-rule consensus from many trees and writes it as a Graphviz graph. A clade is a
 * set of leaf cells held as a bitset, whose raw bytes serve as the key that gives it a small
 * integer id. updateConsensus adds one tree at a time to a ConsensusCounts, which saveConsensus
 * and addSavedConsensus carry through a state file, adding to the counts already there.
 * buildConsensusTree then keeps the frequent clades and nests them, and writeConsensusDot prints
 * the result with a legend and mutation labels. Ids index the per-clade vectors and form the low
 * half of a placement key, so those structures have to change together.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

#include "report/consensus.h"
#include "tree/tree.h"
#include "version.h"
#include "state/state.h"

namespace quellix {

namespace {

using Words = std::vector<std::uint64_t>;

// Rounds up to whole 64-bit words: 64 leaves need one word, 65 need two, and 0 leaves need none.
int wordCount(int leaves) { return (leaves + 63) / 64; }

// Reverses packCells for a key of count words. The copy is capped at the shorter of the two sizes,
// so a short key leaves its last words zero and a long one cannot write past the vector.
Words unpackCells(const std::string& key, int count) {
    Words words(static_cast<std::size_t>(count), 0);
    std::memcpy(words.data(), key.data(), std::min(key.size(), words.size() * sizeof(std::uint64_t)));
    return words;
}

// Counts the set bits; w &= w - 1 clears the lowest one, so the inner loop runs once per cell
// rather than 64 times per word.
int cellCount(const Words& cells) {
    int total = 0;
    for (std::uint64_t w : cells)
        for (; w != 0; w &= w - 1) ++total;
    return total;
}

// True if no bit of inner lies outside outer; equal sets contain each other. The loop runs over
// outer's words, so inner must have at least as many.
bool contains(const Words& outer, const Words& inner) {
    for (std::size_t k = 0; k < outer.size(); ++k)
        if ((inner[k] & ~outer[k]) != 0) return false;
    return true;
}

// Words are scanned from the first and bits from the least significant, so bit 3 of word 1 gives
// cell 67. An empty set gives -1.
int lowestCell(const Words& cells) {
    for (std::size_t k = 0; k < cells.size(); ++k)
        for (int b = 0; b < 64; ++b)
            if ((cells[k] >> b) & 1u) return static_cast<int>(k) * 64 + b;
    return -1;
}

// Text inside a DOT double-quoted string: quotes and backslashes escaped,
// line breaks and other control bytes turned into blanks.
std::string dotEscape(const std::string& text) {
    // Works byte by byte. Bytes of 0x80 and above are kept, because the cast to unsigned char
    // stops them from comparing as negative and being blanked, so UTF-8 names pass through.
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) {
            out += ' ';
        } else {
            out += ch;
        }
    }
    return out;
}

// Text for a "//" comment line: control bytes, line breaks among them, as blanks.
std::string commentText(std::string text) {
    // A line break left in the text would end the comment, and Graphviz would read what follows as
    // part of the graph.
    for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    return text;
}

// Uses the stream's default precision of six significant digits, so a support of 2/3 prints as
// 0.666667 and 1 prints as 1.
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The leaf label's own attribute list, from its first "[" to its last "]".
bool attributeList(const std::string& leafStatement, std::string& list) {
    // Taking the last "]" rather than the next one keeps brackets inside a label, as in
    // [label="a[1]"]. Without a usable pair the result is false and list is left as it was.
    std::size_t open = leafStatement.find('[');
    std::size_t close = leafStatement.rfind(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    list = leafStatement.substr(open, close - open + 1);
    return true;
}

// Node numbers below leaves are leaves and the root has the number leaves, so the three name forms
// cannot collide. Node lines and edge lines both get their names here, which is what ties them
// together in the graph.
std::string nodeName(const ConsensusTree& tree, int node, int leaves) {
    if (node < leaves) return "leaf" + std::to_string(node);
    if (node == tree.root) return "root";
    return "clade" + std::to_string(node);
}

// An edge names its first few mutations and the count of the rest; the
// tooltip (which the SVG output shows on hover) and the placement table
// hold them all.
const std::size_t mutationsNamed = 3;

// Falls back to the number itself when there is no name for it, so an edge still shows something
// for a mutation outside mutIds.
std::string mutationName(int r, const std::vector<std::string>& mutIds) {
    return r >= 0 && static_cast<std::size_t>(r) < mutIds.size() ? mutIds[r] : std::to_string(r);
}

// The caller has already written the opening quote of the label. This text closes it and, when
// names were left out, adds a complete tooltip attribute after it; the caller then adds just the
// closing bracket. Five mutations give three names, "+2 more" and a tooltip with all five.
std::string mutationLabel(const std::vector<int>& mutations, const std::vector<std::string>& mutIds) {
    std::string label;
    for (std::size_t k = 0; k < mutations.size() && k < mutationsNamed; ++k) {
        // The backslash and n form a DOT line break. They are added outside dotEscape, which would
        // double the backslash and make them show as text.
        if (k > 0) label += "\\n";
        label += dotEscape(mutationName(mutations[k], mutIds));
    }
    if (mutations.size() > mutationsNamed)
        label += "\\n+" + std::to_string(mutations.size() - mutationsNamed) + " more";
    label += '"';
    if (mutations.size() > mutationsNamed) {
        label += ",tooltip=\"";
        for (std::size_t k = 0; k < mutations.size(); ++k)
            label += (k > 0 ? ", " : "") + dotEscape(mutationName(mutations[k], mutIds));
        label += '"';
    }
    return label;
}

// ---- colours of the leaves ----

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Graphviz's default (X11) colour names that the description tables use,
// with their red, green and blue.
struct NamedColour {
    const char* name;
    Rgb rgb;
};
// Names are lower case and end in no digit, because parseColour lowers the text and splits
// trailing digits off before it compares. Several values differ from the web colours of the same
// name: green is {0, 255, 0} here and {0, 128, 0} in CSS.
const NamedColour namedColours[] = {
    {"aliceblue", {240, 248, 255}},
    {"antiquewhite", {250, 235, 215}},
    {"aquamarine", {127, 255, 212}},
    {"azure", {240, 255, 255}},
    {"beige", {245, 245, 220}},
    {"bisque", {255, 228, 196}},
    {"black", {0, 0, 0}},
    {"blanchedalmond", {255, 235, 205}},
    {"blue", {0, 0, 255}},
    {"blueviolet", {138, 43, 226}},
    {"brown", {165, 42, 42}},
    {"burlywood", {222, 184, 135}},
    {"cadetblue", {95, 158, 160}},
    {"chartreuse", {127, 255, 0}},
    {"chocolate", {210, 105, 30}},
    {"coral", {255, 127, 80}},
    {"cornflowerblue", {100, 149, 237}},
    {"cornsilk", {255, 248, 220}},
    {"crimson", {220, 20, 60}},
    {"cyan", {0, 255, 255}},
    {"darkgoldenrod", {184, 134, 11}},
    {"darkgreen", {0, 100, 0}},
    {"darkkhaki", {189, 183, 107}},
    {"darkolivegreen", {85, 107, 47}},
    {"darkorange", {255, 140, 0}},
    {"darkorchid", {153, 50, 204}},
    {"darksalmon", {233, 150, 122}},
    {"darkseagreen", {143, 188, 143}},
    {"darkslateblue", {72, 61, 139}},
    {"darkslategray", {47, 79, 79}},
    {"darkslategrey", {47, 79, 79}},
    {"darkturquoise", {0, 206, 209}},
    {"darkviolet", {148, 0, 211}},
    {"deeppink", {255, 20, 147}},
    {"deepskyblue", {0, 191, 255}},
    {"dimgray", {105, 105, 105}},
    {"dimgrey", {105, 105, 105}},
    {"dodgerblue", {30, 144, 255}},
    {"firebrick", {178, 34, 34}},
    {"floralwhite", {255, 250, 240}},
    {"forestgreen", {34, 139, 34}},
    {"gainsboro", {220, 220, 220}},
    {"ghostwhite", {248, 248, 255}},
    {"gold", {255, 215, 0}},
    {"goldenrod", {218, 165, 32}},
    {"gray", {192, 192, 192}},
    {"green", {0, 255, 0}},
    {"greenyellow", {173, 255, 47}},
    {"grey", {192, 192, 192}},
    {"honeydew", {240, 255, 240}},
    {"hotpink", {255, 105, 180}},
    {"indianred", {205, 92, 92}},
    {"indigo", {75, 0, 130}},
    {"ivory", {255, 255, 240}},
    {"khaki", {240, 230, 140}},
    {"lavender", {230, 230, 250}},
    {"lavenderblush", {255, 240, 245}},
    {"lawngreen", {124, 252, 0}},
    {"lemonchiffon", {255, 250, 205}},
    {"lightblue", {173, 216, 230}},
    {"lightcoral", {240, 128, 128}},
    {"lightcyan", {224, 255, 255}},
    {"lightgoldenrod", {238, 221, 130}},
    {"lightgray", {211, 211, 211}},
    {"lightgrey", {211, 211, 211}},
    {"lightpink", {255, 182, 193}},
    {"lightsalmon", {255, 160, 122}},
    {"lightseagreen", {32, 178, 170}},
    {"lightskyblue", {135, 206, 250}},
    {"lightslateblue", {132, 112, 255}},
    {"lightslategray", {119, 136, 153}},
    {"lightsteelblue", {176, 196, 222}},
    {"lightyellow", {255, 255, 224}},
    {"limegreen", {50, 205, 50}},
    {"linen", {250, 240, 230}},
    {"magenta", {255, 0, 255}},
    {"maroon", {176, 48, 96}},
    {"mediumaquamarine", {102, 205, 170}},
    {"mediumblue", {0, 0, 205}},
    {"mediumorchid", {186, 85, 211}},
    {"mediumpurple", {147, 112, 219}},
    {"mediumseagreen", {60, 179, 113}},
    {"mediumslateblue", {123, 104, 238}},
    {"mediumspringgreen", {0, 250, 154}},
    {"mediumturquoise", {72, 209, 204}},
    {"mediumvioletred", {199, 21, 133}},
    {"midnightblue", {25, 25, 112}},
    {"mintcream", {245, 255, 250}},
    {"mistyrose", {255, 228, 225}},
    {"moccasin", {255, 228, 181}},
    {"navajowhite", {255, 222, 173}},
    {"navy", {0, 0, 128}},
    {"navyblue", {0, 0, 128}},
    {"oldlace", {253, 245, 230}},
    {"olivedrab", {107, 142, 35}},
    {"orange", {255, 165, 0}},
    {"orangered", {255, 69, 0}},
    {"orchid", {218, 112, 214}},
    {"palegoldenrod", {238, 232, 170}},
    {"palegreen", {152, 251, 152}},
    {"paleturquoise", {175, 238, 238}},
    {"palevioletred", {219, 112, 147}},
    {"papayawhip", {255, 239, 213}},
    {"peachpuff", {255, 218, 185}},
    {"peru", {205, 133, 63}},
    {"pink", {255, 192, 203}},
    {"plum", {221, 160, 221}},
    {"powderblue", {176, 224, 230}},
    {"purple", {160, 32, 240}},
    {"rebeccapurple", {102, 51, 153}},
    {"red", {255, 0, 0}},
    {"rosybrown", {188, 143, 143}},
    {"royalblue", {65, 105, 225}},
    {"saddlebrown", {139, 69, 19}},
    {"salmon", {250, 128, 114}},
    {"sandybrown", {244, 164, 96}},
    {"seagreen", {46, 139, 87}},
    {"seashell", {255, 245, 238}},
    {"sienna", {160, 82, 45}},
    {"skyblue", {135, 206, 235}},
    {"slateblue", {106, 90, 205}},
    {"slategray", {112, 128, 144}},
    {"slategrey", {112, 128, 144}},
    {"snow", {255, 250, 250}},
    {"springgreen", {0, 255, 127}},
    {"steelblue", {70, 130, 180}},
    {"tan", {210, 180, 140}},
    {"thistle", {216, 191, 216}},
    {"tomato", {255, 99, 71}},
    {"turquoise", {64, 224, 208}},
    {"violet", {238, 130, 238}},
    {"violetred", {208, 32, 144}},
    {"wheat", {245, 222, 179}},
    {"white", {255, 255, 255}},
    {"whitesmoke", {245, 245, 245}},
    {"yellow", {255, 255, 0}},
    {"yellowgreen", {154, 205, 50}},
};

// The colour a fill colour text stands for: #rrggbb (an alpha after it is
// ignored), grayNN or greyNN, a name of the table with or without a shade
// 1 to 4 after it, or "H,S,V" / "H S V" with each part from 0 to 1. false
// for anything else.
bool parseColour(std::string text, Rgb& rgb) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // The surrounding quotes are stripped after the trailing blanks, as a blank behind the closing
    // quote would otherwise hide it.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto hex = [](const std::string& digits) { return static_cast<int>(std::strtol(digits.c_str(), nullptr, 16)); };
    // The digits are checked first because strtol reports no error here: it would turn a bad pair
    // into 0 or a partial value. Length 9 is the form with alpha, whose last two digits are not
    // read.
    if ((text.size() == 7 || text.size() == 9) && text[0] == '#' &&
        std::all_of(text.begin() + 1, text.end(),
                    [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); })) {
        rgb = {hex(text.substr(1, 2)), hex(text.substr(3, 2)), hex(text.substr(5, 2))};
        return true;
    }
    // Splits trailing digits from the name, so "red3" becomes "red" and "3". Text that ends in no
    // digit leaves number empty.
    std::size_t digits = text.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
    const std::string stem = text.substr(0, digits), number = text.substr(digits);
    // Has to come before the table, which also holds gray and grey: "gray2" is a level of 2
    // percent here, not shade 2. A bare "gray" has no number and goes on to the table.
    if ((stem == "gray" || stem == "grey") && !number.empty() && number.size() <= 3) {
        int level = std::atoi(number.c_str());
        if (level > 100) return false;
        // Scales a percentage to a byte: gray20 gives 51 and gray100 gives 255.
        int v = static_cast<int>(std::lround(level * 2.55));
        rgb = {v, v, v};
        return true;
    }
    for (const NamedColour& named : namedColours) {
        if (stem != named.name) continue;
        // X11 shades: 1 as it is, 2 to 4 darker.
        const double shade[] = {1, 1, 0.932, 0.804, 0.545};
        // Once the name has matched, a bad shade such as "red5" or "red12" ends the search with
        // false, as no other form could match it. The check also keeps the index into shade
        // between 1 and 4.
        if (number.size() > 1 || (number.size() == 1 && (number[0] < '1' || number[0] > '4'))) return false;
        const double scale = number.empty() ? 1 : shade[number[0] - '0'];
        // The products are truncated, not rounded: red3 gives 255 * 0.804 = 205.02, so 205.
        rgb = {static_cast<int>(named.rgb.r * scale), static_cast<int>(named.rgb.g * scale),
               static_cast<int>(named.rgb.b * scale)};
        return true;
    }
    double h, sat, v;
    char rest;
    // The trailing %c detects leftovers: exactly three conversions mean that nothing follows the
    // third number, while a fourth means extra text and the form is refused.
    for (const char* format : {"%lf,%lf,%lf%c", "%lf %lf %lf%c"})
        if (std::sscanf(text.c_str(), format, &h, &sat, &v, &rest) == 3 && h >= 0 && h <= 1 && sat >= 0 && sat <= 1 &&
            v >= 0 && v <= 1) {
            // The hue circle has six sectors, and sector is the position within one of them, from
            // 0 up to but not including 1. One channel is at top, one at low, and the third rises
            // or falls between them. For "0.5,1,1", h * 6 is 3 and sector is 0, so row 3 gives low
            // 0, fall 1, top 1, which is cyan.
            const double sector = h * 6 - std::floor(h * 6), top = v, low = v * (1 - sat);
            const double fall = v * (1 - sat * sector), rise = v * (1 - sat * (1 - sector));
            const double parts[6][3] = {{top, rise, low}, {fall, top, low}, {low, top, rise},
                                        {low, fall, top}, {rise, low, top}, {top, low, fall}};
            // A hue of exactly 1 gives 6, and the remainder brings it back to row 0, the same red
            // as hue 0.
            const double* p = parts[static_cast<int>(h * 6) % 6];
            rgb = {static_cast<int>(std::lround(p[0] * 255)), static_cast<int>(std::lround(p[1] * 255)),
                   static_cast<int>(std::lround(p[2] * 255))};
            return true;
        }
    return false;
}

// Whether white text reads better than black on this colour: its relative
// luminance is below the point where both contrasts are equal.
bool isDark(const Rgb& rgb) {
    // Undoes the sRGB gamma curve, since the luminance weights apply to linear light and not to
    // the stored byte values.
    auto linear = [](int value) {
        double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // With luminance L, contrast is (L + 0.05) / 0.05 against black and 1.05 / (L + 0.05) against
    // white; they are equal near L = 0.179. Pure blue has 0.0722 and counts as dark, pure red has
    // 0.2126 and does not.
    return 0.2126 * linear(rgb.r) + 0.7152 * linear(rgb.g) + 0.0722 * linear(rgb.b) < 0.179;
}

// A leaf's attribute list with a white font added when it fills its box with
// a dark colour and sets no font colour itself.
std::string readableList(const std::string& list, const std::string& leafStatement) {
    Rgb rgb;
    // The tests run in this order so that the colour is parsed only for a filled box without its
    // own font colour; rgb is read by isDark only after parseColour has set it. An unknown colour
    // leaves the list unchanged.
    if (list.find("filled") == std::string::npos || list.find("fontcolor") != std::string::npos ||
        !parseColour(getNodeColor(leafStatement), rgb) || !isDark(rgb))
        return list;
    // Relies on the list ending in "]", as attributeList delivers it: that last character is
    // dropped and put back after the new attribute.
    return list.substr(0, list.size() - 1) + ",fontcolor=white]";
}

// Text inside a Graphviz HTML-like label.
std::string htmlEscape(const std::string& text) {
    // Each source byte is replaced once, so the ampersands this adds are not escaped again.
    std::string out;
    for (char ch : text) {
        if (ch == '&')
            out += "&amp;";
        else if (ch == '<')
            out += "&lt;";
        else if (ch == '>')
            out += "&gt;";
        else if (ch == '"')
            out += "&quot;";
        else if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
            out += ' ';
        else
            out += ch;
    }
    return out;
}

// A legend entry: a swatch of the colour and what it stands for.
std::string legendEntry(const std::string& colour, const std::string& text) {
    return "<td bgcolor=\"" + htmlEscape(colour) + "\" border=\"1\" width=\"14\" height=\"14\" fixedsize=\"true\">" +
           "</td><td align=\"left\">" + htmlEscape(text) + "</td>";
}

const std::size_t legendRow = 6;  // entries per line of the legend

// An overload that makes text of a number; the cellCount above counts the bits of a set instead.
// The argument type alone chooses between them, so a member count is passed as std::size_t.
std::string cellCount(std::size_t cells) { return std::to_string(cells) + (cells == 1 ? " cell" : " cells"); }

// The graph's title (what it shows, the program's version) above a legend
// of its colour groups, each a swatch of its colour and its cell count, and
// the cells in no group; one line, as an HTML-like label.
std::string titleAndLegend(const std::vector<std::string>& leafStatements, const std::vector<ColourGroup>& groups,
                           int trees) {
    std::string title = trees > 0 ? "Majority-rule consensus of " + std::to_string(trees) +
                                        (trees == 1 ? " tree" : " trees") + " (quellix " QUELLIX_VERSION ")"
                                  : std::string("Consensus: no trees (quellix " QUELLIX_VERSION ")");
    // The outer angle brackets mark an HTML-like label for Graphviz and stand in place of quotes,
    // so the caller must not add any. Text from outside goes through htmlEscape, since a stray "<"
    // would be read as a tag.
    std::string label = "<<table border=\"0\" cellspacing=\"2\"><tr><td><b>" + htmlEscape(title) +
                        "</b></td></tr><tr><td>clades in more than half of the trees, with their support; edges "
                        "name the mutations placed on a clade in at least half of them</td></tr>"
                        "<tr><td><table border=\"0\" cellspacing=\"3\"><tr><td>colour groups:</td>";
    std::vector<bool> grouped(leafStatements.size(), false);
    std::size_t entries = 0;
    auto entry = [&](const std::string& colour, const std::string& text) {
        // Starts a new table row before the 7th, 13th and later entries. The empty cell keeps the
        // swatches aligned below those of the first row, which begins with the heading.
        if (entries > 0 && entries % legendRow == 0) label += "</tr><tr><td></td>";
        label += legendEntry(colour, text);
        ++entries;
    };
    for (const ColourGroup& group : groups) {
        entry(withoutQuotes(group.colour), withoutQuotes(group.colour) + ": " + cellCount(group.members.size()));
        for (int member : group.members)
            if (member >= 0 && static_cast<std::size_t>(member) < grouped.size()) grouped[member] = true;
    }
    std::size_t others = 0, first = 0;
    // Counts down so that first ends as the lowest ungrouped leaf, whose colour then stands for
    // all of them in the legend. The test before the decrement lets the unsigned index stop after
    // 0.
    for (std::size_t leaf = leafStatements.size(); leaf-- > 0;)
        if (!grouped[leaf]) {
            ++others;
            first = leaf;
        }
    if (others > 0) entry(withoutQuotes(getNodeColor(leafStatements[first])), "no group: " + cellCount(others));
    return label + "</tr></table></td></tr></table>>";
}

}  // namespace

// The words are copied in memory order into a string of fixed length, zero bytes included. Two
// clades of the same word count therefore have equal keys exactly when they hold the same cells,
// which is what lets the key identify a clade across trees.
std::string packCells(const std::uint64_t* words, int count) {
    std::string key(static_cast<std::size_t>(count) * sizeof(std::uint64_t), '\0');
    std::memcpy(&key[0], words, key.size());
    return key;
}

// The cells come out in rising order. Bits at or above leaves are ignored, and a key that is too
// short reads as if its missing words were empty.
std::vector<int> cladeCells(const std::string& key, int leaves) {
    std::vector<std::uint64_t> words((static_cast<std::size_t>(leaves) + 63) / 64, 0);
    std::memcpy(words.data(), key.data(), std::min(key.size(), words.size() * sizeof(std::uint64_t)));
    std::vector<int> cells;
    for (int leaf = 0; leaf < leaves; ++leaf)
        if ((words[leaf / 64] >> (leaf % 64)) & 1u) cells.push_back(leaf);
    return cells;
}

// placements[r] is the node that mutation r sits on in this tree, and m is the leaf count. Trees
// added to the same counts need the same m, because it fixes the key width and only the first tree
// sets counts.leaves. With m below 1 nothing is counted, not even the tree.
void updateConsensus(ConsensusCounts& counts, const std::vector<int>& parent, const std::vector<int>& placements,
                     int m) {
    if (m < 1) return;
    if (counts.leaves == 0) counts.leaves = m;
    const int words = wordCount(m);
    const int nodes = 2 * m - 1;
    // The number of this tree, used below to mark which clades it has already counted. It rises
    // with each tree, and new clades start at -1, so an unseen clade cannot look counted.
    const long tree = counts.trees++;

    const Words cells = getCellSets(parent.data(), parent.size(), m);

    std::vector<int> cladeOfNode(nodes, -1);
    for (int x = 0; x < nodes; ++x) {
        // The sets lie end to end, one row of words per node, so node x starts at x * words; the
        // index is widened before the multiplication.
        const std::uint64_t* own = &cells[static_cast<std::size_t>(x) * words];
        // A node with no cells below it is no clade; it keeps -1 in cladeOfNode, and mutations
        // placed on it are skipped below.
        if (std::all_of(own, own + words, [](std::uint64_t w) { return w == 0; })) continue;
        // The next free id is the current length of cladeTrees and is used only if the key is new.
        // In that case both vectors must grow at once, or ids and positions would drift apart.
        auto found = counts.cladeIndex.emplace(packCells(own, words), static_cast<int>(counts.cladeTrees.size()));
        int id = found.first->second;
        if (found.second) {
            counts.cladeTrees.push_back(0);
            counts.lastTree.push_back(-1);
        }
        // A clade counts once per tree, even if a one-child node repeats it.
        if (counts.lastTree[id] != tree) {
            counts.lastTree[id] = tree;
            ++counts.cladeTrees[id];
        }
        cladeOfNode[x] = id;
    }
    for (std::size_t r = 0; r < placements.size(); ++r) {
        int p = placements[r];
        if (p < 0 || p >= nodes || cladeOfNode[p] < 0) continue;
        // The mutation is in the high 32 bits and the clade id in the low 32, so mutation 2 on
        // clade 5 has the key 2 * 2^32 + 5 = 8589934597. The placement is tied to the clade and
        // not the node, whose number can differ from tree to tree.
        ++counts.placed[static_cast<std::uint64_t>(r) << 32 | static_cast<std::uint32_t>(cladeOfNode[p])];
    }
}

// Nodes come out as the leaves 0 to leaves - 1, then the root at number leaves, then the other
// clades by falling size. trees is both the majority threshold and the divisor of the support. If
// it is 0, or counts are for another leaf count, the result is a star: each leaf hangs directly
// from the root.
ConsensusTree buildConsensusTree(const ConsensusCounts& counts, int leaves, int trees) {
    ConsensusTree tree;
    if (leaves < 1) return tree;
    const int words = wordCount(leaves);
    const bool counted = trees > 0 && counts.leaves == leaves;

    struct Clade {
        Words cells;
        int id;  // in counts, or -1
        int size;
        int lowest;  // lowest cell
    };
    std::vector<Clade> clades;
    for (int leaf = 0; leaf < leaves; ++leaf) {
        Words cells(words, 0);
        cells[leaf / 64] |= 1ull << (leaf % 64);
        clades.push_back({cells, -1, 1, leaf});
    }
    Words all(words, 0);
    for (int leaf = 0; leaf < leaves; ++leaf) all[leaf / 64] |= 1ull << (leaf % 64);
    std::vector<Clade> inner;
    if (counted) {
        // Sorts the counted clades into three kinds. A single cell already has its leaf entry and
        // only gains an id, the full set becomes the root, and others need a strict majority: 3 of
        // 4 trees pass, 2 of 4 do not. Two clades that are each in more than half of the trees
        // share at least one tree, so they are nested or disjoint and fit into one tree.
        for (const auto& entry : counts.cladeIndex) {
            int id = entry.second;
            Words cells = unpackCells(entry.first, words);
            int size = cellCount(cells);
            if (size == 1) {
                clades[lowestCell(cells)].id = id;
            } else if (size == leaves) {
                all = cells;
                inner.insert(inner.begin(), {cells, id, size, 0});
            } else if (2 * counts.cladeTrees[id] > trees) {
                inner.push_back({cells, id, size, lowestCell(cells)});
            }
        }
    }
    // Ensures that the root is at the front, which the sort from begin() + 1 and the numbering
    // below depend on. It is added without an id when nothing was counted, and also for a single
    // leaf, where the full set has size 1 and went to the leaf above.
    if (inner.empty() || inner.front().size != leaves) inner.insert(inner.begin(), {all, -1, leaves, 0});
    // Root first, then larger clades first; equal sizes of nested clades
    // cannot happen, so the lowest cell settles the rest.
    std::stable_sort(inner.begin() + 1, inner.end(), [](const Clade& a, const Clade& b) {
        if (a.size != b.size) return a.size > b.size;
        return a.lowest < b.lowest;
    });
    clades.insert(clades.end(), inner.begin(), inner.end());

    tree.root = leaves;
    tree.nodes.resize(clades.size());
    // The parent of a clade is the smallest clade that holds it; clades after
    // the root are ordered by falling size, so it is the last one that does.
    const std::size_t first = static_cast<std::size_t>(leaves) + 1;
    // The root is the default parent, so the two passes below only have to record clades that lie
    // closer.
    std::vector<int> parentOf(clades.size(), tree.root);
    // A cell's: walk the clades from the smallest up, each taking the cells
    // that no smaller one took.
    Words unclaimed = all;
    // Visits the clades from the last to first, leaving out the root. With 5 leaves, {0,1,2} is
    // number 6 and {0,1} number 7: 7 takes cells 0 and 1, 6 takes only cell 2, and cells 3 and 4
    // stay with the root, number 5.
    for (std::size_t c = clades.size(); c-- > first;)
        for (int w = 0; w < words; ++w) {
            std::uint64_t claimed = clades[c].cells[w] & unclaimed[w];
            unclaimed[w] &= ~claimed;
            for (int b = 0; claimed != 0; ++b, claimed >>= 1)
                if (claimed & 1u) parentOf[static_cast<std::size_t>(w) * 64 + b] = static_cast<int>(c);
        }
    // A larger clade's: the last of the clades larger than it that holds it.
    for (std::size_t k = first; k < clades.size(); ++k) {
        const int size = clades[k].size;
        // Finds where the clades of the same size begin, which the falling order makes a binary
        // search. Those cannot hold clade k and are skipped; the walk then goes back towards
        // larger ones and stops at the first hit, the smallest that holds it.
        auto larger = std::partition_point(clades.begin() + first, clades.begin() + k,
                                           [size](const Clade& clade) { return clade.size > size; });
        for (std::size_t c = static_cast<std::size_t>(larger - clades.begin()); c-- > first;)
            if (contains(clades[c].cells, clades[k].cells)) {
                parentOf[k] = static_cast<int>(c);
                break;
            }
    }
    std::vector<int> lowest(clades.size());
    for (std::size_t k = 0; k < clades.size(); ++k) {
        const Clade& clade = clades[k];
        ConsensusNode& node = tree.nodes[k];
        node.leaf = static_cast<int>(k) < leaves ? static_cast<int>(k) : -1;
        lowest[k] = clade.lowest;
        // The share of trees with this clade: 3 of 4 gives 0.75. Leaves get one too if their clade
        // was counted, while an entry with id -1 keeps the node's default.
        if (counted && clade.id >= 0) node.support = static_cast<double>(counts.cladeTrees[clade.id]) / trees;
        if (static_cast<int>(k) != tree.root) tree.nodes[parentOf[k]].children.push_back(static_cast<int>(k));
    }
    // Siblings share no cells, so their lowest cells differ and the order is fully determined,
    // with leaves and clades mixed by cell number.
    for (ConsensusNode& node : tree.nodes)
        std::sort(node.children.begin(), node.children.end(), [&](int a, int b) { return lowest[a] < lowest[b]; });

    if (counted) {
        // Maps a clade id back to its node. Clades that missed the majority stay at -1, and their
        // placements are dropped below instead of being moved to an ancestor.
        std::vector<int> nodeOfClade(counts.cladeTrees.size(), -1);
        for (std::size_t k = 0; k < clades.size(); ++k)
            if (clades[k].id >= 0) nodeOfClade[clades[k].id] = static_cast<int>(k);
        for (const auto& entry : counts.placed) {
            int id = static_cast<int>(entry.first & 0xffffffffu);
            if (nodeOfClade[id] < 0) continue;
            ConsensusNode& node = tree.nodes[nodeOfClade[id]];
            // The sum covers every mutation placed on the clade, also those too rare to be named.
            node.placements += entry.second;
            // Exactly half is enough here, unlike for clades: with 4 trees, a mutation placed
            // twice on each of two kept clades is named on both edges. The list is sorted
            // afterwards because the map yields its entries in no useful order.
            if (2 * entry.second >= trees) node.mutations.push_back(static_cast<int>(entry.first >> 32));
        }
        for (ConsensusNode& node : tree.nodes) std::sort(node.mutations.begin(), node.mutations.end());
    }
    return tree;
}

// The order of the writes is the file format, and addSavedConsensus has to read in the same order.
// lastTree is left out, since it matters only while a single tree is being added.
void saveConsensus(StateWriter& out, const ConsensusCounts& counts) {
    out.count(static_cast<std::uint64_t>(counts.leaves));
    out.count(static_cast<std::uint64_t>(counts.trees));
    std::vector<const std::string*> cells(counts.cladeTrees.size());
    // Turns the map round so that clades are written by rising id. A clade's position in the file
    // is then its id, and the placement keys can refer to it without the id being stored. The
    // pointers refer to the map's own keys, which avoids copying them.
    for (const auto& entry : counts.cladeIndex) cells[entry.second] = &entry.first;
    out.count(cells.size());
    for (std::size_t id = 0; id < cells.size(); ++id) {
        out.text(*cells[id]);
        out.count(static_cast<std::uint64_t>(counts.cladeTrees[id]));
    }
    // in key order, so that a state file does not depend on the map's layout
    std::vector<std::pair<std::uint64_t, long>> placed(counts.placed.begin(), counts.placed.end());
    std::sort(placed.begin(), placed.end());
    out.count(placed.size());
    for (const auto& entry : placed) {
        out.count(entry.first);
        out.count(static_cast<std::uint64_t>(entry.second));
    }
}

// Adds to whatever counts already holds, so several states can be merged by repeated calls. Saved
// ids are valid only within their own file and are translated through idOf.
void addSavedConsensus(StateReader& in, ConsensusCounts& counts) {
    const int leaves = static_cast<int>(in.countUpTo(1u << 30, "the cell count"));
    // A leaf count of 0 on either side means that no tree has set it yet, so it does not conflict
    // with the other.
    if (counts.leaves != 0 && leaves != 0 && leaves != counts.leaves)
        in.damaged("the clades are for another cell count");
    if (counts.leaves == 0) counts.leaves = leaves;
    counts.trees += static_cast<long>(in.countUpTo(0x7fffffff, "the tree count"));
    const std::uint64_t clades = in.countUpTo(0x7fffffff, "the number of clades");
    std::vector<int> idOf;  // [saved clade id]: its id here
    for (std::uint64_t k = 0; k < clades; ++k) {
        std::string cells = in.text();
        if (cells.size() != static_cast<std::size_t>(wordCount(leaves)) * sizeof(std::uint64_t))
            in.damaged("a clade of the wrong size");
        // A clade known from before keeps its id here and gains the saved count; a new one gets
        // the next id, with both vectors growing as in updateConsensus. If saved clade 0 is
        // already clade 7 here, idOf[0] becomes 7.
        auto found = counts.cladeIndex.emplace(std::move(cells), static_cast<int>(counts.cladeTrees.size()));
        if (found.second) {
            counts.cladeTrees.push_back(0);
            counts.lastTree.push_back(-1);
        }
        counts.cladeTrees[found.first->second] += static_cast<long>(in.count());
        idOf.push_back(found.first->second);
    }
    const std::uint64_t placed = in.count();
    for (std::uint64_t k = 0; k < placed; ++k) {
        const std::uint64_t key = in.count();
        const std::uint64_t clade = key & 0xffffffffu;
        if (clade >= idOf.size()) in.damaged("a placement on a clade it does not hold");
        // Keeps the mutation in the high half and replaces the saved clade id in the low half:
        // with idOf[0] = 7, the key for mutation 2 on saved clade 0 becomes mutation 2 on clade 7.
        counts.placed[(key >> 32) << 32 | static_cast<std::uint32_t>(idOf[clade])] += static_cast<long>(in.count());
    }
}

// Writes the optional comment lines, the title with its legend, all nodes and then all edges. The
// number of leaf statements is taken as the leaf count, so it must match the counts for any clades
// to appear. A null provenance leaves the comments out, and null groups are worked out from the
// leaf statements.
void writeConsensusDot(std::ostream& out, const ConsensusCounts& counts, const std::vector<std::string>& leafStatements,
                       const std::vector<std::string>& mutIds, int trees, const Provenance* provenance,
                       const std::vector<ColourGroup>* groups) {
    const int leaves = static_cast<int>(leafStatements.size());
    ConsensusTree tree = buildConsensusTree(counts, leaves, trees);
    // Comments, which Graphviz skips; no line break inside any of them.
    if (provenance != nullptr) {
        out << "// written by quellix " << commentText(provenance->version) << "\n"
            << "// command line: " << commentText(provenance->commandLine) << "\n";
        for (const auto& input : provenance->inputs)
            out << "// " << commentText(input.first) << ": " << shellQuoted(input.second) << "\n";
    }
    out << "digraph consensus {\n";
    out << "  labelloc=\"t\";\n  label="
        << titleAndLegend(
               leafStatements,
               groups != nullptr ? *groups : getColourGroups(getSameColorMatrix(leafStatements), leafStatements), trees)
        << ";\n";
    // Without a root there is nothing to draw, but the brace is still closed so that the output
    // remains a complete graph.
    if (tree.root < 0) {
        out << "}\n";
        return;
    }
    for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
        const int node = static_cast<int>(k);
        out << "  " << nodeName(tree, node, leaves) << " ";
        if (node < leaves) {
            std::string list;
            // A leaf keeps its own attributes, with a readable font colour if needed. A statement
            // without an attribute list is shown whole as the label, and so has to be escaped.
            if (attributeList(leafStatements[k], list))
                out << readableList(list, leafStatements[k]);
            else
                out << "[label=\"" << dotEscape(leafStatements[k]) << "\"]";
        } else {
            // Without trees a support value would be a meaningless number, so the ellipse says so
            // in words.
            std::string support = trees > 0 ? numberText(tree.nodes[k].support) : std::string("no trees");
            out << "[shape=ellipse,label=\"" << dotEscape(support) << "\"]";
        }
        out << ";\n";
    }
    for (std::size_t k = 0; k < tree.nodes.size(); ++k)
        for (int child : tree.nodes[k].children) {
            out << "  " << nodeName(tree, static_cast<int>(k), leaves) << " -> " << nodeName(tree, child, leaves);
            // Mutations belong to the child's clade, so they label the edge leading into it; those
            // of the root have no such edge and are not shown. The quote opened here is closed
            // inside mutationLabel.
            if (!tree.nodes[child].mutations.empty())
                out << " [label=\"" << mutationLabel(tree.nodes[child].mutations, mutIds) << "]";
            out << ";\n";
        }
    out << "}\n";
}

}  // namespace quellix
