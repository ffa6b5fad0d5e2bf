#ifndef BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_
#define BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_

#include <pthread.h>

#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace imbase {

// A condition bound to one Lock, which the caller holds around every call.
// Timed waits run on the monotonic clock, so setting the wall clock neither
// shortens nor stretches them. TimedWait does not say whether it timed out:
// callers re-check their own condition.
class ConditionVariable {
 public:
  explicit ConditionVariable(Lock* user_lock);
  ~ConditionVariable();
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void Wait();
  void TimedWait(const TimeDelta& max_time);
  void Broadcast();

 private:
  pthread_cond_t condition_;
  pthread_mutex_t* user_mutex_;
  Lock* const user_lock_;
};

}  // namespace imbase

#endif  // BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_
