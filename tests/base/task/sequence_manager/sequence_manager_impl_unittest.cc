/*
 * Drives a SequenceManagerImpl one step at a time, on a clock that moves when a test says so, and
 * checks which posted tasks run, in what order and with which wake-up requests. Tasks go in
 * through a queue's task runner, Advance makes delayed ones due, and the controller's RunOneTask
 * or RunUntilIdle selects and runs them. Results come back through a log the tasks write to, the
 * enqueue orders the controller recorded, and its counts of scheduled work. Tests that post from
 * real threads join them before reading shared results. Objects bound into tasks or registered as
 * observers are locals, so they must outlast their use by the manager.
 */
#include "base/task/sequence_manager/sequence_manager_impl.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/memory/weak_ptr.h"
#include "base/message_loop/message_loop_current.h"
#include "base/task/sequence_manager/real_time_domain.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/time_domain.h"
#include "base/task/sequence_manager/work_queue.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread_task_runner_handle.h"
#include "tests/base/task/sequence_manager/fake_thread_controller.h"

namespace imbase {
namespace sequence_manager {
namespace {

using internal::TaskQueueImpl;

TimeDelta Ms(int64_t ms) {
  return TimeDelta::FromMilliseconds(ms);
}

void Nop() {}

// The log is bound as a raw pointer, so the vector has to outlive every task that may still write
// to it.
void Record(std::vector<std::string>* log, std::string entry) {
  log->push_back(std::move(entry));
}

// A bound object whose weak pointers cancel the tasks bound to it.
class Target {
 public:
  // Bound through a weak pointer, this call is dropped once Invalidate has run, so a missing log
  // entry shows the task was cancelled.
  void Record(std::vector<std::string>* log, std::string entry) {
    log->push_back(std::move(entry));
  }
  void Invalidate() { factory_.InvalidateWeakPtrs(); }
  WeakPtr<Target> GetWeakPtr() { return factory_.GetWeakPtr(); }

 private:
  WeakPtrFactory<Target> factory_{this};
};

// The fixture declares no state of its own: manager_, controller_, clock_, CreateQueue and Advance
// are inherited from SequenceManagerTestBase.
class SequenceManagerTest : public testing::Test,
                            public test::SequenceManagerTestBase {
 protected:
  // Gives access to counters that exist on the implementation, such as the number of delayed
  // incoming tasks. The result is a raw pointer and holds no reference, so use it while the queue
  // is registered.
  TaskQueueImpl* Impl(const scoped_refptr<TaskQueue>& queue) {
    return queue->GetTaskQueueImplForTest();
  }
};

TEST_F(SequenceManagerTest, NoQueues) {
  EXPECT_EQ(nullptr, manager_->SelectNextTask());
  LazyNow lazy_now(&clock_);
  // A maximum delay means there is nothing to wait for, as opposed to zero, which would mean work
  // is ready now.
  EXPECT_TRUE(manager_->DelayTillNextTask(&lazy_now).is_max());
  EXPECT_TRUE(manager_->IsIdleForTesting());
}

TEST_F(SequenceManagerTest, FirstEnqueueOrderIsTwo) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "a"));
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "b"));
  // Selecting by hand exposes the Task itself, so its numbers can be read before it runs.
  Task* task = manager_->SelectNextTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(2u, task->enqueue_order());
  EXPECT_EQ(2, task->sequence_num);
  std::move(task->callback).Run();
  // Each task taken from SelectNextTask is closed with DidRunTask after its callback has run; the
  // controller can then go on to the next one.
  manager_->DidRunTask();
  EXPECT_EQ(1, controller_->RunUntilIdle());
  // Task "a" had order 2 but was run by hand, so the controller recorded just "b" with order 3.
  EXPECT_EQ(std::vector<uint64_t>({3}), controller_->ran_enqueue_orders());
  EXPECT_EQ(std::vector<std::string>({"a", "b"}), log);
}

TEST_F(SequenceManagerTest, DefaultRunnerPublishedThroughController) {
  auto queue = CreateQueue("default_tq");
  // Making a runner the default is what publishes it as this thread's ThreadTaskRunnerHandle;
  // creating the queue is a separate step.
  manager_->SetDefaultTaskRunner(queue->task_runner());
  EXPECT_EQ(queue->task_runner(), manager_->GetTaskRunner());
  ASSERT_TRUE(ThreadTaskRunnerHandle::IsSet());
  EXPECT_EQ(queue->task_runner(), ThreadTaskRunnerHandle::Get());
  EXPECT_TRUE(queue->task_runner()->BelongsToCurrentThread());
  EXPECT_STREQ("default_tq", queue->GetName());
}

// Immediate tasks of one queue run in the order their posts took the
// queue's lock, across posting threads.
TEST_F(SequenceManagerTest, FifoAcrossPostingThreads) {
  auto queue = CreateQueue();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::vector<std::pair<int, int>> ran;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // The thread index is captured by value because the loop changes t while earlier threads are
    // already running. The queue and the result vector can be captured by reference since the
    // threads are joined in this scope.
    threads.emplace_back([&queue, &ran, t] {
      for (int i = 0; i < kPerThread; i++) {
        EXPECT_TRUE(queue->task_runner()->PostTask(
            FROM_HERE,
            BindOnce(
                [](std::vector<std::pair<int, int>>* ran, int t, int i) {
                  // No lock is needed around this vector: the posting threads merely bind its
                  // address, and the tasks that write to it run on the test thread after the
                  // joins.
                  ran->push_back({t, i});
                },
                Unretained(&ran), t, i)));
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  // 4 threads with 500 posts each give 2000 tasks.
  EXPECT_EQ(kThreads * kPerThread, controller_->RunUntilIdle());

  // Per thread in posting order; overall in increasing enqueue order.
  std::vector<int> next(kThreads, 0);
  // next[t] is the index expected next from thread t. Threads may interleave freely: (0,0), (2,0),
  // (0,1) passes, while (0,1) arriving before (0,0) fails because next[0] is still 0.
  for (auto [t, i] : ran) {
    EXPECT_EQ(next[t], i);
    next[t] = i + 1;
  }
  const auto& orders = controller_->ran_enqueue_orders();
  // Starting at 1 keeps orders[i - 1] in range, also for an empty list. The strict comparison
  // rules out duplicate enqueue orders as well as reversed ones.
  for (size_t i = 1; i < orders.size(); i++)
    ASSERT_LT(orders[i - 1], orders[i]);
}

TEST_F(SequenceManagerTest, OnlyFirstPostIntoIdleQueueSchedulesWork) {
  auto queue = CreateQueue();
  // Counting from here leaves out any request made while the queue was being created.
  int before = controller_->schedule_work_count();
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  EXPECT_EQ(before + 1, controller_->schedule_work_count());
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  // The first task is still waiting and its wake-up is outstanding, so the second post adds no
  // request.
  EXPECT_EQ(before + 1, controller_->schedule_work_count());
  EXPECT_EQ(2, controller_->RunUntilIdle());
  // Idle again: the next post wakes the thread again.
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  EXPECT_EQ(before + 2, controller_->schedule_work_count());
}

TEST_F(SequenceManagerTest, PostFromRunningTaskDoesNotScheduleWhileQueued) {
  auto queue = CreateQueue();
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  // Read after both posts, so the request made by the first of them is already included.
  int before = controller_->schedule_work_count();
  // The first task runs; the immediate work queue still holds the second,
  // so a post from the task needs no wake-up.
  ASSERT_TRUE(controller_->RunOneTask());
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  EXPECT_EQ(before, controller_->schedule_work_count());
  // The two left are the second original task and the one posted after the first had run.
  EXPECT_EQ(2, controller_->RunUntilIdle());
}

TEST_F(SequenceManagerTest, DelayedTasksRunByDueTimeThenPostingOrder) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  // Due times are 30, 10 and 10 ms. Tasks "2" and "3" tie and fall back to posting order, and "1"
  // comes last although it was posted first.
  queue->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Record, &log, "1"),
                                        Ms(30));
  queue->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Record, &log, "2"),
                                        Ms(10));
  queue->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Record, &log, "3"),
                                        Ms(10));
  // The clock has not moved since the posts, so none of the three is due yet.
  EXPECT_EQ(0, controller_->RunUntilIdle());
  Advance(Ms(10));
  EXPECT_EQ(2, controller_->RunUntilIdle());
  Advance(Ms(20));
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"2", "3", "1"}), log);
}

TEST_F(SequenceManagerTest, DueDelayedTaskTakesPlaceWhenItFallsDue) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  queue->task_runner()->PostDelayedTask(
      FROM_HERE, BindOnce(&Record, &log, "delayed"), Ms(5));
  queue->task_runner()->PostTask(FROM_HERE,
                                 BindOnce(&Record, &log, "immediate-before"));
  // Both tasks are now ready to run, so the result depends on enqueue order and not on readiness.
  // The immediate task took its order when posted; the delayed one gets its order when it is moved
  // out of the delayed queue.
  Advance(Ms(5));
  // The delayed task becomes ready at the next selection, after the
  // immediate task that was posted earlier.
  EXPECT_EQ(2, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"immediate-before", "delayed"}), log);
}

TEST_F(SequenceManagerTest, CancelledDelayedTaskNeverRunsNorTakesAnOrder) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  Target target;
  // This post takes number 2, which leaves 3 and 4 for the two delayed posts below.
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "x"));
  queue->task_runner()->PostDelayedTask(
      FROM_HERE,
      BindOnce(&Target::Record, target.GetWeakPtr(), &log, "cancelled"),
      Ms(10));
  queue->task_runner()->PostDelayedTask(
      FROM_HERE, BindOnce(&Record, &log, "live"), Ms(10));
  // Cancelled before its due time, the task is dropped when it would have become ready. Had it
  // been given an enqueue order, the live task would have ended up with 6 instead of 5.
  target.Invalidate();
  EXPECT_EQ(1, controller_->RunUntilIdle());  // x, order 2
  Advance(Ms(10));
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"x", "live"}), log);
  // Sequence numbers 3 and 4 went to the delayed posts; the live task got
  // the next number, 5, when it became due.
  EXPECT_EQ(std::vector<uint64_t>({2, 5}), controller_->ran_enqueue_orders());
}

TEST_F(SequenceManagerTest, CancelledImmediateTasksAreSkipped) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  Target target;
  queue->task_runner()->PostTask(
      FROM_HERE, BindOnce(&Target::Record, target.GetWeakPtr(), &log, "a"));
  queue->task_runner()->PostTask(
      FROM_HERE, BindOnce(&Target::Record, target.GetWeakPtr(), &log, "b"));
  target.Invalidate();
  // One selection has to go past both cancelled tasks before it can report that nothing is left.
  // The idle check that follows shows they were removed from the queue and not just passed over.
  EXPECT_EQ(nullptr, manager_->SelectNextTask());
  EXPECT_TRUE(manager_->IsIdleForTesting());

  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "d"));
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"d"}), log);
}

TEST_F(SequenceManagerTest, DelayedWakeUpsReachTheController) {
  auto q1 = CreateQueue("q1");
  auto q2 = CreateQueue("q2");
  // The fake clock stands still during the posts, so the due times can be compared exactly with
  // this start value.
  TimeTicks start = clock_.NowTicks();
  q1->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(20));
  ASSERT_EQ(1u, controller_->delayed_do_work_requests().size());
  EXPECT_EQ((start + Ms(20)).ToInternalValue(),
            controller_->delayed_do_work_requests()[0].ToInternalValue());

  // A later wake-up in another queue tells the controller nothing.
  q2->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(50));
  EXPECT_EQ(1u, controller_->delayed_do_work_requests().size());

  // An earlier one moves the domain's earliest time.
  q2->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(5));
  ASSERT_EQ(2u, controller_->delayed_do_work_requests().size());
  EXPECT_EQ((start + Ms(5)).ToInternalValue(),
            controller_->delayed_do_work_requests()[1].ToInternalValue());

  LazyNow lazy_now(&clock_);
  // The pending delays are 20, 50 and 5 ms across two queues, and the manager reports the
  // smallest.
  EXPECT_EQ(Ms(5), manager_->DelayTillNextTask(&lazy_now));

  // Running everything removes the last wake-up: wake "never".
  Advance(Ms(50));
  // At 50 ms the tasks due at 5, 20 and 50 ms have all become ready, the last one exactly on its
  // due time.
  EXPECT_EQ(3, controller_->RunUntilIdle());
  // The latest request is the one that counts; running the tasks may have produced others before
  // it.
  EXPECT_TRUE(controller_->delayed_do_work_requests().back().is_max());
  LazyNow later(&clock_);
  EXPECT_TRUE(manager_->DelayTillNextTask(&later).is_max());
}

TEST_F(SequenceManagerTest, QueuesWithEqualWakeUpsServedInPostingOrder) {
  auto q1 = CreateQueue("q1");
  auto q2 = CreateQueue("q2");
  std::vector<std::string> log;
  // q2 posts first although q1 was created first, so the expected order can't come from the order
  // of creation.
  q2->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Record, &log, "q2"),
                                     Ms(10));
  q1->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Record, &log, "q1"),
                                     Ms(10));
  Advance(Ms(10));
  EXPECT_EQ(2, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"q2", "q1"}), log);
}

TEST_F(SequenceManagerTest, CrossThreadDelayedTaskAlreadyDueGoesStraightIn) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  // A delayed post from another thread does not touch the delayed queue directly. It travels
  // inside an immediate carrier task, which files it once it runs on the manager's thread.
  std::thread poster([&] {
    queue->task_runner()->PostDelayedTask(
        FROM_HERE, BindOnce(&Record, &log, "delayed"), Ms(10));
  });
  poster.join();
  // Only the carrier is queued so far.
  EXPECT_EQ(0u, Impl(queue)->GetNumberOfDelayedIncomingTasksForTest());
  // 15 ms is past the 10 ms delay, so the task has already expired when the carrier unpacks it.
  Advance(Ms(15));
  // The carrier runs and moves the expired task into the delayed work queue;
  // it then runs in the same pass.
  EXPECT_EQ(2, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"delayed"}), log);
}

TEST_F(SequenceManagerTest, CrossThreadDelayedTaskNotYetDueWaits) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  std::thread poster([&] {
    queue->task_runner()->PostDelayedTask(
        FROM_HERE, BindOnce(&Record, &log, "delayed"), Ms(10));
  });
  poster.join();
  // At time 0 the task still has 10 ms to go, so the carrier files it as a delayed incoming task,
  // where the next line finds it.
  EXPECT_EQ(1, controller_->RunUntilIdle());  // the carrier
  EXPECT_EQ(1u, Impl(queue)->GetNumberOfDelayedIncomingTasksForTest());
  EXPECT_TRUE(log.empty());
  Advance(Ms(10));
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"delayed"}), log);
}

TEST_F(SequenceManagerTest, NegativeDelayRunsAsImmediate) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  // The clock is never advanced in this test, so the task can run only if a delay of -5 ms is
  // handled as no delay at all.
  EXPECT_TRUE(queue->task_runner()->PostDelayedTask(
      FROM_HERE, BindOnce(&Record, &log, "a"), Ms(-5)));
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"a"}), log);
}

// Outside a nested loop everything runs; inside, non-nestable tasks are set
// aside and run first, in order, once the outermost nested loop ends.
TEST_F(SequenceManagerTest, NonNestableTasksDeferredWhileNested) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  queue->task_runner()->PostNonNestableTask(FROM_HERE,
                                            BindOnce(&Record, &log, "nn1"));
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "n1"));
  queue->task_runner()->PostNonNestableTask(FROM_HERE,
                                            BindOnce(&Record, &log, "nn2"));
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "n2"));
  // n3 is still queued when the nested loop ends. That makes it possible to tell that set-aside
  // tasks go ahead of waiting work and are not simply appended behind it.
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "n3"));

  controller_->BeginNestedRunLoop();
  // Each selection sets the non-nestable front task aside and runs the
  // nestable one behind it.
  EXPECT_TRUE(controller_->RunOneTask());
  EXPECT_TRUE(controller_->RunOneTask());
  EXPECT_EQ(std::vector<std::string>({"n1", "n2"}), log);
  controller_->ExitNestedRunLoop();
  // The set-aside tasks run first, in the order they were set aside.
  EXPECT_EQ(3, controller_->RunUntilIdle());
  // In trace form: the first selection sets nn1 aside and runs n1, the second sets nn2 aside and
  // runs n2; after the exit nn1, nn2 and n3 follow.
  EXPECT_EQ(std::vector<std::string>({"n1", "n2", "nn1", "nn2", "n3"}), log);
}

TEST_F(SequenceManagerTest, NestingObserverIsTold) {
  class Observer : public SequenceManager::Observer {
   public:
    void OnBeginNestedRunLoop() override { events.push_back("begin"); }
    void OnExitNestedRunLoop() override { events.push_back("exit"); }
    std::vector<std::string> events;
  } observer;
  manager_->SetObserver(&observer);
  controller_->BeginNestedRunLoop();
  controller_->ExitNestedRunLoop();
  EXPECT_EQ(std::vector<std::string>({"begin", "exit"}), observer.events);
  // The observer is a local and is destroyed before the fixture's manager, so the pointer has to
  // be cleared here.
  manager_->SetObserver(nullptr);
}

TEST_F(SequenceManagerTest,
       DeferredTaskOfQueueUnregisteredWhileNestedIsDropped) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  queue->task_runner()->PostNonNestableTask(FROM_HERE,
                                            BindOnce(&Record, &log, "nn"));
  controller_->BeginNestedRunLoop();
  // This pass runs nothing, but it has an effect that the test relies on: it moves "nn" from the
  // queue to the set-aside tasks. Without it the shutdown below would discard an ordinary queued
  // task instead.
  EXPECT_EQ(0, controller_->RunUntilIdle());
  queue->ShutdownTaskQueue();
  controller_->ExitNestedRunLoop();
  EXPECT_EQ(0, controller_->RunUntilIdle());
  EXPECT_TRUE(log.empty());
}

TEST_F(SequenceManagerTest, TaskRunnerForCurrentTask) {
  auto q1 = CreateQueue("q1");
  auto q2 = CreateQueue("q2");
  // Outside any running task there is no current runner, and the same must hold again at the end.
  EXPECT_FALSE(manager_->GetTaskRunnerForCurrentTask());
  std::vector<SequencedTaskRunner*> seen;
  q1->task_runner()->PostTask(
      FROM_HERE,
      BindOnce(
          [](internal::SequenceManagerImpl* manager,
             test::FakeThreadController* controller,
             std::vector<SequencedTaskRunner*>* seen) {
            seen->push_back(manager->GetTaskRunnerForCurrentTask().get());
            // A nested task of another queue.
            controller->BeginNestedRunLoop();
            // The inner run executes q2's task while q1's is still on the stack. The second
            // recording in this task then shows that q1 is current again once the nested task is
            // done.
            controller->RunUntilIdle();
            controller->ExitNestedRunLoop();
            seen->push_back(manager->GetTaskRunnerForCurrentTask().get());
          },
          manager_.get(), controller_, &seen));
  q2->task_runner()->PostTask(
      FROM_HERE,
      BindOnce(
          [](internal::SequenceManagerImpl* manager,
             std::vector<SequencedTaskRunner*>* seen) {
            seen->push_back(manager->GetTaskRunnerForCurrentTask().get());
          },
          manager_.get(), &seen));
  // The outer run counts one task, since q2's was consumed by the inner run.
  EXPECT_EQ(1, controller_->RunUntilIdle());
  ASSERT_EQ(3u, seen.size());
  // The raw pointers can be compared here because both queue handles are still held.
  EXPECT_EQ(q1->task_runner().get(), seen[0]);
  EXPECT_EQ(q2->task_runner().get(), seen[1]);
  EXPECT_EQ(q1->task_runner().get(), seen[2]);
  EXPECT_FALSE(manager_->GetTaskRunnerForCurrentTask());
}

// Dropping the last reference to a handle lets the queued tasks run before
// the queue is unregistered and destroyed.
TEST_F(SequenceManagerTest, GracefulShutdownRunsWhatRemains) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  // The runner is kept separately because the test goes on posting after the handle is gone.
  scoped_refptr<SingleThreadTaskRunner> runner = queue->task_runner();
  runner->PostTask(FROM_HERE, BindOnce(&Record, &log, "a"));
  runner->PostTask(FROM_HERE, BindOnce(&Record, &log, "b"));
  // Releasing the last handle starts a graceful shutdown: the queue stops accepting posts when it
  // runs empty, not at this point.
  queue = nullptr;
  // Still accepting until it empties.
  EXPECT_TRUE(runner->PostTask(FROM_HERE, BindOnce(&Record, &log, "c")));
  EXPECT_EQ(3u, manager_->GetPendingTaskCountForTesting());
  EXPECT_EQ(3, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), log);
  // The last task found the queue empty: unregistered and gone.
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindOnce(&Nop)));
}

TEST_F(SequenceManagerTest, ShutdownTaskQueueDiscardsQueuedTasks) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "a"));
  queue->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Record, &log, "b"),
                                        Ms(1));
  queue->ShutdownTaskQueue();
  // Moves past the 1 ms delay, so "b" would run here if the shutdown had left it behind.
  Advance(Ms(5));
  EXPECT_EQ(0, controller_->RunUntilIdle());
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop)));
  // A second shutdown and a graceful one find nothing to do.
  queue->ShutdownTaskQueue();
  queue->ShutdownTaskQueueGracefully();
}

// A queue shut down from inside one of its own tasks lives until that task
// has finished.
TEST_F(SequenceManagerTest, QueueUnregisteredFromItsOwnTask) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  // The task gets the address of the local handle, not a reference of its own, so it shuts down
  // the very queue that is running it.
  queue->task_runner()->PostTask(
      FROM_HERE,
      BindOnce(
          [](scoped_refptr<TaskQueue>* queue, std::vector<std::string>* log) {
            (*queue)->ShutdownTaskQueue();
            // Still safe to use the runner: posts are refused.
            EXPECT_FALSE(
                (*queue)->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop)));
            // Writing to the log after the shutdown shows that the running callback and its bound
            // arguments are still usable.
            log->push_back("ran");
          },
          &queue, &log));
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "never"));
  // Just the running task is counted: "never" was queued behind it and was discarded by the
  // shutdown.
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"ran"}), log);
}

// Posting after unregistration returns false and destroys the task on the
// posting thread, unrun.
TEST_F(SequenceManagerTest, PostAfterUnregistrationRefusedOnPostingThread) {
  auto queue = CreateQueue();
  scoped_refptr<SingleThreadTaskRunner> runner = queue->task_runner();
  queue->ShutdownTaskQueue();

  // Owned ties this object to the callback, so its destructor runs when the callback is destroyed,
  // on whichever thread that happens.
  struct Witness {
    explicit Witness(std::atomic<PlatformThreadId>* destroyed_on)
        : destroyed_on(destroyed_on) {}
    ~Witness() { destroyed_on->store(PlatformThread::CurrentId()); }
    std::atomic<PlatformThreadId>* destroyed_on;
  };
  // Starting from the invalid id means a Witness that was never destroyed can't be mistaken for
  // one destroyed on the posting thread.
  std::atomic<PlatformThreadId> destroyed_on{kInvalidThreadId};
  std::atomic<bool> ran{false};
  PlatformThreadId poster_id = kInvalidThreadId;
  // Starts as true so that the expected false has to come from the post itself. Like poster_id it
  // needs no atomic, because it is read after the join.
  bool accepted = true;
  std::thread poster([&] {
    poster_id = PlatformThread::CurrentId();
    accepted = runner->PostTask(
        FROM_HERE,
        BindOnce([](std::atomic<bool>* ran, Witness*) { *ran = true; }, &ran,
                 Owned(new Witness(&destroyed_on))));
  });
  poster.join();
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(ran);
  EXPECT_EQ(poster_id, destroyed_on.load());
  // Delayed and non-nestable posts are refused the same way.
  EXPECT_FALSE(runner->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(5)));
  EXPECT_FALSE(runner->PostNonNestableTask(FROM_HERE, BindOnce(&Nop)));
}

// Every task posted while other threads race with unregistration either
// runs, is refused (and destroyed on its posting thread), or is destroyed
// unrun by the unregistration: none is lost.
TEST_F(SequenceManagerTest, NoTaskLostAcrossUnregistration) {
  auto queue = CreateQueue();
  scoped_refptr<SingleThreadTaskRunner> runner = queue->task_runner();
  // Shared by the posting threads and the test thread while both are running, hence the atomics.
  struct Counters {
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> ran{0};
  } counters;
  // There is one per post, owned by the callback, so destroyed rises by one for a task that ran,
  // was refused or was discarded.
  struct Witness {
    explicit Witness(Counters* counters) : counters(counters) {}
    ~Witness() { counters->destroyed.fetch_add(1); }
    Counters* counters;
  };
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; t++) {
    posters.emplace_back([&] {
      while (!stop.load()) {
        // The result is counted after PostTask returns, so a task may run before it is counted as
        // accepted. The totals are therefore comparable only after the joins.
        bool ok = runner->PostTask(
            FROM_HERE,
            BindOnce([](Counters* c, Witness*) { c->ran.fetch_add(1); },
                     &counters, Owned(new Witness(&counters))));
        (ok ? counters.accepted : counters.refused).fetch_add(1);
      }
    });
  }
  int seen = 0;
  // Waiting for 2000 executed tasks makes sure the posters are well under way before the shutdown.
  // The loop blocks only when no task is ready, and hands the result of one wait to the next.
  while (counters.ran.load() < 2000) {
    if (!controller_->RunOneTask())
      seen = controller_->WaitForScheduleWork(seen);
  }
  // The shutdown comes before stop is set, so the posters are still in their loops while the queue
  // is being unregistered. With the two lines swapped there might be no race to test.
  queue->ShutdownTaskQueue();
  stop = true;
  for (auto& thread : posters)
    thread.join();
  controller_->RunUntilIdle();
  // Accepted plus refused is the number of posts made, so it must match the number of witnesses
  // destroyed. For example, 2100 accepted and 50 refused require 2150 destroyed, even if just 2000
  // ran.
  EXPECT_EQ(counters.accepted.load() + counters.refused.load(),
            counters.destroyed.load());
  // Tasks accepted but discarded by the shutdown make the first number smaller than the second.
  EXPECT_LE(counters.ran.load(), counters.accepted.load());
  EXPECT_GT(counters.refused.load(), 0);
}

TEST_F(SequenceManagerTest, PostsBeforeBindingRunAfterwards) {
  // A manager made unbound on this thread, bound on another.
  test::FakeTickClock clock;
  auto controller = std::make_unique<test::FakeThreadController>(&clock);
  // Ownership of the controller moves into the manager, so this pointer is valid only until the
  // manager is reset on the other thread.
  test::FakeThreadController* controller_ptr = controller.get();
  auto manager = internal::SequenceManagerImpl::CreateUnboundWithController(
      std::move(controller),
      SequenceManager::Settings::Builder().SetTickClock(&clock).Build());
  auto queue = manager->CreateTaskQueue(TaskQueue::Spec("default_tq"));
  manager->SetDefaultTaskRunner(queue->task_runner());
  std::vector<std::string> log;
  EXPECT_TRUE(
      queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "a")));
  // Until the manager is bound, no thread counts as the one that runs the queue, not even the
  // thread that created it.
  EXPECT_FALSE(queue->task_runner()->RunsTasksInCurrentSequence());

  std::thread runner_thread([&] {
    // Binding has to happen on the thread that will run the tasks. A new thread is used because
    // the fixture's manager already occupies the test thread, and a second one there would be
    // refused.
    manager->BindToMessagePump(std::make_unique<test::InertMessagePump>());
    EXPECT_TRUE(ThreadTaskRunnerHandle::IsSet());
    EXPECT_TRUE(queue->task_runner()->RunsTasksInCurrentSequence());
    EXPECT_EQ(manager.get(), internal::SequenceManagerImpl::GetCurrent());
    EXPECT_EQ(1, controller_ptr->RunUntilIdle());
    // Once bound, the manager belongs to this thread, so the handle and then the manager are
    // released here and not at the end of the test on the other thread.
    queue = nullptr;
    manager.reset();
  });
  runner_thread.join();
  EXPECT_EQ(std::vector<std::string>({"a"}), log);
}

TEST_F(SequenceManagerTest, NoMemoryReclaimInFirstThirtySeconds) {
  auto queue = CreateQueue();
  Target target;
  std::vector<std::string> log;
  // A far-away delayed task keeps a wake-up pending, so selections read the
  // clock; cancelling it leaves garbage that only a reclaim sweeps.
  queue->task_runner()->PostDelayedTask(
      FROM_HERE, BindOnce(&Target::Record, target.GetWeakPtr(), &log, "x"),
      TimeDelta::FromSeconds(100));
  // The task is cancelled but stays in the delayed queue and is still counted. With a delay of 100
  // seconds it can't fall due within this test, so a drop in the count has to come from a reclaim.
  target.Invalidate();
  EXPECT_EQ(1u, manager_->GetPendingTaskCountForTesting());

  Advance(TimeDelta::FromSeconds(29));
  // Reclaiming takes two steps: a selection that finds the time past the mark, then OnSystemIdle,
  // which does the sweep. At 29 seconds the selection is too early, so going idle changes nothing.
  EXPECT_EQ(nullptr, manager_->SelectNextTask());
  EXPECT_FALSE(manager_->OnSystemIdle());
  EXPECT_EQ(1u, manager_->GetPendingTaskCountForTesting());

  Advance(TimeDelta::FromSeconds(2));
  // Going idle without a selection past the mark does not reclaim.
  EXPECT_FALSE(manager_->OnSystemIdle());
  EXPECT_EQ(1u, manager_->GetPendingTaskCountForTesting());
  // The clock now stands at 31 seconds. This selection notices that the mark has passed, and the
  // idle call after it sweeps the cancelled task.
  EXPECT_EQ(nullptr, manager_->SelectNextTask());
  EXPECT_FALSE(manager_->OnSystemIdle());
  EXPECT_EQ(0u, manager_->GetPendingTaskCountForTesting());
  // The controller was told the wake-up went away.
  EXPECT_TRUE(controller_->delayed_do_work_requests().back().is_max());
}

TEST_F(SequenceManagerTest, NoReclaimWithoutPendingWakeUps) {
  auto queue = CreateQueue();
  // Well past the thirty-second mark, so elapsed time alone is not what holds the reclaim back
  // here.
  Advance(TimeDelta::FromSeconds(60));
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_FALSE(manager_->OnSystemIdle());
  // Nothing was due, so the clock was never compared with the mark; a
  // later pending delay is then found by the next selection.
  Target target;
  std::vector<std::string> log;
  queue->task_runner()->PostDelayedTask(
      FROM_HERE, BindOnce(&Target::Record, target.GetWeakPtr(), &log, "x"),
      TimeDelta::FromSeconds(100));
  target.Invalidate();
  // No selection has happened since the delayed post, so the cancelled task stays counted.
  EXPECT_FALSE(manager_->OnSystemIdle());
  EXPECT_EQ(1u, manager_->GetPendingTaskCountForTesting());
}

TEST_F(SequenceManagerTest, NativeWorkHoldsBackLessUrgentTasks) {
  auto queue = CreateQueue();
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  // The work counts as pending for as long as the handle lives, and queues less urgent than high
  // priority are held back meanwhile.
  std::unique_ptr<NativeWorkHandle> handle =
      manager_->OnNativeWorkPending(TaskQueue::kHighPriority);
  EXPECT_EQ(nullptr, manager_->SelectNextTask());
  LazyNow lazy_now(&clock_);
  // A held-back task does not make the manager ask to be called again soon. It is the release of
  // the handle that brings the thread back, which the schedule count below confirms.
  EXPECT_TRUE(manager_->DelayTillNextTask(&lazy_now).is_max());
  int before = controller_->schedule_work_count();
  handle.reset();
  EXPECT_EQ(before + 1, controller_->schedule_work_count());
  EXPECT_EQ(1, controller_->RunUntilIdle());

  // Native work at the same priority does not hold anything back.
  handle = manager_->OnNativeWorkPending(TaskQueue::kNormalPriority);
  // The new handle is still held while this task runs, unlike in the first half, where it had to
  // be released first.
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  EXPECT_EQ(1, controller_->RunUntilIdle());
}

TEST_F(SequenceManagerTest, NativeWorkHandleOutlivingManagerDoesNothing) {
  std::unique_ptr<NativeWorkHandle> handle =
      manager_->OnNativeWorkPending(TaskQueue::kHighPriority);
  // Destroys the manager first, so that releasing the handle has no manager left to notify.
  manager_.reset();
  handle.reset();
}

TEST_F(SequenceManagerTest, ObserversSeeEveryTask) {
  class Observer : public TaskObserver {
   public:
    void WillProcessTask(const PendingTask&) override { will++; }
    void DidProcessTask(const PendingTask&) override { did++; }
    int will = 0;
    int did = 0;
  } observer;
  class TimeObserver : public TaskTimeObserver {
   public:
    void WillProcessTask(TimeTicks start) override { starts.push_back(start); }
    void DidProcessTask(TimeTicks start, TimeTicks end) override {
      // Keeps the difference alone, since the test compares how long each task took and not when
      // it ended.
      durations.push_back(end - start);
    }
    std::vector<TimeTicks> starts;
    std::vector<TimeDelta> durations;
  } time_observer;
  manager_->AddTaskObserver(&observer);
  manager_->AddTaskTimeObserver(&time_observer);
  auto queue = CreateQueue();
  // The first task itself moves the clock by 7 ms, which becomes its measured duration. The second
  // leaves the clock alone and so measures exactly zero.
  queue->task_runner()->PostTask(
      FROM_HERE,
      BindOnce(&test::FakeTickClock::Advance, Unretained(&clock_), Ms(7)));
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  EXPECT_EQ(2, controller_->RunUntilIdle());
  EXPECT_EQ(2, observer.will);
  EXPECT_EQ(2, observer.did);
  ASSERT_EQ(2u, time_observer.durations.size());
  EXPECT_EQ(Ms(7), time_observer.durations[0]);
  EXPECT_EQ(TimeDelta(), time_observer.durations[1]);
  // Both observers are locals that go away before the fixture's manager, so they must be taken off
  // its lists first.
  manager_->RemoveTaskObserver(&observer);
  manager_->RemoveTaskTimeObserver(&time_observer);
}

TEST_F(SequenceManagerTest, TimeObserverAddedDuringTaskIsSafe) {
  class TimeObserver : public TaskTimeObserver {
   public:
    void WillProcessTask(TimeTicks start) override { will++; }
    void DidProcessTask(TimeTicks start, TimeTicks end) override { did++; }
    int will = 0;
    int did = 0;
  } time_observer;
  auto queue = CreateQueue();
  // The observer is registered from inside a running task, after the point where the start of that
  // task would have been reported. It must not receive an end without a start, so both counters
  // stay in step at 1.
  queue->task_runner()->PostTask(
      FROM_HERE,
      BindOnce([](internal::SequenceManagerImpl* manager,
                  TaskTimeObserver* o) { manager->AddTaskTimeObserver(o); },
               manager_.get(), &time_observer));
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  EXPECT_EQ(2, controller_->RunUntilIdle());
  // Only the second task was timed from its start.
  EXPECT_EQ(1, time_observer.will);
  EXPECT_EQ(1, time_observer.did);
  manager_->RemoveTaskTimeObserver(&time_observer);
}

TEST_F(SequenceManagerTest, QuiescenceBit) {
  TaskQueue::Spec spec("monitored");
  // The flag is set on the spec before the queue is created from it; the plain queue is created
  // without it for comparison.
  spec.should_monitor_quiescence = true;
  auto monitored = manager_->CreateTaskQueue(spec);
  auto plain = CreateQueue();
  // Reading the bit also resets it to true, so each check covers the time since the previous one.
  // The task on the plain queue leaves it true, the one on the monitored queue turns it false.
  EXPECT_TRUE(manager_->GetAndClearSystemIsQuiescentBit());
  plain->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  controller_->RunUntilIdle();
  EXPECT_TRUE(manager_->GetAndClearSystemIsQuiescentBit());
  monitored->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  controller_->RunUntilIdle();
  EXPECT_FALSE(manager_->GetAndClearSystemIsQuiescentBit());
  // Nothing ran between the two reads, so the true value here comes from the reset done by the
  // first.
  EXPECT_TRUE(manager_->GetAndClearSystemIsQuiescentBit());
}

TEST_F(SequenceManagerTest, SettingsForwardToController) {
  manager_->SetWorkBatchSize(3);
  EXPECT_EQ(3, controller_->work_batch_size());
  EXPECT_TRUE(manager_->IsType(MessagePumpType::DEFAULT));
  EXPECT_FALSE(manager_->IsType(MessagePumpType::IO));
  EXPECT_EQ(&clock_, manager_->GetTickClock());
  EXPECT_EQ(clock_.NowTicks().ToInternalValue(),
            manager_->NowTicks().ToInternalValue());
  EXPECT_FALSE(
      manager_->GetMetricRecordingSettings().records_cpu_time_for_some_tasks());
  EXPECT_NE(nullptr, manager_->GetRealTimeDomain());
  // The smallest accepted batch size is 1. The failing call runs in the death test's child
  // process, so this process goes on with the size of 3.
  EXPECT_DEATH(manager_->SetWorkBatchSize(0), "work_batch_size >= 1");
}

TEST_F(SequenceManagerTest, WillQueueTaskSeesEveryAcceptedPost) {
  auto queue = CreateQueue();
  int before = controller_->will_queue_task_count();
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  queue->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(3));
  // Neither task has run and the delayed one is not even due: the controller is told at posting
  // time.
  EXPECT_EQ(before + 2, controller_->will_queue_task_count());
}

TEST_F(SequenceManagerTest, SecondManagerWithPumpOnOneThreadDies) {
  // The fixture's manager is already registered on this thread, so binding the second one hits the
  // check. Everything is built inside the statement, so it exists just in the child process that
  // is expected to die.
  EXPECT_DEATH(
      {
        test::FakeTickClock clock;
        auto manager =
            internal::SequenceManagerImpl::CreateUnboundWithController(
                std::make_unique<test::FakeThreadController>(&clock),
                SequenceManager::Settings::Builder()
                    .SetTickClock(&clock)
                    .Build());
        manager->BindToMessagePump(std::make_unique<test::InertMessagePump>());
      },
      "Can't register a second SequenceManagerImpl on the same thread.");
}

TEST_F(SequenceManagerTest, UseFromAnotherThreadDies) {
  // The thread is started inside the statement so that it belongs to the child process. The
  // fixture's manager is bound to the test thread, so a selection from elsewhere fails the thread
  // check.
  EXPECT_DEATH(
      {
        std::thread other([&] { manager_->SelectNextTask(); });
        other.join();
      },
      "Check failed: \\(associated_thread_->thread_checker\\)."
      "CalledOnValidThread\\(\\). ");
}

TEST_F(SequenceManagerTest, DestroyingManagerUnregistersQueues) {
  auto queue = CreateQueue();
  std::vector<std::string> log;
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "a"));
  queue->task_runner()->PostDelayedTask(FROM_HERE, BindOnce(&Record, &log, "b"),
                                        Ms(5));
  manager_.reset();
  // Destroying the manager discards both tasks without running them, the one that was ready as
  // well as the delayed one.
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop)));
  // The handle outlived its manager: shutting down destroys the queue.
  queue->ShutdownTaskQueue();
  // The name can still be read through the handle after the queue behind it is gone.
  EXPECT_STREQ("test_tq", queue->GetName());
}

TEST_F(SequenceManagerTest, ReclaimMemoryLeavesQueueWithoutDelayedTasks) {
  auto queue = CreateQueue();
  // Fills the queue and then drains it, so the reclaim works on a queue that has been used but
  // holds no delayed tasks.
  for (int i = 0; i < 100; i++)
    queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  controller_->RunUntilIdle();
  size_t pending_before = manager_->GetPendingTaskCountForTesting();
  manager_->ReclaimMemory();
  EXPECT_EQ(pending_before, manager_->GetPendingTaskCountForTesting());
}

TEST_F(SequenceManagerTest, CurrentLoopIsThisThreadsManager) {
  EXPECT_EQ(manager_.get(), internal::SequenceManagerImpl::GetCurrent());
  EXPECT_TRUE(MessageLoopCurrent::Get());
  // Starts as true so that the false expected below must have been written by the other thread,
  // which is joined at once.
  bool other_has_loop = true;
  std::thread([&] { other_has_loop = !!MessageLoopCurrent::Get(); }).join();
  EXPECT_FALSE(other_has_loop);
  // Destroying the manager also clears this thread's registration, so both lookups come back
  // empty.
  manager_.reset();
  EXPECT_FALSE(MessageLoopCurrent::Get());
  EXPECT_EQ(nullptr, internal::SequenceManagerImpl::GetCurrent());
}

TEST_F(SequenceManagerTest, DestructionObserversToldOnce) {
  class Observer : public MessageLoopCurrent::DestructionObserver {
   public:
    void WillDestroyCurrentMessageLoop() override { calls++; }
    int calls = 0;
  } told, removed;
  manager_->AddDestructionObserver(&told);
  manager_->AddDestructionObserver(&removed);
  manager_->RemoveDestructionObserver(&removed);
  // The manager is destroyed explicitly while both observers are still in scope, so the
  // notification reaches a live object and can be counted.
  manager_.reset();
  EXPECT_EQ(1, told.calls);
  EXPECT_EQ(0, removed.calls);
}

// Needs no fixture, because building settings involves neither a manager nor a thread binding.
TEST(SequenceManagerSettingsTest, BuilderSetsPumpTypeAndClock) {
  test::FakeTickClock clock;
  SequenceManager::Settings settings =
      SequenceManager::Settings::Builder()
          .SetMessagePumpType(MessagePumpType::IO)
          .SetTickClock(&clock)
          .Build();
  EXPECT_EQ(MessagePumpType::IO, settings.message_pump_type);
  EXPECT_EQ(&clock, settings.clock);
  EXPECT_FALSE(settings.add_queue_time_to_tasks);
  EXPECT_EQ(0u, settings.random_selection_seed);

  // Settings made without the builder use the real default clock, so a test that wants controlled
  // time has to set its own.
  SequenceManager::Settings defaults;
  EXPECT_EQ(DefaultTickClock::GetInstance(), defaults.clock);
  EXPECT_EQ(MessagePumpType::DEFAULT, defaults.message_pump_type);
}

}  // namespace
}  // namespace sequence_manager
}  // namespace imbase
