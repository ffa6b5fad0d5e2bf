/*
 * Turns an immediate post into a delayed one with zero delay, and routes a runner's destruction
 * through a hook subclasses can override.
 */
#include "base/task_runner.h"

#include <utility>

namespace imbase {

bool TaskRunner::PostTask(const Location& from_here, OnceClosure task) {
  return PostDelayedTask(from_here, std::move(task), TimeDelta());
}

TaskRunner::TaskRunner() = default;

TaskRunner::~TaskRunner() = default;

void TaskRunner::OnDestruct() const {
  delete this;
}

// static
void TaskRunnerTraits::Destruct(const TaskRunner* task_runner) {
  task_runner->OnDestruct();
}

}  // namespace imbase
