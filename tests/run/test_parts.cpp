// Parts of a run end to end: the trees cut into N parts, each run on its
// own (-part K/N), and merged (-merge) give the reports and the trace of one
// run over all the trees; the merge refuses parts that are missing,
// repeated, of another run or version, or damaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "input/gzip_bytes.h"
#include "program_run.h"
#include "test_files.h"
#include "version.h"

namespace quellix {

namespace {

namespace fs = std::filesystem;
using testfiles::ProgramRun;
using testfiles::readFile;

const fs::path examples = QUELLIX_EXAMPLES;
const std::string inputs = "-i counts.tsv -description description.tsv ";
const std::string tables = inputs + "-samples trees.txt ";
const std::string optIn = "-consensus -html -placements -seed 7 ";

// A folder with the examples' tables and their trees five times over (200
// trees: the trace's counts at 100 and 200 fall in different parts), and
// the example trees as two chains: c1.txt (the first 15), c2.txt (the other
// 25) and c2.txt.gz.
struct Folder {
    testfiles::TempDir temp{"quellix_parts"};
    explicit Folder(int copies = 5) {
        testfiles::writeFile(temp.path / "counts.tsv", readFile(examples / "example_counts.tsv"));
        testfiles::writeFile(temp.path / "description.tsv", readFile(examples / "example_description.tsv"));
        const std::string example = readFile(examples / "example_trees.txt");
        std::string trees;
        for (int k = 0; k < copies; ++k) trees += example;
        testfiles::writeFile(temp.path / "trees.txt", trees);
        std::size_t cut = 0;
        for (int line = 0; line < 15; ++line) cut = example.find('\n', cut) + 1;
        testfiles::writeFile(temp.path / "c1.txt", example.substr(0, cut));
        testfiles::writeFile(temp.path / "c2.txt", example.substr(cut));
        testfiles::writeFile(temp.path / "c2.txt.gz", testfiles::gzipBytes(example.substr(cut)));
    }
    ProgramRun start(const std::string& args) const { return testfiles::runProgram(temp.path, args); }
    std::string state(int part, int parts, const std::string& prefix = "trees") const {
        return prefix + ".part" + std::to_string(part) + "-of-" + std::to_string(parts) + ".qxstate";
    }
    // Runs parts 1 to N of the run with these arguments, each with these
    // threads; false when one failed.
    bool runParts(int parts, int threads, const std::string& args = tables + optIn,
                  const std::string& prefix = "trees") const {
        for (int k = 1; k <= parts; ++k) {
            const ProgramRun run = start(args + "-threads " + std::to_string(threads) + " -part " +
                                         std::to_string(k) + "/" + std::to_string(parts));
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "") << "a part warns of nothing: the merge writes the reports";
            EXPECT_EQ(testfiles::namesOf(run), state(k, parts, prefix) + " ") << "a part writes its state file only";
            traces.push_back(run.out);
            if (run.status != 0) return false;
        }
        return true;
    }
    mutable std::vector<std::string> traces;  // of the parts run, in order
};

// The reports with the command line that the DOT file and the summary page
// record taken out: a merge records its own.
std::map<std::string, std::string> withoutCommandLine(std::map<std::string, std::string> reports) {
    for (auto& [name, bytes] : reports) {
        const std::string marks[] = {"// command line: ", "<p>Command line: <code>"};
        for (const std::string& mark : marks) {
            const std::size_t at = bytes.find(mark);
            if (at != std::string::npos) bytes.erase(at, bytes.find('\n', at) - at);
        }
    }
    return reports;
}

// The part's trace from its first tree line ("line 13    : ...") on; the
// description table's lines are traced as "line      : ...".
std::string treeLines(const std::string& trace) {
    for (std::size_t at = trace.find("\nline "); at != std::string::npos; at = trace.find("\nline ", at + 1))
        if (std::isdigit(static_cast<unsigned char>(trace[at + 6]))) return trace.substr(at + 1);
    return "";
}

// Compares two sets of reports file by file, naming the files that differ.
void expectSameReports(const std::map<std::string, std::string>& got,
                       const std::map<std::string, std::string>& wanted) {
    EXPECT_EQ(testfiles::namesOf({0, "", "", got}), testfiles::namesOf({0, "", "", wanted}));
    for (const auto& [name, bytes] : wanted) {
        const auto found = got.find(name);
        EXPECT_TRUE(found != got.end() && found->second == bytes) << name << " differs";
    }
}

std::string joinedStates(const Folder& folder, std::vector<int> order, int parts,
                         const std::string& prefix = "trees") {
    std::string files;
    for (int k : order) files += " " + folder.state(k, parts, prefix);
    return files;
}

std::string inflated(const std::string& stream) {
    std::string out(1 << 22, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(stream.data()),
                         stream.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// The segments of a state file: (offset of its zlib stream, its bytes), up
// to the end mark.
std::vector<std::pair<std::size_t, std::size_t>> segments(const std::string& file) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t at = file.find('\n') + 1;;) {
        std::size_t size = 0;
        for (int shift = 0;; shift += 7) {
            const unsigned char byte = static_cast<unsigned char>(file.at(at++));
            size |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) break;
        }
        if (size == 0) return found;
        found.emplace_back(at, size);
        at += size;
    }
}

// A zlib stream as a segment: its byte count first.
std::string segment(const std::string& stream) {
    std::string out;
    for (std::size_t size = stream.size();; size >>= 7) {
        out += static_cast<char>(size >= 0x80 ? (size & 0x7f) | 0x80 : size);
        if (size < 0x80) break;
    }
    return out + stream;
}

std::string deflated(const std::string& bytes) {
    std::string out(compressBound(bytes.size()), '\0');
    uLongf size = out.size();
    EXPECT_EQ(
        compress(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()),
        Z_OK);
    out.resize(size);
    return out;
}

// A state file whose identity field name holds value instead: its first
// segment inflated, the text replaced, deflated again.
std::string withIdentityField(const std::string& state, const std::string& name, const std::string& value) {
    const std::size_t head = state.find('\n') + 1;
    const auto first = segments(state).front();
    std::string fields = inflated(state.substr(first.first, first.second));
    const std::string key = static_cast<char>(name.size()) + name;
    const std::size_t at = fields.find(key);
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) return state;
    const std::size_t valueAt = at + key.size();
    fields.replace(valueAt, 1 + static_cast<unsigned char>(fields[valueAt]), static_cast<char>(value.size()) + value);
    return state.substr(0, head) + segment(deflated(fields)) + state.substr(first.first + first.second);
}

// Each line of text passed through change, which gets its fields.
std::string eachLine(const std::string& text, const std::function<void(std::vector<std::string>&, int)>& change) {
    std::string out;
    int line = 0;
    for (std::size_t at = 0; at < text.size(); ++line) {
        const std::size_t end = text.find('\n', at);
        std::vector<std::string> fields;
        for (std::size_t from = at;;) {
            const std::size_t tab = text.find('\t', from);
            if (tab == std::string::npos || tab > end) {
                fields.push_back(text.substr(from, end - from));
                break;
            }
            fields.push_back(text.substr(from, tab - from));
            from = tab + 1;
        }
        change(fields, line);
        for (std::size_t k = 0; k < fields.size(); ++k) out += (k ? "\t" : "") + fields[k];
        out += "\n";
        at = end + 1;
    }
    return out;
}

}  // namespace

// Each run over all the trees, cut into 1, 2, 3 and 7 parts at 1 and 3
// threads a part: burn-in by count and by share, thinning, several chains
// (one compressed, one given twice, and with no -samples), the opt-in
// reports, and the convergence report over chains and over the two halves
// of one chain, whose halves fall in different parts.
TEST(Parts, MergedPartsWriteTheWholeRun) {
    const struct {
        std::string args, prefix;
    } runs[] = {
        {tables + optIn, "trees"},
        {tables + "-burnin 23 -thin 3 -convergence " + optIn, "trees"},
        {tables + "-burnin 30% -convergence ", "trees"},
        {inputs + "-samples c1.txt -chain c2.txt.gz -chain trees.txt -burnin 10% -thin 2 -convergence -o run " + optIn,
         "run"},
        {inputs + "-chain c2.txt -chain c1.txt -chain c2.txt -thin 4 -placements -o run ", "run"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args);
        Folder wholeFolder;
        const ProgramRun whole = wholeFolder.start(run.args + "-threads 3");
        ASSERT_EQ(whole.status, 0) << whole.err;
        for (int parts : {1, 2, 3, 7}) {
            for (int threads : {1, 3}) {
                SCOPED_TRACE("parts " + std::to_string(parts) + ", threads " + std::to_string(threads));
                Folder folder;
                ASSERT_TRUE(folder.runParts(parts, threads, run.args, run.prefix));
                std::vector<int> order;
                for (int k = parts; k >= 1; --k) order.push_back(k);  // given last part first
                const ProgramRun merged =
                    folder.start("-threads 2 -merge" + joinedStates(folder, order, parts, run.prefix));
                ASSERT_EQ(merged.status, 0) << merged.err;
                EXPECT_EQ(merged.err, whole.err) << "the reports' warnings";
                expectSameReports(withoutCommandLine(merged.created), withoutCommandLine(whole.created));
                // the trace: the first part's inputs, every part's trees
                // numbered as in the whole run, then the merge's closing lines
                std::string trace = folder.traces[0];
                for (int k = 1; k < parts; ++k) trace += treeLines(folder.traces[k]);
                EXPECT_TRUE(trace + merged.out == whole.out) << "the traces differ";
                EXPECT_EQ(merged.out.rfind("file read\n", 0), 0u);
            }
        }
    }
}

TEST(Parts, EveryOrderOfThePartsMergesToTheSameBytes) {
    Folder folder;
    ASSERT_TRUE(folder.runParts(3, 2));
    std::vector<int> order = {1, 2, 3};
    std::map<std::string, std::string> first;
    do {
        const ProgramRun merged = folder.start("-merge" + joinedStates(folder, order, 3));
        ASSERT_EQ(merged.status, 0) << merged.err;
        const auto reports = withoutCommandLine(merged.created);
        if (first.empty()) first = reports;
        expectSameReports(reports, first);
        for (const auto& report : merged.created) fs::remove(folder.temp.path / report.first);
    } while (std::next_permutation(order.begin(), order.end()));
}

// One tree per part: every part draws exactly what the whole run draws for
// its tree, or the placement table would differ.
TEST(Parts, APartDrawsForItsTreesAsTheWholeRun) {
    Folder folder(1);
    const ProgramRun whole = folder.start(tables + "-placements -o whole");
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_TRUE(folder.runParts(40, 1, tables + "-placements "));
    std::vector<int> order;
    for (int k = 1; k <= 40; ++k) order.push_back(k);
    const ProgramRun merged = folder.start("-merge" + joinedStates(folder, order, 40));
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_TRUE(merged.created.at("trees_placements.txt") == whole.created.at("whole_placements.txt"));
    EXPECT_TRUE(merged.created.at("trees_red.txt") == whole.created.at("whole_red.txt"));
}

TEST(Parts, MergeRefusesPartsThatDoNotMakeOneRun) {
    Folder folder;
    ASSERT_TRUE(folder.runParts(3, 1));
    // a part of a run with another seed, under another name
    const ProgramRun other = folder.start(tables + "-consensus -html -placements -seed 8 -part 2/3 -o other");
    ASSERT_EQ(other.status, 0) << other.err;
    // part 1 as another version of the program wrote it
    const std::string part1 = readFile(folder.temp.path / folder.state(1, 3));
    const std::size_t head = part1.find('\n') + 1;
    const auto first = segments(part1).front();
    std::string older = inflated(part1.substr(first.first, first.second));
    const std::string version = QUELLIX_VERSION;
    ASSERT_NE(older.find(version), std::string::npos);
    older.replace(older.find(version), version.size(), std::string(version.size(), '9'));
    testfiles::writeFile(folder.temp.path / "older.qxstate",
                         part1.substr(0, head) + segment(deflated(older)) + part1.substr(first.first + first.second));
    testfiles::writeFile(folder.temp.path / "cut.qxstate", part1.substr(0, part1.size() * 2 / 3));
    std::string flipped = part1;
    flipped[head + (part1.size() - head) / 2] ^= 0x40;
    testfiles::writeFile(folder.temp.path / "flipped.qxstate", flipped);
    const std::string p1 = " " + folder.state(1, 3), p2 = " " + folder.state(2, 3), p3 = " " + folder.state(3, 3);
    const struct {
        std::string files, message;
    } cases[] = {
        {p1 + p3, "quellix: part 2 of 3 is missing: give the state files of all 3 parts\n"},
        {p1, "quellix: parts 2, 3 of 3 are missing: give the state files of all 3 parts\n"},
        {p1 + p2 + p3 + p2, "quellix: part 2 of 3 is given twice:" + p2 + " and" + p2 + "\n"},
        {p1 + " other.part2-of-3.qxstate" + p3, "quellix: other.part2-of-3.qxstate: a part of another run than" + p1 +
                                                    ": its output prefix is \"other\", not \"trees\"\n"},
        {" older.qxstate" + p2 + p3, "quellix: older.qxstate: a part written by quellix " +
                                         std::string(version.size(), '9') + "; this is quellix " + version +
                                         ", whose draws or reports may differ: run every part again with it\n"},
        {" cut.qxstate" + p2 + p3, "quellix: cut.qxstate: truncated state file: it ends before its last part\n"},
        {p2 + p3 + " flipped.qxstate", "quellix: flipped.qxstate: damaged state file: "},
        {p1 + p2 + " counts.tsv", "quellix: counts.tsv: not a quellix state file\n"},
        {p1 + p2 + " absent.qxstate",
         "quellix: absent.qxstate: cannot open the state file: no such file or directory\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun merged = folder.start("-merge" + c.files);
        EXPECT_EQ(merged.status, 1) << c.files;
        EXPECT_EQ(merged.err.substr(0, c.message.size()), c.message) << c.files;
        EXPECT_EQ(testfiles::namesOf(merged), "") << c.files << ": no report is written";
        EXPECT_EQ(merged.out, "") << c.files;
    }
    // an input changed since the parts ran
    testfiles::writeFile(folder.temp.path / "counts.tsv", readFile(examples / "example_counts.tsv") + "\n");
    const ProgramRun changed = folder.start("-merge" + p1 + p2 + p3);
    EXPECT_EQ(changed.status, 1);
    EXPECT_EQ(changed.err,
              "quellix: counts.tsv: the read-count table is not the one the parts read: it has changed since\n");
    EXPECT_EQ(testfiles::namesOf(changed), "");
}

// The merge reads the read-count table as a run does, every row of it,
// though it keeps only the names: a table that a run refuses for a later
// row, or warns of, gets the same from the merge, even when the parts'
// record of its size and CRC-32 is made to match it.
TEST(Parts, MergeReadsEveryRowOfTheCountTableAsARun) {
    Folder folder;
    ASSERT_TRUE(folder.runParts(2, 1));
    const std::string counts = readFile(examples / "example_counts.tsv");
    const int last = static_cast<int>(std::count(counts.begin(), counts.end(), '\n')) - 1;
    const struct {
        const char* name;
        std::function<void(std::vector<std::string>&, int)> change;
    } cases[] = {
        {"a word in the last row", [&](auto& f, int line) { f[5] = line == last ? "many" : f[5]; }},
        {"a negative count in the last row", [&](auto& f, int line) { f[6] = line == last ? "-3" : f[6]; }},
        {"a short row near the end", [&](auto& f, int line) { f.resize(line == last - 1 ? 7 : f.size()); }},
        {"total and mutant swapped",
         [](auto& f, int) {
             for (std::size_t k = 4; k + 1 < f.size(); k += 2) std::swap(f[k], f[k + 1]);
         }},
        {"an unused pair in every row",
         [](auto& f, int) {
             f.insert(f.end(), {"3", "1"});
         }},
        {"more mutant than total in a few rows", [](auto& f, int line) { f[7] = line % 9 == 4 ? "99" : f[7]; }},
    };
    const std::string merge = "-merge" + joinedStates(folder, {1, 2}, 2);
    std::map<int, std::string> states;
    for (int k : {1, 2}) states[k] = readFile(folder.temp.path / folder.state(k, 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string changed = eachLine(counts, c.change);
        ASSERT_NE(changed, counts);
        testfiles::writeFile(folder.temp.path / "counts.tsv", changed);
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08lx",
                      crc32(0L, reinterpret_cast<const Bytef*>(changed.data()), static_cast<uInt>(changed.size())));
        for (int k : {1, 2}) {
            const std::string sized =
                withIdentityField(states[k], "read-count table bytes", std::to_string(changed.size()));
            testfiles::writeFile(folder.temp.path / folder.state(k, 2),
                                 withIdentityField(sized, "read-count table CRC-32", crc));
        }
        const ProgramRun whole = folder.start(tables + optIn + "-o whole");
        const ProgramRun merged = folder.start(merge);
        EXPECT_EQ(merged.status, whole.status);
        EXPECT_EQ(merged.err, whole.err);
        if (whole.status != 0) {
            EXPECT_NE(whole.err.find("counts.tsv:"), std::string::npos) << whole.err;
            EXPECT_EQ(testfiles::namesOf(merged), "");
        } else {
            EXPECT_NE(whole.err.find("warning: counts.tsv"), std::string::npos) << whole.err;
        }
        for (const auto& report : merged.created) fs::remove(folder.temp.path / report.first);
        for (const auto& report : whole.created) fs::remove(folder.temp.path / report.first);
    }
}

// The merge reads the blocks of co-occurrence counts of all the parts at
// once; of two damaged ones it names the one a reading in part order meets
// first, whichever worker found it, and writes no report.
TEST(Parts, MergeNamesTheFirstDamagedBlockInPartOrder) {
    Folder folder;
    ASSERT_TRUE(folder.runParts(3, 1));
    // a byte in the middle of the stream of segment k, which fails its check
    auto damage = [&](int part, std::size_t k) {
        const std::string path = folder.state(part, 3);
        std::string bytes = readFile(folder.temp.path / path);
        const auto all = segments(bytes);
        EXPECT_GT(all.size(), k + 1) << "blocks of the example";
        bytes[all.at(k).first + all.at(k).second / 2] ^= 0x20;
        testfiles::writeFile(folder.temp.path / path, bytes);
    };
    // the first block of part 3, the last of part 2
    damage(3, 1);
    damage(2, segments(readFile(folder.temp.path / folder.state(2, 3))).size() - 2);
    for (int threads : {1, 4}) {
        const ProgramRun merged =
            folder.start("-threads " + std::to_string(threads) + " -merge" + joinedStates(folder, {3, 2, 1}, 3));
        EXPECT_EQ(merged.status, 1);
        const std::string message = "quellix: " + folder.state(2, 3) + ": damaged state file: ";
        EXPECT_EQ(merged.err.substr(0, message.size()), message) << merged.err;
        EXPECT_EQ(testfiles::namesOf(merged), "");
    }
}

// The parts of one run go at once, beside each other: each locks its own
// state file's name, not the reports'.
TEST(Parts, PartsOfOneRunDoNotLockEachOtherOut) {
    Folder folder;
    auto lockFile = [&](const std::string& name) {
        const int fd = ::open((folder.temp.path / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        return fd;
    };
    const int reports = lockFile(".trees.quellix-lock");
    const int part1 = lockFile(".trees.part1-of-2.quellix-lock");
    const ProgramRun second = folder.start(tables + "-part 2/2");
    EXPECT_EQ(second.status, 0) << second.err;
    const ProgramRun first = folder.start(tables + "-part 1/2");
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.err, "quellix: trees.part1-of-2: another quellix run is writing these reports\n");
    ::close(part1);
    ::close(reports);
}

TEST(Parts, PartOptionsThatCannotWork) {
    Folder folder;
    const struct {
        std::string args, message;
    } cases[] = {
        {tables + "-part 0/3", "quellix: -part takes K/N, whole numbers with 1 <= K <= N <= 999999, not \"0/3\"\n"},
        {tables + "-part 4/3", "quellix: -part takes K/N, whole numbers with 1 <= K <= N <= 999999, not \"4/3\"\n"},
        {tables + "-part 2", "quellix: -part takes K/N, whole numbers with 1 <= K <= N <= 999999, not \"2\"\n"},
        {tables + "-part 1/201",
         "quellix: trees.txt: the run keeps 200 trees, fewer than the 201 parts asked for\n"},
        {"-i counts.tsv -description description.tsv -samples /dev/stdin -part 1/2",
         "quellix: /dev/stdin: the tree-sample file of a part must be a regular file, not a pipe or device: the trees "
         "are counted before the run and the merge reads the inputs again\n"},
        {tables + "-part 1/2 -merge x", "quellix: -merge and -part cannot be given together\n"},
        {tables + "-merge", "quellix: -merge needs the state files of the parts\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = folder.start(c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.err, c.message) << c.args;
        EXPECT_EQ(testfiles::namesOf(run), "") << c.args;
    }
}

}  // namespace quellix
