#include "lib/graphql/execution/task_group.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace graphql::execution {

struct TaskGroup::Sync {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;  // children claimed by a worker and not yet finished
  std::exception_ptr failure;
};

struct TaskGroup::Child {
  enum State : int { kPending, kClaimed };
  std::atomic<int> state{kPending};
  FunctionRef<void()> fn;
  std::shared_ptr<Sync> sync;
};

TaskGroup::TaskGroup(Scheduler* scheduler)
    : scheduler_(scheduler), sync_(std::make_shared<Sync>()) {}

TaskGroup::~TaskGroup() {
  if (!waited_) {
    try {
      Wait();
    } catch (...) {
    }
  }
}

void TaskGroup::Run(Child& child) {
  try {
    child.fn();
  } catch (...) {
    std::lock_guard<std::mutex> lock(child.sync->mu);
    if (!child.sync->failure) child.sync->failure = std::current_exception();
  }
}

void TaskGroup::Spawn(FunctionRef<void()> fn) {
  auto child = std::make_shared<Child>();
  child->fn = fn;
  child->sync = sync_;
  children_.push_back(child);
  if (scheduler_ == nullptr) return;
  // The worker holds the child (not the group): if the waiter ran it already, the worker
  // only finds it claimed and drops it.
  scheduler_->Submit([child = std::move(child)]() {
    Sync& sync = *child->sync;
    {
      // Claiming and counting under the lock: a waiter that sees no running child has
      // claimed (or seen claimed) every child, so none can start behind its back.
      std::lock_guard<std::mutex> lock(sync.mu);
      int expected = Child::kPending;
      if (!child->state.compare_exchange_strong(expected, Child::kClaimed)) return;
      ++sync.running;
    }
    Run(*child);
    std::lock_guard<std::mutex> lock(sync.mu);
    if (--sync.running == 0) sync.cv.notify_all();
  });
}

void TaskGroup::Wait() {
  waited_ = true;
  for (auto& child : children_) {
    int expected = Child::kPending;
    if (child->state.compare_exchange_strong(expected, Child::kClaimed)) Run(*child);
  }
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(sync_->mu);
    sync_->cv.wait(lock, [&] { return sync_->running == 0; });
    failure = sync_->failure;
    sync_->failure = nullptr;
  }
  children_.clear();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace graphql::execution
