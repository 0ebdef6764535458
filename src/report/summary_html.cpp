/*
 * Writes the run's results as one HTML page with its styles, SVG drawings and heatmap images
 * inline. writeSummaryHtml writes the head and passes the same stream and SummaryInput to one
 * section writer after another, so the order of the calls is the order on the page. A section
 * opens its own element and then either closes it with a note when its data is absent or draws it.
 * That early exit for a tree count of zero is what the later divisions by in.trees rest on.
 * Geometry and order are worked out apart from the markup: drawConsensusTree yields positions and
 * labels, orderPairs a sequence of mutations, and the writers only turn them into text.
 */
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "report/consensus.h"
#include "report/summary_html.h"

namespace quellix {

namespace {

const std::size_t topSplits = 20;
const std::size_t mutationsNamed = 10;

// Makes text fit for both element content and quoted attribute values, which is why both kinds of
// quote are replaced. Apply it once and last, after any cutting or joining: a second pass would
// turn &amp; into &amp;amp;, and cutting afterwards could split an entity.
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
                // The cast matters where char is signed: bytes of UTF-8 sequences would otherwise
                // be negative, count as below 0x20 and turn into blanks. Line ends become blanks
                // too; a tab is kept.
                if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t')
                    out += ' ';
                else
                    out += ch;
        }
    }
    return out;
}

// The precision counts significant digits, not decimals, and large values switch to exponent form:
// at the default 3, 1234.5 comes out as 1.23e+03. Coordinates and sizes are therefore written with
// 6.
std::string num(double value, int precision = 3) {
    std::ostringstream text;
    text.precision(precision);
    text << value;
    return text.str();
}

// Cuts long text for display; the full text goes into a title.
std::string shorten(const std::string& text, std::size_t limit) {
    // The limit is in bytes of UTF-8, not characters, and the ellipsis adds three bytes beyond it.
    if (text.size() <= limit) return text;
    // Here text is longer than limit, so text[cut] exists. If that byte continues a character, the
    // cut moves back to the character's first byte and the whole character is dropped.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;  // keep UTF-8 whole
    return text.substr(0, cut) + "\xe2\x80\xa6";
}

// A text for display: without the line-end and blanks after it, and
// without its quotes.
std::string stripQuotes(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
    // The trailing characters go first, so that a closing quote followed by a carriage return is
    // the last character by the time the quotes are looked at.
    return withoutQuotes(std::move(text));
}

// leaf is used as an index without a check, so it must lie in 0 to leafStatements.size() - 1. The
// result is raw text and still needs esc before it goes into the page.
std::string leafText(const std::vector<std::string>& leafStatements, int leaf) {
    return stripQuotes(getActualLabel(leafStatements[leaf]));
}

// An index outside mutIds, negative ones included, gets a made-up name such as "mutation 7" in
// place of a read past the end.
std::string mutText(const std::vector<std::string>& mutIds, int r) {
    return r >= 0 && static_cast<std::size_t>(r) < mutIds.size() ? mutIds[r] : "mutation " + std::to_string(r);
}

// A fill colour as CSS understands it: #hex, a plain colour name, or the
// grayNN / greyNN levels of DOT; anything else is dropped and the swatch
// keeps its neutral grey.
std::string cssColour(const std::string& fill) {
    // Callers put the result into a fill attribute or a style, so only three narrow shapes get
    // through, and an empty string tells them to use their own grey.
    std::string c = stripQuotes(fill);
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Five to seven characters means one to three digits after the word, so stoi has a number to
    // read and cannot overflow. Plain "gray" is too short for this branch and passes as a colour
    // name further down.
    if (c.size() >= 5 && (c.compare(0, 4, "gray") == 0 || c.compare(0, 4, "grey") == 0) && c.size() <= 7 &&
        std::all_of(c.begin() + 4, c.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); })) {
        int level = std::stoi(c.substr(4));
        if (level > 100) return "";
        // DOT levels run from 0 (black) to 100 (white), CSS channels from 0 to 255: gray20 gives
        // 20 * 2.55 = 51, hence rgb(51,51,51).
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

// ---- block order ----

// Chains of nearest neighbours: start at the mutation with the most shared
// trees left, grow the chain by the mutation most linked to its recent
// members (links to earlier members count half as much with every step)
// while any mutation left is linked to it at all. shared(a, b) is symmetric.
template <class Shared>
std::vector<int> orderPairs(int n, const Shared& shared) {
    // Sum of shared trees over all partners of a mutation, held in long long since it adds up n -
    // 1 counts. It picks the start of a chain and breaks ties between equal links.
    std::vector<long long> total(n, 0);
    for (int r = 0; r < n; ++r)
        for (int c = r + 1; c < n; ++c) {
            // Each pair is asked for once and credited to both sides, which relies on shared being
            // symmetric.
            long v = shared(r, c);
            total[r] += v;
            total[c] += v;
        }
    std::vector<int> order;
    order.reserve(n);
    std::vector<bool> used(n, false);
    std::vector<double> link(n, 0.0);
    // One round per chain. With shared(0,1)=5, shared(0,2)=1 and shared(1,2)=4 the totals are 6, 9
    // and 5, so 1 starts; the links are then 5 for 0 and 4 for 2, so 0 follows; 2 comes last with
    // 0.5 * 4 + 1 = 3. The order is 1, 0, 2.
    while (static_cast<int>(order.size()) < n) {
        int start = -1;
        // The strict comparison keeps the lowest index among equal totals, so the same counts give
        // the same order. A mutation that shares nothing still gets picked here in the end, as a
        // chain of its own.
        for (int r = 0; r < n; ++r)
            if (!used[r] && (start < 0 || total[r] > total[start])) start = r;
        used[start] = true;
        order.push_back(start);
        // A new chain must not inherit links to the members of the last one.
        std::fill(link.begin(), link.end(), 0.0);
        for (int last = start;;) {
            int best = -1;
            for (int c = 0; c < n; ++c) {
                if (used[c]) continue;
                // Every unused mutation is updated at each step, not just the one chosen, because
                // the halving has to reach them all for the links to stay comparable.
                link[c] = 0.5 * link[c] + static_cast<double>(shared(last, c));
                if (link[c] > 0 &&
                    (best < 0 || link[c] > link[best] || (link[c] == link[best] && total[c] > total[best])))
                    best = c;
            }
            // No mutation left has any link to this chain, so the outer loop starts the next one.
            if (best < 0) break;
            used[best] = true;
            order.push_back(best);
            last = best;
        }
    }
    return order;
}

// ---- colours ----

// value 0 (always together) dark, 1 (never) light; 21 steps, then the grey
// of a mutation with itself.
const int colourSteps = 21;
// One past the last step, so it serves as the palette index right after the 21 shades. Step values
// run from 0 to 20 and cannot collide with it.
const int itselfColour = colourSteps;
// Interpolates between three stops, with the middle one at step 10. Step 5 gives t = 0.25, the
// first segment and u = 0.5, so red is 8 + 0.5 * 58 = 37. Step 20 gives u = 1 in the second
// segment and lands exactly on the last stop, so seg never exceeds 1.
std::array<int, 3> stepRgb(int step) {
    if (step == itselfColour) return {217, 217, 217};
    const double stops[3][3] = {{8, 48, 107}, {66, 146, 198}, {247, 251, 255}};
    double t = static_cast<double>(step) / (colourSteps - 1);
    int seg = t < 0.5 ? 0 : 1;
    double u = t < 0.5 ? t / 0.5 : (t - 0.5) / 0.5;
    std::array<int, 3> rgb{};
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<int>(std::lround(stops[seg][k] + u * (stops[seg + 1][k] - stops[seg][k])));
    return rgb;
}

// Eight bytes hold '#', six hex digits and the terminating zero, which suffices as long as each
// channel is within 0 to 255. Step 0 gives #08306b.
std::string stepColour(int step) {
    std::array<int, 3> rgb = stepRgb(step);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return text;
}

// Maps a fraction to the nearest of the 21 steps: 0.5 gives 10, and 0.98 gives 19.6, rounded to
// 20. The negated test also catches NaN, which would fail a plain value < 0 and then reach lround.
int stepOf(double value) {
    if (!(value >= 0)) return 0;
    if (value > 1) value = 1;
    return static_cast<int>(std::lround(value * (colourSteps - 1)));
}

// The class names here are the ones the section writers put on their elements, so a name changed
// on one side has to change on the other. The .row rule keeps a real fill at zero opacity instead
// of no fill, because an SVG shape without fill does not react to the pointer over its inside.
void writeStyle(std::ostream& out) {
    out << "<style>\n"
           "body{font-family:system-ui,sans-serif;margin:1.5em auto;max-width:1200px;padding:0 1em;color:#222}\n"
           "h1{font-size:1.5em;margin-bottom:.2em}h2{font-size:1.2em;border-bottom:1px solid #ccc;"
           "padding-bottom:.2em;margin-top:1.6em}\n"
           ".meta{color:#555;margin-top:0}footer{margin-top:2em;border-top:1px solid "
           "#ccc}code{word-break:break-all}.empty{color:#777;font-style:italic}.note{color:#555;font-size:.9em}\n"
           "figure{display:inline-block;vertical-align:top;margin:0 2em 1.5em 0}"
           "figcaption{font-size:.9em;margin-bottom:.4em;max-width:560px}\n"
           "svg{display:block}svg text{font-family:system-ui,sans-serif;font-size:12px;fill:#222}\n"
           ".edge{fill:none;stroke:#555;stroke-width:1.2}.inner{fill:#fff;stroke:#333}.sup{font-size:10px;fill:#666}\n"
           ".mut{font-size:10px;fill:#a33}.bar{fill:#4a7fb5}.axis{stroke:#999}.sw{stroke:#333;stroke-width:.5}\n"
           ".hm{image-rendering:pixelated}.row{fill:#000;fill-opacity:0}.row:hover{fill-opacity:.08}\n"
           "table.splits{border-collapse:collapse;font-size:.9em}table.splits td,table.splits th{padding:2px 8px;"
           "text-align:left;vertical-align:top;border-bottom:1px solid #eee}table.splits th{font-weight:600}\n"
           "table.splits "
           "td.n{text-align:right;font-variant-numeric:tabular-nums}span.bar{display:inline-block;height:.8em;"
           "background:#4a7fb5}td.clades{color:#444}\n";
    // The legend takes its colours from these classes and the heatmap from a PNG palette, and both
    // come from stepRgb, so the two agree whatever the stops are.
    for (int k = 0; k < colourSteps; ++k) out << ".q" << k << "{fill:" << stepColour(k) << "}";
    out << ".qd{fill:" << stepColour(itselfColour) << "}";
    out << "\n</style>\n";
}

// ---- PNG, uncompressed ----

void appendBigEndian(std::string& out, std::uint32_t value) {
    // PNG stores its lengths and checksums with the high byte first; shifting does that
    // independently of the machine's byte order.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
// checksum covers type and data together, hence the joined body.
void appendChunk(std::string& png, const char* type, const std::string& data) {
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    std::string body = type + data;
    png += body;
    appendBigEndian(png, static_cast<std::uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// An 8-bit palette image, its pixel data in stored (uncompressed) deflate
// blocks: the bytes depend on nothing but the pixels, whatever zlib is
// installed, and a heatmap of at most maxPixels² cells stays small.
std::string palettePng(int width, int height, const std::vector<unsigned char>& pixels,
                       const std::vector<std::array<int, 3>>& palette) {
    // pixels holds width * height palette indices row by row, each below palette.size(). The
    // binary literals here are built with an explicit length because a string made from a plain
    // literal ends at its first zero byte, as in the header below.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x03\x00\x00\x00", 5);  // 8 bits, palette, deflate, no filter, no interlace
    appendChunk(png, "IHDR", header);
    std::string colours;
    for (const std::array<int, 3>& rgb : palette)
        for (int v : rgb) colours += static_cast<char>(v);
    appendChunk(png, "PLTE", colours);
    std::string raw;
    // Each row takes one byte more than its width, for the filter type that PNG puts in front of
    // every row.
    raw.reserve(static_cast<std::size_t>(height) * (width + 1));
    for (int row = 0; row < height; ++row) {
        raw += '\0';  // filter: none
        raw.append(reinterpret_cast<const char*>(&pixels[static_cast<std::size_t>(row) * width]),
                   static_cast<std::size_t>(width));
    }
    // The two-byte zlib header; the stored blocks and the Adler-32 checksum of the unpacked bytes
    // follow it.
    std::string stream("\x78\x01", 2);
    // The length field of a stored block has 16 bits, so this is the most one block can carry. A
    // 600 by 600 image has 600 * 601 = 360600 raw bytes and takes five full blocks and one of
    // 32925.
    const std::size_t block = 65535;
    std::size_t at = 0;
    // The body runs at least once, so even empty data would get the closing block that deflate
    // requires.
    do {
        std::size_t size = std::min(block, raw.size() - at);
        // The lowest bit marks the last block and the next two, both zero, mean stored. The other
        // bits of the byte are padding, as a stored block's length starts on a byte boundary.
        stream += static_cast<char>(at + size == raw.size() ? 1 : 0);
        // The length and then its complement, both low byte first, unlike the numbers of the PNG
        // chunks around them.
        for (std::uint32_t v : {static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(~size & 0xffff)}) {
            stream += static_cast<char>(v & 0xff);
            stream += static_cast<char>((v >> 8) & 0xff);
        }
        stream.append(raw, at, size);
        at += size;
    } while (at < raw.size());
    appendBigEndian(
        stream, static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.data()),
                                                   static_cast<uInt>(raw.size()))));
    appendChunk(png, "IDAT", stream);
    appendChunk(png, "IEND", "");
    return png;
}

// Three bytes become four digits, and a short last group is filled up with '='. The single byte
// 0x4d gives TQ==.
std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t k = 0; k < bytes.size(); k += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[k]) << 16;
        if (k + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[k + 1]) << 8;
        if (k + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[k + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += k + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += k + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// ---- consensus tree ----

// Depth of every node below node and a row for each: leaves take rows in
// depth-first order, an inner node sits halfway between its first and last
// child. A stack of (node, next child) in place of recursion, so that a tree
// as deep as it has cells needs no deep call stack.
void layoutLeaves(const ConsensusTree& tree, int node, std::vector<int>& depthOf, std::vector<double>& y, int& nextRow,
                  int& maxDepth) {
    // The rows are in units of one leaf and may be fractions: with a leaf in row 0 beside an inner
    // node over rows 1 and 2, the inner node sits at 1.5 and their parent at 0.75. depthOf and y
    // must already have an entry for every node; nextRow and maxDepth are carried on from the
    // caller's values.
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
        // All children have been finished and popped by now, so their rows are final and the
        // parent's can be formed from them.
        if (stack.back().second == children.size()) {
            y[here] = (y[children.front()] + y[children.back()]) / 2;
            stack.pop_back();
            continue;
        }
        // The counter is advanced before the child is pushed, since the push may move the stack's
        // storage. The children reference stays valid because it points into the tree, not the
        // stack.
        const int child = children[stack.back().second++];
        depthOf[child] = depthOf[here] + 1;
        maxDepth = std::max(maxDepth, depthOf[child]);
        stack.emplace_back(child, 0);
    }
}

// The width a text takes at this font size: every character as wide as a
// digit and then some, so that the estimate errs on the wide side.
double textWidth(const std::string& text, double fontSize) {
    // Counts the bytes that start a character, so a letter of several UTF-8 bytes is one character
    // wide. Ten characters at size 10 are taken as 68 wide.
    std::size_t characters = 0;
    for (char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xc0) != 0x80) ++characters;
    return 0.68 * fontSize * static_cast<double>(characters);
}

// y is the baseline, as in SVG text: the box reaches 0.8 of the font size above it and 0.25 below
// for descenders.
TreeDrawing::Box textBox(double x, double y, double width, double fontSize) {
    return {x, y - 0.8 * fontSize, x + width, y + 0.25 * fontSize};
}

// The swatch is 12 wide and centred on the leaf's x, so an edge that ends 8 before x leaves a gap
// of 2. The drawing and the boxes in drawConsensusTree both use this value.
const double leafGap = 8;  // a leaf's edge stops short of its swatch

// Names the first ten and counts the rest: twelve mutations give ten names and ", +2 more". The
// result is unescaped.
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

// Nodes 0 to leaves - 1 of the tree are taken to be the leaves in the order of leafStatements, and
// any higher number is an inner node or the root. Edges are written before marks and labels
// because SVG paints later elements on top.
void writeConsensusSection(std::ostream& out, const SummaryInput& in) {
    out << "<section id=\"consensus\">\n<h2>Consensus tree</h2>\n";
    const int leaves = static_cast<int>(in.leafStatements.size());
    if (in.trees <= 0) return closeEmptySection(out, "no trees");
    if (!in.consensus || leaves < 1) return closeEmptySection(out, "no consensus computed");
    ConsensusTree tree = buildConsensusTree(*in.consensus, leaves, in.trees);
    std::vector<std::string> texts;
    for (int leaf = 0; leaf < leaves; ++leaf) texts.push_back(leafText(in.leafStatements, leaf));
    const TreeDrawing drawing = drawConsensusTree(tree, texts);

    out << "<p class=\"note\">Clades held by more than half of the " << in.trees
        << " trees, with their support (fraction of trees) in grey. Red numbers count the mutations placed on that "
           "clade in at least half of the trees; hover for their names.</p>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(drawing.width, 6) << "\" height=\""
        << num(drawing.height, 6) << "\" role=\"img\" aria-label=\"consensus tree\">\n";
    // Each edge is an elbow: down or up along the parent's x to the child's row, then across to
    // the child. Siblings overlap on the vertical part and look like one bar.
    for (std::size_t k = 0; k < tree.nodes.size(); ++k)
        for (int child : tree.nodes[k].children)
            out << "<path class=\"edge\" d=\"M" << num(drawing.x[k], 6) << ' ' << num(drawing.y[k], 6) << "V"
                << num(drawing.y[child], 6) << "H" << num(drawing.x[child] - (child < leaves ? leafGap : 0), 6)
                << "\"/>\n";
    for (std::size_t k = 0; k < tree.nodes.size(); ++k) {
        const int node = static_cast<int>(k);
        double x = drawing.x[k], y = drawing.y[k];
        if (node < leaves) {
            std::string colour = cssColour(getNodeColor(in.leafStatements[node]));
            // The grey sits on the enclosing group, so a rect without a fill of its own inherits
            // it. The .sw style must not set a fill, since a style rule outranks both attributes.
            out << "<g fill=\"#ccc\"><rect class=\"sw\" x=\"" << num(x - 6, 6) << "\" y=\"" << num(y - 6, 6)
                << "\" width=\"12\" height=\"12\"";
            if (!colour.empty()) out << " fill=\"" << esc(colour) << "\"";
            out << "/></g>\n";
        } else {
            std::string title = node == tree.root ? "all cells" : "support " + num(tree.nodes[k].support, 6);
            if (node == tree.root && !tree.nodes[k].mutations.empty())
                title += "; placed on all cells: " + mutationTitle(tree.nodes[k].mutations, in.mutIds);
            out << "<circle class=\"inner\" cx=\"" << num(x, 6) << "\" cy=\"" << num(y, 6) << "\" r=\"3.5\"><title>"
                << esc(title) << "</title></circle>\n";
        }
    }
    for (const TreeDrawing::Label& label : drawing.labels) {
        const std::string at = "x=\"" + num(label.x, 6) + "\" y=\"" + num(label.y, 6) + "\"";
        // Support and mutation labels are numbers formatted by drawConsensusTree and go out as
        // they are; the leaf label is input text and needs esc. Its title carries the full name in
        // case the label was cut.
        switch (label.kind) {
            case TreeDrawing::Label::leaf:
                out << "<text " << at << ">" << esc(label.text) << "<title>" << esc(texts[label.node])
                    << "</title></text>\n";
                break;
            case TreeDrawing::Label::support:
                out << "<text class=\"sup\" " << at << " text-anchor=\"end\">" << label.text << "</text>\n";
                break;
            case TreeDrawing::Label::mutations:
                out << "<text class=\"mut\" " << at << ">" << label.text << "<title>"
                    << esc(mutationTitle(tree.nodes[label.node].mutations, in.mutIds)) << "</title></text>\n";
                break;
        }
    }
    out << "</svg>\n</section>\n";
}

// ---- co-occurrence heatmaps ----

// A mutation is shown when it shares a private path with another in at least
// one tree in pairShare; the image has at most maxPixels per side, more
// mutations than that make a pixel the mean over ranges of the order; names
// stand on the axes up to namedLimit mutations.
const long pairShare = 20;
// Names are shown only well below this size, so a heatmap with names has exactly one pixel per
// mutation and its rows line up with the image.
const int maxPixels = 600;
const int namedLimit = 150;
const std::size_t partnersNamed = 5;

// A group's shared-tree counts over the mutations shown, by their place in kept.
struct KeptPairs {
    // Holds references only, so the input and kept must outlive it. It takes places in kept, not
    // mutation numbers, and passes the lower mutation first whatever the order of its arguments,
    // which makes it symmetric as orderPairs requires.
    const SummaryInput& in;
    std::size_t group;
    const std::vector<int>& kept;
    long operator()(int a, int b) const {
        int r = kept[a], c = kept[b];
        return r < c ? in.sharedTrees(group, r, c) : in.sharedTrees(group, c, r);
    }
};

// trees must not be zero; the co-occurrence section returns before this point when there are none.
std::string percent(long count, int trees) { return num(100.0 * static_cast<double>(count) / trees, 3) + "%"; }

// What a row's hover says: the mutation and the ones it shares most trees with.
std::string partnerTitle(const KeptPairs& shared, const std::vector<int>& order, int place, int trees) {
    // place is a position in the displayed order, which order maps to a place in kept and kept to
    // a mutation number. Every mutation in kept passed the threshold together with another one, so
    // the list of partners is not empty.
    const int k = static_cast<int>(order.size());
    std::vector<std::pair<long, int>> partners;
    for (int other = 0; other < k; ++other)
        if (other != place) {
            long v = shared(order[place], order[other]);
            if (v > 0) partners.emplace_back(v, other);
        }
    // The partners were collected in displayed order, and the stable sort keeps that order among
    // equal counts.
    std::stable_sort(partners.begin(), partners.end(),
                     [](const std::pair<long, int>& a, const std::pair<long, int>& b) { return a.first > b.first; });
    std::string title = mutText(shared.in.mutIds, shared.kept[order[place]]) + ": on one private path with";
    for (std::size_t p = 0; p < partners.size() && p < partnersNamed; ++p)
        title += std::string(p ? ", " : " ") + mutText(shared.in.mutIds, shared.kept[order[partners[p].second]]) +
                 " in " + percent(partners[p].first, trees);
    if (partners.size() > partnersNamed) title += ", \xe2\x80\xa6";
    return title + " of the trees";
}

// Works in four steps: choose the mutations worth showing, order them into blocks, average the
// pairs into pixels, and write the image with names and hover areas over it. Three numberings are
// in play: mutation numbers, places in kept, and places in order.
void writeHeatmap(std::ostream& out, const SummaryInput& in, std::size_t g) {
    const int n = static_cast<int>(in.mutIds.size());
    const int trees = in.trees;
    std::vector<bool> shown(n, false);
    for (int r = 0; r < n; ++r)
        for (int c = r + 1; c < n; ++c) {
            long v = in.sharedTrees(g, r, c);
            // The threshold in whole numbers: with 30 trees a pair needs 2, as 2 * 20 = 40 reaches
            // 30 and 1 * 20 does not. The notes on the page say 5% in words, so a change of
            // pairShare must change them too.
            if (v > 0 && v * pairShare >= trees) shown[r] = shown[c] = true;
        }
    std::vector<int> kept;
    for (int r = 0; r < n; ++r)
        if (shown[r]) kept.push_back(r);
    const int k = static_cast<int>(kept.size());
    if (k == 0) {
        if (n < 2)
            out << "<p class=\"empty\">one mutation, no pairs</p>\n";
        else
            out << "<p class=\"empty\">no two of the " << n
                << " mutations shared a private path of this group in 5% of the trees</p>\n";
        return;
    }
    const KeptPairs shared{in, g, kept};
    const std::vector<int> order = orderPairs(k, shared);

    // Pixel p covers the places [p k / side, (p + 1) k / side) of the order.
    const int side = std::min(k, maxPixels);
    // The product is formed in long long before the division. Up to 600 mutations side equals k
    // and each place is its own pixel. With 900, places 0 and 1 fall into pixel 0, place 2 into
    // pixel 1, and places 3 and 4 into pixel 2.
    auto binOf = [&](int place) { return static_cast<int>(static_cast<long long>(place) * side / k); };
    std::vector<double> sums(static_cast<std::size_t>(side) * side, 0.0);
    std::vector<long> cells(sums.size(), 0);
    for (int a = 0; a < k; ++a)
        for (int b = a + 1; b < k; ++b) {
            // Turns the shared count into a distance, 0 for a pair together in every tree and 1
            // for one that never is, which is the direction stepOf and the palette use.
            double value = 1.0 - static_cast<double>(shared(order[a], order[b])) / trees;
            // Both mirror pixels get the value, so the image is symmetric. Where two places share
            // a pixel on the diagonal, ab and ba are the same and the pair counts twice in both
            // sum and count, which leaves the mean unchanged.
            std::size_t ab = static_cast<std::size_t>(binOf(a)) * side + binOf(b);
            std::size_t ba = static_cast<std::size_t>(binOf(b)) * side + binOf(a);
            sums[ab] += value;
            ++cells[ab];
            sums[ba] += value;
            ++cells[ba];
        }
    std::vector<unsigned char> pixels(sums.size());
    // Pairs of a mutation with itself are not summed, so a pixel with no pairs is a diagonal one
    // that covers a single mutation; it gets the grey.
    for (std::size_t p = 0; p < sums.size(); ++p)
        pixels[p] =
            static_cast<unsigned char>(cells[p] == 0 ? itselfColour : stepOf(sums[p] / static_cast<double>(cells[p])));
    std::vector<std::array<int, 3>> palette;
    // Entry number and step number must match, since the pixels hold step numbers; the grey comes
    // last as entry 21.
    for (int step = 0; step <= itselfColour; ++step) palette.push_back(stepRgb(step));

    const bool named = k <= namedLimit;
    // With names, a cell is 560 / k wide but kept between 7 and 20: 40 mutations give 14, while
    // 100 would give 5.6 and get 7 so that the text stays legible. Without names the whole picture
    // is always 640 wide.
    const double cell = named ? std::max(7.0, std::min(20.0, 560.0 / k)) : 640.0 / k;
    const double picture = cell * k, font = std::min(11.0, cell);
    std::vector<std::string> names;
    double margin = 0;
    if (named)
        for (int place = 0; place < k; ++place) {
            names.push_back(shorten(mutText(in.mutIds, kept[order[place]]), 24));
            // The same names label rows and columns, so one margin, set by the widest name, serves
            // both the left and the top.
            margin = std::max(margin, textWidth(names.back(), font) + 6);
        }
    out << "<p class=\"note\">" << k << " of " << n << " mutations pair with another in at least 5% of the trees; "
        << n - k << " left out";
    if (side < k)
        out << "; each pixel is the mean over ranges of about " << num(static_cast<double>(k) / side, 2)
            << " mutations of the order";
    if (named) out << "; hover a row for the mutations it travels with most";
    out << ".</p>\n";
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(margin + picture + 2, 6) << "\" height=\""
        << num(margin + picture + 2, 6) << "\" role=\"img\" aria-label=\"co-occurrence heatmap\">\n";
    out << "<image class=\"hm\" x=\"" << num(margin, 6) << "\" y=\"" << num(margin, 6) << "\" width=\""
        << num(picture, 6) << "\" height=\"" << num(picture, 6)
        << "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64,"
        << base64(palettePng(side, side, pixels, palette)) << "\"/>\n";
    if (named) {
        const std::string size = num(font, 3) + "px";
        for (int place = 0; place < k; ++place) {
            // The baseline is put 0.35 of the font size past the middle of the cell, which centres
            // the letters on it. The column label uses the same value as its x, because after the
            // quarter turn its baseline runs vertically.
            const double middle = margin + (place + 0.5) * cell + 0.35 * font;
            // The transparent rectangle spans name and picture and comes after the image, so it
            // lies above it and shows the title wherever the pointer is in the row.
            out << "<g><title>" << esc(partnerTitle(shared, order, place, trees))
                << "</title><rect class=\"row\" x=\"0\" y=\"" << num(margin + place * cell, 6) << "\" width=\""
                << num(margin + picture, 6) << "\" height=\"" << num(cell, 6) << "\"/><text x=\"" << num(margin - 3, 6)
                << "\" y=\"" << num(middle, 6) << "\" text-anchor=\"end\" style=\"font-size:" << size << "\">"
                << esc(names[place]) << "</text></g>\n";
            // Turned a quarter left about its own anchor point, so the text starts just above the
            // picture and runs upwards into the margin.
            out << "<text transform=\"rotate(-90 " << num(middle, 6) << ' ' << num(margin - 3, 6) << ")\" x=\""
                << num(middle, 6) << "\" y=\"" << num(margin - 3, 6) << "\" style=\"font-size:" << size << "\">"
                << esc(names[place]) << "</text>\n";
        }
    }
    out << "</svg>\n";
}

void writeLegend(std::ostream& out) {
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"360\" height=\"34\" role=\"img\" aria-label=\"legend\">";
    // The 21 swatches of 12 run from x = 10 to 262, which is where the text "1 never" ends, and
    // the grey one stands apart at 290. Another number of steps needs these positions moved.
    for (int k = 0; k < colourSteps; ++k)
        out << "<rect x=\"" << 10 + 12 * k << "\" y=\"2\" width=\"12\" height=\"12\" class=\"q" << k << "\"/>";
    out << "<rect x=\"290\" y=\"2\" width=\"12\" height=\"12\" class=\"qd\"/>"
           "<text x=\"306\" y=\"12\">itself</text>"
           "<text x=\"10\" y=\"28\">0 always together</text><text x=\"262\" y=\"28\" text-anchor=\"end\">1 never</text>"
           "</svg>\n";
}

// Returns finished markup, with the input texts already escaped, so callers write it as it is. The
// names are joined first and escaped as a whole, and beyond twelve cells an ellipsis stands for
// the rest.
std::string groupCaption(const SummaryInput& in, const ColourGroup& group) {
    std::string colour = cssColour(group.colour);
    std::string text =
        "<span style=\"display:inline-block;width:.9em;height:.9em;border:1px solid #333;"
        "vertical-align:middle;background:" +
        esc(colour.empty() ? std::string("#ccc") : colour) + "\"></span> <b>" + esc(stripQuotes(group.colour)) +
        "</b>: " + std::to_string(group.members.size()) + (group.members.size() == 1 ? " cell" : " cells");
    std::string names;
    for (std::size_t k = 0; k < group.members.size() && k < 12; ++k)
        names += (k ? ", " : "") + leafText(in.leafStatements, group.members[k]);
    if (group.members.size() > 12) names += ", \xe2\x80\xa6";
    return text + " (" + esc(names) + ")";
}

void writeCooccurrenceSection(std::ostream& out, const SummaryInput& in) {
    out << "<section id=\"cooccurrence\">\n<h2>Private-path co-occurrence</h2>\n";
    const int n = static_cast<int>(in.mutIds.size());
    if (in.trees <= 0) return closeEmptySection(out, "no trees");
    // sharedTrees is a callable that may be unset; calling it in that state would throw, so it is
    // tested along with the groups.
    if (in.groups.empty() || !in.sharedTrees) return closeEmptySection(out, "no colour groups");
    if (n == 0) return closeEmptySection(out, "no mutations");
    out << "<p class=\"note\">Per colour group, 1 minus the fraction of trees in which two mutations lay together on "
           "the private path of one of the group's cells, over the mutations that do so with another in at least 5% "
           "of the trees (the group's matrix file has them all). They are ordered so that those that travel "
           "together form blocks.</p>\n";
    writeLegend(out);
    for (std::size_t g = 0; g < in.groups.size(); ++g) {
        out << "<figure><figcaption>" << groupCaption(in, in.groups[g]) << "</figcaption>\n";
        writeHeatmap(out, in, g);
        out << "</figure>\n";
    }
    out << "</section>\n";
}

// ---- splits ----

// The sample names a split key holds, as indices into names (byte order),
// sorted; empty when the text cannot be read as names joined by ", " and " | ".
std::vector<int> namesOfKey(std::string key, const std::vector<std::string>& names) {
    const std::string tail = " | all other samples";
    if (key.size() >= tail.size() && key.compare(key.size() - tail.size(), tail.size(), tail) == 0)
        key.resize(key.size() - tail.size());
    // From the end back: at which token starts the rest reads as names, and
    // with which name (the first in byte order that does).
    const std::size_t size = key.size();
    // Indexed by position in the key: the lowest name index from which the rest can be read to the
    // end, or -1. Names may themselves hold separators, so splitting at each one would not do.
    // With names "a", "a, b" and "b", the key "a, b" gets "b" at position 3 and then "a" at 0,
    // since "a" sorts before "a, b".
    std::vector<int> nameAt(size + 1, -1);
    auto separatorAt = [&](std::size_t at) {
        return at + 3 <= size && (key.compare(at, 3, " | ") == 0) ? 3
               : at + 2 <= size && key.compare(at, 2, ", ") == 0  ? 2
                                                                  : 0;
    };
    // A name can begin only at the key's start or right after a separator; the other positions are
    // skipped.
    std::vector<bool> starts(size + 1, false);
    starts[0] = true;
    for (std::size_t at = 0; at < size; ++at)
        if (int skip = separatorAt(at)) starts[at + skip] = true;
    std::size_t longest = 0;
    for (const std::string& name : names) longest = std::max(longest, name.size());
    // Runs from the end backwards because each position relies on the answers for later ones. The
    // entry at size itself matters only where an empty name exists.
    for (std::size_t at = size + 1; at-- > 0;) {
        // The inner loop stops at the length of the longest name, as a longer token cannot match
        // and would only cost time.
        if (!starts[at]) continue;
        // Every end where a name could stop: the key's end, or a separator
        // after which the rest reads as names.
        for (std::size_t end = at; end <= size && end - at <= longest; ++end) {
            const int skip = end < size ? separatorAt(end) : 0;
            if (end < size && (skip == 0 || nameAt[end + skip] < 0)) continue;
            const std::string token = key.substr(at, end - at);
            // The binary search needs names sorted byte-wise and without duplicates, as
            // cladesOfKeys prepares them.
            auto found = std::lower_bound(names.begin(), names.end(), token);
            if (found == names.end() || *found != token) continue;
            const int k = static_cast<int>(found - names.begin());
            if (nameAt[at] < 0 || k < nameAt[at]) nameAt[at] = k;
        }
    }
    std::vector<int> found;
    // Follows the recorded names from the front. A name was recorded only if it ends at the key's
    // end or at a separator whose remainder is readable, so once the first position has a name the
    // walk reaches the end.
    for (std::size_t at = 0; at <= size && nameAt[at] >= 0;) {
        found.push_back(nameAt[at]);
        at += names[nameAt[at]].size();
        if (at >= size) {
            // Sorted with repeats kept, so a sample that occurs twice in the key asks for a clade
            // with two of its cells.
            std::sort(found.begin(), found.end());
            return found;
        }
        at += separatorAt(at);
    }
    return {};
}

struct CladeSupport {
    std::vector<int> cells;
    long trees = 0;
};

// For each key, the clades (exact cell sets) whose cells carry the key's
// sample names, most often held first.
std::vector<std::vector<CladeSupport>> cladesOfKeys(const SummaryInput& in, const std::vector<std::string>& keys) {
    std::vector<std::vector<CladeSupport>> clades(keys.size());
    // Without clades, or with clades counted over another number of leaves, every key gets an
    // empty list; the result always has one list per key.
    if (in.consensus == nullptr || in.consensus->leaves != static_cast<int>(in.leafStatements.size())) return clades;
    std::vector<std::string> leafNames = getLeafNames(in.leafStatements);
    std::vector<std::string> names = leafNames;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<int> nameOfLeaf;
    for (const std::string& name : leafNames)
        nameOfLeaf.push_back(static_cast<int>(std::lower_bound(names.begin(), names.end(), name) - names.begin()));
    // Sample names, sorted and with repeats, to the keys that hold them. Several keys can share
    // one entry, since different splits of the same samples name the same multiset.
    std::map<std::vector<int>, std::vector<std::size_t>> wanted;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::vector<int> found = namesOfKey(keys[k], names);
        if (!found.empty()) wanted[found].push_back(k);
    }
    // Marks the clade sizes some key asks for. Most of the work below is spared for a clade of
    // another size, which cannot match.
    std::vector<bool> sizes(in.leafStatements.size() + 1, false);
    for (const auto& entry : wanted)
        if (entry.first.size() < sizes.size()) sizes[entry.first.size()] = true;
    const int leaves = static_cast<int>(in.leafStatements.size());
    for (const auto& entry : in.consensus->cladeIndex) {
        CladeSupport clade;
        clade.cells = cladeCells(entry.first, leaves);
        if (clade.cells.size() >= sizes.size() || !sizes[clade.cells.size()]) continue;
        std::vector<int> cladeNames;
        for (int cell : clade.cells) cladeNames.push_back(nameOfLeaf[cell]);
        std::sort(cladeNames.begin(), cladeNames.end());
        auto found = wanted.find(cladeNames);
        if (found == wanted.end()) continue;
        clade.trees = in.consensus->cladeTrees[entry.second];
        for (std::size_t k : found->second) clades[k].push_back(clade);
    }
    // Equal counts are settled by the cell lists, so the output does not depend on the order in
    // which cladeIndex is walked.
    for (std::vector<CladeSupport>& list : clades)
        std::sort(list.begin(), list.end(), [](const CladeSupport& a, const CladeSupport& b) {
            return a.trees != b.trees ? a.trees > b.trees : a.cells < b.cells;
        });
    return clades;
}

// Names the cells by their own labels, unlike the split keys, which hold only sample names. The
// text is unescaped and uncut.
std::string cladeText(const SummaryInput& in, const CladeSupport& clade) {
    std::string text;
    for (std::size_t k = 0; k < clade.cells.size(); ++k)
        text += (k ? ", " : "") + leafText(in.leafStatements, clade.cells[k]);
    return text;
}

// Clades written in the table cell itself; up to 30 more go into the hover text.
const std::size_t cladesShown = 3;

void writeSplitsSection(std::ostream& out, const SummaryInput& in) {
    out << "<section id=\"splits\">\n<h2>Most frequent splits</h2>\n";
    if (in.trees <= 0) return closeEmptySection(out, "no trees");
    if (in.splits.empty()) return closeEmptySection(out, "no splits");
    std::vector<std::size_t> top(in.splits.size());
    for (std::size_t k = 0; k < top.size(); ++k) top[k] = k;
    // Sorts index numbers instead of the splits, which are const here. Being stable, it leaves
    // splits of equal count in the order in.splits has them.
    std::stable_sort(top.begin(), top.end(),
                     [&](std::size_t a, std::size_t b) { return in.splits[a].second > in.splits[b].second; });
    if (top.size() > topSplits) top.resize(topSplits);
    // The largest mean among those shown sets the scale: its bar is 160 pixels wide and the others
    // are in proportion.
    double most = 0;
    for (std::size_t k : top) most = std::max(most, static_cast<double>(in.splits[k].second) / in.trees);
    std::vector<std::string> keys;
    for (std::size_t k : top) keys.push_back(in.splits[k].first);
    // Entry i of the result belongs to row i of the table, so keys must be in the same order as
    // top.
    const std::vector<std::vector<CladeSupport>> clades = cladesOfKeys(in, keys);
    out << "<p class=\"note\">" << in.splits.size() << " distinct splits; the " << top.size()
        << " most frequent. A split names the samples (without their cells' suffixes) below the two children of an "
           "inner node. Its number is the mean count per tree of the nodes that show it: the cells of a sample "
           "are not told apart here, so one tree can show a split more than once (two cherries of a sample's "
           "four cells count twice) and the number can exceed 1. Beside it, the clades of exactly these cells, "
           "named cell by cell, with the fraction of trees that hold each.</p>\n";
    out << "<table class=\"splits\">\n<tr><th>per tree</th><th></th><th>split</th><th>cell clades with these samples: "
           "fraction of trees</th></tr>\n";
    for (std::size_t i = 0; i < top.size(); ++i) {
        const auto& split = in.splits[top[i]];
        double mean = static_cast<double>(split.second) / in.trees;
        out << "<tr><td class=\"n\">" << num(mean)
            << "</td><td><span class=\"bar\" style=\"width:" << num(most > 0 ? 160 * mean / most : 0, 4)
            << "px\"></span></td><td title=\"" << esc(split.first) << "\">" << esc(shorten(split.first, 110))
            << "</td><td class=\"clades\">";
        const std::vector<CladeSupport>& list = clades[i];
        for (std::size_t c = 0; c < list.size() && c < cladesShown; ++c)
            out << (c ? "; " : "") << esc(shorten(cladeText(in, list[c]), 60)) << ' '
                << num(static_cast<double>(list[c].trees) / in.trees);
        // With 40 clades, three stand in the cell, 30 in the title followed by an ellipsis, and
        // the link text reads "+37 more": the number counts all that are not in the cell.
        if (list.size() > cladesShown) {
            std::string rest;
            for (std::size_t c = cladesShown; c < list.size() && c < cladesShown + 30; ++c)
                rest += (c > cladesShown ? "; " : "") + cladeText(in, list[c]) + ' ' +
                        num(static_cast<double>(list[c].trees) / in.trees);
            if (list.size() > cladesShown + 30) rest += "; \xe2\x80\xa6";
            out << "; <span title=\"" << esc(rest) << "\">+" << list.size() - cladesShown << " more</span>";
        }
        out << "</td></tr>\n";
    }
    out << "</table>\n</section>\n";
}

// ---- minimum separation ----

void writeHistogram(std::ostream& out, const std::vector<double>& values) {
    // values must not be empty, as the iterator is dereferenced at once; the caller handles groups
    // without pairs first.
    double high = *std::max_element(values.begin(), values.end());
    // One bin per value, but at least 5 and at most 20. When every value is 0 there is a single
    // bin, and its width is set to 1 so that no division by zero arises.
    const int binCount = high > 0 ? std::min<int>(20, std::max<int>(5, static_cast<int>(values.size()))) : 1;
    double width = high > 0 ? high / binCount : 1;
    std::vector<int> counts(binCount, 0);
    for (double v : values) {
        int b = high > 0 ? static_cast<int>(v / width) : 0;
        // The largest value falls one past the end and is put in the last bin: with 8 values up to
        // 4, the width is 0.5 and 4 / 0.5 = 8 becomes bin 7.
        counts[std::min(std::max(b, 0), binCount - 1)]++;
    }
    int tallest = *std::max_element(counts.begin(), counts.end());
    const double plotW = 360, plotH = 100, left = 34, top = 8;
    double barW = plotW / binCount;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << left + plotW + 20 << "\" height=\""
        << top + plotH + 30 << "\" role=\"img\" aria-label=\"minimum separation histogram\">\n";
    for (int b = 0; b < binCount; ++b) {
        // Heights are relative to the fullest bin, whose count is written beside the top of the
        // axis.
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
        // One value per unordered pair of cells, so a group of four cells gives six.
        std::vector<double> values;
        for (std::size_t a = 0; a < group.members.size(); ++a)
            for (std::size_t b = a + 1; b < group.members.size(); ++b) {
                // separationSum is asked with the lower cell first, whatever order the group lists
                // its members in. It returns a total over the trees, which the division turns into
                // a mean.
                int i = std::min(group.members[a], group.members[b]), j = std::max(group.members[a], group.members[b]);
                values.push_back(static_cast<double>(in.separationSum(i, j)) / in.trees);
            }
        // A group of one cell has no pairs, and the minimum, maximum and mean below need at least
        // one value. The figure is closed here because continue skips the closing line at the end
        // of the loop.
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
    // The quoting for the shell is applied first and esc last, so that the quotes show as
    // characters on the page and can be copied from it.
    for (std::size_t k = 0; k < provenance.inputs.size(); ++k)
        out << (k > 0 ? ", " : "") << esc(provenance.inputs[k].first) << ": <code>"
            << esc(shellQuoted(provenance.inputs[k].second)) << "</code>";
    out << "</p>\n</footer>\n";
}

}  // namespace

// shared need only answer for r < c: the wrapper swaps the arguments, which gives orderPairs the
// symmetric function it requires. The result holds each of 0 to n - 1 once.
std::vector<int> blockOrder(int n, const std::function<long(int r, int c)>& shared) {
    return orderPairs(n, [&shared](int a, int b) { return a < b ? shared(a, b) : shared(b, a); });
}

// Only computes geometry; writeConsensusSection turns it into SVG. Node numbers below
// leafTexts.size() are leaves, and a negative root yields an empty drawing. The boxes in marks,
// lines and labels state the space each item takes, so they must follow the sizes used there:
// swatches of 12, circles of radius 3.5.
TreeDrawing drawConsensusTree(const ConsensusTree& tree, const std::vector<std::string>& leafTexts) {
    TreeDrawing drawing;
    if (tree.root < 0) return drawing;
    const int leaves = static_cast<int>(leafTexts.size());
    const std::size_t nodes = tree.nodes.size();
    std::vector<int> depthOf(nodes, 0);
    std::vector<double> row(nodes, 0);
    int rows = 0, maxDepth = 0;
    layoutLeaves(tree, tree.root, depthOf, row, rows, maxDepth);

    // Above each edge's horizontal segment: the count of its mutations at the
    // left end, and the child's support (an inner child's) at the right end,
    // clear of the child's mark. The depth step is wide enough for both on
    // every edge; a leaf's edge is at least one step long.
    const double rowHeight = 20, top = 24, left = 24, small = 10, large = 12, pad = 4, gap = 6, markGap = 6;
    // Indexed by the child at the lower end of an edge. The root is nobody's child, so its entries
    // stay empty and it gets no label.
    std::vector<std::string> count(nodes), support(nodes);
    double need = 0;
    for (std::size_t k = 0; k < nodes; ++k)
        for (int child : tree.nodes[k].children) {
            const ConsensusNode& node = tree.nodes[child];
            if (!node.mutations.empty()) count[child] = std::to_string(node.mutations.size());
            const double counted = count[child].empty() ? 0 : textWidth(count[child], small);
            if (child < leaves) {
                // A leaf's edge carries a count but no support, and ends leafGap early.
                need = std::max(need, pad + counted + pad + leafGap);
            } else {
                support[child] = num(node.support);
                need = std::max(need, pad + counted + gap + textWidth(support[child], small) + markGap);
            }
        }
    // The widest of three demands. At depth 20 the share of 620 is 31, but an edge with count "12"
    // and support "0.75" needs 4 + 13.6 + 6 + 27.2 + 6 = 56.8, so that becomes the step. For
    // shallow trees the share is capped at 110, and a tree without edges uses 60.
    const double step = std::max({26.0, maxDepth > 0 ? std::min(110.0, 620.0 / maxDepth) : 60.0, need});
    drawing.x.resize(nodes);
    drawing.y.resize(nodes);
    for (std::size_t k = 0; k < nodes; ++k) {
        // Leaves all go to the deepest column, whatever their own depth, so that their names line
        // up; inner nodes stand at their depth.
        drawing.x[k] = left + step * (static_cast<int>(k) < leaves ? maxDepth : depthOf[k]);
        drawing.y[k] = top + rowHeight * row[k];
    }
    const double half = 0.6;  // of an edge's stroke
    for (std::size_t k = 0; k < nodes; ++k) {
        const double x = drawing.x[k], y = drawing.y[k];
        if (static_cast<int>(k) < leaves)
            drawing.marks.push_back({x - 6, y - 6, x + 6, y + 6});
        else
            drawing.marks.push_back({x - 3.5, y - 3.5, x + 3.5, y + 3.5});
        for (int child : tree.nodes[k].children) {
            const double yc = drawing.y[child], end = drawing.x[child] - (child < leaves ? leafGap : 0);
            // Two boxes per edge, the vertical part and then the horizontal one. min and max are
            // needed because a child can lie above or below its parent.
            drawing.lines.push_back({x - half, std::min(y, yc) - half, x + half, std::max(y, yc) + half});
            drawing.lines.push_back({x, yc - half, end, yc + half});
            if (!count[child].empty()) {
                TreeDrawing::Label label;
                label.kind = TreeDrawing::Label::mutations;
                label.node = child;
                label.text = count[child];
                label.x = x + pad;
                label.y = yc - 4;
                label.box = textBox(label.x, label.y, textWidth(label.text, small), small);
                drawing.labels.push_back(label);
            }
            if (!support[child].empty()) {
                TreeDrawing::Label label;
                label.kind = TreeDrawing::Label::support;
                label.node = child;
                label.text = support[child];
                label.x = drawing.x[child] - markGap;
                label.y = yc - 4;
                const double width = textWidth(label.text, small);
                // The support text is anchored at its end, so its box extends to the left of x by
                // the estimated width.
                label.box = textBox(label.x - width, label.y, width, small);
                drawing.labels.push_back(label);
            }
        }
    }
    // The second bound matters when there are more texts than nodes, as drawing.x and drawing.y
    // have one entry per node.
    for (int leaf = 0; leaf < leaves && leaf < static_cast<int>(nodes); ++leaf) {
        TreeDrawing::Label label;
        label.node = leaf;
        label.text = shorten(leafTexts[leaf], 40);
        label.x = drawing.x[leaf] + 10;
        label.y = drawing.y[leaf] + 4;
        label.box = textBox(label.x, label.y, textWidth(label.text, large), large);
        drawing.labels.push_back(label);
    }
    // The size of the picture follows from the boxes, with 12 to spare on the right and 8 below.
    // The label widths are estimates, so a name wider than estimated would use up that margin.
    for (const TreeDrawing::Label& label : drawing.labels) {
        drawing.width = std::max(drawing.width, label.box.right + 12);
        drawing.height = std::max(drawing.height, label.box.bottom + 8);
    }
    for (const TreeDrawing::Box& mark : drawing.marks) {
        drawing.width = std::max(drawing.width, mark.right + 12);
        drawing.height = std::max(drawing.height, mark.bottom + 8);
    }
    return drawing;
}

// Sections that lack data write their own note, so they are called unconditionally. The
// convergence panel and the provenance footer are optional and leave no trace when unset; the
// panel writes to the same stream, inside the body.
void writeSummaryHtml(std::ostream& out, const SummaryInput& in) {
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>quellix summary</title>\n";
    writeStyle(out);
    out << "</head>\n<body>\n<h1>quellix summary</h1>\n<p class=\"meta\">" << in.leafStatements.size() << " cells, "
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
