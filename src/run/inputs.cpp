#include <ostream>

#include "model/model.h"
#include "report/cooccurrence.h"
#include "run/run.h"
#include "run/tree_loop.h"

namespace quellix {

InputTables readInputs(const Options& options, std::ostream& trace) {
    const std::string& dataFileName = options.dataFileName;
    const std::string& descriptionFileName = options.descriptionFileName;
    InputTables in;
    CountTable counts = readCountTable(dataFileName, trace);
    const IntMatrix& raw = counts.raw;
    const FileStatus& countStatus = counts.status;
    in.mutIds = std::move(counts.mutIds);
    in.mutReads = getMutReadCount(raw);
    in.totalReads = getTotalReadCount(raw);
    trace << "sample count = " << in.mutReads[0].size() << std::endl;
    trace << descriptionFileName << std::endl;
    in.description = readStringTableFile(descriptionFileName, trace);
    in.samples = static_cast<int>(in.description.size());
    trace << in.samples << std::endl;
    checkReadCounts(dataFileName, countStatus, raw, in.samples);
    checkCellMemory(countLeaves(in.description));
    in.leafLabels = getLeafLabels(in.description, trace);
    in.sampleOfLeaf = getClusterIdOfLeaf(in.description);
    for (int sample : in.sampleOfLeaf) trace << sample << std::endl;
    trace << in.leaves() << " samples" << std::endl;
    trace << in.mutations() << " muts" << std::endl;
    checkLeafCount(descriptionFileName, in.leaves());
    in.wbc = getWbcStatus(in.description);
    in.alleleCount = getAlleleCount(in.description, trace);
    trace << "end of allele counts:" << std::endl;
    checkRunMemory(in);
    in.sameColor = getSameColorMatrix(in.leafLabels);
    in.groups = getColourGroups(in.sameColor, in.leafLabels);
    return in;
}

}  // namespace quellix
