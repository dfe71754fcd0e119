#include "pkg/workpool/workpool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>

#include "pkg/log/log.h"

namespace att {
namespace {
// The pool whose worker the current thread is, if any.
thread_local const WorkPool* current_pool = nullptr;
}  // namespace

size_t WorkPool::DefaultSize() { return DefaultSizeFor(std::thread::hardware_concurrency()); }

size_t WorkPool::DefaultSizeFor(unsigned hardware_threads) {
  const size_t cores = std::max(1u, hardware_threads);
  return std::max<size_t>(16, 2 * cores);
}

void WorkPool::Idle::Release() {
  wake.store(1, std::memory_order_release);
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wake), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

void WorkPool::Idle::Acquire() {
  // FUTEX_WAIT returns at once when the word is no longer 0, and may return spuriously.
  while (wake.load(std::memory_order_acquire) == 0) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&wake), FUTEX_WAIT_PRIVATE, 0, nullptr,
              nullptr, 0);
  }
  wake.store(0, std::memory_order_relaxed);
}

WorkPool::WorkPool(size_t threads) : WorkPool(threads, nullptr) {}

WorkPool::WorkPool(GradientLimit* limit) : WorkPool(limit->options().ceiling, limit) {}

WorkPool::WorkPool(size_t threads, GradientLimit* limit) : limit_(limit) {
  threads = std::max<size_t>(1, threads);
  workers_.reserve(threads);
  slots_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    slots_.push_back(std::make_unique<Idle>());
    workers_.emplace_back([this, slot = slots_.back().get()] { Run(slot); });
  }
}

WorkPool::~WorkPool() { Stop(); }

bool WorkPool::MayStart() const { return limit_ == nullptr || running_ < limit_->limit(); }

void WorkPool::HandOutQueued() {
  while (!queue_.empty() && !idle_.empty() && MayStart()) {
    Idle* worker = idle_.back();
    idle_.pop_back();
    worker->task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    worker->Release();
  }
}

bool WorkPool::Submit(std::function<void()> task) {
  Idle* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    // A gated pool's queue is non-empty only while the limit or the workers are used up:
    // a task queued then starts before this one.
    if (idle_.empty() || !MayStart()) {
      queue_.push_back(std::move(task));
      return true;
    }
    worker = idle_.back();
    idle_.pop_back();
    worker->task = std::move(task);
    if (limit_ != nullptr) ++running_;
  }
  worker->Release();
  return true;
}

void WorkPool::Stop() {
  std::vector<Idle*> sleeping;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    sleeping.swap(idle_);
  }
  for (Idle* w : sleeping) w->Release();  // with no task: look at the queue, then end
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
  std::chrono::nanoseconds run_time{};
  bool ended = false;  // a gated task ended and its run time is not yet reported
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (ended) {
        limit_->OnSample(run_time, running_);
        --running_;
        ended = false;
      }
      if (!queue_.empty() && MayStart()) {
        task = std::move(queue_.front());
        queue_.pop_front();
        if (limit_ != nullptr) {
          ++running_;
          HandOutQueued();  // the limit may have grown by more than this one
        }
      } else if (stopping_ && queue_.empty()) {
        // Everything queued has been taken. Workers a gate kept waiting end too.
        for (Idle* w : idle_) w->Release();
        idle_.clear();
        return;
      } else {
        idle_.push_back(self);
      }
    }
    if (!task) {
      self->Acquire();
      task = std::move(self->task);
      self->task = nullptr;
      if (!task) continue;  // woken by Stop
    }
    if (limit_ == nullptr) {
      RunTask(task);
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    RunTask(task);
    run_time = std::chrono::steady_clock::now() - start;
    ended = true;
  }
}

}  // namespace att
