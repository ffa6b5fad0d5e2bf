/*
 * Exercises the lock and its owner record, the condition variable that gives the lock up and takes
 * it back, and the set-once flag. The plain tests join their helper threads before reading shared
 * results, so those last reads need no lock. The death tests run a forbidden sequence in a child
 * process and match the text of the failed check, so rewording a check in the lock or flag code
 * breaks them.
 */
#include "base/synchronization/lock.h"

#include <thread>

#include <gtest/gtest.h>

#include "base/synchronization/atomic_flag.h"
#include "base/synchronization/condition_variable.h"
#include "base/time/time.h"

namespace imbase {
namespace {

TEST(LockTest, AcquireReleaseTracksTheOwner) {
  Lock lock;
  lock.Acquire();
  lock.AssertAcquired();
  lock.Release();
  {
    AutoLock auto_lock(lock);
    lock.AssertAcquired();
    {
      AutoUnlock unlock(lock);
    }
    lock.AssertAcquired();
  }
  // Free again: a second acquire on this thread does not deadlock.
  AutoLock again(lock);
}

TEST(LockTest, ExcludesOtherThreads) {
  Lock lock;
  int counter = 0;
  std::vector<std::thread> threads;
  // Four threads times 1000 increments give 4000. The counter is a plain int, so a failure of
  // mutual exclusion can lose updates and leave a smaller total.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        AutoLock auto_lock(lock);
        ++counter;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(4000, counter);
}

using LockDeathTest = testing::Test;

TEST(LockDeathTest, ReleaseByAnotherThreadStops) {
  // The acquiring thread is still the recorded owner when |other| releases, so the check ends the
  // child process before join() can return. The parentheses and the dot are escaped because the
  // expected text is a regular expression.
  EXPECT_DEATH(
      {
        Lock lock;
        lock.Acquire();
        std::thread other([&] { lock.Release(); });
        other.join();
      },
      "Check failed: owning_thread_ref_ == PlatformThread::CurrentRef\\(\\)\\. ");
}

TEST(LockDeathTest, DestroyingAHeldLockStops) {
  EXPECT_DEATH(
      {
        auto* lock = new Lock;
        lock->Acquire();
        delete lock;
      },
      "Check failed: owning_thread_ref_.is_null\\(\\)\\. ");
}

TEST(LockDeathTest, RelockingByTheOwnerStops) {
  // The error-checking mutex refuses it before the owner record is looked at.
  EXPECT_DEATH(
      {
        Lock lock;
        lock.Acquire();
        lock.Acquire();
      },
      "Check failed: rv == 0 \\(");
}

TEST(LockDeathTest, AssertAcquiredOnAFreeLockStops) {
  EXPECT_DEATH(
      {
        Lock lock;
        lock.AssertAcquired();
      },
      "Check failed: owning_thread_ref_ == PlatformThread::CurrentRef");
}

TEST(ConditionVariableTest, TimedWaitTimesOutAndRestoresTheOwner) {
  Lock lock;
  ConditionVariable cv(&lock);
  AutoLock auto_lock(lock);
  const TimeTicks start = TimeTicks::Now();
  cv.TimedWait(TimeDelta::FromMilliseconds(50));
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::FromMilliseconds(50));
  // The waiting thread owns the lock again.
  lock.AssertAcquired();
}

TEST(ConditionVariableTest, ZeroAndNegativeWaitsReturn) {
  Lock lock;
  ConditionVariable cv(&lock);
  AutoLock auto_lock(lock);
  // No thread signals |cv|, so a zero or negative delta taken as an endless wait would hang the
  // test here.
  cv.TimedWait(TimeDelta());
  cv.TimedWait(TimeDelta::FromMilliseconds(-5));
  lock.AssertAcquired();
}

TEST(ConditionVariableTest, BroadcastWakesEveryWaiter) {
  Lock lock;
  ConditionVariable cv(&lock);
  bool go = false;
  int woken = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      AutoLock auto_lock(lock);
      // The loop covers both orders. A thread that gets the lock after the broadcast finds |go|
      // true and skips the wait, and a spurious wakeup just tests |go| again.
      while (!go)
        cv.Wait();
      lock.AssertAcquired();
      ++woken;
    });
  }
  {
    // |go| changes under the lock, so no waiter can read false and then miss the broadcast before
    // it has begun to wait.
    AutoLock auto_lock(lock);
    go = true;
    cv.Broadcast();
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(3, woken);
}

TEST(ConditionVariableTest, HugeTimedWaitIsWokenByBroadcast) {
  Lock lock;
  ConditionVariable cv(&lock);
  bool go = false;
  std::thread waiter([&] {
    AutoLock auto_lock(lock);
    // An early return from this longest of waits would only test |go| again. The loop ends once
    // the broadcasting thread has set it.
    while (!go)
      cv.TimedWait(TimeDelta::Max());
  });
  {
    AutoLock auto_lock(lock);
    go = true;
    cv.Broadcast();
  }
  waiter.join();
}

TEST(AtomicFlagTest, SetIsSeenOnEveryThread) {
  AtomicFlag flag;
  EXPECT_FALSE(flag.IsSet());
  flag.Set();
  EXPECT_TRUE(flag.IsSet());
  bool seen = false;
  std::thread reader([&] { seen = flag.IsSet(); });
  reader.join();
  EXPECT_TRUE(seen);
}

TEST(AtomicFlagTest, BindsToTheFirstSettingThread) {
  // Made on this thread, set on another: the first Set binds it there.
  AtomicFlag flag;
  std::thread setter([&] { flag.Set(); });
  setter.join();
  EXPECT_TRUE(flag.IsSet());
}

TEST(AtomicFlagDeathTest, SetFromASecondSequenceStops) {
  // The first Set() ties the flag to the child's main thread, so the Set() on |other| fails the
  // sequence check.
  EXPECT_DEATH(
      {
        AtomicFlag flag;
        flag.Set();
        std::thread other([&] { flag.Set(); });
        other.join();
      },
      "Check failed: \\(set_sequence_checker_\\)\\.CalledOnValidSequence\\(\\)\\. ");
}

}  // namespace
}  // namespace imbase
