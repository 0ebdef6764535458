#include "cli/cli.h"

WorkerPool::WorkerPool(int count) : size(count < 1 ? 1 : count) {
    for (int worker = 1; worker < size; ++worker) threads.emplace_back([this, worker] { workerLoop(*this, worker); });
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
void runTasks(WorkerPool& pool, int worker) {
    while (true) {
        int task = pool.next.fetch_add(1);
        if (task >= pool.tasks) break;
        (*pool.job)(task, worker);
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
}
