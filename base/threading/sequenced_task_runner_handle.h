#ifndef BASE_THREADING_SEQUENCED_TASK_RUNNER_HANDLE_H_
#define BASE_THREADING_SEQUENCED_TASK_RUNNER_HANDLE_H_

#include "base/memory/scoped_refptr.h"
#include "base/sequenced_task_runner.h"

namespace imbase {

// Publishes, for its lifetime, the runner of the sequence running on the
// thread that made it. At most one is set per thread.
class SequencedTaskRunnerHandle {
 public:
  // The runner of the current sequence. Stops the process when none is set;
  // code that may run outside a sequence must test IsSet() first.
  static const scoped_refptr<SequencedTaskRunner>& Get();

  static bool IsSet();

  // |task_runner| must run tasks on the calling sequence.
  explicit SequencedTaskRunnerHandle(
      scoped_refptr<SequencedTaskRunner> task_runner);
  ~SequencedTaskRunnerHandle();

  SequencedTaskRunnerHandle(const SequencedTaskRunnerHandle&) = delete;
  SequencedTaskRunnerHandle& operator=(const SequencedTaskRunnerHandle&) =
      delete;

 private:
  scoped_refptr<SequencedTaskRunner> task_runner_;
};

}  // namespace imbase

#endif  // BASE_THREADING_SEQUENCED_TASK_RUNNER_HANDLE_H_
