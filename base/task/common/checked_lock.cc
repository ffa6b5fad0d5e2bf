#include "base/task/common/checked_lock.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local_storage.h"

namespace imbase {
namespace internal {

namespace {

// Keeps the declared predecessor of every checked lock, and per thread the
// checked locks the thread holds, in acquisition order.
class SafeAcquisitionTracker {
 public:
  SafeAcquisitionTracker() = default;
  SafeAcquisitionTracker(const SafeAcquisitionTracker&) = delete;
  SafeAcquisitionTracker& operator=(const SafeAcquisitionTracker&) = delete;

  void RegisterLock(const CheckedLockImpl* const lock,
                    const CheckedLockImpl* const predecessor) {
    CHECK_NE(lock, predecessor) << "Reentrant locks are unsupported.";
    AutoLock auto_lock(allowed_predecessor_map_lock_);
    allowed_predecessor_map_[lock] = predecessor;
    if (predecessor) {
      CHECK(allowed_predecessor_map_.find(predecessor) !=
            allowed_predecessor_map_.end())
          << "CheckedLock was registered before its predecessor. "
          << "Potential cycle detected";
    }
  }

  void UnregisterLock(const CheckedLockImpl* const lock) {
    AutoLock auto_lock(allowed_predecessor_map_lock_);
    allowed_predecessor_map_.erase(lock);
  }

  void RecordAcquisition(const CheckedLockImpl* const lock) {
    LockVector* acquired_locks = GetAcquiredLocksOnCurrentThread();
    AssertSafeAcquire(lock, *acquired_locks);
    acquired_locks->push_back(lock);
  }

  void RecordRelease(const CheckedLockImpl* const lock) {
    LockVector* acquired_locks = GetAcquiredLocksOnCurrentThread();
    const auto iter_at_lock =
        std::find(acquired_locks->begin(), acquired_locks->end(), lock);
    CHECK(iter_at_lock != acquired_locks->end());
    acquired_locks->erase(iter_at_lock);
  }

  void AssertNoLockHeldOnCurrentThread() {
    CHECK(GetAcquiredLocksOnCurrentThread()->empty());
  }

 private:
  using LockVector = std::vector<const CheckedLockImpl*>;
  using PredecessorMap =
      std::unordered_map<const CheckedLockImpl*, const CheckedLockImpl*>;

  void AssertSafeAcquire(const CheckedLockImpl* const lock,
                         const LockVector& acquired_locks) {
    if (acquired_locks.empty())
      return;

    // A universal predecessor must be the first lock taken.
    CHECK(!lock->is_universal_predecessor());

    const CheckedLockImpl* previous_lock = acquired_locks.back();
    if (previous_lock->is_universal_predecessor())
      return;

    AutoLock auto_lock(allowed_predecessor_map_lock_);
    const auto it = allowed_predecessor_map_.find(lock);
    const CheckedLockImpl* allowed_predecessor =
        it == allowed_predecessor_map_.end() ? nullptr : it->second;
    CHECK_EQ(previous_lock, allowed_predecessor);
  }

  // The vector is owned by a thread-local storage slot, which frees it at
  // thread exit; a plain thread-local pointer caches it, because every post
  // takes a checked lock.
  LockVector* GetAcquiredLocksOnCurrentThread() {
    LockVector* held_locks = t_held_locks;
    if (__builtin_expect(held_locks != nullptr, 1))
      return held_locks;
    held_locks = static_cast<LockVector*>(held_locks_slot_.Get());
    if (!held_locks) {
      held_locks = new LockVector;
      held_locks_slot_.Set(held_locks);
    }
    t_held_locks = held_locks;
    return held_locks;
  }

  static void DeleteHeldLocks(void* held_locks) {
    if (t_held_locks == held_locks)
      t_held_locks = nullptr;
    delete static_cast<LockVector*>(held_locks);
  }

  static constinit thread_local LockVector* t_held_locks;

  Lock allowed_predecessor_map_lock_;
  PredecessorMap allowed_predecessor_map_;
  ThreadLocalStorage::Slot held_locks_slot_{&DeleteHeldLocks};
};

constinit thread_local SafeAcquisitionTracker::LockVector*
    SafeAcquisitionTracker::t_held_locks = nullptr;

SafeAcquisitionTracker& GetSafeAcquisitionTracker() {
  static NoDestructor<SafeAcquisitionTracker> tracker;
  return *tracker;
}

}  // namespace

CheckedLockImpl::CheckedLockImpl() : CheckedLockImpl(nullptr) {}

CheckedLockImpl::CheckedLockImpl(const CheckedLockImpl* predecessor)
    : is_universal_predecessor_(false) {
  GetSafeAcquisitionTracker().RegisterLock(this, predecessor);
}

CheckedLockImpl::CheckedLockImpl(UniversalPredecessor)
    : is_universal_predecessor_(true) {}

CheckedLockImpl::~CheckedLockImpl() {
  GetSafeAcquisitionTracker().UnregisterLock(this);
}

void CheckedLockImpl::Acquire() {
  lock_.Acquire();
  GetSafeAcquisitionTracker().RecordAcquisition(this);
}

void CheckedLockImpl::Release() {
  lock_.Release();
  GetSafeAcquisitionTracker().RecordRelease(this);
}

void CheckedLockImpl::AssertAcquired() const {
  lock_.AssertAcquired();
}

// static
void CheckedLockImpl::AssertNoLockHeldOnCurrentThread() {
  GetSafeAcquisitionTracker().AssertNoLockHeldOnCurrentThread();
}

}  // namespace internal
}  // namespace imbase
