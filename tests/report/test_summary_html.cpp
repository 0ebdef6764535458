// The one-page summary: its sections, escaping of everything from the input,
// heatmap cells and their aggregation, the block order, splits and separation.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "report/consensus.h"
#include "report/cooccurrence.h"
#include "report/report.h"
#include "report/summary_html.h"

namespace quellix {

namespace {

// Renders the summary page from hand-made inputs and checks the HTML as text, one section at a
// time. A SummaryInput carries the names, groups and splits, two callbacks that stand for the pair
// counts, and a pointer to ConsensusCounts, which must outlive the rendering. Those counts are
// filled by one updateConsensus call per tree, and the number of trees given beside them has to
// agree. Heatmaps are decoded from their embedded PNG back to palette indices, so that single
// cells can be compared. The block order and the layout of the consensus tree are also tested
// directly, without a page.
std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    // Goes on behind each match, so matches do not overlap. The text sought must not be empty, or
    // the position would never advance.
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++count;
    return count;
}

std::string section(const std::string& page, const std::string& id) {
    std::size_t begin = page.find("<section id=\"" + id + "\">");
    // A missing section gives an empty string, so a later search for its text fails with a normal
    // test message instead of an exception from substr.
    if (begin == std::string::npos) return "";
    return page.substr(begin, page.find("</section>", begin) - begin);
}

std::string label(const std::string& name, const std::string& colour) {
    return name + " [shape=box,style=filled,label=\"" + name + "\",fillcolor=" + colour + ",image=\"\"]";
}

ColourGroup group(std::vector<int> members, const std::string& colour) {
    ColourGroup g;
    // Read before the move below empties the vector. The list must have at least one member.
    g.representative = members.front();
    g.members = std::move(members);
    g.colour = colour;
    return g;
}

// Four cells, red {0,1} and blue {2,3}; n mutations m0, m1, ...
SummaryInput smallInput(int n, int trees) {
    SummaryInput in;
    in.leafStatements = {label("A", "red"), label("B", "red"), label("C", "blue"), label("D", "blue")};
    for (int r = 0; r < n; ++r) in.mutIds.push_back("m" + std::to_string(r));
    in.trees = trees;
    in.groups = {group({0, 1}, "red"), group({2, 3}, "blue")};
    // By default no pair shares a tree and each separation is 0. Tests replace only the callback
    // they are about.
    in.sharedTrees = [](std::size_t, int, int) { return 0L; };
    in.separationSum = [](int, int) { return 0L; };
    return in;
}

std::string page(const SummaryInput& in) {
    std::ostringstream out;
    writeSummaryHtml(out, in);
    return out.str();
}

// A heatmap's picture: the PNG of a data URI read back, every chunk's CRC
// and the stream's checksum checked.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // palette indices, row by row
    std::string palette;
};

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise be sign-extended and set all higher bits. The bytes 0, 0, 1, 2 give 258.
    for (int k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
}

std::string unbase64(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t v = 0;
    int bits = 0;
    for (char ch : text) {
        if (ch == '=') break;
        // Each character adds six bits and a byte is taken once eight are there: two characters
        // give 12 bits, so one byte with 4 bits left over. Bits already used stay in v, and the
        // 0xff mask below cuts them off. Apart from the padding, the text may hold only characters
        // of the alphabet.
        v = v << 6 | static_cast<std::uint32_t>(digits.find(ch));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return out;
}

// The pictures of a section, in page order.
std::vector<Picture> pictures(const std::string& html) {
    std::vector<Picture> found;
    const std::string start = "href=\"data:image/png;base64,";
    for (std::size_t at = html.find(start); at != std::string::npos; at = html.find(start, at + 1)) {
        std::size_t begin = at + start.size();
        std::string png = unbase64(html.substr(begin, html.find('"', begin) - begin));
        EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        Picture picture;
        std::string stream;
        // Starts behind the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data
        // and a 4-byte CRC, hence 12 bytes beyond its data.
        for (std::size_t chunk = 8; chunk + 12 <= png.size();) {
            std::uint32_t size = bigEndian(png, chunk);
            std::string type = png.substr(chunk + 4, 4), data = png.substr(chunk + 8, size);
            // The CRC covers the type and the data but not the length.
            std::string body = type + data;
            EXPECT_EQ(bigEndian(png, chunk + 8 + size),
                      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())))
                << type;
            if (type == "IHDR") {
                picture.width = static_cast<int>(bigEndian(data, 0));
                picture.height = static_cast<int>(bigEndian(data, 4));
                // Eight bits per pixel, palette colour, and no interlacing. The length 5 is given
                // because the literal contains zero bytes, at which a plain C string would end.
                EXPECT_EQ(data.substr(8), std::string("\x08\x03\x00\x00\x00", 5));
            }
            if (type == "PLTE") picture.palette = data;
            // The data may be spread over several IDAT chunks that form one zlib stream, so they
            // are joined before unpacking.
            if (type == "IDAT") stream += data;
            chunk += 12 + size;
        }
        // Each row is one filter byte followed by one byte per pixel, so a picture of 2 by 2
        // unpacks to 6 bytes.
        uLongf size = static_cast<uLongf>(picture.height) * (picture.width + 1);
        std::string raw(size, '\0');
        // Besides unpacking, this verifies the stream's checksum. A stream that holds more than
        // the header's size allows does not return Z_OK.
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&raw[0]), &size, reinterpret_cast<const Bytef*>(stream.data()),
                             static_cast<uLong>(stream.size())),
                  Z_OK);
        for (int row = 0; row < picture.height; ++row) {
            // With filter 0 the bytes are the palette indices themselves. Any other filter would
            // have to be undone before they could be compared.
            EXPECT_EQ(raw[static_cast<std::size_t>(row) * (picture.width + 1)], '\0');  // no filter
            for (int col = 0; col < picture.width; ++col)
                picture.pixels.push_back(
                    static_cast<unsigned char>(raw[static_cast<std::size_t>(row) * (picture.width + 1) + 1 + col]));
        }
        found.push_back(picture);
    }
    return found;
}

// Comes after the 21 steps 0 to 20 of the colour scale, which makes 22 palette entries of three
// bytes each.
const unsigned char itself = 21;  // the palette entry of a mutation with itself

TEST(SummaryHtml, ZeroTreesShowEverySectionEmpty) {
    ConsensusCounts counts;
    SummaryInput in = smallInput(3, 0);
    in.consensus = &counts;
    // A split is listed although there are no trees, so its section would have to divide by zero
    // if it did not say "no trees" instead.
    in.splits = {{"A | B | all other samples", 0}};
    std::string html = page(in);
    for (const char* id : {"consensus", "cooccurrence", "splits", "separation"})
        EXPECT_NE(section(html, id).find("no trees"), std::string::npos) << id;
    EXPECT_EQ(html.find("nan"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // The closing tag and its newline are 8 characters, so this requires the page to end with
    // them.
    EXPECT_EQ(html.rfind("</html>\n"), html.size() - 8);
}

TEST(SummaryHtml, InputTextIsEscaped) {
    ConsensusCounts counts;
    updateConsensus(counts, {4, 4, 5, 5, 6, 6}, {4, 0}, 4);
    SummaryInput in = smallInput(2, 1);
    in.consensus = &counts;
    // The colour tries to leave its attribute: a raw quotation mark after red would end the value
    // and turn onload into an attribute of its own. The group's colour below does the same.
    in.leafStatements[0] = "x [label=\"<script>alert(1)</script>\",fillcolor=red\" onload=\"evil(),image=\"\"]";
    in.mutIds = {"a<b&\"c\"", "<img src=x onerror=evil()>"};
    in.groups = {group({0}, "red\" onload=\"evil()"), group({2, 3}, "blue")};
    in.splits = {{"<script>x</script> | B | all other samples", 1}};
    in.sharedTrees = [](std::size_t, int, int) { return 1L; };  // both mutations on the heatmaps' axes
    std::string html = page(in);
    EXPECT_EQ(pictures(html).size(), 2u);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    // The word onload may remain as text. What must not occur is the form with a raw quotation
    // mark, which would start an attribute.
    EXPECT_EQ(html.find("onload=\""), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("a&lt;b&amp;&quot;c&quot;"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=evil()&gt;"), std::string::npos);
}

TEST(SummaryHtml, HeatmapShowsThePairsOfAtLeastOneTreeInTwenty) {
    // 100 trees: m0 and m1 together in 5 (shown), m2 and m3 in 4 (left out); the other group has none.
    SummaryInput in = smallInput(4, 100);
    // Answers only for r < c, yet the picture below is expected to be symmetric, so the page must
    // ask with the smaller index first and mirror the result.
    in.sharedTrees = [](std::size_t g, int r, int c) -> long {
        if (g != 0) return 0;
        return r == 0 && c == 1 ? 5 : r == 2 && c == 3 ? 4 : 0;
    };
    std::string html = section(page(in), "cooccurrence");
    EXPECT_NE(html.find("2 of 4 mutations pair with another in at least 5% of the trees; 2 left out"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("no two of the 4 mutations shared a private path of this group in 5% of the trees"),
              std::string::npos);
    EXPECT_NE(section(page(smallInput(1, 100)), "cooccurrence").find("one mutation, no pairs"), std::string::npos);
    std::vector<Picture> shown = pictures(html);
    // The group without a frequent pair gets its sentence but no picture.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, 2);
    EXPECT_EQ(shown[0].height, 2);
    // 1 - 5/100 = 0.95 is step 19 of 0..20; the diagonal is grey.
    EXPECT_EQ(shown[0].pixels, std::vector<unsigned char>({itself, 19, 19, itself}));
    EXPECT_EQ(shown[0].palette.size(), 3u * 22);
    // Names on both axes, and the row's hover names its partner.
    EXPECT_EQ(countOf(html, ">m0</text>"), 2u);
    EXPECT_EQ(countOf(html, ">m1</text>"), 2u);
    EXPECT_EQ(html.find(">m2</text>"), std::string::npos);
    EXPECT_NE(html.find("<title>m0: on one private path with m1 in 5% of the trees</title>"), std::string::npos);
}

TEST(SummaryHtml, HeatmapPixelsAreMeansOverRangesOfTheOrder) {
    struct Case {
        int n;
        int side;
        bool names;
    };
    // Blocks of 50 that always travel together (the last block of 152 or 602
    // holds two); 150 keep their names, 152 do not.
    for (const Case& c : {Case{150, 150, true}, Case{152, 152, false}, Case{600, 600, false}, Case{602, 600, false},
                          Case{3000, 600, false}}) {
        SummaryInput in = smallInput(c.n, 10);
        in.groups.resize(1);
        // A pair shares either all 10 trees, distance 0 and step 0, or none, distance 1 and step
        // 20. Two kinds of pixel are therefore enough to see the blocks.
        in.sharedTrees = [](std::size_t, int r, int s) { return r / 50 == s / 50 ? 10L : 0L; };
        std::string html = section(page(in), "cooccurrence");
        std::vector<Picture> shown = pictures(html);
        ASSERT_EQ(shown.size(), 1u) << c.n;
        ASSERT_EQ(shown[0].width, c.side) << c.n;
        ASSERT_EQ(shown[0].height, c.side) << c.n;
        // The note on means appears only when there are fewer pixels than mutations, so not for
        // 152 or 600, where names are or may be missing but each mutation still has its own pixel.
        EXPECT_EQ(html.find("mean over ranges") != std::string::npos, c.side < c.n) << c.n;
        EXPECT_EQ(html.find(">m1</text>") != std::string::npos, c.names) << c.n;
        // Each block stands together in the order: along the first row, the
        // block's pixels are 0 (always together), then 1 (never); the first
        // pixel is the grey of itself only where it holds one mutation.
        const std::vector<unsigned char>& row = shown[0].pixels;
        // The width of a block in pixels: 50 at full size, 49 for 602 mutations and 10 for 3000. A
        // pixel at a block's edge can mix two blocks, so the loops below skip columns block - 1
        // and block: for 3000 they check 1 to 8 and then 11 onwards. This also needs a full block
        // of 50 to come first, not the short one of two.
        const int block = 50 * c.side / c.n;
        EXPECT_EQ(row[0], c.side == c.n ? itself : 0) << c.n;
        for (int col = 1; col < block - 1; ++col) EXPECT_EQ(row[col], 0) << c.n << " " << col;
        for (int col = block + 1; col < c.side; ++col) ASSERT_EQ(row[col], 20) << c.n << " " << col;
        if (c.n == 3000) {
            EXPECT_LT(html.size(), 1u << 20);  // the picture's size stops growing at 600 per side
        }
    }
}

TEST(SummaryHtml, BlockOrderKeepsMutationsThatTravelTogetherAdjacent) {
    // Three blocks interleaved by index (r % 3), with a weak link across blocks.
    auto shared = [](int r, int c) -> long { return r % 3 == c % 3 ? 8 : (r + c) % 5 == 0 ? 1 : 0; };
    std::vector<int> order = blockOrder(12, shared);
    ASSERT_EQ(order.size(), 12u);
    std::vector<bool> seen(12, false);
    int changes = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // No index twice among 12 entries means that the order is a permutation and loses no
        // mutation.
        ASSERT_FALSE(seen[order[k]]);
        seen[order[k]] = true;
        if (k > 0 && order[k] % 3 != order[k - 1] % 3) ++changes;
    }
    // Three unbroken blocks have exactly two borders. Left in index order, the block would change
    // at each of the 11 steps.
    EXPECT_EQ(changes, 2);
}

TEST(SummaryHtml, MostFrequentSplitsAsBars) {
    SummaryInput in = smallInput(1, 10);
    // Adding 100 gives all keys three digits, so no key is the beginning of another and a text
    // search cannot hit the wrong one.
    for (int k = 1; k <= 25; ++k) in.splits.push_back({"key" + std::to_string(100 + k), k});
    std::string html = section(page(in), "splits");
    EXPECT_NE(html.find("25 distinct splits"), std::string::npos);
    // The 20 largest counts are 25 down to 6, so over 10 trees the bars run from 2.5 to 0.6, and
    // key105 with its count of 5 is the first left out.
    EXPECT_EQ(countOf(html, "class=\"bar\""), 20u);
    EXPECT_NE(html.find("<td class=\"n\">2.5</td>"), std::string::npos);
    EXPECT_NE(html.find(">key125</td>"), std::string::npos);
    EXPECT_NE(html.find("<td class=\"n\">0.6</td>"), std::string::npos);
    EXPECT_EQ(html.find("key105"), std::string::npos);
    EXPECT_LT(html.find("key125"), html.find("key124"));
    EXPECT_NE(html.find("mean count per tree"), std::string::npos);
}

TEST(SummaryHtml, SplitsShowTheCellCladesBesideTheirSampleNames) {
    // Sample x of four cells and sample y of one. The first tree is
    // ((x_A, x_B), (x_C, x_D)), y: "x | x" twice; the second (((x_A, x_C), x_B), x_D), y.
    SummaryInput in = smallInput(1, 2);
    in.leafStatements = {label("x_A", "red"), label("x_B", "red"), label("x_C", "red"), label("x_D", "red"),
                         label("y", "red")};
    ConsensusCounts counts;
    // Clades of the first tree: {x_A, x_B}, {x_C, x_D} and all four x cells. The second has {x_A,
    // x_C}, then x_B added, then all four x cells.
    updateConsensus(counts, {5, 5, 6, 6, 8, 7, 7, 8}, {}, 5);
    updateConsensus(counts, {5, 6, 5, 7, 8, 6, 7, 8}, {}, 5);
    in.consensus = &counts;
    in.splits = {{"x | x | all other samples", 3},
                 {"x, x | x, x | all other samples", 1},
                 {"x, x, x, x | y | all other samples", 1},
                 {"not | names | all other samples", 1}};
    std::string html = section(page(in), "splits");
    // Three occurrences over two trees: the value is a mean count per tree and can exceed 1.
    EXPECT_NE(html.find("<td class=\"n\">1.5</td>"), std::string::npos) << html;
    // Most often held first, then in cell order.
    EXPECT_NE(html.find("x | x | all other samples</td><td class=\"clades\">x_A, x_B 0.5; x_A, x_C 0.5; x_C, x_D "
                        "0.5</td>"),
              std::string::npos)
        << html;
    // The 1 belongs to the clade, not to the split: both trees hold the four x cells as a clade,
    // though only the first divides them two and two.
    EXPECT_NE(html.find(">x, x | x, x | all other samples</td><td class=\"clades\">x_A, x_B, x_C, x_D 1</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<td class=\"clades\">x_A, x_B, x_C, x_D, y 1</td>"), std::string::npos);
    // Names that match no clade leave the column empty, but the row itself stays.
    EXPECT_NE(html.find(">not | names | all other samples</td><td class=\"clades\"></td>"), std::string::npos);
}

TEST(SummaryHtml, SeparationPerGroupOverItsPairs) {
    SummaryInput in = smallInput(1, 4);
    in.leafStatements.push_back(label("E", "green"));
    in.groups = {group({0, 1, 3}, "red"), group({4}, "green")};
    in.separationSum = [](int i, int j) -> long {
        if (i == 0 && j == 1) return 4;
        if (i == 0 && j == 3) return 8;
        return 0;
    };
    std::string html = section(page(in), "separation");
    // Over 4 trees the pairs (0,1), (0,3) and (1,3) give 1, 2 and 0, hence the mean of 1. The pair
    // with sum 0 counts in both the mean and the minimum.
    EXPECT_NE(html.find("3 pairs, mean 1, min 0, max 2"), std::string::npos) << html;
    EXPECT_NE(html.find("one cell, no pairs"), std::string::npos);
}

TEST(SummaryHtml, ConsensusTreeDrawn) {
    ConsensusCounts counts;
    updateConsensus(counts, {4, 4, 5, 5, 6, 6}, {4}, 4);
    updateConsensus(counts, {4, 4, 5, 6, 5, 6}, {4}, 4);
    updateConsensus(counts, {4, 5, 4, 5, 6, 6}, {0}, 4);
    SummaryInput in = smallInput(1, 3);
    in.consensus = &counts;
    std::string html = section(page(in), "consensus");
    // {A, B} is in two of the three trees. {C, D}, {A, B, C}, {A, C} and {B, D} are in one each
    // and are not drawn.
    EXPECT_EQ(countOf(html, "<circle"), 2u);  // the root and {A, B}
    EXPECT_NE(html.find(">0.667</text>"), std::string::npos);
    // The mutation sits on {A, B} in two trees and on leaf A in one, so it is drawn at {A, B}. The
    // 1 is the number of mutations there, and the title names them.
    EXPECT_NE(html.find(">1<title>m0</title>"), std::string::npos);
    for (const char* leaf : {">A<title>", ">B<title>", ">C<title>", ">D<title>"})
        EXPECT_NE(html.find(leaf), std::string::npos) << leaf;
    EXPECT_NE(html.find("fill=\"red\""), std::string::npos);
}

bool overlap(const TreeDrawing::Box& a, const TreeDrawing::Box& b) {
    // The comparisons are strict, so boxes that merely touch do not overlap, while a line of no
    // width inside a label still does.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A random binary tree's parent vector: random pairs joined (or, for a
// caterpillar, always the last join with the next cell).
std::vector<int> randomTree(int m, bool caterpillar, std::mt19937& random) {
    std::vector<int> parent(2 * m - 2), free;
    for (int leaf = 0; leaf < m; ++leaf) free.push_back(leaf);
    // Runs up to and including the root 2m-2. Each of the m-1 joins replaces two entries by one,
    // so the root takes the last two.
    for (int node = m; node < 2 * m - 1; ++node) {
        int a, b;
        if (caterpillar) {
            a = 0;
            b = 1;
        } else {
            a = static_cast<int>(random() % free.size());
            b = static_cast<int>(random() % (free.size() - 1));
            // b is drawn from one position fewer and moved past a, which gives two different
            // positions without a second draw: with a = 2, a drawn 2 becomes 3.
            if (b >= a) ++b;
        }
        const int first = free[a], second = free[b];
        if (node < 2 * m - 2) {
            parent[first] = parent[second] = node;
        } else {
            parent[first] = parent[second] = node;
        }
        // The later position goes first, because erasing the earlier one would shift it.
        free.erase(free.begin() + std::max(a, b));
        free.erase(free.begin() + std::min(a, b));
        // Put at the front so that a caterpillar, which takes positions 0 and 1, joins the newest
        // node with the next cell.
        free.insert(free.begin(), node);
    }
    return parent;
}

TEST(SummaryHtml, TreeLabelsNeverOverlapEachOtherNorTheLines) {
    std::mt19937 random(7);
    for (int m : {2, 3, 5, 12, 40, 84}) {
        for (bool caterpillar : {false, true}) {
            // Two trees alike and a third at random: supports of 1 and 0.667;
            // up to 1,200 mutations on one clade, so counts of four digits.
            std::vector<int> tree = randomTree(m, caterpillar, random);
            std::vector<int> placements;
            for (int r = 0; r < 1500; ++r)
                placements.push_back(r < 1200 ? 2 * m - 3 : static_cast<int>(random() % (2 * m - 1)));
            ConsensusCounts counts;
            updateConsensus(counts, tree, placements, m);
            updateConsensus(counts, tree, placements, m);
            updateConsensus(counts, randomTree(m, false, random), placements, m);
            std::vector<std::string> texts;
            // Every seventh cell has a long name, so wide labels stand among short ones and the
            // layout has to make room for both.
            for (int leaf = 0; leaf < m; ++leaf)
                texts.push_back(leaf % 7 == 0 ? "a rather long cell label, cut at forty characters" : "s01_A");
            // The 3 must equal the number of updateConsensus calls above, since the supports are
            // shares of it.
            const TreeDrawing drawing = drawConsensusTree(buildConsensusTree(counts, m, 3), texts);
            const std::vector<TreeDrawing::Label>& labels = drawing.labels;
            std::size_t supports = 0, mutations = 0;
            for (std::size_t a = 0; a < labels.size(); ++a) {
                supports += labels[a].kind == TreeDrawing::Label::support;
                mutations += labels[a].kind == TreeDrawing::Label::mutations;
                EXPECT_LE(labels[a].box.right, drawing.width);
                EXPECT_LE(labels[a].box.bottom, drawing.height);
                EXPECT_GE(labels[a].box.top, 0);
                for (std::size_t b = a + 1; b < labels.size(); ++b)
                    EXPECT_FALSE(overlap(labels[a].box, labels[b].box))
                        << m << " cells: '" << labels[a].text << "' and '" << labels[b].text << "'";
                for (const TreeDrawing::Box& line : drawing.lines)
                    EXPECT_FALSE(overlap(labels[a].box, line)) << m << " cells: '" << labels[a].text << "'";
                for (const TreeDrawing::Box& mark : drawing.marks)
                    EXPECT_FALSE(overlap(labels[a].box, mark)) << m << " cells: '" << labels[a].text << "'";
            }
            // What is neither a support nor a mutation count must be a cell name, one for each of
            // the m cells, so no label may be dropped to avoid an overlap.
            EXPECT_EQ(labels.size() - supports - mutations, static_cast<std::size_t>(m));
            // Two cells have no clade between leaf and root, so no support is required there. From
            // three cells on, the two equal trees share at least one such clade.
            EXPECT_GE(supports, m > 2 ? 1u : 0u);
            EXPECT_GE(mutations, 1u);
        }
    }
}

}  // namespace

}  // namespace quellix
