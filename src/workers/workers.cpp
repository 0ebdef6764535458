#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "workers/workers.h"

#if defined(__linux__) && !defined(QUELLIX_PORTABLE)
#include <sched.h>
#endif

namespace quellix {

int availableThreads() {
#if defined(__linux__) && !defined(QUELLIX_PORTABLE)
    // the processors of this process's affinity mask, which a batch
    // scheduler may have narrowed
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
#endif
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? static_cast<int>(hw) : 1;
}

// What the workers share. The threads wait for a new generation of tasks;
// busy counts the workers still running the current one.
struct WorkerPool::Shared {
    int size = 1;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void(int, int)>* job = nullptr;
    int tasks = 0;
    std::atomic<int> next{0};
    int busy = 0;
    long generation = 0;
    bool stopping = false;
    std::exception_ptr failure;  // the first exception a task threw
};

namespace {
void workerLoop(WorkerPool::Shared& pool, int worker);
}  // namespace

WorkerPool::WorkerPool(int count) : shared(std::make_unique<Shared>()) {
    Shared& pool = *shared;
    const int wanted = count < 1 ? 1 : count;
    for (int worker = 1; worker < wanted; ++worker) {
        try {
            pool.threads.emplace_back([&pool, worker] { workerLoop(pool, worker); });
        } catch (const std::system_error&) {
            break;  // fewer threads than asked: the results do not depend on their number
        }
    }
    pool.size = static_cast<int>(pool.threads.size()) + 1;
}

WorkerPool::~WorkerPool() {
    Shared& pool = *shared;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping = true;
    }
    pool.wake.notify_all();
    for (std::thread& thread : pool.threads) thread.join();
}

int WorkerPool::size() const { return shared->size; }

namespace {
// Runs tasks until none is left; the first exception of a task is kept for
// the calling thread, and the tasks not yet started are dropped.
void runTasks(WorkerPool::Shared& pool, int worker) {
    while (true) {
        int task = pool.next.fetch_add(1);
        if (task >= pool.tasks) break;
        try {
            (*pool.job)(task, worker);
        } catch (...) {
            std::lock_guard<std::mutex> lock(pool.mutex);
            if (!pool.failure) pool.failure = std::current_exception();
            pool.next.store(pool.tasks);
        }
    }
}

void workerLoop(WorkerPool::Shared& pool, int worker) {
    long seen = 0;
    while (true) {
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.wake.wait(lock, [&] { return pool.stopping || pool.generation != seen; });
            if (pool.stopping) return;
            seen = pool.generation;
        }
        runTasks(pool, worker);
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.busy -= 1;
        }
        pool.done.notify_all();
    }
}

}  // namespace

void WorkerPool::parallelFor(int tasks, const std::function<void(int task, int worker)>& job) {
    Shared& pool = *shared;
    if (tasks <= 0) return;
    if (pool.size == 1 || tasks == 1) {
        for (int task = 0; task < tasks; ++task) job(task, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.job = &job;
        pool.tasks = tasks;
        pool.next.store(0);
        pool.busy = pool.size - 1;
        pool.generation += 1;
    }
    pool.wake.notify_all();
    runTasks(pool, 0);
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.done.wait(lock, [&] { return pool.busy == 0; });
    pool.job = nullptr;
    if (pool.failure) {
        std::exception_ptr failure = pool.failure;
        pool.failure = nullptr;
        std::rethrow_exception(failure);
    }
}

namespace {

// Where one lane stands: its stage in the high half of cursor, the next
// chunk to hand out in the low half, so that one fetch_add hands out a chunk
// together with the stage it belongs to.
struct alignas(64) LaneState {
    std::atomic<std::uint64_t> cursor{0};
    std::atomic<int> done{0};
};

struct LaneRun {
    int lanes, stages;
    const std::vector<int>& chunks;
    const std::function<void(int, int, int, int)>& job;
    std::unique_ptr<LaneState[]> state;
    // lanes [0, bounded) open in order while fewer than maxOpen of them are
    // open: opened of them are taken up, closed of those are done
    int bounded, maxOpen;
    std::atomic<int> opened{0}, closed{0};
    std::atomic<int> nextFree{0};  // the next of the lanes open from the start to take up
    std::atomic<int> finished{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::exception_ptr failure;
};

int chunksOf(const LaneRun& run, int lane, int stage) {
    return run.chunks[static_cast<std::size_t>(lane) * run.stages + stage];
}

bool laneDone(const LaneRun& run, int lane) {
    return (run.state[lane].cursor.load(std::memory_order_acquire) >> 32) >= static_cast<std::uint64_t>(run.stages);
}

// Opens the first stage from stage on that has chunks; called once every
// chunk of the stage before is done, so no other worker touches the lane.
// A bounded lane done after it was taken up closes (taken: it was).
void openStage(LaneRun& run, int lane, int stage, bool taken = true) {
    while (stage < run.stages && chunksOf(run, lane, stage) == 0) ++stage;
    LaneState& state = run.state[lane];
    state.done.store(0, std::memory_order_relaxed);
    state.cursor.store(static_cast<std::uint64_t>(stage) << 32, std::memory_order_release);
    if (stage == run.stages) {
        if (taken && lane < run.bounded) run.closed.fetch_add(1, std::memory_order_acq_rel);
        run.finished.fetch_add(1, std::memory_order_acq_rel);
    }
}

// Takes up a lane not yet taken: one open from the start, else the next
// bounded one while fewer than maxOpen are open; -1 when there is none.
int takeLane(LaneRun& run) {
    int free = run.nextFree.load(std::memory_order_relaxed);
    while (free < run.lanes)
        if (run.nextFree.compare_exchange_weak(free, free + 1, std::memory_order_acq_rel)) return free;
    while (true) {
        int lane = run.opened.load(std::memory_order_acquire);
        if (lane >= run.bounded || lane >= run.closed.load(std::memory_order_acquire) + run.maxOpen) return -1;
        if (!run.opened.compare_exchange_weak(lane, lane + 1, std::memory_order_acq_rel)) continue;
        if (!laneDone(run, lane)) return lane;
        run.closed.fetch_add(1, std::memory_order_acq_rel);  // a lane without chunks closes at once
    }
}

bool isOpen(const LaneRun& run, int lane) {
    return lane >= run.bounded || lane < run.opened.load(std::memory_order_acquire);
}

// Runs one ready chunk of the lane; false when it has none ready.
bool runChunk(LaneRun& run, int lane, int worker) {
    LaneState& state = run.state[lane];
    std::uint64_t seen = state.cursor.load(std::memory_order_acquire);
    int stage = static_cast<int>(seen >> 32);
    if (stage >= run.stages || static_cast<int>(seen & 0xffffffffu) >= chunksOf(run, lane, stage)) return false;
    std::uint64_t taken = state.cursor.fetch_add(1, std::memory_order_acq_rel);
    stage = static_cast<int>(taken >> 32);
    const int chunk = static_cast<int>(taken & 0xffffffffu);
    if (stage >= run.stages || chunk >= chunksOf(run, lane, stage)) return false;
    try {
        run.job(lane, stage, chunk, worker);
    } catch (...) {
        std::lock_guard<std::mutex> lock(run.mutex);
        if (!run.failure) run.failure = std::current_exception();
        run.stop.store(true);
        return true;
    }
    if (state.done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunksOf(run, lane, stage))
        openStage(run, lane, stage + 1);
    return true;
}

void runLaneWorker(LaneRun& run, int worker) {
    int own = -1;
    while (!run.stop.load(std::memory_order_relaxed)) {
        if (own < 0 || laneDone(run, own)) own = takeLane(run);
        if (own >= 0 && runChunk(run, own, worker)) continue;
        // help the open lanes, from the one after its own (the oldest first
        // without one)
        bool helped = false;
        const int from = own < 0 ? run.lanes - 1 : own;
        for (int k = 1; k <= run.lanes && !helped; ++k) {
            int lane = (from + k) % run.lanes;
            helped = isOpen(run, lane) && runChunk(run, lane, worker);
        }
        if (helped) continue;
        // nothing ready: take up another lane while the limit allows
        if (own >= 0) {
            const int more = takeLane(run);
            if (more >= 0) {
                own = more;
                continue;
            }
        }
        if (run.finished.load(std::memory_order_acquire) == run.lanes) break;
        std::this_thread::yield();
    }
}

}  // namespace

void WorkerPool::runLanes(int lanes, int stages, const std::vector<int>& chunks, const std::function<void()>& alongside,
                          const std::function<void(int lane, int stage, int chunk, int worker)>& job, LaneLimit limit) {
    const int bounded = limit.open > 0 ? std::min(std::max(limit.bounded, 0), lanes) : 0;
    LaneRun run{lanes,
                stages,
                chunks,
                job,
                std::unique_ptr<LaneState[]>(new LaneState[std::max(lanes, 0)]),
                bounded,
                std::max(limit.open, 1),
                {},
                {},
                {},
                {},
                {},
                {},
                {}};
    run.nextFree.store(bounded);
    for (int lane = 0; lane < lanes; ++lane) openStage(run, lane, 0, false);
    std::atomic<bool> alongsideTaken{false};
    std::exception_ptr alongsideFailure;
    auto runAlongside = [&] {
        if (!alongside || alongsideTaken.exchange(true)) return;
        try {
            alongside();
        } catch (...) {
            alongsideFailure = std::current_exception();
        }
    };
    if (lanes > 0 && run.finished.load() < lanes)
        parallelFor(size(), [&](int, int worker) {
            if (worker == 0) runAlongside();
            runLaneWorker(run, worker);
        });
    runAlongside();  // when there was nothing to run, or the calling thread took no task
    if (run.failure) std::rethrow_exception(run.failure);
    if (alongsideFailure) std::rethrow_exception(alongsideFailure);
}

}  // namespace quellix
