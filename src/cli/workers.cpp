/*
 * Runs numbered tasks on a fixed set of threads, with the calling thread taking part as worker 0.
 * runParallel publishes a job under the mutex and raises the generation; the woken threads and the
 * caller then draw task numbers from one shared counter until it runs out. A pooled call returns
 * only after every thread has reported back, and rethrows a task's exception there.
 */
#include <exception>
#include <system_error>

#include "cli/cli.h"

WorkerPool::WorkerPool(int count) : size(count < 1 ? 1 : count) {
    int wanted = size;
    for (int worker = 1; worker < wanted; ++worker) {
        try {
            threads.emplace_back([this, worker] { workerLoop(*this, worker); });
        } catch (const std::system_error&) {
            break;  // fewer threads than asked: the results do not depend on their number
        }
    }
    // Counts the calling thread too. busy is derived from it, so it must match the threads that
    // really started, or runParallel would wait forever.
    size = static_cast<int>(threads.size()) + 1;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) thread.join();
}

namespace {
// Runs tasks until none is left; the first exception of a task is kept for
// the calling thread, and the tasks not yet started are dropped.
void runTasks(WorkerPool& pool, int worker) {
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
}  // namespace

void workerLoop(WorkerPool& pool, int worker) {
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
            // Counts down even for a worker that got no task, since none may still be reading job
            // or next when the following job sets them.
            pool.busy -= 1;
        }
        pool.done.notify_all();
    }
}

void runParallel(WorkerPool& pool, int tasks, const std::function<void(int task, int worker)>& job) {
    if (tasks <= 0) return;
    if (pool.size == 1 || tasks == 1) {
        for (int task = 0; task < tasks; ++task) job(task, 0);
        return;
    }
    {
        // These fields hold a single job, so a task must not start another pooled one.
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
