/*
 * Makes one task queue serve as the current thread's task executor for as long as the object
 * lives. Posts and runner requests end up at that queue whatever their traits or thread mode.
 * Nested executors must be destroyed in reverse order of creation, on the same thread, because
 * each puts back the one it found.
 */
#include "base/task/simple_task_executor.h"

#include <utility>

#include "base/logging.h"
#include "base/task/sequence_manager/sequence_manager.h"

namespace imbase {

SimpleTaskExecutor::SimpleTaskExecutor(
    sequence_manager::SequenceManager* sequence_manager,
    scoped_refptr<SingleThreadTaskRunner> task_queue)
    : manager(sequence_manager),
      sequenced_runner(task_queue),
      task_queue_(std::move(task_queue)),
      outer_executor(GetTaskExecutorForCurrentThread()) {
  // Checks the member because the parameter has been moved from.
  CHECK(task_queue_);
  // The previous executor is remembered and comes back on destruction; the
  // slot is cleared first so the replacement passes the registration check.
  if (outer_executor)
    SetTaskExecutorForCurrentThread(nullptr);
  SetTaskExecutorForCurrentThread(this);
}

SimpleTaskExecutor::~SimpleTaskExecutor() {
  // Without an outer executor, the single call below clears the slot.
  if (outer_executor)
    SetTaskExecutorForCurrentThread(nullptr);
  SetTaskExecutorForCurrentThread(outer_executor);
}

bool SimpleTaskExecutor::PostDelayedTask(const Location& from_here,
                                         const TaskTraits& traits,
                                         OnceClosure task,
                                         TimeDelta delay) {
  return task_queue_->PostDelayedTask(from_here, std::move(task), delay);
}

scoped_refptr<TaskRunner> SimpleTaskExecutor::CreateTaskRunner(
    const TaskTraits& traits) {
  return task_queue_;
}

scoped_refptr<SequencedTaskRunner>
SimpleTaskExecutor::CreateSequencedTaskRunner(const TaskTraits& traits) {
  return sequenced_runner;
}

scoped_refptr<SingleThreadTaskRunner>
SimpleTaskExecutor::CreateSingleThreadTaskRunner(
    const TaskTraits& traits,
    SingleThreadTaskRunnerThreadMode thread_mode) {
  return task_queue_;
}

// Returns a reference, so sequenced_runner exists as a member of the exact type; converting
// task_queue_ here would bind the reference to a temporary.
const scoped_refptr<SequencedTaskRunner>&
SimpleTaskExecutor::GetContinuationTaskRunner() {
  if (manager)
    return manager->GetTaskRunnerForCurrentTask();

  // Without a sequence manager the executor's own runner continues.
  return sequenced_runner;
}

}  // namespace imbase
