#ifndef BASE_SYNCHRONIZATION_LOCK_H_
#define BASE_SYNCHRONIZATION_LOCK_H_

#include "base/synchronization/lock_impl.h"
#include "base/threading/platform_thread.h"

namespace imbase {

class ConditionVariable;

// A non-recursive lock that remembers its owner and checks every acquire and
// release. There is no try-lock.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void Acquire();
  void Release();
  void AssertAcquired() const;

 private:
  friend class ConditionVariable;

  // Owner bookkeeping around a condition wait, which gives the mutex up and
  // takes it back without going through Acquire and Release.
  void CheckHeldAndUnmark();
  void CheckUnheldAndMark();

  PlatformThreadRef owning_thread_ref_;
  internal::LockImpl lock_;
};

namespace internal {

// Holds a lock for the life of the scope.
template <class LockType>
class BasicAutoLock {
 public:
  explicit BasicAutoLock(LockType& lock) : lock_(lock) { lock_.Acquire(); }
  ~BasicAutoLock() {
    lock_.AssertAcquired();
    lock_.Release();
  }
  BasicAutoLock(const BasicAutoLock&) = delete;
  BasicAutoLock& operator=(const BasicAutoLock&) = delete;

 private:
  LockType& lock_;
};

// Releases a held lock for the life of the scope.
template <class LockType>
class BasicAutoUnlock {
 public:
  explicit BasicAutoUnlock(LockType& lock) : lock_(lock) {
    lock_.AssertAcquired();
    lock_.Release();
  }
  ~BasicAutoUnlock() { lock_.Acquire(); }
  BasicAutoUnlock(const BasicAutoUnlock&) = delete;
  BasicAutoUnlock& operator=(const BasicAutoUnlock&) = delete;

 private:
  LockType& lock_;
};

}  // namespace internal

using AutoLock = internal::BasicAutoLock<Lock>;
using AutoUnlock = internal::BasicAutoUnlock<Lock>;

}  // namespace imbase

#endif  // BASE_SYNCHRONIZATION_LOCK_H_
