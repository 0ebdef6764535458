// The worker pool: every task runs exactly once, and a task's exception
// reaches the caller instead of ending the process.
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "workers/workers.h"

namespace quellix {

TEST(WorkerPool, RunsEveryTaskOnceForAnyNumberOfWorkers) {
    for (int workers : {1, 2, 7}) {
        WorkerPool pool(workers);
        for (int tasks : {0, 1, 5, 1000}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(tasks));
            pool.parallelFor(tasks, [&](int task, int worker) {
                ASSERT_GE(worker, 0);
                ASSERT_LT(worker, pool.size());
                runs[static_cast<std::size_t>(task)] += 1;
            });
            for (int task = 0; task < tasks; ++task) EXPECT_EQ(runs[static_cast<std::size_t>(task)], 1) << task;
        }
    }
}

TEST(WorkerPool, TaskExceptionReachesTheCaller) {
    for (int workers : {1, 4}) {
        WorkerPool pool(workers);
        EXPECT_THROW(pool.parallelFor(200,
                                      [](int task, int) {
                                          if (task == 17) throw std::runtime_error("task 17");
                                      }),
                     std::runtime_error);
        // the pool is still usable afterwards
        std::atomic<int> count{0};
        pool.parallelFor(50, [&](int, int) { count += 1; });
        EXPECT_EQ(count, 50);
    }
}

// Lanes of stages: every chunk runs once, and no chunk of a stage starts
// before every chunk of the stage before it in the same lane has ended.
TEST(WorkerPool, LanesRunEveryChunkOnceInStageOrder) {
    const int lanes = 9, stages = 4;
    std::vector<int> chunks;
    for (int lane = 0; lane < lanes; ++lane)
        for (int stage = 0; stage < stages; ++stage)
            chunks.push_back((lane * 7 + stage * 3) % 5);  // some stages, and lane 0's first, have none
    for (int workers : {1, 2, 3, 5}) {
        WorkerPool pool(workers);
        std::vector<std::atomic<int>> runs(chunks.size() * 5);
        std::vector<std::atomic<int>> started(chunks.size()), ended(chunks.size());
        std::atomic<int> outOfOrder{0};
        pool.runLanes(lanes, stages, chunks, nullptr, [&](int lane, int stage, int chunk, int) {
            const std::size_t at = static_cast<std::size_t>(lane) * stages + stage;
            for (int before = 0; before < stage; ++before)
                if (ended[at - stage + before] != chunks[at - stage + before]) outOfOrder += 1;
            started[at] += 1;
            runs[at * 5 + chunk] += 1;
            for (volatile int spin = 0; spin < 1000 * (chunk + 1); spin = spin + 1) {
            }
            ended[at] += 1;
        });
        EXPECT_EQ(outOfOrder, 0) << workers << " workers";
        for (std::size_t at = 0; at < chunks.size(); ++at)
            for (int chunk = 0; chunk < 5; ++chunk)
                EXPECT_EQ(runs[at * 5 + chunk], chunk < chunks[at] ? 1 : 0) << "stage " << at << " chunk " << chunk;
    }
}

TEST(WorkerPool, LaneExceptionReachesTheCaller) {
    for (int workers : {1, 4}) {
        WorkerPool pool(workers);
        std::vector<int> chunks(6 * 3, 4);
        std::atomic<int> afterFailure{0};
        EXPECT_THROW(pool.runLanes(6, 3, chunks, nullptr,
                                   [&](int lane, int stage, int chunk, int) {
                                       if (lane == 2 && stage == 1 && chunk == 3) throw std::runtime_error("lane 2");
                                       if (lane == 2 && stage == 2) afterFailure += 1;
                                   }),
                     std::runtime_error);
        EXPECT_EQ(afterFailure, 0);
        std::atomic<int> count{0};
        pool.runLanes(3, 2, std::vector<int>(6, 5), nullptr, [&](int, int, int, int) { count += 1; });
        EXPECT_EQ(count, 30);
    }
}

// What runs alongside the lanes runs once, on the calling thread, also when
// there are no chunks at all; its exception comes after every lane is done.
TEST(WorkerPool, AlongsideRunsOnceOnTheCallingThread) {
    for (int workers : {1, 3}) {
        WorkerPool pool(workers);
        for (int lanes : {0, 1, 4}) {
            for (int each : {0, 3}) {
                std::atomic<int> calls{0}, ran{0};
                bool onCaller = false;
                const std::thread::id caller = std::this_thread::get_id();
                pool.runLanes(
                    lanes, 2, std::vector<int>(static_cast<std::size_t>(lanes) * 2, each),
                    [&] {
                        calls += 1;
                        onCaller = std::this_thread::get_id() == caller;
                    },
                    [&](int, int, int, int) { ran += 1; });
                EXPECT_EQ(calls, 1) << lanes << " lanes, " << each << " chunks";
                EXPECT_TRUE(onCaller);
                EXPECT_EQ(ran, lanes * 2 * each);
            }
        }
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.runLanes(
                         4, 2, std::vector<int>(8, 3), [] { throw std::invalid_argument("alongside"); },
                         [&](int, int, int, int) { ran += 1; }),
                     std::invalid_argument);
        EXPECT_EQ(ran, 24);
        // a chunk's failure comes first
        EXPECT_THROW(pool.runLanes(
                         2, 1, std::vector<int>(2, 2), [] { throw std::invalid_argument("alongside"); },
                         [](int lane, int, int, int) {
                             if (lane == 1) throw std::runtime_error("chunk");
                         }),
                     std::runtime_error);
    }
}

}  // namespace quellix
