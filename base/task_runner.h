#ifndef BASE_TASK_RUNNER_H_
#define BASE_TASK_RUNNER_H_

#include <stddef.h>

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/time/time.h"

namespace imbase {

struct TaskRunnerTraits;

// Something tasks can be posted to. Every operation may be called from any
// thread. A runner decides where and in which order its tasks run; a refused
// post returns false, and the task (with everything bound into it) is
// destroyed unrun on the posting thread.
class TaskRunner : public RefCountedThreadSafe<TaskRunner, TaskRunnerTraits> {
 public:
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // PostDelayedTask with a delay of zero.
  bool PostTask(const Location& from_here, OnceClosure task);

  // Queues |task| to run no sooner than |delay| from now. Returns whether the
  // runner accepted it; acceptance does not promise that it will run.
  virtual bool PostDelayedTask(const Location& from_here,
                               OnceClosure task,
                               TimeDelta delay) = 0;

  // Whether the calling code runs as part of this runner's sequence.
  virtual bool RunsTasksInCurrentSequence() const = 0;

  // Runs |task| on this runner, then |reply| on the sequence that called
  // this; the reply and its bound state are destroyed on that sequence even
  // when neither runs. Returns whether |task| was accepted.
  bool PostTaskAndReply(const Location& from_here,
                        OnceClosure task,
                        OnceClosure reply);

 protected:
  friend struct TaskRunnerTraits;

  TaskRunner();
  virtual ~TaskRunner();

  // Called when the last reference goes, on the thread that dropped it. The
  // default deletes the runner; a runner may defer or redirect its deletion.
  virtual void OnDestruct() const;
};

struct TaskRunnerTraits {
  static void Destruct(const TaskRunner* task_runner);
};

}  // namespace imbase

#endif  // BASE_TASK_RUNNER_H_
