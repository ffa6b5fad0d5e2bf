#ifndef BASE_SINGLE_THREAD_TASK_RUNNER_H_
#define BASE_SINGLE_THREAD_TASK_RUNNER_H_

#include "base/sequenced_task_runner.h"

namespace imbase {

// A sequenced runner whose sequence is bound to one thread.
class SingleThreadTaskRunner : public SequencedTaskRunner {
 public:
  bool BelongsToCurrentThread() const { return RunsTasksInCurrentSequence(); }

 protected:
  SingleThreadTaskRunner() = default;
  ~SingleThreadTaskRunner() override = default;
};

}  // namespace imbase

#endif  // BASE_SINGLE_THREAD_TASK_RUNNER_H_
