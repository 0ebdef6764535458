#include <iostream>

#include "cli/cli.h"

InputTables readInputs() {
    InputTables in;
    FileStatus countStatus;
    IntMatrix raw = readTableFile(dataFileName, &countStatus);
    in.mutIds = readMutIds(dataFileName);
    in.mutReads = getMutReadCount(raw);
    in.totalReads = getTotalReadCount(raw);
    std::cout << "sample count = " << in.mutReads[0].size() << std::endl;
    std::cout << descriptionFileName << std::endl;
    in.description = readStringTableFile(descriptionFileName);
    in.samples = static_cast<int>(in.description.size());
    std::cout << in.samples << std::endl;
    checkReadCounts(dataFileName, countStatus, raw, in.samples);
    in.leafLabels = getLeafLabels(in.description);
    in.sampleOfLeaf = getClusterIdOfLeaf(in.description);
    for (int sample : in.sampleOfLeaf) std::cout << sample << std::endl;
    m = static_cast<int>(in.sampleOfLeaf.size());
    n = static_cast<int>(in.mutReads.size());
    std::cout << m << " samples" << std::endl;
    std::cout << n << " muts" << std::endl;
    checkLeafCount(descriptionFileName, m);
    in.wbc = getWbcStatus(in.description);
    in.alleleCount = getAlleleCount(in.description);
    std::cout << "end of allele counts:" << std::endl;
    return in;
}

Accumulators createAccumulators(const InputTables& in) {
    Accumulators acc;
    acc.sameColor = getSameColorMatrix(in.leafLabels);
    acc.cooccurrence = createCooccurrenceCounts(acc.sameColor, in.leafLabels, n);
    acc.separation.assign(m, std::vector<long long>(m, 0));
    return acc;
}

bool writeReports(const InputTables& in, const Accumulators& acc, const std::string& prefix) {
    bool ok = true;
    ok &= writeReportFile(prefix + "_sepMinStats.txt", [&](std::ostream& out) {
        writeSeparationReport(out, acc.separation, acc.sameColor, in.leafLabels, acc.trees);
    });
    ok &= writeReportFile(prefix + "_sepMinStatsScatter.txt", [&](std::ostream& out) {
        writeScatterReport(out, acc.separation, in.leafLabels, acc.trees);
    });
    for (std::size_t g = 0; g < acc.cooccurrence.groups.size(); ++g) {
        const ColourGroup& group = acc.cooccurrence.groups[g];
        writeColourGroupListing(std::cout, group, in.leafLabels);
        ok &= writeReportFile(colourGroupFileName(prefix, group.colour), [&](std::ostream& out) {
            writeColourGroupMatrix(out, acc.cooccurrence, g, in.mutIds, acc.trees);
        });
    }
    ok &= writeReportFile(prefix + "_splits.txt",
                          [&](std::ostream& out) { writeSplitReport(out, acc.splits, acc.trees); });
    return ok;
}
