#ifndef BASE_TASK_TASK_EXECUTOR_H_
#define BASE_TASK_TASK_EXECUTOR_H_

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/sequenced_task_runner.h"
#include "base/single_thread_task_runner.h"
#include "base/task/single_thread_task_runner_thread_mode.h"
#include "base/task/task_traits.h"
#include "base/task_runner.h"
#include "base/time/time.h"

namespace imbase {

// Posts tasks with given traits and hands out runners for given traits, for
// the thread it is registered on.
class TaskExecutor {
 public:
  virtual ~TaskExecutor() = default;

  virtual bool PostDelayedTask(const Location& from_here,
                               const TaskTraits& traits,
                               OnceClosure task,
                               TimeDelta delay) = 0;

  virtual scoped_refptr<TaskRunner> CreateTaskRunner(
      const TaskTraits& traits) = 0;

  virtual scoped_refptr<SequencedTaskRunner> CreateSequencedTaskRunner(
      const TaskTraits& traits) = 0;

  virtual scoped_refptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(
      const TaskTraits& traits,
      SingleThreadTaskRunnerThreadMode thread_mode) = 0;

  // The runner that continues the current work.
  virtual const scoped_refptr<SequencedTaskRunner>&
  GetContinuationTaskRunner() = 0;
};

// Registers |task_executor| for the calling thread. A non-null executor may
// replace only null or itself.
void SetTaskExecutorForCurrentThread(TaskExecutor* task_executor);

// The calling thread's executor, or null.
TaskExecutor* GetTaskExecutorForCurrentThread();

}  // namespace imbase

#endif  // BASE_TASK_TASK_EXECUTOR_H_
