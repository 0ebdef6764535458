// The one-page summary: its sections, escaping of everything from the input,
// heatmap cells and their aggregation, the block order, splits and separation.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "report/consensus.h"
#include "report/cooccurrence.h"
#include "report/report.h"
#include "report/summary_html.h"

namespace quellix {

namespace {

const std::string times = "\xc3\x97";

std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++count;
    return count;
}

std::string section(const std::string& page, const std::string& id) {
    std::size_t begin = page.find("<section id=\"" + id + "\">");
    if (begin == std::string::npos) return "";
    return page.substr(begin, page.find("</section>", begin) - begin);
}

std::string label(const std::string& name, const std::string& colour) {
    return name + " [shape=box,style=filled,label=\"" + name + "\",fillcolor=" + colour + ",image=\"\"]";
}

ColourGroup group(std::vector<int> members, const std::string& colour) {
    ColourGroup g;
    g.representative = members.front();
    g.members = std::move(members);
    g.colour = colour;
    return g;
}

// Four cells, red {0,1} and blue {2,3}; n mutations m0, m1, ...
SummaryInput smallInput(int n, int trees) {
    SummaryInput in;
    in.leafLabels = {label("A", "red"), label("B", "red"), label("C", "blue"), label("D", "blue")};
    for (int r = 0; r < n; ++r) in.mutIds.push_back("m" + std::to_string(r));
    in.trees = trees;
    in.groups = {group({0, 1}, "red"), group({2, 3}, "blue")};
    in.sharedTrees = [](std::size_t, int, int) { return 0L; };
    in.separationSum = [](int, int) { return 0L; };
    return in;
}

std::string page(const SummaryInput& in) {
    std::ostringstream out;
    writeSummaryHtml(out, in);
    return out.str();
}

TEST(SummaryHtml, ZeroTreesShowEverySectionEmpty) {
    ConsensusCounts counts;
    SummaryInput in = smallInput(3, 0);
    in.consensus = &counts;
    in.splits = {{"A | B | all other samples", 0}};
    std::string html = page(in);
    for (const char* id : {"consensus", "cooccurrence", "splits", "separation"})
        EXPECT_NE(section(html, id).find("no trees"), std::string::npos) << id;
    EXPECT_EQ(html.find("nan"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.rfind("</html>\n"), html.size() - 8);
}

TEST(SummaryHtml, InputTextIsEscaped) {
    ConsensusCounts counts;
    updateConsensus(counts, {4, 4, 5, 5, 6, 6}, {4, 0}, 4);
    SummaryInput in = smallInput(2, 1);
    in.consensus = &counts;
    in.leafLabels[0] = "x [label=\"<script>alert(1)</script>\",fillcolor=red\" onload=\"evil(),image=\"\"]";
    in.mutIds = {"a<b&\"c\"", "<img src=x onerror=evil()>"};
    in.groups = {group({0}, "red\" onload=\"evil()"), group({2, 3}, "blue")};
    in.splits = {{"<script>x</script> | B | all other samples", 1}};
    std::string html = page(in);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("onload=\""), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("a&lt;b&amp;&quot;c&quot;"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=evil()&gt;"), std::string::npos);
}

TEST(SummaryHtml, HeatmapCellsNameTheirPairAndValue) {
    SummaryInput in = smallInput(3, 4);
    in.sharedTrees = [](std::size_t g, int r, int c) { return g == 0 && r + c == 1 ? 3L : 0L; };
    std::string html = section(page(in), "cooccurrence");
    std::size_t legend = 22;  // 21 colour steps and "itself"
    EXPECT_EQ(countOf(html, "<rect"), legend + 2 * 9);
    EXPECT_EQ(countOf(html, "<title>m0 " + times + " m1: 0.25</title>") +
                  countOf(html, "<title>m1 " + times + " m0: 0.25</title>"),
              2u);
    EXPECT_EQ(countOf(html, ": 0.25</title>"), 2u);  // only in the red group
    EXPECT_EQ(countOf(html, "(itself): 0</title>"), 6u);
}

TEST(SummaryHtml, LargeHeatmapsAggregateRanges) {
    struct Case {
        int n;
        std::size_t cellsPerSide;
    };
    for (const Case& c : {Case{300, 300}, Case{301, 76}, Case{3000, 100}}) {
        SummaryInput in = smallInput(c.n, 10);
        in.groups.resize(1);
        in.sharedTrees = [](std::size_t, int r, int s) { return r / 50 == s / 50 ? 10L : 0L; };
        std::string html = section(page(in), "cooccurrence");
        EXPECT_EQ(countOf(html, "<rect"), 22 + c.cellsPerSide * c.cellsPerSide) << c.n;
        std::size_t ranges = countOf(html, ": mean ") + countOf(html, ": itself</title>");
        EXPECT_EQ(ranges, c.n > 300 ? c.cellsPerSide * c.cellsPerSide : 0u) << c.n;
        // 301 = 75 ranges of 4 and one of a single mutation, whose cell with itself has no mean.
        EXPECT_EQ(countOf(html, ": itself</title>"), c.n == 301 ? 1u : 0u) << c.n;
        if (c.n == 3000) {
            EXPECT_LT(html.size(), 4u << 20);
            // Blocks of 50 are kept together, so a range of 30 lies within one block.
            EXPECT_NE(html.find("(positions 1\xe2\x80\x93"
                                "30, 30 mutations)"),
                      std::string::npos);
            EXPECT_NE(html.find(": mean 0</title>"), std::string::npos);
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
        ASSERT_FALSE(seen[order[k]]);
        seen[order[k]] = true;
        if (k > 0 && order[k] % 3 != order[k - 1] % 3) ++changes;
    }
    EXPECT_EQ(changes, 2);
}

TEST(SummaryHtml, MostFrequentSplitsAsBars) {
    SummaryInput in = smallInput(1, 10);
    for (int k = 1; k <= 25; ++k) in.splits.push_back({"key" + std::to_string(100 + k), k});
    std::string html = section(page(in), "splits");
    EXPECT_NE(html.find("25 distinct splits"), std::string::npos);
    EXPECT_EQ(countOf(html, "class=\"bar\""), 20u);
    EXPECT_NE(html.find("2.5  key125"), std::string::npos);
    EXPECT_NE(html.find("0.6  key106"), std::string::npos);
    EXPECT_EQ(html.find("key105"), std::string::npos);
    EXPECT_LT(html.find("key125"), html.find("key124"));
}

TEST(SummaryHtml, SeparationPerGroupOverItsPairs) {
    SummaryInput in = smallInput(1, 4);
    in.leafLabels.push_back(label("E", "green"));
    in.groups = {group({0, 1, 3}, "red"), group({4}, "green")};
    in.separationSum = [](int i, int j) -> long {
        if (i == 0 && j == 1) return 4;
        if (i == 0 && j == 3) return 8;
        return 0;
    };
    std::string html = section(page(in), "separation");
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
    EXPECT_EQ(countOf(html, "<circle"), 2u);  // the root and {A, B}
    EXPECT_NE(html.find(">0.667</text>"), std::string::npos);
    EXPECT_NE(html.find(">1<title>m0</title>"), std::string::npos);
    for (const char* leaf : {">A<title>", ">B<title>", ">C<title>", ">D<title>"})
        EXPECT_NE(html.find(leaf), std::string::npos) << leaf;
    EXPECT_NE(html.find("fill=\"red\""), std::string::npos);
}

}  // namespace

}  // namespace quellix
