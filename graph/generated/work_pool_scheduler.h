// The executor's concurrent fields and list elements on the service's work pool. A task
// the pool refuses (while it stops) is simply run by the waiting group itself.
#ifndef ATT_GRAPH_GENERATED_WORK_POOL_SCHEDULER_H_
#define ATT_GRAPH_GENERATED_WORK_POOL_SCHEDULER_H_

#include <functional>
#include <utility>

#include "lib/graphql/execution/task_group.h"
#include "pkg/workpool/workpool.h"

namespace att::generated {

class WorkPoolScheduler : public graphql::execution::Scheduler {
 public:
  explicit WorkPoolScheduler(WorkPool& pool) : pool_(pool) {}
  void Submit(std::function<void()> task) override { pool_.Submit(std::move(task)); }

 private:
  WorkPool& pool_;
};

}  // namespace att::generated

#endif  // ATT_GRAPH_GENERATED_WORK_POOL_SCHEDULER_H_
