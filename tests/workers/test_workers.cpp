// The worker pool: every task runs exactly once, and a task's exception
// reaches the caller instead of ending the process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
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

// With a limit, the bounded lanes open in order (a lane only once all but
// limit - 1 of those before it are done) and never more than the limit at once (a lane is open from its first chunk to
// the end of its last), while the lanes after them run from the start; every chunk still runs once, in stage order.
TEST(WorkerPool, BoundedLanesOpenInOrderAndFewAtATime) {
    struct Case {
        int lanes, bounded, open;
    };
    const int stages = 3;
    for (const Case& c : {Case{12, 11, 3}, Case{12, 12, 1}, Case{9, 4, 2}, Case{8, 8, 8}, Case{5, 5, 20}}) {
        std::vector<int> chunks;
        for (int lane = 0; lane < c.lanes; ++lane)
            for (int stage = 0; stage < stages; ++stage)
                chunks.push_back(lane == 2 ? 0 : (lane + stage) % 3 + 1);  // lane 2 has no chunks at all
        for (int workers : {1, 2, 6}) {
            WorkerPool pool(workers);
            std::mutex mutex;
            std::vector<int> left(static_cast<std::size_t>(c.lanes), 0),
                firstRun(static_cast<std::size_t>(c.lanes), -1);
            for (int lane = 0; lane < c.lanes; ++lane)
                for (int stage = 0; stage < stages; ++stage)
                    left[static_cast<std::size_t>(lane)] += chunks[static_cast<std::size_t>(lane) * stages + stage];
            int open = 0, mostOpen = 0, started = 0, outOfOrder = 0, unbounded = 0;
            std::vector<int> ended(chunks.size(), 0), runs(chunks.size(), 0);
            pool.runLanes(
                c.lanes, stages, chunks, nullptr,
                [&](int lane, int stage, int, int) {
                    const std::size_t at = static_cast<std::size_t>(lane) * stages + stage;
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        for (int before = 0; before < stage; ++before)
                            if (ended[at - stage + before] != chunks[at - stage + before]) outOfOrder += 1;
                        if (firstRun[static_cast<std::size_t>(lane)] < 0) {
                            firstRun[static_cast<std::size_t>(lane)] = started++;
                            if (lane < c.bounded) {
                                mostOpen = std::max(mostOpen, ++open);
                                // opened in order: all but open - 1 of the lanes before it are done
                                int done = 0;
                                for (int before = 0; before < lane; ++before)
                                    done += left[static_cast<std::size_t>(before)] == 0;
                                if (done < lane - c.open + 1) outOfOrder += 1;
                            }
                        }
                        runs[at] += 1;
                    }
                    for (volatile int spin = 0; spin < 2000; spin = spin + 1) {
                    }
                    // waits up to 10 s for another lane to start; false if it never does
                    auto startOf = [&](int other) {
                        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                        while (std::chrono::steady_clock::now() < until) {
                            {
                                std::lock_guard<std::mutex> lock(mutex);
                                if (firstRun[static_cast<std::size_t>(other)] >= 0) return true;
                            }
                            std::this_thread::yield();
                        }
                        return false;
                    };
                    // lanes 0 and 1 each wait for the other to start: two
                    // lanes open at once when the limit allows, whatever the
                    // timing
                    if (lane <= 1 && stage == 0 && workers > 1 && c.open > 1) startOf(1 - lane);
                    if (lane == 0 && stage == 0) {
                        // lane 0 waits for the first lane after the bounded
                        // ones, which waits for none of them
                        if (c.bounded < c.lanes && !startOf(c.bounded)) {
                            std::lock_guard<std::mutex> lock(mutex);
                            unbounded += 1;
                        }
                    }
                    std::lock_guard<std::mutex> lock(mutex);
                    ended[at] += 1;
                    if (--left[static_cast<std::size_t>(lane)] == 0 && lane < c.bounded) open -= 1;
                },
                LaneLimit{c.bounded, c.open});
            const std::string name = std::to_string(c.lanes) + " lanes, " + std::to_string(c.bounded) + " bounded, " +
                                     std::to_string(c.open) + " open, " + std::to_string(workers) + " workers";
            EXPECT_EQ(outOfOrder, 0) << name;
            EXPECT_LE(mostOpen, c.open) << name;
            EXPECT_EQ(unbounded, 0) << name;
            if (workers > 1 && c.open > 1) {
                EXPECT_GT(mostOpen, 1) << name;
            }
            for (std::size_t at = 0; at < chunks.size(); ++at) EXPECT_EQ(runs[at], chunks[at]) << name << " at " << at;
        }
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
