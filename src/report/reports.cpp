/*
 * Builds a run's reports in dependency order, later ones receiving references to earlier ones, and
 * records the outcome of each file written.
 */
#include "report/convergence.h"

namespace quellix {

bool ReportOutput::file(const std::string& path, const std::function<void(std::ostream&)>& body) {
    std::string failure;
    const bool written = writeReportFile(path, body, &failure);
    if (!written) messages.push_back(failure);
    // A failed path is recorded here too, beside its message.
    settled.push_back(path);
    return written;
}

namespace {
template <class T>
T* append(ReportList& list, std::unique_ptr<T> report) {
    // Taken before the move empties report; the pointer stays valid while the list owns the
    // object, even if the list reallocates.
    T* added = report.get();
    list.push_back(std::move(report));
    return added;
}
}  // namespace

ReportList makeReports(const InputTables& in, const ReportRequest& request) {
    ReportList list;
    auto* separation = append(list, std::make_unique<SeparationReport>(in));
    append(list, makeScatterReport(in, *separation));
    auto* cooccurrence = append(list, std::make_unique<CooccurrenceReport>(in));
    auto* splits = append(list, std::make_unique<SplitReport>(in));
    if (!request.convergenceParts.empty()) append(list, makeConvergenceReport(in, request.convergenceParts));
    // The placement report and summary page both read the consensus report, so any of the three
    // requests creates it.
    if (!request.consensus && !request.html && !request.placements) return list;
    auto* consensus = append(list, std::make_unique<ConsensusReport>(in, request.consensus, request.provenance));
    if (request.placements) append(list, makePlacementReport(in, *consensus));
    if (request.html)
        append(list, makeSummaryPage(in, *separation, *cooccurrence, *splits, *consensus, request.provenance));
    return list;
}

}  // namespace quellix
