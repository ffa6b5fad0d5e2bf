#ifndef BASE_TASK_SINGLE_THREAD_TASK_RUNNER_THREAD_MODE_H_
#define BASE_TASK_SINGLE_THREAD_TASK_RUNNER_THREAD_MODE_H_

namespace imbase {

// Whether a requested single-thread runner may share its thread with other
// runners. The library's one executor ignores it.
enum class SingleThreadTaskRunnerThreadMode {
  SHARED,
  DEDICATED,
};

}  // namespace imbase

#endif  // BASE_TASK_SINGLE_THREAD_TASK_RUNNER_THREAD_MODE_H_
