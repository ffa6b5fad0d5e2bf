#ifndef BASE_TASK_COMMON_CHECKED_LOCK_H_
#define BASE_TASK_COMMON_CHECKED_LOCK_H_

#include "base/synchronization/lock.h"

namespace imbase {
namespace internal {

// Tag for a lock that must be taken first and after which any checked lock
// may be taken.
struct UniversalPredecessor {};

// A Lock whose every acquisition is checked against a declared order (in the
// builds that track it, TracksLockOrder()): while
// a thread holds checked locks, the next one it takes must have the most
// recently taken one as its declared predecessor (or that one must be a
// universal predecessor). A universal predecessor may only be taken while no
// checked lock is held.
class CheckedLockImpl {
 public:
  CheckedLockImpl();
  explicit CheckedLockImpl(const CheckedLockImpl* predecessor);
  explicit CheckedLockImpl(UniversalPredecessor);
  ~CheckedLockImpl();
  CheckedLockImpl(const CheckedLockImpl&) = delete;
  CheckedLockImpl& operator=(const CheckedLockImpl&) = delete;

  void Acquire();
  void Release();
  void AssertAcquired() const;

  static void AssertNoLockHeldOnCurrentThread();

  // Whether this build tracks and checks the acquisition order (Debug and
  // sanitizer builds do; without it the checks above are not made).
  static bool TracksLockOrder();

  bool is_universal_predecessor() const { return is_universal_predecessor_; }

 private:
  Lock lock_;
  const bool is_universal_predecessor_;
};

class CheckedLock : public CheckedLockImpl {
 public:
  CheckedLock() = default;
  explicit CheckedLock(const CheckedLock* predecessor)
      : CheckedLockImpl(predecessor) {}
  explicit CheckedLock(UniversalPredecessor universal_predecessor)
      : CheckedLockImpl(universal_predecessor) {}
};

using CheckedAutoLock = BasicAutoLock<CheckedLock>;
using CheckedAutoUnlock = BasicAutoUnlock<CheckedLock>;

}  // namespace internal
}  // namespace imbase

#endif  // BASE_TASK_COMMON_CHECKED_LOCK_H_
