// The worker pool: a fixed set of threads that run the tasks of one parallel
// step at a time. The calling thread takes part as worker 0, and results
// never depend on which worker ran a task. Its locks and counters are
// private to workers.cpp.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace quellix {

// The processors this process may run on.
int availableThreads();

// Which lanes of WorkerPool::runLanes open a few at a time (open 0: all at once).
struct LaneLimit {
    int bounded = 0;
    int open = 0;
};

class WorkerPool {
  public:
    // count workers, the calling thread included; fewer when the system
    // refuses more threads.
    explicit WorkerPool(int count);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const;

    // Runs job(task, worker) for tasks 0..tasks-1 and returns when all are
    // done; the first exception of a task is rethrown, the tasks not yet
    // started are dropped.
    void parallelFor(int tasks, const std::function<void(int task, int worker)>& job);

    // Runs lanes of stages: lane l's stage s has chunks[l * stages + s]
    // chunks, which may run in any order and on any worker, and starts when
    // stage s-1 of lane l is done. A worker keeps to one lane while its
    // chunks are ready, so what one stage leaves in cache serves the next; a
    // worker with nothing left in its own lane helps the others. The calling
    // thread first runs alongside(), then joins the lanes. Returns when every
    // lane is done and alongside() has returned; the first exception of a
    // chunk, or else of alongside(), is rethrown.
    //
    // With a limit, lanes 0..limit.bounded-1 open in their order, at most
    // limit.open of them at a time: a lane opens when a worker takes it up
    // and closes when its last stage is done, so that what an open lane
    // holds is held by a few lanes at once while the workers share their
    // chunks. The lanes from limit.bounded on are open from the start.
    void runLanes(int lanes, int stages, const std::vector<int>& chunks, const std::function<void()>& alongside,
                  const std::function<void(int lane, int stage, int chunk, int worker)>& job,
                  LaneLimit limit = LaneLimit());

    struct Shared;  // defined in workers.cpp only

  private:
    std::unique_ptr<Shared> shared;
};

}  // namespace quellix
