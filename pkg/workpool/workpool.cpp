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
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Run(); });
}

WorkPool::~WorkPool() { Stop(); }

bool WorkPool::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void WorkPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  std::call_once(joined_, [this] {
    for (auto& t : workers_) t.join();
  });
}

bool WorkPool::InWorker() const { return current_pool == this; }

void WorkPool::Run() {
  current_pool = this;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything queued has been taken
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      log::Printf("workpool: task failed: {}", e.what());
    } catch (...) {
      log::Print("workpool: task failed with a non-standard exception");
    }
  }
}

}  // namespace att
