// Trees as deep as they have cells: every walk over a tree keeps its own
// stack, so a chain-shaped tree of 20,000 cells needs no deep call stack,
// and the program runs on a chain with thread stacks of a few kilobytes.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "report/consensus.h"
#include "report/report.h"
#include "report/summary_html.h"
#include "test_files.h"

namespace quellix {

namespace {

// AddressSanitizer makes every frame larger (gcc defines the first macro,
// clang answers the second).
#if defined(__SANITIZE_ADDRESS__)
const int stackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const int stackScale = 8;
#else
const int stackScale = 1;
#endif
#else
const int stackScale = 1;
#endif

// Runs work on a thread of its own with a stack of this many bytes; a walk
// that recurses once per tree level overflows it and crashes the test.
void onSmallStack(std::size_t bytes, const std::function<void()>& work) {
    struct Call {
        const std::function<void()>* work;
        std::exception_ptr error;
    } call{&work, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    auto body = [](void* argument) -> void* {
        Call* c = static_cast<Call*>(argument);
        try {
            (*c->work)();
        } catch (...) {
            c->error = std::current_exception();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    if (call.error) std::rethrow_exception(call.error);
}

// Parent vector of a chain over m cells: cells 0 and 1 under node m, then
// node m+k-1 and cell k+1 under node m+k, and the root 2m-2 on top.
std::vector<int> chainParents(int m) {
    std::vector<int> parent(2 * m - 2);
    parent[0] = parent[1] = m;
    for (int k = 1; k < m - 2; ++k) {
        parent[m + k - 1] = m + k;
        parent[k + 1] = m + k;
    }
    parent[2 * m - 3] = parent[m - 1] = 2 * m - 2;
    return parent;
}

std::vector<std::string> cellLabels(int m) {
    std::vector<std::string> labels;
    for (int k = 0; k < m; ++k)
        labels.push_back("c" + std::to_string(k) + " [shape=box,label=\"c" + std::to_string(k) +
                         "\",fillcolor=gray93,image=\"\"]");
    return labels;
}

// The deepest nesting of parentheses in a Newick text.
int nestingDepth(const std::string& newick) {
    int depth = 0, deepest = 0;
    for (char ch : newick) {
        if (ch == '(') deepest = std::max(deepest, ++depth);
        if (ch == ')') --depth;
    }
    return depth == 0 ? deepest : -1;
}

TEST(DeepChain, ConsensusWalksRunOnA128KilobyteStack) {
    const int m = 20000;
    const std::vector<std::string> labels = cellLabels(m);
    const std::vector<std::string> ids = {"m0", "m1", "m2"};
    // m0 on the deepest clade, m1 on the root, m2 on cell 7.
    const std::vector<int> placements = {m, 2 * m - 2, 7};
    ConsensusCounts counts;
    std::string dot, newick, html;
    onSmallStack(128 * 1024 * stackScale, [&] {
        updateConsensus(counts, chainParents(m), placements, m);
        std::ostringstream dotText, newickText, htmlText;
        writeConsensusDot(dotText, counts, labels, ids, 1);
        writeConsensusNewick(newickText, counts, labels, 1);
        SummaryInput summary;
        summary.consensus = &counts;
        summary.leafStatements = labels;
        summary.mutIds = ids;
        summary.trees = 1;
        writeSummaryHtml(htmlText, summary);
        dot = dotText.str();
        newick = newickText.str();
        html = htmlText.str();
    });
    std::size_t edges = 0;
    for (std::size_t at = dot.find(" -> "); at != std::string::npos; at = dot.find(" -> ", at + 1)) ++edges;
    EXPECT_EQ(edges, static_cast<std::size_t>(2 * m - 2));
    EXPECT_EQ(nestingDepth(newick), m - 1);
    EXPECT_EQ(newick.find("(c0:0,c1:0)1:1,c2:0)1:0,c3:0)1:0,"), static_cast<std::size_t>(m - 2))
        << newick.substr(m - 2, 40);
    const std::string end = ",c19999:0)1:1;\n";
    EXPECT_EQ(newick.substr(newick.size() - end.size()), end);
    EXPECT_NE(newick.find(",c7:1)"), std::string::npos);
    EXPECT_NE(html.find("<section id=\"consensus\">\n<h2>Consensus tree</h2>\n<p class=\"note\">"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
}

// The built program on a 1000-cell chain, every thread (the main one too)
// with a 32 KB stack: a walk that recursed once per level would crash it.
TEST(DeepChain, ProgramRunsOnAChainWithSmallStacks) {
    const int m = 1000;
    testfiles::TempDir scratch{"quellix_chain"};
    std::string description, counts, trees = "t0\t0.01\t0.2\t2.3\t";
    for (int k = 0; k < m; ++k)
        description += "s" + std::to_string(k) + "\t1\tCTC\t0\ts" + std::to_string(k) +
                       " [shape=box,style=filled,label=\"s" + std::to_string(k) +
                       "\",fillcolor=" + (k % 2 ? "red" : "blue") + ",image=\"\"]\n";
    for (int r = 0; r < 3; ++r) {
        counts += "chr1\t" + std::to_string(100 + r) + "\tC\tT";
        for (int k = 0; k < m; ++k) counts += k % (r + 2) == 0 ? "\t10\t5" : "\t10\t0";
        counts += "\n";
    }
    const std::vector<int> parent = chainParents(m);
    for (std::size_t k = 0; k < parent.size(); ++k) trees += (k ? " " : "") + std::to_string(parent[k]);
    trees += "\n";
    scratch.write("c.tsv", counts);
    scratch.write("d.tsv", description);
    scratch.write("t.txt", trees);
    const std::string command = "cd '" + scratch.path.string() + "' && ulimit -s " + std::to_string(32 * stackScale) +
                                " && '" + QUELLIX_BINARY +
                                "' -i c.tsv -description d.tsv -samples t.txt -consensus -html -threads 2"
                                " < /dev/null > stdout 2> stderr";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw)) << "signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 0) << testfiles::readFile(scratch.path / "stderr");
    EXPECT_EQ(nestingDepth(testfiles::readFile(scratch.path / "t_consensus.nwk")), m - 1);
    const std::string html = testfiles::readFile(scratch.path / "t_summary.html");
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    EXPECT_NE(testfiles::readFile(scratch.path / "t_consensus.dot").find("s999"), std::string::npos);
}

}  // namespace

}  // namespace quellix
