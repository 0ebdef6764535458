#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "report/consensus.h"
#include "report/summary_html.h"

namespace quellix {

namespace {

// Heatmaps draw one cell per pair up to this many mutations; above it, cells
// stand for ranges of the order, at most aggregateBins per side.
const int exactLimit = 300;
const int aggregateBins = 100;
const std::size_t topSplits = 20;
const std::size_t mutationsNamed = 10;

std::string esc(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t')
                    out += ' ';
                else
                    out += ch;
        }
    }
    return out;
}

std::string num(double value, int precision = 3) {
    std::ostringstream text;
    text.precision(precision);
    text << value;
    return text.str();
}

// Cuts long text for display; the full text goes into a title.
std::string shorten(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;  // keep UTF-8 whole
    return text.substr(0, cut) + "\xe2\x80\xa6";
}

// A text for display: without the line-end and blanks after it, and
// without its quotes.
std::string stripQuotes(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return withoutQuotes(std::move(text));
}

std::string leafText(const std::vector<std::string>& leafLabels, int leaf) {
    return stripQuotes(getActualLabel(leafLabels[leaf]));
}

std::string mutText(const std::vector<std::string>& mutIds, int r) {
    return r >= 0 && static_cast<std::size_t>(r) < mutIds.size() ? mutIds[r] : "mutation " + std::to_string(r);
}

// A fill colour as CSS understands it: #hex, a plain colour name, or the
// grayNN / greyNN levels of DOT; anything else is dropped and the swatch
// keeps its neutral grey.
std::string cssColour(const std::string& fill) {
    std::string c = stripQuotes(fill);
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (c.size() >= 5 && (c.compare(0, 4, "gray") == 0 || c.compare(0, 4, "grey") == 0) && c.size() <= 7 &&
        std::all_of(c.begin() + 4, c.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
        int level = std::stoi(c.substr(4));
        if (level > 100) return "";
        int v = static_cast<int>(std::lround(level * 2.55));
        return "rgb(" + std::to_string(v) + "," + std::to_string(v) + "," + std::to_string(v) + ")";
    }
    if (c.size() > 1 && c.size() <= 9 && c[0] == '#' &&
        std::all_of(c.begin() + 1, c.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); }))
        return c;
    if (!c.empty() && c.size() <= 30 && std::all_of(c.begin(), c.end(), [](char ch) { return ch >= 'a' && ch <= 'z'; }))
        return c;
    return "";
}

// Shared-tree counts of one group, asked once per pair r < c.
struct PairCounts {
    int n = 0;
    std::vector<std::uint32_t> upper;  // r < c, row by row
    std::size_t index(int r, int c) const {
        std::size_t rr = static_cast<std::size_t>(r), nn = static_cast<std::size_t>(n);
        return rr * nn - rr * (rr + 1) / 2 + static_cast<std::size_t>(c - r - 1);
    }
    long at(int r, int c) const {
        if (r == c) return 0;
        if (r > c) std::swap(r, c);
        return upper[index(r, c)];
    }
};

PairCounts askPairs(int n, const std::function<long(int, int)>& shared) {
    PairCounts pairs;
    pairs.n = n;
    if (n < 2) return pairs;
    pairs.upper.resize(static_cast<std::size_t>(n) * (n - 1) / 2);
    std::size_t k = 0;
    for (int r = 0; r < n; ++r)
        for (int c = r + 1; c < n; ++c) {
            long v = shared(r, c);
            pairs.upper[k++] = static_cast<std::uint32_t>(std::min<long>(std::max<long>(v, 0), UINT32_MAX));
        }
    return pairs;
}

std::vector<int> orderPairs(const PairCounts& pairs) {
    const int n = pairs.n;
    std::vector<long long> total(n, 0);
    for (int r = 0; r < n; ++r)
        for (int c = r + 1; c < n; ++c) {
            long v = pairs.at(r, c);
            total[r] += v;
            total[c] += v;
        }
    std::vector<int> order;
    order.reserve(n);
    std::vector<bool> used(n, false);
    std::vector<double> link(n, 0.0);
    while (static_cast<int>(order.size()) < n) {
        int start = -1;
        for (int r = 0; r < n; ++r)
            if (!used[r] && (start < 0 || total[r] > total[start])) start = r;
        used[start] = true;
        order.push_back(start);
        // Grow the chain by the mutation most linked to its recent members
        // (links to earlier members count half as much with every step), while
        // any mutation left is linked to the chain at all.
        std::fill(link.begin(), link.end(), 0.0);
        for (int last = start;;) {
            int best = -1;
            for (int c = 0; c < n; ++c) {
                if (used[c]) continue;
                link[c] = 0.5 * link[c] + static_cast<double>(pairs.at(last, c));
                if (link[c] > 0 &&
                    (best < 0 || link[c] > link[best] || (link[c] == link[best] && total[c] > total[best])))
                    best = c;
            }
            if (best < 0) break;
            used[best] = true;
            order.push_back(best);
            last = best;
        }
    }
    return order;
}

// value 0 (always together) dark, 1 (never) light; 21 steps.
const int colourSteps = 21;
std::string stepColour(int step) {
    const double stops[3][3] = {{8, 48, 107}, {66, 146, 198}, {247, 251, 255}};
    double t = static_cast<double>(step) / (colourSteps - 1);
    int seg = t < 0.5 ? 0 : 1;
    double u = t < 0.5 ? t / 0.5 : (t - 0.5) / 0.5;
    char text[8];
    int rgb[3];
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<int>(std::lround(stops[seg][k] + u * (stops[seg + 1][k] - stops[seg][k])));
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

int stepOf(double value) {
    if (!(value >= 0)) return 0;
    if (value > 1) value = 1;
    return static_cast<int>(std::lround(value * (colourSteps - 1)));
}

void writeStyle(std::ostream& out) {
    out << "<style>\n"
           "body{font-family:system-ui,sans-serif;margin:1.5em auto;max-width:1200px;padding:0 1em;color:#222}\n"
           "h1{font-size:1.5em;margin-bottom:.2em}h2{font-size:1.2em;border-bottom:1px solid #ccc;"
           "padding-bottom:.2em;margin-top:1.6em}\n"
           ".meta{color:#555;margin-top:0}footer{margin-top:2em;border-top:1px solid "
           "#ccc}code{word-break:break-all}.empty{color:#777;font-style:italic}.note{color:#555;font-size:.9em}\n"
           "figure{display:inline-block;vertical-align:top;margin:0 2em 1.5em 0}"
           "figcaption{font-size:.9em;margin-bottom:.4em;max-width:520px}\n"
           "svg{display:block}svg text{font-family:system-ui,sans-serif;font-size:12px;fill:#222}\n"
           ".edge{fill:none;stroke:#555;stroke-width:1.2}.inner{fill:#fff;stroke:#333}.sup{font-size:10px;fill:#666}\n"
           ".mut{font-size:10px;fill:#a33}.bar{fill:#4a7fb5}.axis{stroke:#999}.sw{stroke:#333;stroke-width:.5}\n";
    for (int k = 0; k < colourSteps; ++k) out << ".q" << k << "{fill:" << stepColour(k) << "}";
    out << ".qd{fill:#d9d9d9}";
    out << "\n</style>\n";
}

// ---- consensus tree ----

// Depth of every node below node and a row for each: leaves take rows in
// depth-first order, an inner node sits halfway between its first and last
// child. A stack of (node, next child) in place of recursion, so that a tree
// as deep as it has cells needs no deep call stack.
void layoutLeaves(const ConsensusTree& tree, int node, std::vector<int>& depthOf, std::vector<double>& y, int& nextRow,
                  int& maxDepth) {
    std::vector<std::pair<int, std::size_t>> stack;
    depthOf[node] = 0;
    stack.emplace_back(node, 0);
    while (!stack.empty()) {
        const int here = stack.back().first;
        const std::vector<int>& children = tree.nodes[here].children;
        if (children.empty()) {
            y[here] = nextRow++;
            stack.pop_back();
            continue;
        }
        if (stack.back().second == children.size()) {
            y[here] = (y[children.front()] + y[children.back()]) / 2;
            stack.pop_back();
            continue;
        }
        const int child = children[stack.back().second++];
        depthOf[child] = depthOf[here] + 1;
        maxDepth = std::max(maxDepth, depthOf[child]);
        stack.emplace_back(child, 0);
    }
}

std::string mutationTitle(const std::vector<int>& mutations, const std::vector<std::string>& mutIds) {
    std::string title;
    for (std::size_t k = 0; k < mutations.size() && k < mutationsNamed; ++k)
        title += (k ? ", " : "") + mutText(mutIds, mutations[k]);
    if (mutations.size() > mutationsNamed) title += ", +" + std::to_string(mutations.size() - mutationsNamed) + " more";
    return title;
}

// Ends a section that has nothing to draw with a note saying why.
void closeEmptySection(std::ostream& out, const char* note) {
    out << "<p class=\"empty\">" << note << "</p>\n</section>\n";
}

void writeConsensusSection(std::ostream& out, const SummaryInput& in) {
    out << "<section id=\"consensus\">\n<h2>Consensus tree</h2>\n";
    const int leaves = static_cast<int>(in.leafLabels.size());
    if (in.trees <= 0) return closeEmptySection(out, "no trees");
    if (!in.consensus || leaves < 1) return closeEmptySection(out, "no consensus computed");
    ConsensusTree tree = buildConsensusTree(*in.consensus, leaves, in.trees);
    std::vector<int> depthOf(tree.nodes.size(), 0);
    std::vector<double> row(tree.nodes.size(), 0);
    int nextRow = 0, maxDepth = 0;
    layoutLeaves(tree, tree.root, depthOf, row, nextRow, maxDepth);

    const double rowHeight = 20, top = 24, left = 24;
    const double step = maxDepth > 0 ? std::max(26.0, std::min(110.0, 620.0 / maxDepth)) : 60;
    std::size_t longest = 0;
    for (int leaf = 0; leaf < leaves; ++leaf)
        longest = std::max(longest, shorten(leafText(in.leafLabels, leaf), 40).size());
    auto xOf = [&](int node) { return left + step * (node < leaves ? maxDepth : depthOf[node]); };
    auto yOf = [&](int node) { return top + rowHeight * row[node]; };
    const double width = left + step * maxDepth + 24 + 7.5 * static_cast<double>(longest) + 20;
    const double height = top + rowHeight * nextRow + 10;

    out << "<p class=\"note\">Clades held by more than half of the " << in.trees
        << " trees, with their support (fraction of trees). Red numbers count the mutations placed on that clade in "
           "at least half of the trees; hover for their names.</p>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(width, 6) << "\" height=\"" << num(height, 6)
        << "\" role=\"img\" aria-label=\"consensus tree\">\n";
    for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
        const int node = static_cast<int>(k);
        for (int child : tree.nodes[k].children) {
            double xp = xOf(node), yp = yOf(node), xc = xOf(child), yc = yOf(child);
            out << "<path class=\"edge\" d=\"M" << num(xp, 6) << ' ' << num(yp, 6) << "V" << num(yc, 6) << "H"
                << num(xc - (child < leaves ? 8 : 0), 6) << "\"/>\n";
            const std::vector<int>& muts = tree.nodes[child].mutations;
            if (!muts.empty())
                out << "<text class=\"mut\" x=\"" << num(xp + 4, 6) << "\" y=\"" << num(yc - 3, 6) << "\">"
                    << muts.size() << "<title>" << esc(mutationTitle(muts, in.mutIds)) << "</title></text>\n";
        }
    }
    for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
        const int node = static_cast<int>(k);
        double x = xOf(node), y = yOf(node);
        if (node < leaves) {
            std::string label = leafText(in.leafLabels, node);
            std::string colour = cssColour(getNodeColor(in.leafLabels[node]));
            out << "<g fill=\"#ccc\"><rect class=\"sw\" x=\"" << num(x - 6, 6) << "\" y=\"" << num(y - 6, 6)
                << "\" width=\"12\" height=\"12\"";
            if (!colour.empty()) out << " fill=\"" << esc(colour) << "\"";
            out << "/></g><text x=\"" << num(x + 10, 6) << "\" y=\"" << num(y + 4, 6) << "\">"
                << esc(shorten(label, 40)) << "<title>" << esc(label) << "</title></text>\n";
        } else {
            std::string title = node == tree.root ? "all cells" : "support " + num(tree.nodes[k].support, 6);
            if (node == tree.root && !tree.nodes[k].mutations.empty())
                title += "; placed on all cells: " + mutationTitle(tree.nodes[k].mutations, in.mutIds);
            out << "<circle class=\"inner\" cx=\"" << num(x, 6) << "\" cy=\"" << num(y, 6) << "\" r=\"3.5\"><title>"
                << esc(title) << "</title></circle>";
            if (node != tree.root)
                out << "<text class=\"sup\" x=\"" << num(x - 4, 6) << "\" y=\"" << num(y - 5, 6)
                    << "\" text-anchor=\"end\">" << num(tree.nodes[k].support) << "</text>";
            out << "\n";
        }
    }
    out << "</svg>\n</section>\n";
}

// ---- co-occurrence heatmaps ----

std::string rangeText(const std::vector<int>& order, int from, int to, const std::vector<std::string>& mutIds) {
    std::string text = mutText(mutIds, order[from]);
    if (to - from > 1) text += " \xe2\x80\xa6 " + mutText(mutIds, order[to - 1]);
    return text + " (positions " + std::to_string(from + 1) + "\xe2\x80\x93" + std::to_string(to) + ", " +
           std::to_string(to - from) + (to - from == 1 ? " mutation)" : " mutations)");
}

void writeHeatmap(std::ostream& out, const SummaryInput& in, std::size_t g) {
    const int n = static_cast<int>(in.mutIds.size());
    const double trees = in.trees;
    PairCounts pairs = askPairs(n, [&](int r, int c) { return in.sharedTrees(g, r, c); });
    std::vector<int> order = orderPairs(pairs);
    auto value = [&](int a, int b) { return a == b ? 0.0 : 1.0 - static_cast<double>(pairs.at(a, b)) / trees; };

    const bool exact = n <= exactLimit;
    const int binSize = exact ? 1 : (n + aggregateBins - 1) / aggregateBins;
    const int bins = (n + binSize - 1) / binSize;
    const int pixels = std::max(bins, std::min(520, std::max(160, bins * 12)));
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << pixels << "\" height=\"" << pixels
        << "\" viewBox=\"0 0 " << bins << ' ' << bins
        << "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"co-occurrence heatmap\">\n";
    for (int bi = 0; bi < bins; ++bi) {
        int r0 = bi * binSize, r1 = std::min(n, r0 + binSize);
        for (int bj = 0; bj < bins; ++bj) {
            int c0 = bj * binSize, c1 = std::min(n, c0 + binSize);
            std::string title;
            double shown;
            bool itself = false;  // a mutation with itself: drawn grey, not as a value
            if (exact) {
                int r = order[bi], c = order[bj];
                shown = value(r, c);
                itself = r == c;
                title = r == c ? mutText(in.mutIds, r) + " (itself): 0"
                               : mutText(in.mutIds, r) + " \xc3\x97 " + mutText(in.mutIds, c) + ": " + num(shown, 4);
            } else {
                double sum = 0;
                long cells = 0;
                for (int a = r0; a < r1; ++a)
                    for (int b = c0; b < c1; ++b)
                        if (order[a] != order[b]) {
                            sum += value(order[a], order[b]);
                            ++cells;
                        }
                shown = cells > 0 ? sum / cells : 0;
                itself = cells == 0;
                title = rangeText(order, r0, r1, in.mutIds) + " \xc3\x97 " + rangeText(order, c0, c1, in.mutIds) +
                        (itself ? ": itself" : ": mean " + num(shown, 4));
            }
            out << "<rect x=\"" << bj << "\" y=\"" << bi << "\" width=\"1\" height=\"1\" class=\"q"
                << (itself ? std::string("d") : std::to_string(stepOf(shown))) << "\"><title>" << esc(title)
                << "</title></rect>";
        }
        out << '\n';
    }
    out << "</svg>\n";
}

void writeLegend(std::ostream& out) {
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"360\" height=\"34\" role=\"img\" aria-label=\"legend\">";
    for (int k = 0; k < colourSteps; ++k)
        out << "<rect x=\"" << 10 + 12 * k << "\" y=\"2\" width=\"12\" height=\"12\" class=\"q" << k << "\"/>";
    out << "<rect x=\"290\" y=\"2\" width=\"12\" height=\"12\" class=\"qd\"/>"
           "<text x=\"306\" y=\"12\">itself</text>"
           "<text x=\"10\" y=\"28\">0 always together</text><text x=\"262\" y=\"28\" text-anchor=\"end\">1 never</text>"
           "</svg>\n";
}

std::string groupCaption(const SummaryInput& in, const ColourGroup& group) {
    std::string colour = cssColour(group.colour);
    std::string text =
        "<span style=\"display:inline-block;width:.9em;height:.9em;border:1px solid #333;"
        "vertical-align:middle;background:" +
        esc(colour.empty() ? std::string("#ccc") : colour) + "\"></span> <b>" + esc(stripQuotes(group.colour)) +
        "</b>: " + std::to_string(group.members.size()) + (group.members.size() == 1 ? " cell" : " cells");
    std::string names;
    for (std::size_t k = 0; k < group.members.size() && k < 12; ++k)
        names += (k ? ", " : "") + leafText(in.leafLabels, group.members[k]);
    if (group.members.size() > 12) names += ", \xe2\x80\xa6";
    return text + " (" + esc(names) + ")";
}

void writeCooccurrenceSection(std::ostream& out, const SummaryInput& in) {
    out << "<section id=\"cooccurrence\">\n<h2>Private-path co-occurrence</h2>\n";
    const int n = static_cast<int>(in.mutIds.size());
    if (in.trees <= 0) return closeEmptySection(out, "no trees");
    if (in.groups.empty() || !in.sharedTrees) return closeEmptySection(out, "no colour groups");
    if (n == 0) return closeEmptySection(out, "no mutations");
    out << "<p class=\"note\">Per colour group, 1 minus the fraction of trees in which two mutations lay together on "
           "the private path of one of the group's cells. Mutations are ordered so that those that travel together "
           "form blocks"
        << (n > exactLimit ? "; with more than " + std::to_string(exactLimit) +
                                 " mutations each cell is the mean over two ranges of that order"
                           : std::string())
        << "; hover a cell for its mutations and value.</p>\n";
    writeLegend(out);
    for (std::size_t g = 0; g < in.groups.size(); ++g) {
        out << "<figure><figcaption>" << groupCaption(in, in.groups[g]) << "</figcaption>\n";
        writeHeatmap(out, in, g);
        out << "</figure>\n";
    }
    out << "</section>\n";
}

// ---- splits ----

void writeSplitsSection(std::ostream& out, const SummaryInput& in) {
    out << "<section id=\"splits\">\n<h2>Most frequent splits</h2>\n";
    if (in.trees <= 0) return closeEmptySection(out, "no trees");
    if (in.splits.empty()) return closeEmptySection(out, "no splits");
    std::vector<std::size_t> top(in.splits.size());
    for (std::size_t k = 0; k < top.size(); ++k) top[k] = k;
    std::stable_sort(top.begin(), top.end(),
                     [&](std::size_t a, std::size_t b) { return in.splits[a].second > in.splits[b].second; });
    if (top.size() > topSplits) top.resize(topSplits);
    double most = 1;
    for (std::size_t k : top) most = std::max(most, static_cast<double>(in.splits[k].second) / in.trees);
    out << "<p class=\"note\">" << in.splits.size() << " distinct splits; the " << top.size()
        << " most frequent, as the fraction of trees that show them.</p>\n";
    const double rowHeight = 20, barWidth = 260;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1100\" height=\"" << num(rowHeight * top.size() + 8, 6)
        << "\" role=\"img\" aria-label=\"split frequencies\">\n";
    for (std::size_t i = 0; i < top.size(); ++i) {
        const auto& split = in.splits[top[i]];
        double fraction = static_cast<double>(split.second) / in.trees;
        double y = 4 + rowHeight * i;
        out << "<rect class=\"bar\" x=\"0\" y=\"" << num(y, 6) << "\" width=\"" << num(barWidth * fraction / most, 6)
            << "\" height=\"" << rowHeight - 6 << "\"><title>" << esc(num(fraction, 6)) << "</title></rect>"
            << "<text x=\"" << barWidth + 8 << "\" y=\"" << num(y + 11, 6) << "\">" << num(fraction) << "  "
            << esc(shorten(split.first, 110)) << "<title>" << esc(split.first) << "</title></text>\n";
    }
    out << "</svg>\n</section>\n";
}

// ---- minimum separation ----

void writeHistogram(std::ostream& out, const std::vector<double>& values) {
    double high = *std::max_element(values.begin(), values.end());
    const int binCount = high > 0 ? std::min<int>(20, std::max<int>(5, static_cast<int>(values.size()))) : 1;
    double width = high > 0 ? high / binCount : 1;
    std::vector<int> counts(binCount, 0);
    for (double v : values) {
        int b = high > 0 ? static_cast<int>(v / width) : 0;
        counts[std::min(std::max(b, 0), binCount - 1)]++;
    }
    int tallest = *std::max_element(counts.begin(), counts.end());
    const double plotW = 360, plotH = 100, left = 34, top = 8;
    double barW = plotW / binCount;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << left + plotW + 20 << "\" height=\""
        << top + plotH + 30 << "\" role=\"img\" aria-label=\"minimum separation histogram\">\n";
    for (int b = 0; b < binCount; ++b) {
        double h = tallest > 0 ? plotH * counts[b] / tallest : 0;
        std::string range = high > 0 ? num(b * width) + " to " + num((b + 1) * width) : std::string("0");
        out << "<rect class=\"bar\" x=\"" << num(left + b * barW + 1, 6) << "\" y=\"" << num(top + plotH - h, 6)
            << "\" width=\"" << num(std::max(barW - 2, 1.0), 6) << "\" height=\"" << num(h, 6) << "\"><title>" << range
            << ": " << counts[b] << (counts[b] == 1 ? " pair" : " pairs") << "</title></rect>\n";
    }
    out << "<line class=\"axis\" x1=\"" << left << "\" y1=\"" << top + plotH << "\" x2=\"" << left + plotW << "\" y2=\""
        << top + plotH << "\"/>"
        << "<text x=\"" << left << "\" y=\"" << top + plotH + 16 << "\">0</text>"
        << "<text x=\"" << left + plotW << "\" y=\"" << top + plotH + 16 << "\" text-anchor=\"end\">" << num(high)
        << "</text><text x=\"" << left - 4 << "\" y=\"" << top + 10 << "\" text-anchor=\"end\">" << tallest
        << "</text>\n</svg>\n";
}

void writeSeparationSection(std::ostream& out, const SummaryInput& in) {
    out << "<section id=\"separation\">\n<h2>Minimum separation</h2>\n";
    if (in.trees <= 0) return closeEmptySection(out, "no trees");
    if (in.groups.empty() || !in.separationSum) return closeEmptySection(out, "no colour groups");
    out << "<p class=\"note\">Per colour group, the distribution over the group's pairs of cells of the mean minimum "
           "separation: the smaller number of mutations on the two paths below their lowest common ancestor.</p>\n";
    for (const ColourGroup& group : in.groups) {
        out << "<figure><figcaption>" << groupCaption(in, group) << "</figcaption>\n";
        std::vector<double> values;
        for (std::size_t a = 0; a < group.members.size(); ++a)
            for (std::size_t b = a + 1; b < group.members.size(); ++b) {
                int i = std::min(group.members[a], group.members[b]), j = std::max(group.members[a], group.members[b]);
                values.push_back(static_cast<double>(in.separationSum(i, j)) / in.trees);
            }
        if (values.empty()) {
            out << "<p class=\"empty\">one cell, no pairs</p>\n</figure>\n";
            continue;
        }
        double sum = 0;
        for (double v : values) sum += v;
        out << "<p class=\"note\">" << values.size() << (values.size() == 1 ? " pair" : " pairs") << ", mean "
            << num(sum / values.size()) << ", min " << num(*std::min_element(values.begin(), values.end())) << ", max "
            << num(*std::max_element(values.begin(), values.end())) << "</p>\n";
        writeHistogram(out, values);
        out << "</figure>\n";
    }
    out << "</section>\n";
}

// ---- provenance ----

void writeProvenance(std::ostream& out, const Provenance& provenance) {
    out << "<footer class=\"note\">\n<p>Written by quellix " << esc(provenance.version) << ".</p>\n"
        << "<p>Command line: <code>" << esc(provenance.commandLine) << "</code></p>\n<p>";
    for (std::size_t k = 0; k < provenance.inputs.size(); ++k)
        out << (k > 0 ? ", " : "") << esc(provenance.inputs[k].first) << ": <code>"
            << esc(shellQuoted(provenance.inputs[k].second)) << "</code>";
    out << "</p>\n</footer>\n";
}

}  // namespace

std::vector<int> blockOrder(int n, const std::function<long(int r, int c)>& shared) {
    return orderPairs(askPairs(n, shared));
}

void writeSummaryHtml(std::ostream& out, const SummaryInput& in) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>quellix summary</title>\n";
    writeStyle(out);
    out << "</head>\n<body>\n<h1>quellix summary</h1>\n<p class=\"meta\">" << in.leafLabels.size() << " cells, "
        << in.mutIds.size() << " mutations, " << in.trees << (in.trees == 1 ? " tree" : " trees") << ", "
        << in.groups.size() << (in.groups.size() == 1 ? " colour group" : " colour groups") << "</p>\n";
    writeConsensusSection(out, in);
    writeCooccurrenceSection(out, in);
    writeSplitsSection(out, in);
    writeSeparationSection(out, in);
    if (in.convergencePanel) in.convergencePanel(out);
    if (in.provenance != nullptr) writeProvenance(out, *in.provenance);
    out << "</body>\n</html>\n";
}

}  // namespace quellix
