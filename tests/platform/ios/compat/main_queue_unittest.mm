#import "platform/ios/compat/main_queue.h"

#import <Foundation/Foundation.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "gtest/gtest.h"
#import "platform/ios/compat/retained.h"
#import "tests/platform/ios/support/dealloc_flag.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

using imbase::TimeDelta;

class MainQueueTest : public testing::ObjCTest {
 public:
  // Appends |label| to |order_| when run.
  imbase::OnceClosure Record(std::string label) {
    return imbase::BindOnce([](std::vector<std::string>* order,
                               std::string label) { order->push_back(label); },
                            &order_, std::move(label));
  }

  std::vector<std::string> order_;
};

TEST_F(MainQueueTest, PostingNeverRunsAtOnceEvenOnTheMainThread) {
  __block int ran = 0;
  ASSERT_TRUE(queue()->IsMainThread());
  DispatchAsyncMain(^{
    ++ran;
  });
  EXPECT_EQ(0, ran);
  EXPECT_EQ(1u, RunMainQueue());
  EXPECT_EQ(1, ran);
  EXPECT_EQ(0u, RunMainQueue());
}

TEST_F(MainQueueTest, RunsInPostingOrderIncludingTasksPostedWhileDraining) {
  queue()->Post(Record("a"));
  queue()->Post(imbase::BindOnce(
      [](MainQueueTest* test) {
        test->order_.push_back("b");
        test->queue()->Post(test->Record("d"));
      },
      this));
  queue()->Post(Record("c"));
  EXPECT_EQ(4u, RunMainQueue());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), order_);
}

// Tasks posted from several threads keep each thread's order.
TEST_F(MainQueueTest, KeepsEachPostersOrder) {
  constexpr int kThreads = 4;
  constexpr int kTasks = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kTasks; ++i) {
        MainQueue::GetInstance()->Post(imbase::BindOnce(
            [](std::vector<int>* list, int i) { list->push_back(i); }, &seen[t],
            i));
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(static_cast<size_t>(kThreads * kTasks), RunMainQueue());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(static_cast<size_t>(kTasks), seen[t].size());
    for (int i = 0; i < kTasks; ++i)
      EXPECT_EQ(i, seen[t][i]);
  }
}

TEST_F(MainQueueTest, DelayedTasksRunWhenDueOnTheFakeClock) {
  queue()->PostDelayed(TimeDelta::FromSeconds(5), Record("5s"));
  queue()->PostDelayed(TimeDelta::FromSeconds(2), Record("2s first"));
  queue()->PostDelayed(TimeDelta::FromSeconds(2), Record("2s second"));
  EXPECT_EQ(0u, RunMainQueue());
  EXPECT_EQ(clock_.NowTicks() + TimeDelta::FromSeconds(2),
            queue()->NextDelayedRunTime());

  Advance(TimeDelta::FromMilliseconds(1999));
  EXPECT_TRUE(order_.empty());
  Advance(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ((std::vector<std::string>{"2s first", "2s second"}), order_);
  Advance(TimeDelta::FromSeconds(3));
  EXPECT_EQ(3u, order_.size());
  EXPECT_EQ("5s", order_.back());
  EXPECT_TRUE(queue()->NextDelayedRunTime().is_null());
  EXPECT_EQ(0u, queue()->pending());
}

// A task that falls due joins the queue at that moment: behind the tasks
// queued before, ahead of those posted after.
TEST_F(MainQueueTest, DueTaskJoinsTheQueueWhenItFallsDue) {
  queue()->Post(Record("before"));
  queue()->PostDelayed(TimeDelta::FromSeconds(1), Record("delayed"));
  clock_.Advance(TimeDelta::FromSeconds(1));
  queue()->Post(Record("after"));
  RunMainQueue();
  EXPECT_EQ((std::vector<std::string>{"before", "delayed", "after"}), order_);
}

// Advancing runs each delayed task at its own time, so one posted by an
// earlier task within the window runs within it too.
TEST_F(MainQueueTest, AdvanceRunsTasksPostedWithinTheWindow) {
  queue()->PostDelayed(TimeDelta::FromSeconds(3),
                       imbase::BindOnce(
                           [](MainQueueTest* test) {
                             test->order_.push_back("3s");
                             test->queue()->PostDelayed(
                                 TimeDelta::FromSeconds(2), test->Record("5s"));
                           },
                           this));
  queue()->PostDelayed(TimeDelta::FromSeconds(6), Record("6s"));
  const imbase::TimeTicks start = clock_.NowTicks();
  Advance(TimeDelta::FromSeconds(10));
  EXPECT_EQ((std::vector<std::string>{"3s", "5s", "6s"}), order_);
  EXPECT_EQ(start + TimeDelta::FromSeconds(10), clock_.NowTicks());
}

TEST_F(MainQueueTest, DispatchAfterRunsTheBlockWhenDue) {
  __block int ran = 0;
  DispatchAfterMain(TimeDelta::FromSeconds(30), ^{
    ++ran;
  });
  Advance(TimeDelta::FromSeconds(29));
  EXPECT_EQ(0, ran);
  Advance(TimeDelta::FromSeconds(1));
  EXPECT_EQ(1, ran);
}

TEST_F(MainQueueTest, OnlyTheDrainingThreadIsTheMainThread) {
  EXPECT_TRUE(IsMainThread());
  bool other_is_main = true;
  std::thread([&other_is_main] { other_is_main = IsMainThread(); }).join();
  EXPECT_FALSE(other_is_main);

  __block bool inside_task = false;
  DispatchAsyncMain(^{
    inside_task = IsMainThread();
  });
  RunMainQueue();
  EXPECT_TRUE(inside_task);
}

TEST_F(MainQueueTest, FirstDrainBindsItsThread) {
  queue()->ResetForTesting();
  EXPECT_FALSE(IsMainThread());
  RunMainQueue();
  EXPECT_TRUE(IsMainThread());
}

TEST_F(MainQueueTest, DrainingOnAnotherThreadStops) {
  EXPECT_DEATH(
      std::thread([] { MainQueue::GetInstance()->RunUntilIdle(); }).join(),
      "the main queue runs on its main thread only");
}

TEST_F(MainQueueTest, WaitForWorkWakesOnAPostFromAnotherThread) {
  imbase::WaitableEvent waiting;
  std::thread poster([&waiting] {
    waiting.Wait();
    DispatchAsyncMain(^{
    });
  });
  EXPECT_FALSE(queue()->WaitForWork(TimeDelta()));
  waiting.Signal();
  EXPECT_TRUE(queue()->WaitForWork(TimeDelta::FromSeconds(60)));
  poster.join();
  EXPECT_EQ(1u, RunMainQueue());
}

TEST_F(MainQueueTest, WaitForWorkSeesADelayedTaskFallDue) {
  queue()->PostDelayed(TimeDelta::FromSeconds(1), Record("due"));
  EXPECT_FALSE(queue()->WaitForWork(TimeDelta()));
  clock_.Advance(TimeDelta::FromSeconds(1));
  EXPECT_TRUE(queue()->WaitForWork(TimeDelta()));
}

// A block runs after its poster's scope is gone, with what it holds alive,
// and what it held is released once it ran.
TEST_F(MainQueueTest, PostedBlockKeepsRetainedCapturesUntilItRan) {
  int deallocs = 0;
  int* deallocs_seen = &deallocs;
  __block bool seen_alive = false;
  {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    Retained<JOVTestDeallocFlag*> held(
        [JOVTestDeallocFlag flagCountingInto:&deallocs]);
    DispatchAsyncMain(^{
      seen_alive = held.get() != nil && *deallocs_seen == 0;
    });
    [pool drain];
  }
  EXPECT_EQ(0, deallocs);
  RunMainQueue();
  EXPECT_TRUE(seen_alive);
  EXPECT_EQ(1, deallocs);
}

// Each task has its own autorelease pool.
TEST_F(MainQueueTest, AutoreleasedObjectsGoWhenTheirTaskEnds) {
  int deallocs = 0;
  int* deallocs_seen = &deallocs;
  __block int during_task = -1;
  DispatchAsyncMain(^{
    [JOVTestDeallocFlag flagCountingInto:deallocs_seen];
    during_task = *deallocs_seen;
  });
  // Only the outer pool of the test would free it otherwise.
  RunMainQueue();
  EXPECT_EQ(0, during_task);
  EXPECT_EQ(1, deallocs);
}

// Runs the calling thread's Foundation run loop, as a host's main loop does,
// until |done| holds or a minute has passed; whether |done| held.
bool RunLoopUntil(bool (^done)(void)) {
  NSDate* give_up = [NSDate dateWithTimeIntervalSinceNow:60];
  while (!done() && [give_up timeIntervalSinceNow] > 0) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [[NSRunLoop currentRunLoop]
        runMode:NSDefaultRunLoopMode
     beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.05]];
    [pool drain];
  }
  return done();
}

// A host that only runs its run loop gets every task posted from other
// threads, in each poster's order, however many posts share one wake-up.
TEST_F(MainQueueTest, TheMainThreadsRunLoopDrainsTasksPostedElsewhere) {
  constexpr int kPosts = 500;
  std::vector<int> seen;
  std::vector<int>* seen_by_tasks = &seen;
  std::thread poster([seen_by_tasks] {
    for (int i = 0; i < kPosts; ++i) {
      DispatchAsyncMain(^{
        seen_by_tasks->push_back(i);
      });
    }
  });
  EXPECT_TRUE(RunLoopUntil(^{
    return seen_by_tasks->size() == static_cast<size_t>(kPosts);
  }));
  poster.join();
  for (int i = 0; i < static_cast<int>(seen.size()); ++i)
    EXPECT_EQ(i, seen[i]);
  EXPECT_TRUE(IsMainThread());
}

// A delayed task posted from another thread runs from the run loop's timer
// once it falls due, and not before.
TEST_F(MainQueueTest, TheRunLoopRunsADelayedTaskWhenItFallsDue) {
  bool ran_flag = false;
  bool* ran = &ran_flag;
  std::thread([ran] {
    DispatchAfterMain(TimeDelta::FromMilliseconds(20), ^{
      *ran = true;
    });
  }).join();
  // The wake-up drains nothing yet: the task is not due on the layer's clock.
  [[NSRunLoop currentRunLoop]
         runMode:NSDefaultRunLoopMode
      beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.01]];
  EXPECT_FALSE(*ran);
  clock_.Advance(TimeDelta::FromMilliseconds(20));
  EXPECT_TRUE(RunLoopUntil(^{
    return *ran;
  }));
}

// With the loop never run, posts still queue and a manual drain runs them;
// the loop, run later, finds nothing left to run twice.
TEST_F(MainQueueTest, AManualDrainAndTheRunLoopShareTheQueue) {
  int ran_count = 0;
  int* ran = &ran_count;
  std::thread([ran] {
    DispatchAsyncMain(^{
      ++*ran;
    });
  }).join();
  EXPECT_EQ(1u, RunMainQueue());
  [[NSRunLoop currentRunLoop]
         runMode:NSDefaultRunLoopMode
      beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.01]];
  EXPECT_EQ(1, *ran);
  std::thread([ran] {
    DispatchAsyncMain(^{
      ++*ran;
    });
  }).join();
  EXPECT_TRUE(RunLoopUntil(^{
    return *ran == 2;
  }));
}

TEST_F(MainQueueTest, ResetDropsEveryTask) {
  __block int ran = 0;
  DispatchAsyncMain(^{
    ++ran;
  });
  DispatchAfterMain(TimeDelta::FromSeconds(1), ^{
    ++ran;
  });
  queue()->ResetForTesting();
  EXPECT_EQ(0u, queue()->pending());
  queue()->BindToCurrentThread();
  Advance(TimeDelta::FromSeconds(2));
  EXPECT_EQ(0, ran);
}

}  // namespace
}  // namespace compat
}  // namespace jov
