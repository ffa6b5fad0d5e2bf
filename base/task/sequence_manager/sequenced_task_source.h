#ifndef BASE_TASK_SEQUENCE_MANAGER_SEQUENCED_TASK_SOURCE_H_
#define BASE_TASK_SEQUENCE_MANAGER_SEQUENCED_TASK_SOURCE_H_

#include "base/task/sequence_manager/lazy_now.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/time/time.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// What the thread controller sees of the sequence manager.
class SequencedTaskSource {
 public:
  virtual ~SequencedTaskSource() = default;

  // The next task to run, or null when nothing may run now. The task stays
  // valid until DidRunTask().
  virtual Task* SelectNextTask() = 0;

  // The task returned by SelectNextTask() has run.
  virtual void DidRunTask() = 0;

  // Zero when a task is ready, TimeDelta::Max() when none is scheduled.
  virtual TimeDelta DelayTillNextTask(LazyNow* lazy_now) = 0;

  virtual bool HasPendingHighResolutionTasks() = 0;

  // Called when the thread is about to go idle; true when that produced new
  // immediate work.
  virtual bool OnSystemIdle() = 0;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_SEQUENCED_TASK_SOURCE_H_
