#include "base/task/common/checked_lock.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace imbase {
namespace internal {
namespace {

// The builds that run these tests track the order; the death tests below
// rely on it.
TEST(CheckedLockTest, TestBuildsTrackTheOrder) {
  EXPECT_TRUE(CheckedLockImpl::TracksLockOrder());
}

TEST(CheckedLockTest, PredecessorThenSuccessor) {
  CheckedLock a;
  CheckedLock b(&a);
  a.Acquire();
  b.Acquire();
  b.Release();
  a.Release();
  CheckedLockImpl::AssertNoLockHeldOnCurrentThread();
}

TEST(CheckedLockTest, ReleaseInAcquisitionOrderEmptiesHeldList) {
  CheckedLock a;
  CheckedLock b(&a);
  a.Acquire();
  b.Acquire();
  a.Release();
  b.Release();
  CheckedLockImpl::AssertNoLockHeldOnCurrentThread();
}

TEST(CheckedLockTest, UniversalPredecessorFirstAllowsAnyLock) {
  CheckedLock universal{UniversalPredecessor()};
  CheckedLock a;
  CheckedLock b(&a);
  {
    CheckedAutoLock hold_universal(universal);
    CheckedAutoLock hold_b(b);
  }
  {
    CheckedAutoLock hold_universal(universal);
    CheckedAutoLock hold_a(a);
    CheckedAutoLock hold_b(b);
  }
  CheckedLockImpl::AssertNoLockHeldOnCurrentThread();
}

TEST(CheckedLockTest, HeldListsArePerThread) {
  CheckedLock a;
  CheckedLock b;
  CheckedAutoLock hold_a(a);
  // Another thread may take an unrelated lock while this one holds |a|.
  std::thread other([&] {
    CheckedLockImpl::AssertNoLockHeldOnCurrentThread();
    { CheckedAutoLock hold_b(b); }
    CheckedLockImpl::AssertNoLockHeldOnCurrentThread();
  });
  other.join();
}

TEST(CheckedLockDeathTest, UnrelatedLockHeld) {
  EXPECT_DEATH(
      {
        CheckedLock a;
        CheckedLock b(&a);
        CheckedLock unrelated;
        unrelated.Acquire();
        b.Acquire();
      },
      "previous_lock == allowed_predecessor");
}

TEST(CheckedLockDeathTest, ReverseOrder) {
  EXPECT_DEATH(
      {
        CheckedLock a;
        CheckedLock b(&a);
        b.Acquire();
        a.Acquire();
      },
      "previous_lock == allowed_predecessor");
}

TEST(CheckedLockDeathTest, TwoLocksWithoutPredecessors) {
  EXPECT_DEATH(
      {
        CheckedLock a;
        CheckedLock b;
        a.Acquire();
        b.Acquire();
      },
      "previous_lock == allowed_predecessor");
}

TEST(CheckedLockDeathTest, UniversalPredecessorTakenSecond) {
  EXPECT_DEATH(
      {
        CheckedLock a;
        CheckedLock universal{UniversalPredecessor()};
        a.Acquire();
        universal.Acquire();
      },
      "Check failed: !lock->is_universal_predecessor\\(\\). ");
}

TEST(CheckedLockDeathTest, OwnPredecessor) {
  EXPECT_DEATH(
      {
        auto a = std::make_unique<CheckedLock>();
        // Registering a lock as its own predecessor.
        CheckedLock* raw = reinterpret_cast<CheckedLock*>(a.get());
        new (raw) CheckedLock(raw);
      },
      "lock != predecessor.*Reentrant locks are unsupported.");
}

TEST(CheckedLockDeathTest, RegisteredBeforeItsPredecessor) {
  EXPECT_DEATH(
      {
        auto a = std::make_unique<CheckedLock>();
        const CheckedLock* gone = a.get();
        a.reset();
        CheckedLock b(gone);
      },
      "CheckedLock was registered before its predecessor. Potential cycle "
      "detected");
}

TEST(CheckedLockDeathTest, AssertNoLockHeld) {
  EXPECT_DEATH(
      {
        CheckedLock a;
        a.Acquire();
        CheckedLockImpl::AssertNoLockHeldOnCurrentThread();
      },
      "Check failed: GetAcquiredLocksOnCurrentThread\\(\\)->empty\\(\\). ");
}

}  // namespace
}  // namespace internal
}  // namespace imbase
