#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_ID_PROVIDER_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_ID_PROVIDER_H_

#include <atomic>
#include <memory>

#include "base/threading/thread_checker.h"

namespace imbase {
namespace sequence_manager {

// Numbers the units of work (tasks, idle steps, internal work) that a thread
// runs, so that another thread can tell whether it has moved on. One per
// thread, made on first use and destroyed with the thread.
class WorkIdProvider {
 public:
  // The calling thread's provider.
  static WorkIdProvider* GetForCurrentThread();

  WorkIdProvider(const WorkIdProvider&) = delete;
  WorkIdProvider& operator=(const WorkIdProvider&) = delete;
  ~WorkIdProvider();

  // Any thread. 0 until the first unit of work.
  unsigned int GetWorkId();

  // On the owning thread: a new unit of work begins. 0 is skipped on
  // wrap-around, since it means "no work yet".
  void IncrementWorkId();

  void SetCurrentWorkIdForTesting(unsigned int work_id);

 private:
  WorkIdProvider();

  std::atomic<unsigned int> work_id_{0};

  ThreadChecker thread_checker_;
};

}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_ID_PROVIDER_H_
