// What made a report: the version, the command line and the inputs, named by
// the consensus DOT file (comment lines) and the summary page (a footer),
// each escaped for its format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "report/consensus.h"
#include "report/report.h"
#include "report/summary_html.h"
#include "test_files.h"

namespace quellix {

namespace {

// Leaf statements for the smallest tree used here: cells 0 and 1, both under root 2.
const std::vector<std::string> twoLabels = {"a [shape=box,label=\"a\",fillcolor=red,image=\"\"]",
                                            "b [shape=box,label=\"b\",fillcolor=red,image=\"\"]"};

// The command line goes in as given, so callers pass text that commandLineText has already quoted.
// The line break in the second path makes both writers show that they quote input paths too.
Provenance sample(const std::string& commandLine) {
    return {"9.9.9", commandLine, {{"read-count table", "c.tsv"}, {"tree-sample file", "my\ntrees.txt"}}};
}

TEST(Provenance, ArgumentsAreQuotedForTheShell) {
    struct Case {
        std::string argument, text;
    };
    // Three forms are expected: bare text, single quotes once a space, a shell character or a
    // non-ASCII byte appears, and $'...' once there is a control character. An empty argument
    // becomes '' so that it still counts as an argument. In it's, the quotes close before the
    // apostrophe, a backslash carries it, and they open again: 'it'\''s'.
    const Case cases[] = {
        {"-consensus", "-consensus"},
        {"a=b,c:d/e.f_g@h%i+j-k", "a=b,c:d/e.f_g@h%i+j-k"},
        {"", "''"},
        {"my counts.tsv", "'my counts.tsv'"},
        {"it's", "'it'\\''s'"},
        {"$HOME*;|&<>", "'$HOME*;|&<>'"},
        {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'"},
        {"a\nb", "$'a\\nb'"},
        {"tab\there's\\", "$'tab\\there\\'s\\\\'"},
        {std::string("\x01\x7f\r", 3), "$'\\x01\\x7f\\r'"},
    };
    for (const Case& c : cases) EXPECT_EQ(shellQuoted(c.argument), c.text) << c.argument;

    // The program is named without its directory, and only the argument with a space gains quotes.
    const char* argv[] = {"/opt/tools/bin/quellix", "-i", "my counts.tsv", "-consensus"};
    EXPECT_EQ(commandLineText(4, argv), "quellix -i 'my counts.tsv' -consensus");
    const char* bare[] = {"quellix"};
    EXPECT_EQ(commandLineText(1, bare), "quellix");
}

// bash reads each quoted argument back as the argument itself.
TEST(Provenance, BashReadsTheQuotedArgumentsBack) {
    if (std::system("command -v bash > /dev/null 2>&1") != 0) GTEST_SKIP() << "bash not found";
    testfiles::TempDir dir{"quellix_quote"};
    const std::string arguments[] = {"plain",       "",         "a b",  "it's",  "'''",     "$(false)`x`",
                                     "tab\there's", "\\n\\\\x", "a\nb", "\x01z", "\xc3\xa9"};
    for (const std::string& argument : arguments) {
        // With %s the argument is data and not a format, so printf leaves its backslashes alone,
        // and no newline is added that would spoil the exact comparison.
        const std::string script = dir.write("script.sh", "printf %s " + shellQuoted(argument) + "\n");
        const std::string out = (dir.path / "out").string();
        ASSERT_EQ(std::system(("bash '" + script + "' > '" + out + "'").c_str()), 0) << shellQuoted(argument);
        EXPECT_EQ(testfiles::readFile(out), argument) << shellQuoted(argument);
    }
}

TEST(Provenance, DotFileNamesItInCommentLinesBeforeTheGraph) {
    ConsensusCounts counts;
    updateConsensus(counts, {2, 2}, {}, 2);
    const char* argv[] = {"quellix", "-samples", "a\nb.txt", "-consensus"};
    Provenance provenance = sample(commandLineText(4, argv));
    // Left as it is, this line break would end the // comment and put "extra" into the graph text,
    // so a space is expected in its place.
    provenance.version = "9.9.9\nextra";
    std::ostringstream out;
    writeConsensusDot(out, counts, twoLabels, {}, 1, &provenance);
    const std::string dot = out.str();
    const std::string head =
        "// written by quellix 9.9.9 extra\n"
        "// command line: quellix -samples $'a\\nb.txt' -consensus\n"
        "// read-count table: c.tsv\n"
        "// tree-sample file: $'my\\ntrees.txt'\n"
        "digraph consensus {\n";
    EXPECT_EQ(dot.substr(0, head.size()), head);
    // Without a provenance the graph starts at once.
    std::ostringstream plain;
    writeConsensusDot(plain, counts, twoLabels, {}, 1);
    // Steps back over the digraph line that ends head, so the comparison starts at the graph
    // itself: a provenance may add lines before it but change nothing in it.
    EXPECT_EQ(dot.substr(head.size() - std::string("digraph consensus {\n").size()), plain.str());
}

TEST(Provenance, SummaryPageNamesItInAnEscapedFooter) {
    const char* argv[] = {"quellix", "-i", "<b>&\"x\".tsv", "-html"};
    const Provenance provenance = sample(commandLineText(4, argv));
    SummaryInput in;
    in.leafStatements = twoLabels;
    in.trees = 1;
    in.provenance = &provenance;
    std::ostringstream out;
    writeSummaryHtml(out, in);
    const std::string page = out.str();
    // Shell quoting comes first and HTML escaping second, so the quotes added around the file name
    // show up as &#39; themselves.
    const std::string footer =
        "<footer class=\"note\">\n<p>Written by quellix 9.9.9.</p>\n"
        "<p>Command line: <code>quellix -i &#39;&lt;b&gt;&amp;&quot;x&quot;.tsv&#39; -html</code></p>\n"
        "<p>read-count table: <code>c.tsv</code>, tree-sample file: <code>$&#39;my\\ntrees.txt&#39;</code></p>\n"
        "</footer>\n</body>\n</html>\n";
    ASSERT_GE(page.size(), footer.size());
    EXPECT_EQ(page.substr(page.size() - footer.size()), footer);
    // Searches the whole page, so the raw argument may not appear outside the footer either.
    EXPECT_EQ(page.find("<b>"), std::string::npos);

    // The summary holds only a pointer to the provenance, and null leaves the footer out.
    in.provenance = nullptr;
    std::ostringstream plain;
    writeSummaryHtml(plain, in);
    EXPECT_EQ(plain.str().find("<footer"), std::string::npos);
}

}  // namespace

}  // namespace quellix
