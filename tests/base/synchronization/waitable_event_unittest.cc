/*
 * Checks how an event keeps, hands out and loses its signal under the two reset policies. A manual
 * event stays signaled until Reset(), while an automatic one gives each signal to a single
 * successful wait or query. The tests with several waiters first poll the queue length, so that
 * the threads are known to be waiting before Signal() is called. Many calls have a side effect on
 * automatic events, so the order of the expectations is part of each test.
 */
#include "base/synchronization/waitable_event.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace imbase {
namespace {

using ResetPolicy = WaitableEvent::ResetPolicy;
using InitialState = WaitableEvent::InitialState;

TEST(WaitableEventTest, ManualResetStaysSignaledUntilReset) {
  WaitableEvent event(ResetPolicy::MANUAL, InitialState::NOT_SIGNALED);
  EXPECT_FALSE(event.IsSignaled());
  event.Signal();
  EXPECT_TRUE(event.IsSignaled());
  // Asking twice shows that the query does not use up a manual event's signal. The timed and
  // untimed waits below leave it in place too, and Wait() would hang if they did not.
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_TRUE(event.TimedWait(TimeDelta::FromMilliseconds(10)));
  event.Wait();
  event.Reset();
  EXPECT_FALSE(event.IsSignaled());
  EXPECT_FALSE(event.TimedWait(TimeDelta::FromMilliseconds(10)));
}

TEST(WaitableEventTest, AutoResetSignalIsConsumedOnce) {
  WaitableEvent event(ResetPolicy::AUTOMATIC, InitialState::NOT_SIGNALED);
  event.Signal();
  // On an automatic event IsSignaled() consumes the signal: the first call takes it and returns
  // true, so the second finds nothing.
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_FALSE(event.IsSignaled());

  event.Signal();
  EXPECT_TRUE(event.TimedWait(TimeDelta::FromMilliseconds(10)));
  EXPECT_FALSE(event.IsSignaled());
}

TEST(WaitableEventTest, InitiallySignaled) {
  WaitableEvent manual(ResetPolicy::MANUAL, InitialState::SIGNALED);
  EXPECT_TRUE(manual.IsSignaled());
  WaitableEvent automatic(ResetPolicy::AUTOMATIC, InitialState::SIGNALED);
  EXPECT_TRUE(automatic.IsSignaled());
  EXPECT_FALSE(automatic.IsSignaled());
}

// The constructor's arguments keep their numbers under either name: 0 is
// manual reset and signaled, 1 automatic reset and not signaled.
static_assert(static_cast<int>(ResetPolicy::kManualReset) == 0);
static_assert(static_cast<int>(ResetPolicy::kAutoReset) == 1);
static_assert(static_cast<int>(InitialState::kSignaled) == 0);
static_assert(static_cast<int>(InitialState::kNotSignaled) == 1);
static_assert(ResetPolicy::kManualReset == ResetPolicy::MANUAL);
static_assert(ResetPolicy::kAutoReset == ResetPolicy::AUTOMATIC);
static_assert(InitialState::kSignaled == InitialState::SIGNALED);
static_assert(InitialState::kNotSignaled == InitialState::NOT_SIGNALED);

TEST(WaitableEventTest, LongNamesSelectTheSamePolicies) {
  WaitableEvent automatic(ResetPolicy::kAutoReset, InitialState::kSignaled);
  EXPECT_TRUE(automatic.IsSignaled());
  EXPECT_FALSE(automatic.IsSignaled());
  WaitableEvent manual(ResetPolicy::kManualReset, InitialState::kNotSignaled);
  EXPECT_FALSE(manual.IsSignaled());
  manual.Signal();
  EXPECT_TRUE(manual.IsSignaled());
  EXPECT_TRUE(manual.IsSignaled());
}

TEST(WaitableEventTest, ZeroAndNegativeWaitsDoNotBlock) {
  // |expected| is the result of the wait and |signaled_after| what is left behind it. With a
  // signal set, both policies return true, but only the manual event is still signaled afterwards,
  // as the automatic one spent its signal on the wait.
  struct Case {
    ResetPolicy policy;
    bool signal;
    bool expected;
    bool signaled_after;
  } cases[] = {
      {ResetPolicy::MANUAL, false, false, false},
      {ResetPolicy::MANUAL, true, true, true},
      {ResetPolicy::AUTOMATIC, false, false, false},
      {ResetPolicy::AUTOMATIC, true, true, false},
  };
  for (const TimeDelta wait : {TimeDelta(), TimeDelta::FromMilliseconds(-1)}) {
    for (const auto& c : cases) {
      // A new event for each case keeps the consuming query at the end of one case from affecting
      // the next.
      WaitableEvent event(c.policy, InitialState::NOT_SIGNALED);
      if (c.signal)
        event.Signal();
      EXPECT_EQ(c.expected, event.TimedWait(wait));
      EXPECT_EQ(c.signaled_after, event.IsSignaled());
    }
  }
}

TEST(WaitableEventTest, TimedWaitTimesOut) {
  // The timeout below also shows that a default-constructed event starts out not signaled.
  WaitableEvent event;
  const TimeTicks start = TimeTicks::Now();
  EXPECT_FALSE(event.TimedWait(TimeDelta::FromMilliseconds(30)));
  EXPECT_GE(TimeTicks::Now() - start, TimeDelta::FromMilliseconds(30));
}

TEST(WaitableEventTest, SignalFromAnotherThreadReleasesAWait) {
  WaitableEvent event;
  // Either order works: a signal sent before Wait() stays on the event, and one sent later
  // releases the queued thread.
  std::thread signaler([&] { event.Signal(); });
  event.Wait();
  signaler.join();
}

// Waits until |count| threads are queued on |event|, in the order they
// were started.
void WaitUntilQueued(WaitableEvent& event, size_t count) {
  // Polls, since a started thread may not have reached its wait yet. Starting one thread, calling
  // this and then starting the next gives a known queue order.
  while (event.WaiterCountForTesting() < count)
    std::this_thread::yield();
}

TEST(WaitableEventTest, AutoResetReleasesWaitersOneAtATimeInOrder) {
  WaitableEvent event(ResetPolicy::AUTOMATIC, InitialState::NOT_SIGNALED);
  Lock order_lock;
  std::vector<int> order;

  auto waiter = [&](int id) {
    event.Wait();
    AutoLock auto_lock(order_lock);
    order.push_back(id);
  };
  std::thread first(waiter, 1);
  WaitUntilQueued(event, 1);
  std::thread second(waiter, 2);
  WaitUntilQueued(event, 2);

  // Only one signal is out, so |second| stays blocked. Joining |first| would hang if the signal
  // had gone to the later waiter.
  event.Signal();
  first.join();
  {
    // |second| is still running, so |order| is read under its lock here. After both joins the lock
    // is no longer needed.
    AutoLock auto_lock(order_lock);
    ASSERT_EQ(1u, order.size());
    EXPECT_EQ(1, order[0]);
  }
  event.Signal();
  second.join();
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ(2, order[1]);
  // Both signals were taken by waiters.
  EXPECT_FALSE(event.IsSignaled());
}

TEST(WaitableEventTest, ManualResetReleasesEveryWaiter) {
  WaitableEvent event(ResetPolicy::MANUAL, InitialState::NOT_SIGNALED);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      event.Wait();
      released.fetch_add(1);
    });
  }
  // All three must be queued before the signal. A late thread would pass straight through the
  // signaled event, and the release of several queued waiters would go untested.
  WaitUntilQueued(event, 3);
  event.Signal();
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(3, released.load());
  EXPECT_TRUE(event.IsSignaled());
}

TEST(WaitableEventTest, TimedOutWaiterDoesNotSwallowALaterSignal) {
  WaitableEvent event(ResetPolicy::AUTOMATIC, InitialState::NOT_SIGNALED);
  EXPECT_FALSE(event.TimedWait(TimeDelta::FromMilliseconds(5)));
  // The timed-out waiter left the list; the signal stays on the event.
  event.Signal();
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_FALSE(event.IsSignaled());
}

TEST(WaitableEventTest, KernelOutlivesTheEventWhileSignaling) {
  // The waiter may destroy the event as soon as it is released.
  for (int i = 0; i < 20; ++i) {
    auto* event =
        new WaitableEvent(ResetPolicy::AUTOMATIC, InitialState::NOT_SIGNALED);
    std::thread signaler([event] { event->Signal(); });
    event->Wait();
    signaler.join();
    delete event;
  }
}

}  // namespace
}  // namespace imbase
