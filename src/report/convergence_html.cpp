// The convergence panel of the summary page: trace plots of the per-tree
// numbers, clade frequencies of chain 1 against each other chain, the ASDSF
// as trees accumulate and the mutations whose placements disagree most.
#include <algorithm>
#include <cstdio>
#include <ostream>

#include "report/convergence.h"

namespace quellix {

namespace {

// Indexed by chain position, so a chain has the same colour in the legend, its traces and its
// scatter plot.
const char* const chainColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2"};
const std::size_t colourCount = sizeof(chainColours) / sizeof(chainColours[0]);
// at most this many points of a chain's trace are drawn
const std::size_t tracePoints = 500;

// Coordinates go through this with one decimal, which keeps the SVG text short. Output longer than
// the buffer is cut, not overrun.
std::string fixed(double value, int decimals = 1) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Four significant digits for labels and the table: 0.0123456 becomes 0.01235 and 1234567 becomes
// 1.235e+06.
std::string shortNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Text for HTML: the five special characters as entities, control bytes as blanks.
std::string htmlText(const std::string& text) {
    std::string out;
    for (char ch : text) {
        // Numeric entities such as &#38; for an ampersand work in element text and in quoted
        // attributes alike; `writeTrace` uses the result in both. The unsigned cast in the other
        // branch matters: where char is signed, bytes of UTF-8 letters are negative and would
        // otherwise turn into blanks.
        if (ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'')
            out += std::string("&#") + std::to_string(static_cast<int>(ch)) + ";";
        else
            out += static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch;
    }
    return out;
}

// Wraps around after the last colour: with seven colours, part 7 looks like part 0.
const char* colourOf(std::size_t part) { return chainColours[part % colourCount]; }

void writeLegend(std::ostream& out, const std::vector<std::string>& parts) {
    out << "<p class=\"note\">";
    // Parts are numbered from 1 here, and the scatter captions and the chains column of the table
    // use the same numbers.
    for (std::size_t p = 0; p < parts.size(); ++p)
        out << (p > 0 ? " &nbsp; " : "") << "<span style=\"color:" << colourOf(p) << "\">&#9632;</span> " << p + 1
            << ": " << htmlText(parts[p]);
    out << "</p>\n";
}

// One number over the trees of each chain, a line per chain.
void writeTrace(std::ostream& out, const std::string& name, const std::vector<std::vector<double>>& chains) {
    // The range is taken over all chains, so their lines share one scale and can be compared. The
    // flag lets the first value replace the initial 0, which would otherwise stretch a range such
    // as 50 to 60 down to 0.
    double low = 0, high = 0;
    bool any = false;
    // Starts at 1 so that the label at the right end stays sensible when there are no values.
    std::size_t longest = 1;
    for (const std::vector<double>& chain : chains) {
        longest = std::max(longest, chain.size());
        for (double v : chain) {
            low = any ? std::min(low, v) : v;
            high = any ? std::max(high, v) : v;
            any = true;
        }
    }
    // Constant or absent values would make the scale divide by zero. A constant series is then
    // drawn along the bottom axis, with the top label one above it.
    if (high == low) high = low + 1;
    // The plot area in pixels. The left margin holds the value labels, and the extra 22 in the SVG
    // height leaves room for the labels under the axis.
    const double width = 480, height = 110, left = 60, top = 6;
    out << "<figure><figcaption>" << htmlText(name)
        << "</figcaption>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << left + width + 10 << "\" height=\""
        << top + height + 22 << "\" role=\"img\" aria-label=\"trace of " << htmlText(name) << "\">\n";
    for (std::size_t p = 0; p < chains.size(); ++p) {
        const std::vector<double>& chain = chains[p];
        // Rounds up, so the number of points stays within the limit: 500 trees give step 1, 501
        // give step 2 and 251 points, 1200 give step 3 and 400 points. The values between are
        // skipped, not averaged, although they still count towards the range above.
        const std::size_t step = std::max<std::size_t>(1, (chain.size() + tracePoints - 1) / tracePoints);
        out << "<polyline fill=\"none\" stroke-width=\"1\" stroke=\"" << colourOf(p) << "\" points=\"";
        // Positions are scaled by the longest chain, so a shorter chain stops before the right
        // edge. The vertical scale is turned over because SVG y grows downwards: high lands at
        // top, low at top + height.
        for (std::size_t t = 0; t < chain.size(); t += step)
            out << fixed(left +
                         width * static_cast<double>(t) / static_cast<double>(std::max<std::size_t>(1, longest - 1)))
                << ',' << fixed(top + height * (high - chain[t]) / (high - low)) << ' ';
        out << "\"/>\n";
    }
    // The upper value label is placed 10 below the top edge because the y of SVG text is its
    // baseline; at the edge itself the digits would be clipped.
    out << "<line class=\"axis\" x1=\"" << left << "\" y1=\"" << top + height << "\" x2=\"" << left + width
        << "\" y2=\"" << top + height << "\"/><text x=\"" << left - 4 << "\" y=\"" << top + 10
        << "\" text-anchor=\"end\">" << shortNumber(high) << "</text><text x=\"" << left - 4 << "\" y=\""
        << top + height << "\" text-anchor=\"end\">" << shortNumber(low) << "</text><text x=\"" << left << "\" y=\""
        << top + height + 16 << "\">tree 1</text><text x=\"" << left + width << "\" y=\"" << top + height + 16
        << "\" text-anchor=\"end\">" << longest << "</text>\n</svg>\n</figure>\n";
}

// The clade frequencies of chain 1 (x) against chain p (y).
void writeScatter(std::ostream& out, const ConvergencePanel& panel, std::size_t p) {
    const double side = 200, left = 30, top = 6;
    // The frame is the unit square, and the line from its lower left to its upper right corner
    // marks equal frequencies. The further a point lies from it, the more the two chains disagree
    // on that clade.
    out << "<figure><figcaption>clade frequency: chain 1 (across) and chain " << p + 1
        << " (up)</figcaption>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << left + side + 10
        << "\" height=\"" << top + side + 22 << "\" role=\"img\" aria-label=\"clade frequencies of two chains\">\n"
        << "<rect x=\"" << left << "\" y=\"" << top << "\" width=\"" << side << "\" height=\"" << side
        << "\" fill=\"none\" class=\"axis\"/><line class=\"axis\" x1=\"" << left << "\" y1=\"" << top + side
        << "\" x2=\"" << left + side << "\" y2=\"" << top << "\"/>\n";
    // Each clade's list needs an entry for part 0 and for part p. Frequencies of 0.5 and 0.25 give
    // cx = 30 + 100 = 130 and cy = 6 + 150 = 156.
    for (const std::vector<double>& f : panel.cladeFrequencies)
        out << "<circle r=\"2.5\" fill-opacity=\"0.6\" fill=\"" << colourOf(p) << "\" cx=\""
            << fixed(left + side * f[0]) << "\" cy=\"" << fixed(top + side * (1 - f[p])) << "\"/>";
    out << "\n<text x=\"" << left << "\" y=\"" << top + side + 16 << "\">0</text><text x=\"" << left + side << "\" y=\""
        << top + side + 16 << "\" text-anchor=\"end\">1</text>\n</svg>\n</figure>\n";
}

// The ASDSF after each tenth of every chain, with the lines at 0.01 and 0.05.
void writeAsdsfCurve(std::ostream& out, const ConvergencePanel& panel) {
    // Starting at 0.06 keeps the 0.05 line inside the plot when the whole curve lies lower; a
    // larger ASDSF raises the top.
    double high = 0.06;
    for (const auto& point : panel.asdsfByTrees) high = std::max(high, point.second);
    // Takes the last point as the right end, so the points must come in ascending order of trees.
    // The lower bound of 1 avoids dividing by zero.
    const long most = panel.asdsfByTrees.empty() ? 1 : std::max(1L, panel.asdsfByTrees.back().first);
    const double width = 480, height = 110, left = 60, top = 6;
    auto x = [&](long trees) { return fixed(left + width * static_cast<double>(trees) / static_cast<double>(most)); };
    // Measured from 0, unlike the traces, which start at their lowest value. With high at 0.06,
    // the 0.05 line lies at 6 + 110 / 6, written as 24.3.
    auto y = [&](double value) { return fixed(top + height * (1 - value / high)); };
    out << "<figure><figcaption>ASDSF as trees accumulate (dashed: 0.01 and 0.05)</figcaption>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << left + width + 10 << "\" height=\""
        << top + height + 22 << "\" role=\"img\" aria-label=\"ASDSF as trees accumulate\">\n";
    for (double line : {0.01, 0.05})
        out << "<line class=\"axis\" stroke-dasharray=\"4 3\" x1=\"" << left << "\" x2=\"" << left + width << "\" y1=\""
            << y(line) << "\" y2=\"" << y(line) << "\"/>";
    out << "\n<polyline fill=\"none\" stroke=\"#333\" stroke-width=\"1.5\" points=\"";
    for (const auto& point : panel.asdsfByTrees) out << x(point.first) << ',' << y(point.second) << ' ';
    out << "\"/>\n";
    // Circles are drawn after the line so that they lie on top of it. The title inside each one is
    // what browsers show as a tooltip, giving the exact tree count without a script.
    for (const auto& point : panel.asdsfByTrees)
        out << "<circle r=\"3\" fill=\"#333\" cx=\"" << x(point.first) << "\" cy=\"" << y(point.second) << "\"><title>"
            << point.first << " trees: " << shortNumber(point.second) << "</title></circle>";
    out << "\n<line class=\"axis\" x1=\"" << left << "\" y1=\"" << top + height << "\" x2=\"" << left + width
        << "\" y2=\"" << top + height << "\"/><text x=\"" << left - 4 << "\" y=\"" << top + 10
        << "\" text-anchor=\"end\">" << shortNumber(high) << "</text><text x=\"" << left - 4 << "\" y=\""
        << top + height << "\" text-anchor=\"end\">0</text><text x=\"" << left + width << "\" y=\"" << top + height + 16
        << "\" text-anchor=\"end\">" << most << " trees</text>\n</svg>\n</figure>\n";
}

}  // namespace

// Writes one section to be placed inside a page, not a document of its own. The order is legend,
// traces, scatter plots, ASDSF curve, table, so the colours are explained before they are used.
// panel.series needs an entry for each of seriesNames, with its chains in the order of
// panel.parts.
void writeConvergencePanel(std::ostream& out, const ConvergencePanel& panel) {
    out << "<section id=\"convergence\">\n<h2>Convergence</h2>\n";
    writeLegend(out, panel.parts);
    for (std::size_t k = 0; k < panel.seriesNames.size(); ++k) writeTrace(out, panel.seriesNames[k], panel.series[k]);
    out << "<div>\n";
    // Starts at 1 because part 0 is the reference on the horizontal axis; with a single part there
    // are no scatter plots.
    for (std::size_t p = 1; p < panel.parts.size(); ++p) writeScatter(out, panel, p);
    out << "</div>\n";
    writeAsdsfCurve(out, panel);
    out << "<p class=\"note\">The mutations whose placements disagree most: the largest total variation distance "
           "between two chains' distributions of where the mutation was placed.</p>\n<table>\n"
           "<tr><th>mutation</th><th>TVD</th><th>chains</th></tr>\n";
    // Rows keep the order of the list; nothing is sorted or cut here. The chain indices count from
    // 0 and are shown plus 1 to match the legend.
    for (const ConvergencePanel::Mutation& mutation : panel.worst)
        out << "<tr><td>" << htmlText(mutation.id) << "</td><td>" << shortNumber(mutation.distance) << "</td><td>"
            << mutation.first + 1 << ", " << mutation.second + 1 << "</td></tr>\n";
    out << "</table>\n</section>\n";
}

}  // namespace quellix
