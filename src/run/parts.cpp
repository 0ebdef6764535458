// Parts of a run: the slice of the trees a part places, its state file, and
// the merge of the parts' state files into the reports of the whole run.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include <zlib.h>

#include "report/report_file.h"
#include "run/run.h"
#include "run/tree_loop.h"
#include "state/state.h"
#include "version.h"
#include "workers/workers.h"

namespace quellix {

namespace {

// The inputs as the identity names them: (option's role, path).
struct NamedInput {
    // Also the stem of two more identity entries, the role followed by " bytes" and by " CRC-32".
    const char* role;
    // A pointer to member, so that planPart can read the option and mergeParts can set it from the
    // same table.
    std::string Options::*path;
};
const NamedInput namedInputs[] = {{readCountInput.title, &Options::dataFileName},
                                  {descriptionInput.title, &Options::descriptionFileName},
                                  {treeSampleInput.title, &Options::sampleFileName}};

// These names are the keys in a state file's identity. planPart writes them and mergeParts looks
// them up by exact text, so both must use the same constants. The chain and convergence names get
// a number from 1 on appended, as in "chain 1".
const char* const versionField = "program version";
const char* const prefixField = "output prefix";
const char* const seedField = "seed";
const char* const reportsField = "reports";
const char* const treesField = "trees";
const std::string chainField = "chain ";
const std::string comparedField = "convergence part ";
const char* const burninField = "burn-in";
const char* const thinField = "thinning";
const char* const partsField = "parts";

// The file's size in bytes and the CRC-32 of its bytes as they are on disk.
std::pair<std::string, std::string> sizeAndHash(const std::string& path, const char* role) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        fail(path, 0, std::string("cannot read the ") + role + ": " + systemReason(errno));
    // Checked before the file is opened, since reading a pipe here would use up its data.
    if (!S_ISREG(status.st_mode))
        fail(path, 0,
             std::string("the ") + role +
                 " of a part must be a regular file, not a pipe or device: the trees are counted before the run and "
                 "the merge reads the inputs again");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, 0, std::string("cannot read the ") + role + ": " + systemReason(errno));
    std::vector<char> block(1 << 20);
    uLong crc = crc32(0L, Z_NULL, 0);
    unsigned long long bytes = 0;
    // The last read is usually short and sets the fail bit, which ends the loop, but gcount()
    // still gives its bytes. A file of 1,500,000 bytes is hashed as 1,048,576 and then 451,424.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(got));
        bytes += static_cast<unsigned long long>(got);
    }
    // End of file also stops the loop, so only the bad bit tells a real read error.
    if (in.bad()) fail(path, 0, "read error: " + systemReason(errno));
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
    return {std::to_string(bytes), hex};
}

// Sorted and without repeats, so that parts given the same flags in another order still have equal
// identities: "b", "a", "b" becomes "a b". "none" stands for an empty list, and mergeParts splits
// the text at its blanks again.
std::string reportFlagsText(const ReportRequest& request) {
    std::vector<std::string> flags = request.options;
    std::sort(flags.begin(), flags.end());
    flags.erase(std::unique(flags.begin(), flags.end()), flags.end());
    std::string text;
    for (const std::string& flag : flags) text += (text.empty() ? "" : " ") + flag;
    return text.empty() ? "none" : text;
}

// A name that is absent gives the empty string, just as an entry with an empty value does, and
// callers treat both as not given. The reference points into the identity or to a static string,
// so it is valid only as long as the identity is.
const std::string& field(const std::vector<std::pair<std::string, std::string>>& identity, const char* name) {
    for (const auto& entry : identity)
        if (entry.first == name) return entry.second;
    static const std::string none;
    return none;
}

// What a state file says before the reports' states.
struct PartHeader {
    std::string file;
    std::vector<std::pair<std::string, std::string>> identity;
    // The part counts from 1, the first tree from 0.
    long part = 0, first = 0, trees = 0;
};

// Reads in the order writePartState writes, and leaves the reader at the number of reports, where
// mergeParts goes on.
PartHeader readHeader(StateReader& in) {
    PartHeader header;
    header.file = in.path();
    const std::uint64_t fields = in.countUpTo(64, "the number of identity fields");
    for (std::uint64_t k = 0; k < fields; ++k) {
        // Read in a statement of its own: two text() calls as arguments of one call could run in
        // either order and swap name and value.
        std::string name = in.text();
        header.identity.emplace_back(std::move(name), in.text());
    }
    header.part = static_cast<long>(in.countUpTo(1u << 30, "the part number"));
    header.first = static_cast<long>(in.countUpTo(0x7fffffff, "the first tree"));
    header.trees = static_cast<long>(in.countUpTo(0x7fffffff, "the tree count"));
    return header;
}

// Takes only one to ten digits, so a sign, a blank or a missing field is reported as damage before
// stol sees it.
long wholeField(const PartHeader& header, const char* name) {
    const std::string& text = field(header.identity, name);
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        fail(header.file, 0, std::string("damaged state file: no ") + name);
    return std::stol(text);
}

}  // namespace

// Prefix "out", part 2 of 4, gives "out.part2-of-4.qxstate".
std::string partStateFileName(const std::string& prefix, int part, int parts) {
    return prefix + ".part" + std::to_string(part) + "-of-" + std::to_string(parts) + ".qxstate";
}

// The lock is on the state file's name without its suffix, not on the prefix alone, so the parts
// of one run each have a lock of their own and do not compete for one.
PrefixLock checkPartPrefix(const std::string& prefix, int part, int parts) {
    const std::string stateFile = partStateFileName(prefix, part, parts);
    PrefixLock lock(stateFile.substr(0, stateFile.size() - std::string(".qxstate").size()));
    probeReportCycle(prefix, stateFile);
    return lock;
}

// Counts lines in all tree files, before burn-in and thinning, so it can exceed the trees really
// placed. A file that is no regular file makes the sum infinite. readInputs derives the width of
// the co-occurrence counts from the result.
double partTreeBound(const Options& options, int leaves) {
    if (options.parts <= 0) return HUGE_VAL;  // no need to look at the files
    double lines = 0;
    for (const std::string& file : treeFileNames(options)) lines += treeLineBound(file, leaves);
    return treesOfAPart(lines, options.parts);
}

// A half-open range counted from 0. Each part ends where the next begins, so no tree is lost or
// placed twice: 10 trees in 3 parts give 0 to 3, 3 to 6 and 6 to 10. mergeParts recomputes the
// slices to check the state files, so writer and merger must share this formula.
TreeSlice partSlice(long trees, int part, int parts) {
    TreeSlice slice;
    slice.first = static_cast<long>(static_cast<long long>(trees) * (part - 1) / parts);
    slice.end = static_cast<long>(static_cast<long long>(trees) * part / parts);
    slice.last = part == parts;
    return slice;
}

// The identity may hold only what is the same for every part, so the part's own number stays out
// of it. The order of entries matters too, since mergeParts compares them by position.
PartPlan planPart(const Options& options, const InputTables& in, const std::string& prefix) {
    PartPlan plan;
    plan.stateFile = partStateFileName(prefix, options.part, options.parts);
    plan.identity.emplace_back(versionField, QUELLIX_VERSION);
    auto addInput = [&](const std::string& role, const std::string& path) {
        plan.identity.emplace_back(role, path);
        if (path.empty()) return;  // no -samples, only -chain
        const auto sized = sizeAndHash(path, role.c_str());
        plan.identity.emplace_back(role + " bytes", sized.first);
        plan.identity.emplace_back(role + " CRC-32", sized.second);
    };
    for (const NamedInput& input : namedInputs) addInput(input.role, options.*input.path);
    for (std::size_t k = 0; k < options.chainFileNames.size(); ++k)
        addInput(chainField + std::to_string(k + 1), options.chainFileNames[k]);
    const long trees = keptTreeCount(options, in.leaves());
    // With fewer trees than parts, some slices would be empty.
    if (trees > 0 && trees < options.parts)
        fail(treeFileNames(options).front(), 0,
             "the run keeps " + std::to_string(trees) + (trees == 1 ? " tree" : " trees") + ", fewer than the " +
                 std::to_string(options.parts) + " parts asked for");
    plan.slice = partSlice(trees, options.part, options.parts);
    plan.identity.emplace_back(prefixField, prefix);
    plan.identity.emplace_back(seedField, options.seed ? std::to_string(*options.seed) : "none");
    // The percent sign is what tells the two settings apart when merging: "25%" is a share, "25" a
    // number of trees.
    plan.identity.emplace_back(burninField, options.burninPercent >= 0 ? std::to_string(options.burninPercent) + "%"
                                                                       : std::to_string(options.burnin));
    plan.identity.emplace_back(thinField, std::to_string(options.thin));
    plan.identity.emplace_back(reportsField, reportFlagsText(options.reports));
    // Recorded by name only, without size or hash, unlike the inputs.
    for (std::size_t k = 0; k < options.reports.convergenceParts.size(); ++k)
        plan.identity.emplace_back(comparedField + std::to_string(k + 1), options.reports.convergenceParts[k]);
    plan.identity.emplace_back(treesField, std::to_string(trees));
    plan.identity.emplace_back(partsField, std::to_string(options.parts));
    return plan;
}

// Writes the identity, the part's number, first tree and tree count, then the reports' states.
// readHeader and mergeParts read in this same order, so a change here needs one there. The tree
// count must equal the length of the slice, or the merge refuses the file.
bool writePartState(const PartPlan& plan, const Options& options, const ReportList& reports, int trees) {
    return writeReportFile(plan.stateFile, [&](std::ostream& file) {
        StateWriter out(file);
        out.count(plan.identity.size());
        for (const auto& entry : plan.identity) {
            out.text(entry.first);
            out.text(entry.second);
        }
        out.count(static_cast<std::uint64_t>(options.part));
        out.count(static_cast<std::uint64_t>(plan.slice.first));
        out.count(static_cast<std::uint64_t>(trees));
        out.count(reports.size());
        for (std::size_t k = 0; k < reports.size(); ++k) {
            // The index before each state lets the merge notice when it is no longer at the start
            // of a report.
            out.count(k);
            reports[k]->saveState(out);
        }
        out.finish();
    });
}

// Works in two passes over the state files. The first reads just the headers and settles that they
// form one complete run; the second, after the inputs are checked and the reports built, adds the
// saved states. Of the options only the state files, at least one, and the thread count are used:
// the rest of the run's settings come from the identity.
bool mergeParts(const Options& options, const std::string& commandLine, std::ostream& trace) {
    std::vector<PartHeader> headers;
    for (const std::string& file : options.mergeFiles) {
        StateReader in(file);
        headers.push_back(readHeader(in));
    }
    // Done before the identities are compared, so that a part from another version gets this
    // message and not the one about another run.
    for (const PartHeader& header : headers) {
        const std::string& version = field(header.identity, versionField);
        if (version != QUELLIX_VERSION)
            fail(header.file, 0,
                 "a part written by quellix " + version +
                     "; this is quellix " QUELLIX_VERSION
                     ", whose draws or reports may differ: run every part again with it");
    }
    const PartHeader& firstGiven = headers.front();
    for (const PartHeader& header : headers) {
        // Runs to the longer of the two lists, so an identity with extra entries at its end is
        // refused as well.
        for (std::size_t k = 0; k < std::max(header.identity.size(), firstGiven.identity.size()); ++k) {
            const bool both = k < header.identity.size() && k < firstGiven.identity.size();
            if (both && header.identity[k] == firstGiven.identity[k]) continue;
            const std::string name = both ? header.identity[k].first : "identity";
            fail(header.file, 0,
                 "a part of another run than " + firstGiven.file + ": its " + name + " is " +
                     (both ? quoteField(header.identity[k].second) : "other") + ", not " +
                     (both ? quoteField(firstGiven.identity[k].second) : "so"));
        }
    }
    const long parts = wholeField(firstGiven, partsField);
    const long total = wholeField(firstGiven, treesField);
    // Every part holds at least one tree, so there cannot be more parts than trees.
    if (parts < 1 || parts > total) fail(firstGiven.file, 0, "damaged state file: the number of parts");
    const std::string of = " of " + std::to_string(parts);
    // Indexed by part number, with slot 0 unused. The pointers go into headers, which must not
    // grow from here on.
    std::vector<const PartHeader*> byPart(static_cast<std::size_t>(parts) + 1, nullptr);
    for (const PartHeader& header : headers) {
        if (header.part < 1 || header.part > parts) fail(header.file, 0, "damaged state file: the part number");
        // A reference to the slot, so the assignment below fills the table.
        const PartHeader*& held = byPart[static_cast<std::size_t>(header.part)];
        if (held != nullptr)
            fail("", 0,
                 "part " + std::to_string(header.part) + of + " is given twice: " + held->file + " and " + header.file);
        held = &header;
        // With 10 trees in 3 parts, part 2 must start at tree 3 and hold 3 trees.
        const TreeSlice slice = partSlice(total, static_cast<int>(header.part), static_cast<int>(parts));
        if (header.first != slice.first || header.trees != slice.end - slice.first)
            fail(header.file, 0, "damaged state file: its trees are not those of its part");
    }
    // All gaps are gathered first, so that one message names every missing part.
    std::string missing;
    long missed = 0;
    for (long part = 1; part <= parts; ++part)
        if (byPart[static_cast<std::size_t>(part)] == nullptr) {
            missing += (missing.empty() ? "" : ", ") + std::to_string(part);
            ++missed;
        }
    if (missed > 0)
        fail("", 0,
             std::string(missed == 1 ? "part " : "parts ") + missing + of + (missed == 1 ? " is" : " are") +
                 " missing: give the state files of all " + std::to_string(parts) + " parts");

    // the run as the parts made it, its inputs as they were
    Options run;
    // Hashes the file again and compares it with what the parts recorded, because the reports
    // combine the saved states with tables read now. An empty path, as when only chains were
    // given, is passed on unchecked.
    auto input = [&](const std::string& role) {
        const std::string& path = field(firstGiven.identity, role.c_str());
        if (path.empty()) return path;
        const auto sized = sizeAndHash(path, role.c_str());
        if (sized.first != field(firstGiven.identity, (role + " bytes").c_str()) ||
            sized.second != field(firstGiven.identity, (role + " CRC-32").c_str()))
            fail(path, 0, "the " + role + " is not the one the parts read: it has changed since");
        return path;
    };
    for (const NamedInput& named : namedInputs) run.*named.path = input(named.role);
    // The numbers run without gaps, so the first one without a path ends the list.
    for (std::size_t k = 1; !field(firstGiven.identity, (chainField + std::to_string(k)).c_str()).empty(); ++k)
        run.chainFileNames.push_back(input(chainField + std::to_string(k)));
    for (std::size_t k = 1;; ++k) {
        const std::string& compared = field(firstGiven.identity, (comparedField + std::to_string(k)).c_str());
        if (compared.empty()) break;
        run.reports.convergenceParts.push_back(compared);
    }
    const std::string& burnin = field(firstGiven.identity, burninField);
    if (!burnin.empty() && burnin.back() == '%')
        run.burninPercent = std::stoi(burnin.substr(0, burnin.size() - 1));
    else
        run.burnin = std::stol(burnin);
    run.thin = std::stol(field(firstGiven.identity, thinField));
    run.outputPrefix = field(firstGiven.identity, prefixField);
    // Not part of the identity, so the merge may use another number of threads than the parts did.
    run.threads = options.threads;
    const std::string flags = field(firstGiven.identity, reportsField);
    // For "a b" this takes "a" from 0 to 1, then "b" from 2 to the end; at becomes 4 and the loop
    // stops.
    for (std::size_t at = 0; flags != "none" && at < flags.size();) {
        std::size_t blank = flags.find(' ', at);
        if (blank == std::string::npos) blank = flags.size();
        run.reports.options.push_back(flags.substr(at, blank - at));
        at = blank + 1;
    }
    run.reports.provenance = {QUELLIX_VERSION,
                              commandLine,
                              {{"read-count table", run.dataFileName},
                               {"sample description table", run.descriptionFileName},
                               {"tree-sample file", run.sampleFileName}}};
    for (const std::string& chain : run.chainFileNames) run.reports.provenance.inputs.push_back({"chain", chain});
    std::ostream nowhere(nullptr);  // the inputs' trace is the parts'
    // No tree is placed here, so the read counts are not kept: readInputs only sizes those tables
    // to the number of mutations.
    const InputTables in = readInputs(run, nowhere, CountsKept::namesOnly);
    const std::string prefix = getOutputPrefix(run);
    // Locks the prefix of the whole run and holds it until the reports are written.
    const PrefixLock lock = checkReportPrefix(prefix, run.reports);
    ReportList reports = makeReports(in, run.reports);
    checkReportPaths(reports, prefix, run);
    WorkerPool pool(workerCount(run));
    long trees = 0;
    // Goes by part number, not by the order of the files on the command line, so the states are
    // added in the order of the trees.
    for (long part = 1; part <= parts; ++part) {
        StateReader saved(byPart[static_cast<std::size_t>(part)]->file);
        // The header is read again to bring the new reader to the reports' states. As each header
        // matched its slice, the sum comes to the run's total.
        trees += readHeader(saved).trees;
        if (saved.count() != reports.size()) saved.damaged("it holds other reports");
        for (std::size_t k = 0; k < reports.size(); ++k) {
            if (saved.count() != k) saved.damaged("it holds other reports");
            reports[k]->addState(saved);
        }
        saved.finish();
    }
    // Comes after the last part's state, when each report has everything the parts saved.
    for (const auto& report : reports) report->addSavedBlocks(pool);
    trace << "file read" << std::endl;
    return writeReports(reports, prefix, static_cast<int>(trees), pool, trace);
}

}  // namespace quellix
