/*
 * Wraps pthread mutexes and thread-local keys, and builds a timed condition on such a mutex. A
 * waiter first consumes the pending flag and only then sleeps; a notifier sets the flag if asked
 * and signals, both under the condition's own lock. The recursion counter lives in a thread-local
 * slot and is raised and lowered by a scope object.
 */
#include "core/filelog/lock.h"

#include <stdint.h>

#include <chrono>

#include "core/filelog/yrc_assert.h"

YRCMutex::YRCMutex(bool recursive)
    : recursive_(recursive), mutex_(new pthread_mutex_t) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(
      &attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
  const int ret = pthread_mutex_init(mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
  YRC_ASSERT(0 == ret);
}

YRCMutex::~YRCMutex() {
  pthread_mutex_destroy(mutex_);
  delete mutex_;
}

void YRCMutex::lock() {
  const int ret = pthread_mutex_lock(mutex_);
  YRC_ASSERT(0 == ret);
}

void YRCMutex::unlock() {
  const int ret = pthread_mutex_unlock(mutex_);
  YRC_ASSERT(0 == ret);
}

bool YRCMutex::try_lock() {
  return pthread_mutex_trylock(mutex_) == 0;
}

YRCCondition::YRCCondition() = default;
YRCCondition::~YRCCondition() = default;

bool YRCCondition::wait(long milliseconds) {
  YRCScopedLock lock(mutex_);
  return WaitLocked(mutex_, milliseconds);
}

bool YRCCondition::wait(YRCMutex& lock, long milliseconds) {
  return WaitLocked(lock, milliseconds);
}

bool YRCCondition::WaitLocked(YRCMutex& lock, long milliseconds) {
  // Reading and clearing in one step lets a kept wake-up end just one wait, which reports false
  // like a timeout.
  if (anyway_notify_.exchange(false))
    return false;
  if (milliseconds < 0)
    milliseconds = 0;
  // True can also mean a spurious wake-up, so callers must check their own state again.
  return condition_.wait_for(lock, std::chrono::milliseconds(milliseconds)) ==
         std::cv_status::no_timeout;
}

void YRCCondition::notifyAll(bool anyway) {
  YRCScopedLock lock(mutex_);
  if (anyway)
    anyway_notify_.store(true);
  condition_.notify_all();
}

YRCThreadLocalStore::YRCThreadLocalStore(CleanupFunc cleanup) {
  const int ret = pthread_key_create(&key_, cleanup);
  YRC_ASSERT(0 == ret);
}

YRCThreadLocalStore::~YRCThreadLocalStore() {
  pthread_key_delete(key_);
}

void* YRCThreadLocalStore::get() const {
  return pthread_getspecific(key_);
}

void YRCThreadLocalStore::set(void* value) {
  pthread_setspecific(key_, value);
}

YRCScopeRecursionLimit::YRCScopeRecursionLimit(YRCThreadLocalStore* store)
    : store_(store) {
  // The count is stored as the pointer value itself, so an unset slot, which reads as null, counts
  // as zero.
  store_->set(reinterpret_cast<void*>(Get() + 1));
}

YRCScopeRecursionLimit::~YRCScopeRecursionLimit() {
  store_->set(reinterpret_cast<void*>(Get() - 1));
}

intptr_t YRCScopeRecursionLimit::Get() const {
  return reinterpret_cast<intptr_t>(store_->get());
}
