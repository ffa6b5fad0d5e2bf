#ifndef BASE_THREADING_THREAD_TASK_RUNNER_HANDLE_H_
#define BASE_THREADING_THREAD_TASK_RUNNER_HANDLE_H_

#include "base/memory/scoped_refptr.h"
#include "base/single_thread_task_runner.h"
#include "base/threading/sequenced_task_runner_handle.h"

namespace imbase {

// Publishes, for its lifetime, the runner of the thread that made it; it
// also publishes the same runner as the thread's sequenced runner. At most
// one is set per thread. Made by the thread controller, never by modules.
class ThreadTaskRunnerHandle {
 public:
  // The current thread's runner. Stops the process when none is set; code
  // that may run outside such a thread must test IsSet() first.
  static const scoped_refptr<SingleThreadTaskRunner>& Get();

  static bool IsSet();

  // |task_runner| must belong to the calling thread.
  explicit ThreadTaskRunnerHandle(
      scoped_refptr<SingleThreadTaskRunner> task_runner);
  ~ThreadTaskRunnerHandle();

  ThreadTaskRunnerHandle(const ThreadTaskRunnerHandle&) = delete;
  ThreadTaskRunnerHandle& operator=(const ThreadTaskRunnerHandle&) = delete;

 private:
  scoped_refptr<SingleThreadTaskRunner> task_runner_;
  SequencedTaskRunnerHandle sequenced_task_runner_handle_;
};

}  // namespace imbase

#endif  // BASE_THREADING_THREAD_TASK_RUNNER_HANDLE_H_
