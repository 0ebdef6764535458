#include <algorithm>
#include <iostream>
#include <new>

#include "run/run.h"
#include "workers/workers.h"

namespace quellix {

// The reports that write on their own go at once, one worker each; those
// that run work on the pool follow one at a time. The messages of files that
// could not be written are printed in list order, as writing the reports in
// turn would print them.
bool writeReports(const ReportList& reports, const std::string& prefix, int trees, WorkerPool& pool,
                  std::ostream& trace) {
    std::vector<ReportOutput> outputs(reports.size());
    std::vector<char> written(reports.size(), 1);
    std::vector<int> alone;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        outputs[k].prefix = prefix;
        outputs[k].trees = trees;
        outputs[k].trace = &trace;
        outputs[k].pool = &pool;
        if (!reports[k]->usesWorkers()) alone.push_back(static_cast<int>(k));
    }
    // Out of memory, a report's files not yet in place are named; what was
    // being written is removed as its file unwinds, and the others go on.
    auto write = [&](std::size_t k) {
        try {
            written[k] = reports[k]->write(outputs[k]);
        } catch (const std::bad_alloc&) {
            written[k] = 0;
            const std::vector<std::string>& settled = outputs[k].settled;
            for (const std::string& name : reports[k]->fileNames(prefix))
                if (std::find(settled.begin(), settled.end(), name) == settled.end())
                    outputs[k].messages.push_back("cannot write " + name + ": out of memory");
        }
    };
    pool.parallelFor(static_cast<int>(alone.size()), [&](int task, int) { write(alone[task]); });
    for (std::size_t k = 0; k < reports.size(); ++k)
        if (reports[k]->usesWorkers()) write(k);
    bool ok = true;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        for (const std::string& message : outputs[k].messages) printError(message);
        for (const std::string& warning : outputs[k].warnings) printWarning(warning);
        ok = ok && written[k];
    }
    // nothing reads the reports again: their large tables are given back on
    // the workers rather than on the one thread of the process's end
    for (const auto& report : reports) report->release(pool);
    return ok;
}

}  // namespace quellix
