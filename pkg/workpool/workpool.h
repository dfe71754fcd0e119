// A fixed pool of blocking worker threads. The HTTP server runs every handler call here so
// that the I/O threads never block; the GraphQL executor submits its concurrent subtasks
// to the same pool (its task groups run not-yet-started children themselves while they
// wait, so a saturated pool cannot deadlock).
//
// A pool may be gated by a GradientLimit: then at most limit() of its tasks run at once
// (the pool has threads for the limit's ceiling), the others wait in its queue in
// submission order, and each task's run time (one clock read as it starts, one as it
// ends) goes to the limiter under the lock the pool takes anyway when a task ends.
#ifndef ATT_PKG_WORKPOOL_WORKPOOL_H_
#define ATT_PKG_WORKPOOL_WORKPOOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/workpool/gradient_limit.h"

namespace att {

class WorkPool {
 public:
  // DefaultSizeFor(std::thread::hardware_concurrency()).
  static size_t DefaultSize();

  // max(16, 2 x hardware_threads), a count of 0 (unknown) taken as 1. Handlers spend
  // most of their time waiting on MySQL round trips, so the pool is sized for blocked
  // workers rather than for busy cores; but not much beyond that: with more statements
  // in flight than the database has cores for, requests only wait inside the database
  // and the scheduler instead of in this pool's queue, in no fair order (bench/README.md
  // has the measurements).
  static size_t DefaultSizeFor(unsigned hardware_threads);

  // Starts `threads` workers at once (at least one).
  explicit WorkPool(size_t threads = DefaultSize());
  // Starts limit->options().ceiling workers, of which at most limit->limit() run a task
  // at a time. `limit` must outlive the pool and be fed by nothing else.
  explicit WorkPool(GradientLimit* limit);
  // `threads` workers gated by `limit` (none when null); fewer threads than the limit's
  // ceiling cap it lower.
  WorkPool(size_t threads, GradientLimit* limit);
  // Stop().
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `task` for a worker; tasks start in submission order. Returns false, and
  // drops the task without running it, once Stop() has begun: a caller that must see
  // the work done runs it itself. An exception escaping a task is logged and the worker
  // goes on.
  bool Submit(std::function<void()> task);

  // Refuses new tasks, lets the workers finish everything already queued, and joins
  // them; a gated pool keeps its limit and order while it drains. Idempotent; must not be
  // called from a worker of this pool.
  void Stop();

  size_t size() const { return workers_.size(); }

  // True when the calling thread is one of this pool's workers.
  bool InWorker() const;

 private:
  // A worker waits on its own futex word: Submit hands a task straight to one idle worker
  // and wakes exactly that one, instead of every worker and submitter meeting on one
  // condition variable (under load that lock convoy cost more than the tasks). A plain
  // futex and not std::binary_semaphore, whose wait spins through sched_yield before it
  // sleeps: with many idle workers those yields cost more CPU than the wake-ups they save.
  struct Idle {
    std::atomic<uint32_t> wake{0};  // 1 once Submit (or Stop) released the worker
    std::function<void()> task;     // set by Submit before `wake` is released
    void Release();
    void Acquire();
  };
  void Run(Idle* self);
  // Under mu_: whether the gate lets one more task start now.
  bool MayStart() const;
  // Under mu_, in a gated pool: hands queued tasks to idle workers while the limit allows
  // (it grows by a few at a time, so this wakes few).
  void HandOutQueued();

  GradientLimit* const limit_ = nullptr;  // null: every worker may run
  size_t running_ = 0;                    // gated pools only: tasks running now
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // only non-empty while no worker is idle
  std::vector<Idle*> idle_;                  // most recently idle last
  std::vector<std::unique_ptr<Idle>> slots_;
  bool stopping_ = false;
  std::once_flag joined_;
  std::vector<std::thread> workers_;
};

}  // namespace att

#endif  // ATT_PKG_WORKPOOL_WORKPOOL_H_
