#include "pkg/workpool/workpool.h"

#include <algorithm>
#include <exception>

#include "pkg/log/log.h"

namespace att {
namespace {
// The pool whose worker the current thread is, if any.
thread_local const WorkPool* current_pool = nullptr;
}  // namespace

size_t WorkPool::DefaultSize() {
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<size_t>(16, 4 * cores);
}

WorkPool::WorkPool(size_t threads) {
  threads = std::max<size_t>(1, threads);
  workers_.reserve(threads);
  slots_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    slots_.push_back(std::make_unique<Idle>());
    workers_.emplace_back([this, slot = slots_.back().get()] { Run(slot); });
  }
}

WorkPool::~WorkPool() { Stop(); }

bool WorkPool::Submit(std::function<void()> task) {
  Idle* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    if (idle_.empty()) {
      queue_.push_back(std::move(task));
      return true;
    }
    worker = idle_.back();
    idle_.pop_back();
    worker->task = std::move(task);
  }
  worker->wake.release();
  return true;
}

void WorkPool::Stop() {
  std::vector<Idle*> sleeping;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    sleeping.swap(idle_);
  }
  for (Idle* w : sleeping) w->wake.release();  // with no task: look at the queue, then end
  std::call_once(joined_, [this] {
    for (auto& t : workers_) t.join();
  });
}

bool WorkPool::InWorker() const { return current_pool == this; }

namespace {

void RunTask(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::Printf("workpool: task failed: {}", e.what());
  } catch (...) {
    log::Print("workpool: task failed with a non-standard exception");
  }
  task = nullptr;  // release what the task holds before waiting again
}

}  // namespace

void WorkPool::Run(Idle* self) {
  current_pool = this;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
      } else if (stopping_) {
        return;  // everything queued has been taken
      } else {
        idle_.push_back(self);
      }
    }
    if (!task) {
      self->wake.acquire();
      task = std::move(self->task);
      self->task = nullptr;
      if (!task) continue;  // woken by Stop
    }
    RunTask(task);
  }
}

}  // namespace att
