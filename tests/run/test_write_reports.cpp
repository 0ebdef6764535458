// Writing the reports when memory runs out half-way: the file being written
// is removed, the files not written are named, and the other reports are
// still written.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "run/run.h"
#include "test_files.h"
#include "workers/workers.h"

namespace quellix {

namespace {

// Writes "first" whole, then runs out of memory while writing "second";
// "third" is never reached.
class FailingReport : public ReadingReport {
  public:
    explicit FailingReport(bool onWorkers) : onWorkers(onWorkers) {}
    std::vector<std::string> fileNames(const std::string& prefix) const override {
        return {prefix + "_first.txt", prefix + "_second.txt", prefix + "_third.txt"};
    }
    std::string fileTitle(std::size_t) const override { return "failing report"; }
    bool usesWorkers() const override { return onWorkers; }
    bool write(ReportOutput& out) const override {
        const std::vector<std::string> names = fileNames(out.prefix);
        bool ok = out.file(names[0], [](std::ostream& file) { file << "whole\n"; });
        ok &= out.file(names[1], [](std::ostream& file) {
            file << "header\n";
            throw std::bad_alloc();
        });
        return ok && out.file(names[2], [](std::ostream& file) { file << "never\n"; });
    }

  private:
    bool onWorkers;
};

class PlainReport : public ReadingReport {
  public:
    std::vector<std::string> fileNames(const std::string& prefix) const override { return {prefix + "_plain.txt"}; }
    std::string fileTitle(std::size_t) const override { return "plain report"; }
    bool write(ReportOutput& out) const override {
        return out.file(fileNames(out.prefix)[0], [](std::ostream& file) { file << "plain\n"; });
    }
};

}  // namespace

TEST(WriteReports, OutOfMemoryRemovesThePartialFileAndNamesTheOnesNotWritten) {
    for (bool onWorkers : {false, true}) {
        SCOPED_TRACE(onWorkers ? "written with the workers" : "written alone");
        testfiles::TempDir dir;
        const std::string prefix = (dir.path / "t").string();
        ReportList reports;
        reports.push_back(std::make_unique<FailingReport>(onWorkers));
        reports.push_back(std::make_unique<PlainReport>());
        WorkerPool pool(2);
        std::ostringstream trace;
        testing::internal::CaptureStderr();
        const bool ok = writeReports(reports, prefix, 1, pool, trace);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, "quellix: cannot write " + prefix + "_second.txt: out of memory\nquellix: cannot write " +
                           prefix + "_third.txt: out of memory\n");
        // nothing else in the folder: the partial file went with its temporary name
        EXPECT_EQ(testfiles::namesIn(dir.path), (std::set<std::string>{"t_first.txt", "t_plain.txt"}));
        EXPECT_EQ(testfiles::readFile(prefix + "_first.txt"), "whole\n");
        EXPECT_EQ(testfiles::readFile(prefix + "_plain.txt"), "plain\n");
    }
}

}  // namespace quellix
