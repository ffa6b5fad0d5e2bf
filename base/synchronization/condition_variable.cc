/*
 * Blocks threads on a pthread condition tied to the caller's Lock. The platform wait gives up and
 * retakes the raw mutex without the Lock's knowledge, so both waits clear the owner mark just
 * before it and set it again just after, while the mutex is held. A wait can also end with no
 * broadcast, so callers loop on their own condition.
 */
#include "base/synchronization/condition_variable.h"

#include <errno.h>
#include <time.h>

#include <limits>

#include "base/logging.h"

namespace imbase {

ConditionVariable::ConditionVariable(Lock* user_lock)
    : user_mutex_(user_lock->lock_.native_handle()), user_lock_(user_lock) {
  pthread_condattr_t attrs;
  int rv = pthread_condattr_init(&attrs);
  CHECK_EQ(0, rv);
  // Must be the clock that TimedWait reads, since its deadline is absolute; the default is the
  // realtime clock.
  rv = pthread_condattr_setclock(&attrs, CLOCK_MONOTONIC);
  CHECK_EQ(0, rv);
  rv = pthread_cond_init(&condition_, &attrs);
  CHECK_EQ(0, rv);
  pthread_condattr_destroy(&attrs);
}

ConditionVariable::~ConditionVariable() {
  int rv = pthread_cond_destroy(&condition_);
  CHECK_EQ(0, rv);
}

void ConditionVariable::Wait() {
  user_lock_->CheckHeldAndUnmark();
  int rv = pthread_cond_wait(&condition_, user_mutex_);
  CHECK_EQ(0, rv);
  user_lock_->CheckUnheldAndMark();
}

void ConditionVariable::TimedWait(const TimeDelta& max_time) {
  const int64_t usecs = max_time.InMicroseconds();
  struct timespec relative_time;
  relative_time.tv_sec = static_cast<time_t>(usecs / Time::kMicrosecondsPerSecond);
  relative_time.tv_nsec = static_cast<long>(
      (usecs % Time::kMicrosecondsPerSecond) * Time::kNanosecondsPerMicrosecond);

  // The platform takes an absolute deadline on the condition's clock.
  struct timespec absolute_time;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  absolute_time.tv_sec = now.tv_sec;
  absolute_time.tv_nsec = now.tv_nsec;
  // A zero or negative wait leaves the deadline at now, so it times out at once.
  if (relative_time.tv_sec > 0 || relative_time.tv_nsec > 0) {
    if (__builtin_add_overflow(absolute_time.tv_sec, relative_time.tv_sec,
                               &absolute_time.tv_sec)) {
      absolute_time.tv_sec = std::numeric_limits<time_t>::max();
    }
    absolute_time.tv_nsec += relative_time.tv_nsec;
    // The platform requires nanoseconds below one second: 0.7 s plus 0.6 s leaves 0.3 s and
    // carries one second.
    if (absolute_time.tv_nsec >= Time::kNanosecondsPerSecond) {
      absolute_time.tv_nsec -= Time::kNanosecondsPerSecond;
      if (absolute_time.tv_sec < std::numeric_limits<time_t>::max())
        ++absolute_time.tv_sec;
    }
  }

  user_lock_->CheckHeldAndUnmark();
  int rv = pthread_cond_timedwait(&condition_, user_mutex_, &absolute_time);
  CHECK(rv == 0 || rv == ETIMEDOUT);
  user_lock_->CheckUnheldAndMark();
}

void ConditionVariable::Broadcast() {
  int rv = pthread_cond_broadcast(&condition_);
  CHECK_EQ(0, rv);
}

}  // namespace imbase
