// The registry of reports: a well-formed table, the reports a run makes for
// each set of flags, and what the run asks of it before the first tree.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "input/input.h"
#include "report/leaf_labels.h"
#include "report/report.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// Three cells, two of one colour, and two mutations.
InputTables smallInput() {
    InputTables in;
    in.leafStatements = labelsWithColours({"red", "red", "blue"});
    in.sampleOfLeaf = {0, 1, 2};
    in.samples = 3;
    in.mutIds = {"m1", "m2"};
    in.mutReads.assign(2, std::vector<int>(3, 0));
    in.totalReads = in.mutReads;
    in.sameColour = getSameColorMatrix(in.leafStatements);
    in.groups = getColourGroups(in.sameColour, in.leafStatements);
    return in;
}

std::vector<std::string> allFlags() {
    std::vector<std::string> flags;
    for (const ReportType* type : reportTypes())
        if (type->option != nullptr) flags.push_back(type->option);
    return flags;
}

// The files the reports of a run would write under "p", in list order.
std::vector<std::string> filesOf(const ReportList& reports) {
    std::vector<std::string> files;
    for (const auto& report : reports)
        for (const std::string& name : report->fileNames("p")) files.push_back(name);
    return files;
}

ReportRequest asking(const std::vector<std::string>& flags) {
    ReportRequest request;
    request.options = flags;
    return request;
}

}  // namespace

TEST(ReportRegistry, EveryEntryIsWhole) {
    std::set<std::string> names, options;
    for (const ReportType* type : reportTypes()) {
        ASSERT_NE(type->name, nullptr);
        SCOPED_TRACE(type->name);
        EXPECT_TRUE(names.insert(type->name).second) << "two entries of one name";
        ASSERT_NE(type->usage, nullptr);
        ASSERT_NE(type->make, nullptr);
        if (type->option != nullptr) {
            EXPECT_EQ(type->option[0], '-');
            EXPECT_TRUE(options.insert(type->option).second) << "two entries of one flag";
        } else {
            EXPECT_NE(type->shownAs, nullptr) << "a report every run writes names its files in the usage text";
        }
        for (const char* read : type->reads) {
            if (read == nullptr) break;
            EXPECT_EQ(names.count(read), 1u) << read << " is not an entry before it";
            EXPECT_STRNE(read, type->name);
        }
    }
}

// For every set of flags: the reports in table order, each once; those the
// flags ask for and those they read; the consensus files only with
// -consensus, though the clade counts are made for the reports that read them.
TEST(ReportRegistry, TheFlagsMakeTheirReportsAndThoseTheyRead) {
    const InputTables in = smallInput();
    const std::vector<std::string> every = {"p_sepMinStats.txt", "p_sepMinStatsScatter.txt", "p_red.txt", "p_blue.txt",
                                            "p_splits.txt"};
    struct Case {
        std::vector<std::string> flags;
        std::vector<std::string> files;  // after those every run writes
        std::size_t reports;
    };
    const Case cases[] = {
        {{}, {}, 4},
        {{"-consensus"}, {"p_consensus.dot", "p_consensus.nwk"}, 5},
        {{"-placements"}, {"p_placements.txt"}, 6},
        {{"-html"}, {"p_summary.html"}, 6},
        {{"-html", "-placements"}, {"p_placements.txt", "p_summary.html"}, 7},
        {{"-placements", "-consensus", "-html"},
         {"p_consensus.dot", "p_consensus.nwk", "p_placements.txt", "p_summary.html"},
         7},
        {{"-convergence"}, {"p_convergence.txt"}, 5},
        {{"-convergence", "-placements"}, {"p_placements.txt", "p_convergence.txt"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.flags));
        const ReportList reports = makeReports(in, asking(c.flags));
        std::vector<std::string> expected = every;
        expected.insert(expected.end(), c.files.begin(), c.files.end());
        EXPECT_EQ(filesOf(reports), expected);
        EXPECT_EQ(reports.size(), c.reports);
    }
    EXPECT_EQ(allFlags().size(), 4u) << "a new flag: add its cases above";
}

// A report that makes something of each tree adds it: a report of zeros
// would pass unnoticed otherwise.
TEST(ReportRegistry, WhatATreeContributesIsAdded) {
    const InputTables in = smallInput();
    const std::vector<int> parent = {3, 3, 4, 4};
    const BoolMatrix ancRoot = parentVector2ancMatrixWithRoot(parent.data(), 4);
    const std::vector<int> placements = {0, 3};
    const PlacedTree tree{parent.data(), &ancRoot, &placements};
    for (const auto& report : makeReports(in, asking(allFlags()))) {
        const std::vector<std::string> names = report->fileNames("p");
        SCOPED_TRACE(names.empty() ? "" : names[0]);
        if (report->prepare(tree) != nullptr) {
            EXPECT_GT(report->chunks(4), 0);
        }
    }
}

TEST(ReportRegistry, FileNamesKnownBeforeTheInput) {
    EXPECT_EQ(optInFileNames("run/p"),
              (std::vector<std::string>{"run/p_consensus.dot", "run/p_consensus.nwk", "run/p_placements.txt",
                                        "run/p_convergence.txt", "run/p_summary.html"}));
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, allFlags()})
        EXPECT_EQ(longestFixedFileName("run/p", asking(flags)), "run/p_sepMinStatsScatter.txt");
}

// The memory check counts the reports the run makes: the clade counts for
// each flag that needs them, the summary page's texts only with -html, the
// colour-group rows formatted at once, which stop growing with the workers.
TEST(ReportRegistry, MemoryOfTheReportsMade) {
    const InputTables in = smallInput();
    const ReportMemory plain = reportMemory(in, asking({}), 2);
    const ReportMemory consensus = reportMemory(in, asking({"-consensus"}), 2);
    EXPECT_GT(plain.tables, 0);
    EXPECT_GT(plain.perTree, 0);
    EXPECT_GT(consensus.tables, plain.tables);
    EXPECT_EQ(reportMemory(in, asking({"-placements"}), 2).tables, consensus.tables);
    EXPECT_EQ(reportMemory(in, asking({"-html"}), 2).tables, consensus.tables);
    EXPECT_GT(reportMemory(in, asking({"-html"}), 2).writing, plain.writing);
    EXPECT_EQ(consensus.writing, plain.writing);
    // the rows formatted at once: more with more workers, up to a bound
    EXPECT_GT(plain.writing, reportMemory(in, asking({}), 1).writing) << "two files at once";
    EXPECT_GT(reportMemory(in, asking({}), 8).writing, plain.writing) << "more chunks a file at once";
    EXPECT_EQ(reportMemory(in, asking({}), 64).writing, reportMemory(in, asking({}), 8).writing) << "no more";
}

}  // namespace quellix
