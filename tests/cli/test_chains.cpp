// Chains, burn-in and thinning end to end: a run over several chains, with
// trees dropped and thinned, writes the trace and every report of a run on
// one file that holds just the kept trees, at any thread count and with
// compressed or piped chains; bad settings and chains stop the run, named.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "input/gzip_bytes.h"
#include "program_run.h"
#include "test_files.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;

const fs::path examples = QUELLIX_EXAMPLES;
using testfiles::ProgramRun;
using testfiles::readFile;

std::vector<std::string> exampleTrees() {
    std::vector<std::string> lines;
    std::istringstream in(readFile(examples / "example_trees.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t begin, std::size_t end) {
    std::string text;
    for (std::size_t k = begin; k < end && k < lines.size(); ++k) text += lines[k] + "\n";
    return text;
}

// The lines kept of a chain: after the first dropped, every thin-th.
std::string kept(const std::string& chain, long dropped, long thin) {
    std::istringstream in(chain);
    std::string text;
    long index = 0;
    for (std::string line; std::getline(in, line); ++index)
        if (index >= dropped && (index - dropped) % thin == 0) text += line + "\n";
    return text;
}

// A folder with the examples' tables and the chains c1.txt (the first 15
// example trees), c2.txt (the other 25) and c2.txt.gz.
struct Folder {
    testfiles::TempDir temp{"quellix_chains"};
    std::vector<std::string> trees = exampleTrees();
    std::string c1 = joined(trees, 0, 15), c2 = joined(trees, 15, trees.size());
    Folder() {
        testfiles::writeFile(temp.path / "counts.tsv", readFile(examples / "example_counts.tsv"));
        testfiles::writeFile(temp.path / "description.tsv", readFile(examples / "example_description.tsv"));
        testfiles::writeFile(temp.path / "c1.txt", c1);
        testfiles::writeFile(temp.path / "c2.txt", c2);
        testfiles::writeFile(temp.path / "c2.txt.gz", testfiles::gzipBytes(c2));
    }
    // Runs with the reports of the run before removed, so that each run's
    // reports are the files it made.
    ProgramRun start(const std::string& args, const testfiles::RunSetup& setup = testfiles::RunSetup()) const {
        for (const std::string& name : testfiles::namesIn(temp.path))
            if (name.rfind("run_", 0) == 0) fs::remove(temp.path / name);
        return testfiles::runProgram(temp.path, "-i counts.tsv -description description.tsv " + args, setup);
    }
};

// The consensus DOT file and the summary page name the command line and
// the inputs; everything else of them must agree.
std::string withoutProvenance(const std::string& name, const std::string& bytes) {
    const bool dot = name.size() > 4 && name.compare(name.size() - 4, 4, ".dot") == 0;
    const bool html = name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0;
    if (!dot && !html) return bytes;
    std::istringstream in(bytes);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (dot && line.rfind("//", 0) == 0) continue;
        if (html && (line.find("Command line:") != std::string::npos ||
                     line.find("read-count table: <code>") != std::string::npos))
            continue;
        out += line + "\n";
    }
    return out;
}

void expectSameRun(const ProgramRun& got, const ProgramRun& expected) {
    EXPECT_EQ(got.status, expected.status) << got.err;
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, expected.err);
    ASSERT_EQ(testfiles::namesOf(got), testfiles::namesOf(expected));
    for (const auto& [name, bytes] : expected.created)
        EXPECT_TRUE(withoutProvenance(name, got.created.at(name)) == withoutProvenance(name, bytes))
            << name << " differs";
}

const std::string reports = " -consensus -placements -html -o run";

// Standard input from a pipe that cat fills with c2.txt: -chain /dev/stdin reads it.
testfiles::RunSetup pipedChain() {
    testfiles::RunSetup piped;
    piped.wrapper = "cat c2.txt |";
    piped.redirect = "";
    return piped;
}

}  // namespace

TEST(Chains, PooledDroppedAndThinnedTreesGiveTheRunOnTheKeptTrees) {
    Folder folder;
    const std::string& c1 = folder.c1;
    const std::string& c2 = folder.c2;
    const testfiles::RunSetup piped = pipedChain();
    struct Case {
        std::string args;
        std::string keptTrees;
        testfiles::RunSetup setup;
    };
    const Case cases[] = {
        {"-samples c1.txt -chain c2.txt", c1 + c2, {}},
        {"-chain c1.txt -chain c2.txt -burnin 4 -thin 3", kept(c1, 4, 3) + kept(c2, 4, 3), {}},
        // 20% of 15 and of 25 trees
        {"-samples c1.txt -chain c2.txt.gz -burnin 20% -thin 2", kept(c1, 3, 2) + kept(c2, 5, 2), {}},
        {"-samples c1.txt -chain /dev/stdin -burnin 2", kept(c1, 2, 1) + kept(c2, 2, 1), piped},
        {"-samples c2.txt -chain c1.txt -chain c2.txt -thin 5", kept(c2, 0, 5) + kept(c1, 0, 5) + kept(c2, 0, 5), {}},
        {"-samples c2.txt -burnin 33% -thin 4", kept(c2, 8, 4), {}},
        // a dropped line of six fields, or of a parent vector too long, neither prints nor pauses
        {"-samples odd.txt -burnin 2 -thin 2", kept(c1, 2, 2), {}},
    };
    std::vector<std::string> odd = folder.trees;
    odd[0] += "\tsixth field";
    odd[1] += " 38";
    folder.temp.write("odd.txt", joined(odd, 0, 15));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        folder.temp.write("kept.txt", c.keptTrees);
        const ProgramRun expected = folder.start("-samples kept.txt -threads 3" + reports);
        ASSERT_EQ(expected.status, 0) << expected.err;
        ASSERT_TRUE(expected.created.count("run_splits.txt"));
        for (const char* threads : {" -threads 1", " -threads 3", ""}) {
            SCOPED_TRACE(threads);
            expectSameRun(folder.start(c.args + threads + reports, c.setup), expected);
        }
    }
}

TEST(Chains, ConvergenceReportAddsItsFileAndChangesNothingElse) {
    Folder folder;
    // (the summary page gets a panel of its own: below)
    const std::string args = "-samples c1.txt -chain c2.txt -burnin 2 -consensus -placements -o run";
    const ProgramRun plain = folder.start(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const char* threads : {" -threads 1", " -threads 4"}) {
        ProgramRun checked = folder.start(args + " -convergence" + threads);
        ASSERT_EQ(checked.status, 0) << checked.err;
        ASSERT_TRUE(checked.created.count("run_convergence.txt")) << testfiles::namesOf(checked);
        const std::string report = checked.created["run_convergence.txt"];
        EXPECT_EQ(report.rfind("chain\tfile\ttrees\n1\tc1.txt\t13\n2\tc2.txt\t23\n", 0), 0u) << report;
        checked.created.erase("run_convergence.txt");
        // 15 and 25 trees agree only so far: the warnings are all that is added
        std::istringstream err(checked.err);
        for (std::string line; std::getline(err, line);)
            EXPECT_EQ(line.rfind("quellix: warning: convergence: ", 0), 0u);
        checked.err = plain.err;
        expectSameRun(checked, plain);
    }
}

namespace {
std::size_t countOf(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}
}  // namespace

// With -html, the summary page gets the convergence panel only when the run
// has -convergence: a trace per number with a line per chain, a clade
// scatter per chain after the first, the ASDSF at ten points and the ten
// mutations that disagree most.
TEST(Chains, SummaryPageHasTheConvergencePanelWithConvergence) {
    Folder folder;
    const ProgramRun plain = folder.start("-samples c1.txt -chain c2.txt -chain c1.txt -html -o run");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.created.at("run_summary.html").find("id=\"convergence\""), std::string::npos);
    const ProgramRun both = folder.start("-samples c1.txt -chain c2.txt -chain c1.txt -html -convergence -o run");
    ASSERT_EQ(both.status, 0) << both.err;
    const std::string& page = both.created.at("run_summary.html");
    const std::size_t start = page.find("<section id=\"convergence\">");
    ASSERT_NE(start, std::string::npos);
    const std::string panel = page.substr(start, page.find("</section>", start) - start);
    EXPECT_EQ(countOf(panel, "<polyline"), 4u * 3 + 1) << "a line per chain in each trace, and the ASDSF";
    EXPECT_EQ(countOf(panel, "aria-label=\"clade frequencies of two chains\""), 2u);
    EXPECT_EQ(countOf(panel, " trees: "), 10u) << "the ASDSF after each tenth";
    EXPECT_EQ(countOf(panel, "<tr><td>"), 10u);
    // the rest of the page is that of the run without the report
    std::string rest = page.substr(0, start) + page.substr(page.find("</section>", start) + 11);
    EXPECT_EQ(withoutProvenance("p.html", rest), withoutProvenance("p.html", plain.created.at("run_summary.html")));
}

// A chain compared with itself: the same clades in every tree and the same
// per-tree numbers, so an ASDSF of 0 and PSRFs of sqrt((n - 1) / n), the
// within-chain variance's own factor; only the draws differ between the two.
TEST(Chains, AChainComparedWithItselfAgrees) {
    Folder folder;
    const ProgramRun r = folder.start("-samples c1.txt -chain c1.txt -convergence -o run");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& report = r.created.at("run_convergence.txt");
    EXPECT_NE(report.find("\nclades\tASDSF\t0\t\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\nclades\tgood\t"), std::string::npos) << report;
    std::istringstream in(report.substr(report.find("figure\tmean in 1")));
    std::string line;
    std::getline(in, line);
    for (const char* figure : {"e", "d", "omega", "log-likelihood"}) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line.substr(0, line.find('\t')), figure);
        EXPECT_EQ(line.substr(line.rfind('\t') + 1), "0.966092") << line;  // sqrt(14 / 15)
    }
}

// Without -o the reports are named from the first chain: the -samples file,
// or the first -chain file without it.
TEST(Chains, ThePrefixComesFromTheFirstChain) {
    Folder folder;
    for (const char* args : {"-samples c2.txt.gz -chain c1.txt", "-chain c2.txt.gz -chain c1.txt"}) {
        SCOPED_TRACE(args);
        const ProgramRun r = folder.start(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.created.count("c2_splits.txt")) << testfiles::namesOf(r);
        for (const auto& entry : r.created) {
            EXPECT_EQ(entry.first.rfind("c2_", 0), 0u) << entry.first;
            fs::remove(folder.temp.path / entry.first);
        }
    }
}

TEST(Chains, BadSettingsAndChainsStopTheRunNamingThem) {
    Folder folder;
    // a tree for 3 cells; and a chain whose second line is cut short
    folder.temp.write("small.txt", folder.trees[0] + "\n0\t0.01\t0.2\t2.3\t4 4 3 3\n");
    folder.temp.write("cut.txt", folder.trees[0] + "\n0\t0.01\t0.2\n" + folder.trees[1] + "\n");
    folder.temp.write("one.txt", folder.trees[0] + "\n");
    std::string hot = folder.trees[1];
    const std::size_t third = hot.find('\t', hot.find('\t', hot.find('\t') + 1) + 1);  // before the overdispersion
    hot = hot.substr(0, third + 1) + "705" + hot.substr(hot.find('\t', third + 1));
    folder.temp.write("hot.txt", folder.trees[0] + "\n" + hot + "\n");
    const testfiles::RunSetup piped = pipedChain();
    struct Case {
        std::string args;
        std::string err;
        testfiles::RunSetup setup;
    };
    const Case cases[] = {
        {"-samples c1.txt -chain c2.txt -burnin 15",
         "quellix: c1.txt: -burnin 15 drops every tree of this chain, which holds 15 trees\n",
         {}},
        {"-samples c2.txt -chain c1.txt -burnin 20",
         "quellix: c1.txt: -burnin 20 drops every tree of this chain, which holds 15 trees\n",
         {}},
        {"-samples c1.txt -burnin 150%",
         "quellix: -burnin takes a number of trees or a percentage from 0% to 99% of each chain, not \"150%\"\n",
         {}},
        {"-samples c1.txt -burnin ten",
         "quellix: -burnin takes a number of trees or a percentage from 0% to 99% of each chain, not \"ten\"\n",
         {}},
        {"-samples c1.txt -thin 0",
         "quellix: -thin takes a whole number from 1 up (1 keeps every tree), not \"0\"\n",
         {}},
        {"-samples c1.txt -chain missing.txt",
         "quellix: missing.txt: cannot open the tree-sample file: no such file or directory\n",
         {}},
        {"-samples c1.txt -chain small.txt",
         "quellix: small.txt:2: the parent vector has 4 entries, so it is for a tree of 3 cells, but the description "
         "table gives 20 cells, which need 38\n",
         {}},
        // a dropped line is checked all the same
        {"-samples c1.txt -chain cut.txt -burnin 5",
         "quellix: cut.txt:2: 3 fields, but a tree line needs 5 (name, error rate, dropout rate, overdispersion, "
         "parent vector)\n",
         {}},
        {"-samples one.txt -convergence",
         "quellix: one.txt: -convergence with one chain compares the halves of its kept trees and needs at least 4, "
         "but it keeps 1: give more trees or a second chain with -chain\n",
         {}},
        {"-samples c1.txt -chain one.txt -convergence",
         "quellix: one.txt: -convergence needs at least 2 kept trees in every chain, but this one keeps 1\n",
         {}},
        // found while the trees are placed, and named by the chain's file and line
        {"-samples c1.txt -chain hot.txt",
         "quellix: hot.txt:2: field 4 (overdispersion) \"705\" makes the read-count terms overflow\n",
         {}},
        {"-samples c1.txt -chain /dev/stdin -burnin 10%",
         "quellix: /dev/stdin: -burnin 10% needs the trees of the chain counted first, which is not possible for a "
         "pipe\n",
         piped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgramRun r = folder.start(c.args + " -o run", c.setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.created.empty()) << testfiles::namesOf(r);
    }
}

}  // namespace quellix
