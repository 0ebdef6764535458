// One line of the tree-sample file: field splitting, number conversion, the
// two messages that pause and go on, and the faults that stop the run.
// Four cells throughout: leaves 0-3, inner nodes 4 and 5, root 6.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input/input.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// The root is node 2m-2, here 6, and a full parent vector has 2m-2 entries, one for each node
// below the root. The expected texts further down spell these numbers out ("4 to 6", "need 6"), so
// another cell count means rewriting both tables as well as validParents.
const int cells = 4;
// Position is the node and value is its parent: leaves 0 and 1 hang under 4, leaves 2 and 3 under
// 5, and nodes 4 and 5 under the root 6, which has no entry of its own.
const std::string validParents = "4 4 5 5 6 6";

// What one line leaves behind. When parseTreeLine throws, the assignment to tree never happens, so
// its fields mean something only if message is empty or the fault came from checkParentVector.
struct Parsed {
    TreeLine tree;
    std::string printed;
    std::string message;  // empty when the line was accepted
};

// Runs the two steps in sequence and turns either one's exception into text, so a table row can
// expect a fault from conversion or from the tree check without saying which. The check is reached
// only when parsing has returned.
Parsed parse(const std::string& line) {
    Parsed r;
    // Declared outside the try block so that text written before a throw can still be read
    // afterwards.
    std::ostringstream trace;
    try {
        // The file name and the 7 come back as the "trees.txt:7: " prefix that the fault test
        // expects.
        r.tree = parseTreeLine(line, cells, "trees.txt", 7, trace, Pause::skip);
        checkParentVector(r.tree.parent, cells, "trees.txt", 7);
    } catch (const QuellixError& e) {
        r.message = e.what();
    } catch (const std::exception& e) {
        // The added prefix keeps a stray library exception, such as one from a number conversion,
        // from matching an expected fault text.
        r.message = std::string("unexpected exception: ") + e.what();
    }
    r.printed = trace.str();
    return r;
}

TEST(TreeLine, AcceptedLinesGiveRatesAndParents) {
    struct Case {
        const char* name;
        std::string line;
        double error, dropout, omega;
        // The whole vector as stored, extra tokens included: "4 4 5 5 6 6 99" keeps seven entries.
        // The 99 would be no valid parent, yet the line is accepted because the tree check covers
        // only the first six.
        std::vector<int> parent;
        const char* printed;
    };
    // The omega values 709 and -700 lie near the ends of what exp can give as a double: about
    // 8e307 and 1e-304, both finite and above zero. The count in the "wrong number of tabs"
    // message is of fields, so five tabs with text after the last one print 6.
    const Case cases[] = {
        {"plain", "t1\t0.01\t0.2\t0\t" + validParents, 0.01, 0.2, 0, {4, 4, 5, 5, 6, 6}, ""},
        {"empty name field", "\t0.01\t0.2\t0\t" + validParents, 0.01, 0.2, 0, {4, 4, 5, 5, 6, 6}, ""},
        {"carriage return line end", "t\t0.01\t0.2\t0\t" + validParents + "\r", 0.01, 0.2, 0, {4, 4, 5, 5, 6, 6}, ""},
        {"whitespace runs in the parent vector",
         "t\t0.01\t0.2\t0\t  4 4\v5\f5  6 6 \r",
         0.01,
         0.2,
         0,
         {4, 4, 5, 5, 6, 6},
         ""},
        {"text after the numbers ignored",
         "t\t0.01x\t 0.2 \t-1.5e0abc\t4x 4 5 5 6 6",
         0.01,
         0.2,
         -1.5,
         {4, 4, 5, 5, 6, 6},
         ""},
        {"rates at the bounds", "t\t0\t1\t709\t" + validParents, 0, 1, 709, {4, 4, 5, 5, 6, 6}, ""},
        {"very small concentration", "t\t1\t0\t-700\t" + validParents, 1, 0, -700, {4, 4, 5, 5, 6, 6}, ""},
        {"not binary but a tree", "t\t0.1\t0.1\t1\t4 4 4 5 6 6", 0.1, 0.1, 1, {4, 4, 4, 5, 6, 6}, ""},
        {"six fields: message, then used",
         "t\t0.01\t0.2\t0\t" + validParents + "\textra",
         0.01,
         0.2,
         0,
         {4, 4, 5, 5, 6, 6},
         "wrong number of tabs in line: 6\n"},
        {"trailing tab is no field", "t\t0.01\t0.2\t0\t" + validParents + "\t", 0.01, 0.2, 0, {4, 4, 5, 5, 6, 6}, ""},
        {"one token too many: message, first 2m-2 used",
         "t\t0.01\t0.2\t0\t" + validParents + " 99",
         0.01,
         0.2,
         0,
         {4, 4, 5, 5, 6, 6, 99},
         "size error\n"},
        {"both messages",
         "t\t0.01\t0.2\t0\t" + validParents + " 0\tx\ty",
         0.01,
         0.2,
         0,
         {4, 4, 5, 5, 6, 6, 0},
         "wrong number of tabs in line: 7\nsize error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed r = parse(c.line);
        // Checked first because a rejected line makes the value comparisons below meaningless.
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(r.printed, c.printed);
        // Exact comparison works here because the text and the literal stand for the same decimal
        // number and should round to the same double.
        EXPECT_EQ(r.tree.errorRate, c.error);
        EXPECT_EQ(r.tree.dropoutRate, c.dropout);
        EXPECT_EQ(r.tree.omega, c.omega);
        EXPECT_EQ(r.tree.parent, c.parent);
    }
}

TEST(TreeLine, FaultsStopWithFileLineAndWhatIsWrong) {
    // Ends in a tab, so whatever is appended becomes field 5. Alone it counts as four fields,
    // since nothing follows the last tab; with " \r" appended there is a fifth field that holds no
    // tokens.
    const std::string head = "t\t0.01\t0.2\t0\t";
    struct Case {
        const char* name;
        std::string line;
        // Only the start of the message is compared, so a row may stop early, as the ones ending
        // in "gives" do.
        const char* message;  // after "trees.txt:7: "
        // Compared in full, and it shows the order of events: a vector of five entries prints
        // "size error" before the fault is thrown.
        const char* printed;
    };
    // Fields are numbered from 1 but parent entries from 0, so the x in "4 4 x 5 6 6" is entry 2.
    // The value 4294967302 is 2^32 + 6, which would pass as the root if cut to 32 bits. Both
    // exp(709.8), which overflows, and exp(-746), which becomes zero, must be refused. Another
    // cell count is named only for an even number of entries: 8 = 2*5-2 means 5 cells, while 5
    // entries fit none. In "4 4 5 5 5 4", nodes 4 and 5 are each other's parent.
    const Case cases[] = {
        {"four fields", "t\t0.01\t0.2\t0", "4 fields, but a tree line needs 5", "wrong number of tabs in line: 4\n"},
        {"four fields and a tab", "t\t0.01\t0.2\t0\t", "4 fields, but a tree line needs 5",
         "wrong number of tabs in line: 4\n"},
        {"empty line", "", "0 fields, but a tree line needs 5", "wrong number of tabs in line: 0\n"},
        {"carriage return only", "\r", "1 field, but a tree line needs 5", "wrong number of tabs in line: 1\n"},
        {"error rate a word", "t\tabc\t0.2\t0\t" + validParents,
         "field 2 (sequencing error rate) \"abc\" is not a number", ""},
        {"error rate empty", "t\t\t0.2\t0\t" + validParents, "field 2 (sequencing error rate) \"\" is not a number",
         ""},
        {"error rate 1.5", "t\t1.5\t0.2\t0\t" + validParents,
         "field 2 (sequencing error rate) \"1.5\" is not a rate from 0 to 1", ""},
        {"error rate negative", "t\t-0.01\t0.2\t0\t" + validParents,
         "field 2 (sequencing error rate) \"-0.01\" is not a rate from 0 to 1", ""},
        {"error rate nan", "t\tnan\t0.2\t0\t" + validParents,
         "field 2 (sequencing error rate) \"nan\" is not a rate from 0 to 1", ""},
        {"dropout rate a word", "t\t0.01\tx\t0\t" + validParents, "field 3 (dropout rate) \"x\" is not a number", ""},
        {"dropout rate infinite", "t\t0.01\tinf\t0\t" + validParents,
         "field 3 (dropout rate) \"inf\" is not a rate from 0 to 1", ""},
        {"dropout rate 1.0001", "t\t0.01\t1.0001\t0\t" + validParents,
         "field 3 (dropout rate) \"1.0001\" is not a rate from 0 to 1", ""},
        {"omega a word", "t\t0.01\t0.2\tw\t" + validParents, "field 4 (overdispersion) \"w\" is not a number", ""},
        {"omega 1000", "t\t0.01\t0.2\t1000\t" + validParents,
         "field 4 (overdispersion) \"1000\" gives a concentration exp(value) that is not a positive finite number", ""},
        {"omega just above the overflow", "t\t0.01\t0.2\t709.8\t" + validParents,
         "field 4 (overdispersion) \"709.8\" gives", ""},
        {"omega -746", "t\t0.01\t0.2\t-746\t" + validParents, "field 4 (overdispersion) \"-746\" gives", ""},
        {"omega nan", "t\t0.01\t0.2\tnan\t" + validParents, "field 4 (overdispersion) \"nan\" gives", ""},
        {"omega minus infinity", "t\t0.01\t0.2\t-inf\t" + validParents, "field 4 (overdispersion) \"-inf\" gives", ""},
        {"parent vector one short", head + "4 4 5 5 6",
         "the parent vector has 5 entries, but the description table gives 4 cells, which need 6", "size error\n"},
        // a vector for another number of cells says so, shorter or longer
        {"parent vector of 3 cells", head + "3 3 4 4",
         "the parent vector has 4 entries, so it is for a tree of 3 cells, but the description table gives 4 cells, "
         "which need 6",
         "size error\n"},
        {"parent vector of 5 cells", head + "5 5 6 6 7 7 8 8",
         "parent of node 4 is 7, not an inner node or the root (4 to 6); the parent vector has 8 entries, so it is "
         "for a tree of 5 cells, but the description table gives 4 cells, which need 6",
         "size error\n"},
        {"parent vector empty", head, "4 fields", "wrong number of tabs in line: 4\n"},
        {"parent vector blank", head + " \r",
         "the parent vector has 0 entries, but the description table gives 4 cells, which need 6", "size error\n"},
        {"parent token a word", head + "4 4 x 5 6 6", "parent vector entry 2 \"x\" is not a whole number", ""},
        {"parent token a word among extra tokens", head + "4 4 5 5 6 6 x",
         "parent vector entry 6 \"x\" is not a whole number", "size error\n"},
        {"parent token out of int range", head + "4 4 5 5 6 4294967302",
         "parent vector entry 5 \"4294967302\" is out of range", ""},
        {"parent is a leaf", head + "3 4 5 5 6 6", "parent of node 0 is 3, not an inner node or the root (4 to 6)", ""},
        {"parent beyond the root", head + "4 4 5 5 6 7", "parent of node 5 is 7, not an inner node or the root", ""},
        {"negative parent", head + "4 -1 5 5 6 6", "parent of node 1 is -1, not an inner node or the root", ""},
        {"two-node cycle", head + "4 4 5 5 5 4", "the parents of node 4 form a cycle that never reaches the root 6",
         ""},
        {"self loop", head + "4 4 5 5 6 5", "the parents of node 5 form a cycle", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed r = parse(c.line);
        // With start position 0, rfind can match only at the very beginning, which makes this a
        // prefix test. A line wrongly accepted leaves an empty message and fails here too.
        EXPECT_EQ(r.message.rfind(std::string("trees.txt:7: ") + c.message, 0), 0u) << r.message;
        EXPECT_EQ(r.printed, c.printed);
    }
}

}  // namespace

}  // namespace quellix
