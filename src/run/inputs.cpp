#include <exception>
#include <ostream>
#include <sstream>

#include "model/model.h"
#include "report/cooccurrence.h"
#include "run/run.h"
#include "run/tree_loop.h"

namespace quellix {

InputTables readInputs(const Options& options, std::ostream& trace, CountsKept kept) {
    const std::string& dataFileName = options.dataFileName;
    const std::string& descriptionFileName = options.descriptionFileName;
    InputTables in;
    // The description table is read first, so that each row of counts is
    // checked against its samples as it is read. Its trace is held and
    // printed where it belongs, after the read-count table's, and so is a
    // fault in it, unless the read-count table has one of its own.
    std::ostringstream descriptionTrace;
    std::exception_ptr descriptionFault;
    try {
        in.description = readStringTableFile(descriptionFileName, descriptionTrace);
    } catch (const QuellixError&) {
        descriptionFault = std::current_exception();
    }
    CountTable counts = readCountTable(dataFileName, trace, descriptionFault ? nullptr : &in.description, kept);
    in.mutIds = std::move(counts.mutIds);
    if (kept == CountsKept::all) {
        in.mutReads = getMutReadCount(counts.raw);
        in.totalReads = getTotalReadCount(counts.raw);
    } else {
        in.mutReads.resize(in.mutIds.size());
        in.totalReads.resize(in.mutIds.size());
    }
    trace << "sample count = " << counts.firstRowCounts / 2 << std::endl;
    trace << descriptionFileName << std::endl;
    trace << descriptionTrace.str() << std::flush;
    if (descriptionFault) std::rethrow_exception(descriptionFault);
    in.samples = static_cast<int>(in.description.size());
    trace << in.samples << std::endl;
    warnOfNodeStatements(descriptionFileName, in.description);
    checkReadCounts(dataFileName, counts.status, counts.tally);
    checkCellMemory(countLeaves(in.description));
    in.leafStatements = getLeafLabels(in.description, trace);
    in.sampleOfLeaf = getClusterIdOfLeaf(in.description);
    for (int sample : in.sampleOfLeaf) trace << sample << std::endl;
    trace << in.leaves() << " samples" << std::endl;
    trace << in.mutations() << " muts" << std::endl;
    checkLeafCount(descriptionFileName, in.leaves());
    in.wbc = getWbcStatus(in.description);
    in.alleleCount = getAlleleCount(in.description, trace);
    trace << "end of allele counts:" << std::endl;
    checkRunMemory(in, cooccurrenceCountBytes(partTreeBound(options, in.leaves())));
    in.sameColour = getSameColorMatrix(in.leafStatements);
    in.groups = getColourGroups(in.sameColour, in.leafStatements);
    return in;
}

}  // namespace quellix
