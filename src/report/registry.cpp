// The registry of reports.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "report/report.h"
#include "report/report_file.h"

namespace quellix {

// Each report's file defines its entry. The order of the table is the order
// in which the reports are made, add each batch, are written and trace; a
// report comes after those it reads. A new report: its file, its name in the
// declaration and its line in the table.
extern const ReportType separationReport, scatterReport, cooccurrenceReport, splitReport, consensusReport,
    placementReport, summaryPage, convergenceReport;

const std::vector<const ReportType*>& reportTypes() {
    static const std::vector<const ReportType*> table = {
        &separationReport,    // every run: minimum separation per colour group
        &scatterReport,       // every run: minimum separation of every cell pair
        &cooccurrenceReport,  // every run: private-path co-occurrence
        &splitReport,         // every run: split frequencies
        &consensusReport,     // the clade counts; with -consensus their files
        &placementReport,     // -placements
        &convergenceReport,   // -convergence
        &summaryPage,         // -html; with -convergence too, its panel
    };
    return table;
}

double treesOfAPart(double trees, int parts) { return parts > 0 ? std::ceil(trees / parts) : HUGE_VAL; }

bool ReportRequest::asks(const std::string& option) const {
    return std::find(options.begin(), options.end(), option) != options.end();
}

bool ReportOutput::file(const std::string& path, const std::function<void(std::ostream&)>& body) {
    std::string failure;
    const bool written = writeReportFile(path, body, &failure);
    if (!written) messages.push_back(failure);
    settled.push_back(path);
    return written;
}

namespace {

bool isWanted(const ReportType& type, const ReportRequest& request) {
    if (type.wanted != nullptr) return type.wanted(request);
    return type.option == nullptr || request.asks(type.option);
}

// [entry]: whether the run makes it: when it is wanted, or when a report
// after it that is made reads it.
std::vector<bool> madeEntries(const ReportRequest& request) {
    const std::vector<const ReportType*>& types = reportTypes();
    std::vector<bool> made(types.size(), false);
    for (std::size_t k = types.size(); k-- > 0;) {
        made[k] = made[k] || isWanted(*types[k], request);
        if (!made[k]) continue;
        for (const char* read : types[k]->reads) {
            if (read == nullptr) break;
            for (std::size_t j = 0; j < k; ++j)
                if (std::strcmp(types[j]->name, read) == 0) made[j] = true;
        }
    }
    return made;
}

}  // namespace

ReportList makeReports(const InputTables& in, const ReportRequest& request) {
    const std::vector<const ReportType*>& types = reportTypes();
    const std::vector<bool> made = madeEntries(request);
    ReportList list;
    for (std::size_t k = 0; k < types.size(); ++k) {
        if (!made[k]) continue;
        const ReportContext context{in, request, isWanted(*types[k], request), list};
        list.push_back(types[k]->make(context));
    }
    return list;
}

ReportMemory reportMemory(const InputTables& in, const ReportRequest& request, int workers, double trees) {
    const std::vector<const ReportType*>& types = reportTypes();
    const std::vector<bool> made = madeEntries(request);
    ReportMemory sum;
    for (std::size_t k = 0; k < types.size(); ++k) {
        if (!made[k] || types[k]->memory == nullptr) continue;
        const ReportMemory bytes = types[k]->memory(in, request, workers, trees);
        sum.tables += bytes.tables;
        sum.perTree += bytes.perTree;
        sum.writing += bytes.writing;
    }
    return sum;
}

std::string longestFixedFileName(const std::string& prefix, const ReportRequest& request) {
    const std::vector<const ReportType*>& types = reportTypes();
    const std::vector<bool> made = madeEntries(request);
    std::string longest = prefix;
    for (std::size_t k = 0; k < types.size(); ++k) {
        if (!made[k] || types[k]->fixedFiles == nullptr) continue;
        for (const std::string& name : types[k]->fixedFiles(prefix))
            if (name.size() > longest.size()) longest = name;
    }
    return longest;
}

std::vector<std::string> optInFileNames(const std::string& prefix) {
    std::vector<std::string> names;
    for (const ReportType* type : reportTypes()) {
        if (type->option == nullptr || type->fixedFiles == nullptr) continue;
        for (const std::string& name : type->fixedFiles(prefix)) names.push_back(name);
    }
    return names;
}

std::vector<OptInFile> optInFiles(const std::string& prefix, const ReportRequest& request) {
    std::vector<OptInFile> files;
    for (const ReportType* type : reportTypes()) {
        if (type->option == nullptr || type->fixedFiles == nullptr) continue;
        for (const std::string& name : type->fixedFiles(prefix))
            files.push_back({type->option, name, isWanted(*type, request)});
    }
    return files;
}

}  // namespace quellix
