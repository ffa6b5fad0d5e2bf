#ifndef BASE_TASK_SIMPLE_TASK_EXECUTOR_H_
#define BASE_TASK_SIMPLE_TASK_EXECUTOR_H_

#include "base/task/task_executor.h"

namespace imbase {

namespace sequence_manager {
class SequenceManager;
}

// Serves every request from one thread's single task queue, ignoring the
// traits. Registered for the constructing thread while it lives; executors
// nest like a stack per thread and must be destroyed in reverse order of
// construction, on their thread.
class SimpleTaskExecutor : public TaskExecutor {
 public:
  // |sequence_manager| may be null.
  SimpleTaskExecutor(sequence_manager::SequenceManager* sequence_manager,
                     scoped_refptr<SingleThreadTaskRunner> task_queue);
  SimpleTaskExecutor(const SimpleTaskExecutor&) = delete;
  SimpleTaskExecutor& operator=(const SimpleTaskExecutor&) = delete;
  ~SimpleTaskExecutor() override;

  bool PostDelayedTask(const Location& from_here,
                       const TaskTraits& traits,
                       OnceClosure task,
                       TimeDelta delay) override;

  scoped_refptr<TaskRunner> CreateTaskRunner(const TaskTraits& traits) override;

  scoped_refptr<SequencedTaskRunner> CreateSequencedTaskRunner(
      const TaskTraits& traits) override;

  scoped_refptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(
      const TaskTraits& traits,
      SingleThreadTaskRunnerThreadMode thread_mode) override;

  // The sequence manager's runner of the current task, or this executor's
  // runner without a sequence manager.
  const scoped_refptr<SequencedTaskRunner>& GetContinuationTaskRunner()
      override;

 private:
  sequence_manager::SequenceManager* const manager;
  const scoped_refptr<SequencedTaskRunner> sequenced_runner;
  const scoped_refptr<SingleThreadTaskRunner> task_queue_;
  TaskExecutor* const outer_executor;
};

}  // namespace imbase

#endif  // BASE_TASK_SIMPLE_TASK_EXECUTOR_H_
