// The worker pool: every task runs exactly once, and a task's exception
// reaches the caller instead of ending the process.
#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"

TEST(WorkerPool, RunsEveryTaskOnceForAnyNumberOfWorkers) {
    for (int workers : {1, 2, 7}) {
        WorkerPool pool(workers);
        for (int tasks : {0, 1, 5, 1000}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(tasks));
            runParallel(pool, tasks, [&](int task, int worker) {
                ASSERT_GE(worker, 0);
                ASSERT_LT(worker, pool.size);
                runs[static_cast<std::size_t>(task)] += 1;
            });
            for (int task = 0; task < tasks; ++task) EXPECT_EQ(runs[static_cast<std::size_t>(task)], 1) << task;
        }
    }
}

TEST(WorkerPool, TaskExceptionReachesTheCaller) {
    for (int workers : {1, 4}) {
        WorkerPool pool(workers);
        EXPECT_THROW(runParallel(pool, 200,
                                 [](int task, int) {
                                     if (task == 17) throw std::runtime_error("task 17");
                                 }),
                     std::runtime_error);
        // the pool is still usable afterwards
        std::atomic<int> count{0};
        runParallel(pool, 50, [&](int, int) { count += 1; });
        EXPECT_EQ(count, 50);
    }
}
