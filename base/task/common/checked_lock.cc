#include "base/task/common/checked_lock.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/logging.h"
#include "base/no_destructor.h"
#include "base/threading/thread_local.h"

namespace imbase {
namespace internal {

namespace {

// Tracking the lock order costs a thread-local lookup and an update of the
// thread's list of held locks at every acquire and release of the
// scheduler's locks, on the path of every posted task. Debug and every
// sanitizer build (CMakeLists.txt defines JOV_TRACK_LOCK_ORDER for them)
// track and check it; other builds only take and release the lock.
#if defined(JOV_TRACK_LOCK_ORDER)
constexpr bool kTrackLockOrder = true;
#else
constexpr bool kTrackLockOrder = false;
#endif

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

  LockVector* GetAcquiredLocksOnCurrentThread() {
    LockVector* held_locks = held_locks_.Get();
    if (held_locks)
      return held_locks;
    held_locks_.Set(std::make_unique<LockVector>());
    return held_locks_.Get();
  }

  Lock allowed_predecessor_map_lock_;
  PredecessorMap allowed_predecessor_map_;
  CheckedThreadLocalOwnedPointer<LockVector> held_locks_;
};

SafeAcquisitionTracker& GetSafeAcquisitionTracker() {
  static NoDestructor<SafeAcquisitionTracker> tracker;
  return *tracker;
}

}  // namespace

CheckedLockImpl::CheckedLockImpl() : CheckedLockImpl(nullptr) {}

CheckedLockImpl::CheckedLockImpl(const CheckedLockImpl* predecessor)
    : is_universal_predecessor_(false) {
  if (kTrackLockOrder)
    GetSafeAcquisitionTracker().RegisterLock(this, predecessor);
}

CheckedLockImpl::CheckedLockImpl(UniversalPredecessor)
    : is_universal_predecessor_(true) {}

CheckedLockImpl::~CheckedLockImpl() {
  if (kTrackLockOrder)
    GetSafeAcquisitionTracker().UnregisterLock(this);
}

void CheckedLockImpl::Acquire() {
  lock_.Acquire();
  if (kTrackLockOrder)
    GetSafeAcquisitionTracker().RecordAcquisition(this);
}

void CheckedLockImpl::Release() {
  lock_.Release();
  if (kTrackLockOrder)
    GetSafeAcquisitionTracker().RecordRelease(this);
}

void CheckedLockImpl::AssertAcquired() const {
  lock_.AssertAcquired();
}

// static
void CheckedLockImpl::AssertNoLockHeldOnCurrentThread() {
  if (kTrackLockOrder)
    GetSafeAcquisitionTracker().AssertNoLockHeldOnCurrentThread();
}

// static
bool CheckedLockImpl::TracksLockOrder() {
  return kTrackLockOrder;
}

}  // namespace internal
}  // namespace imbase
