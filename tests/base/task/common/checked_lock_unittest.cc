/*
 * Checks the rule for nesting locks: a lock may be taken while another is held only if the one
 * taken last is its declared predecessor or a universal predecessor. The passing tests end by
 * asserting that the thread's held list is empty, or do so on a second thread. The death tests
 * break one rule each and match the failed check. They use a fixture that skips them where the
 * order is not tracked, since the forbidden sequence would then not be stopped by these checks.
 */
#include "base/task/common/checked_lock.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace imbase {
namespace internal {
namespace {

// The builds that track the order (Debug and sanitizer builds) compile
// these tests with JOV_TRACK_LOCK_ORDER too; elsewhere there is no order
// to check, and the tests that check it are skipped.
#if defined(JOV_TRACK_LOCK_ORDER)
constexpr bool kTracked = true;
#else
constexpr bool kTracked = false;
#endif
constexpr char kNotTracked[] =
    "the lock order is tracked only in Debug and sanitizer builds";

TEST(CheckedLockTest, TestBuildsTrackTheOrder) {
  if (!kTracked)
    GTEST_SKIP() << kNotTracked;
  EXPECT_TRUE(CheckedLockImpl::TracksLockOrder());
}

// The death tests rely on the tracking.
class CheckedLockDeathTest : public ::testing::Test {
 protected:
  // A skip raised in SetUp() keeps the test body from running, so the death tests need no check of
  // their own.
  void SetUp() override {
    if (!kTracked)
      GTEST_SKIP() << kNotTracked;
  }
};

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
  // |a| goes while |b| is still held, so the held list has to drop an entry that is not its
  // newest.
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
    // |b| names |a| as its predecessor, yet it may directly follow |universal|. In the second
    // block the chain is universal, a, b, where |a| has no declared predecessor at all.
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
  // On a single thread this unrelated pair would be refused, as TwoLocksWithoutPredecessors shows.
  // It passes here because the two locks are held by different threads.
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

// The held lock is compared with the predecessor of |b|. That is |a|, not |unrelated|, so the
// second acquire fails.
TEST_F(CheckedLockDeathTest, UnrelatedLockHeld) {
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

TEST_F(CheckedLockDeathTest, ReverseOrder) {
  EXPECT_DEATH(
      {
        CheckedLock a;
        CheckedLock b(&a);
        b.Acquire();
        a.Acquire();
      },
      "previous_lock == allowed_predecessor");
}

TEST_F(CheckedLockDeathTest, TwoLocksWithoutPredecessors) {
  EXPECT_DEATH(
      {
        CheckedLock a;
        CheckedLock b;
        a.Acquire();
        b.Acquire();
      },
      "previous_lock == allowed_predecessor");
}

// A universal predecessor is accepted only as the first lock a thread takes; holding |a| is enough
// to have it refused.
TEST_F(CheckedLockDeathTest, UniversalPredecessorTakenSecond) {
  EXPECT_DEATH(
      {
        CheckedLock a;
        CheckedLock universal{UniversalPredecessor()};
        a.Acquire();
        universal.Acquire();
      },
      "Check failed: !lock->is_universal_predecessor\\(\\). ");
}

// Constructing in place at the address of |a| makes the new lock and the predecessor passed to it
// the same address.
TEST_F(CheckedLockDeathTest, OwnPredecessor) {
  EXPECT_DEATH(
      {
        auto a = std::make_unique<CheckedLock>();
        // Registering a lock as its own predecessor.
        CheckedLock* raw = reinterpret_cast<CheckedLock*>(a.get());
        new (raw) CheckedLock(raw);
      },
      "lock != predecessor.*Reentrant locks are unsupported.");
}

// |a| is destroyed before |b| is built, so |b| names a predecessor that is not registered at that
// moment.
TEST_F(CheckedLockDeathTest, RegisteredBeforeItsPredecessor) {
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

TEST_F(CheckedLockDeathTest, AssertNoLockHeld) {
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
