// Fork-join over an outside pool of workers. The waiter of a group runs every child that no
// worker has started yet itself, and only blocks on children that are already running
// somewhere; so nested groups make progress even when every worker of the pool is busy
// waiting, and a saturated pool can never deadlock.
#ifndef GRAPHQL_EXECUTION_TASK_GROUP_H_
#define GRAPHQL_EXECUTION_TASK_GROUP_H_

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "lib/graphql/execution/function_ref.h"

namespace graphql::execution {

// Where the executor sends work that may run in parallel. Submit must not run the task
// inline and must not block for long; a task may also never run at all (the group then
// runs the work on the waiting thread).
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void Submit(std::function<void()> task) = 0;
};

class TaskGroup {
 public:
  // With a null scheduler every child runs on the waiting thread.
  explicit TaskGroup(Scheduler* scheduler);
  // Waits for the children that are still running (swallowing their failures).
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Offers `fn` to the scheduler. `fn` must stay valid until Wait has returned.
  void Spawn(FunctionRef<void()> fn);

  // Runs every child not yet started on this thread, then waits for the rest. Rethrows
  // the first exception that escaped a child, once all children are done.
  void Wait();

 private:
  struct Sync;
  struct Child;
  static void Run(Child& child);

  Scheduler* scheduler_;
  std::shared_ptr<Sync> sync_;
  std::vector<std::shared_ptr<Child>> children_;
  bool waited_ = false;
};

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_TASK_GROUP_H_
