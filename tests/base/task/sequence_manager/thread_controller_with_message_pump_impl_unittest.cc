/*
 * Runs a sequence manager over a mock-time message pump and checks when the pump is called, when
 * tasks run and what the thread sees once bound. The fixture builds the manager unbound with one
 * default queue; a test then calls Bind, posts tasks and runs a RunLoop on its own thread. Manager
 * and pump share one mock clock, so delays pass without real waiting. Results come from the pump's
 * record of scheduling calls and from values that tasks write through pointers to the test's
 * locals.
 */
#include "base/task/sequence_manager/thread_controller_with_message_pump_impl.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/run_loop.h"
#include "base/task/sequence_manager/lazy_now.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/work_id_provider.h"
#include "base/threading/thread_task_runner_handle.h"
#include "tests/base/test/mock_time_message_pump.h"

namespace imbase {
namespace sequence_manager {
namespace internal {
namespace {

using test::MockTimeMessagePump;
using test::TestTickClock;

TimeDelta Ms(int64_t ms) {
  return TimeDelta::FromMilliseconds(ms);
}

void Record(std::vector<std::string>* log, std::string entry) {
  log->push_back(std::move(entry));
}

// Runs |f| on a thread of its own and waits for it.
template <typename F>
void OnOtherThread(F f) {
  // The join comes before the return, so |f| may capture the caller's locals by reference and its
  // writes are visible to the caller afterwards.
  std::thread other(std::move(f));
  other.join();
}

// A manager on the controller and a mock-time pump, made unbound so that
// tests can act before binding.
class ThreadControllerTest : public testing::Test {
 public:
  ThreadControllerTest() {
    manager_ = SequenceManagerImpl::CreateUnbound(
        SequenceManager::Settings::Builder().SetTickClock(&clock_).Build());
    queue_ = manager_->CreateTaskQueue(TaskQueue::Spec("test_tq"));
    // Set before binding, so that BindToMessagePump has a runner to publish as the thread's
    // handle.
    manager_->SetDefaultTaskRunner(queue_->task_runner());
  }

  ~ThreadControllerTest() override {
    queue_ = nullptr;
    manager_.reset();
  }

  void Bind() {
    auto pump = std::make_unique<MockTimeMessagePump>(&clock_);
    // The raw pointer is taken before the move, which leaves |pump| null. The manager receives
    // ownership, so |pump_| must not be used after the manager is gone.
    pump_ = pump.get();
    manager_->BindToMessagePump(std::move(pump));
  }

  ThreadControllerWithMessagePumpImpl* controller() {
    // The cast is not checked at run time; it relies on CreateUnbound giving the manager this kind
    // of controller.
    return static_cast<ThreadControllerWithMessagePumpImpl*>(
        manager_->controller());
  }

  const scoped_refptr<SingleThreadTaskRunner>& runner() {
    return queue_->task_runner();
  }

  void RunUntilIdle() {
    // The loop ends once no ready task is left, including tasks posted by other tasks. Delayed
    // tasks that are not yet due stay queued.
    RunLoop run_loop;
    run_loop.QuitWhenIdle();
    run_loop.Run();
  }

  // Declared before the manager so that it outlives it: the manager and the pump are both given
  // its address.
  TestTickClock clock_;
  std::unique_ptr<SequenceManagerImpl> manager_;
  scoped_refptr<TaskQueue> queue_;
  // Not owned, and null until Bind is called.
  MockTimeMessagePump* pump_ = nullptr;
};

TEST_F(ThreadControllerTest, BindingPublishesTheThreadsRunnerAndLoop) {
  EXPECT_FALSE(ThreadTaskRunnerHandle::IsSet());
  EXPECT_EQ(nullptr, controller()->GetBoundMessagePump());
  EXPECT_FALSE(controller()->RunsTasksInCurrentSequence());
  Bind();
  ASSERT_TRUE(ThreadTaskRunnerHandle::IsSet());
  EXPECT_EQ(runner(), ThreadTaskRunnerHandle::Get());
  EXPECT_EQ(pump_, controller()->GetBoundMessagePump());
  EXPECT_TRUE(controller()->RunsTasksInCurrentSequence());
  EXPECT_EQ(&clock_, controller()->GetClock());
  // A RunLoop can be made: the controller is the thread's delegate.
  RunLoop run_loop;
}

TEST_F(ThreadControllerTest, TaskPostedFromAnotherThreadBeforeBindingRuns) {
  std::vector<std::string> log;
  OnOtherThread([&] {
    EXPECT_TRUE(runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "a")));
  });
  Bind();
  // Binding found the request made while unbound.
  EXPECT_EQ(1, pump_->schedule_work_count());
  RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>({"a"}), log);
}

TEST_F(ThreadControllerTest, BindingWithoutWorkSchedulesNothing) {
  Bind();
  EXPECT_EQ(0, pump_->schedule_work_count());
}

TEST_F(ThreadControllerTest, BurstFromAnotherThreadWakesThePumpOnce) {
  Bind();
  std::vector<std::string> log;
  // The second round shows that running the tasks resets the woken state: the count goes from 1 to
  // 2, so 20 posts cost two pump calls.
  for (int round = 0; round < 2; ++round) {
    // The thread is idle: the first post wakes it, the others find it woken.
    OnOtherThread([&] {
      for (int i = 0; i < 10; ++i)
        runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "t"));
    });
    EXPECT_EQ(round + 1, pump_->schedule_work_count());
    RunUntilIdle();
    EXPECT_EQ(10u * (round + 1), log.size());
  }
}

TEST_F(ThreadControllerTest, PostWhileATaskRunsCausesNoPumpCall) {
  Bind();
  std::vector<std::string> log;
  // No real count is negative, so the comparison below also fails if the task never ran.
  int count_inside = -1;
  runner()->PostTask(FROM_HERE,
                     BindOnce(
                         [](ThreadControllerTest* self,
                            std::vector<std::string>* log, int* count_inside) {
                           *count_inside = self->pump_->schedule_work_count();
                           // The other thread is joined inside the task, so "other" is queued
                           // before "self" and the logged order is fixed.
                           OnOtherThread([&] {
                             self->runner()->PostTask(
                                 FROM_HERE, BindOnce(&Record, log, "other"));
                           });
                           // And from the task itself.
                           self->runner()->PostTask(
                               FROM_HERE, BindOnce(&Record, log, "self"));
                           // Logged after both posts and yet first in the log, because a post only
                           // queues its task.
                           Record(log, "task");
                         },
                         Unretained(this), &log, &count_inside));
  // Read after the post above, which already woke the idle pump, so only calls made during the run
  // could change the count.
  const int before = pump_->schedule_work_count();
  RunUntilIdle();
  EXPECT_EQ(before, count_inside);
  EXPECT_EQ(before, pump_->schedule_work_count());
  // The continuation after the task still ran both posts.
  EXPECT_EQ(std::vector<std::string>({"task", "other", "self"}), log);
}

TEST_F(ThreadControllerTest, SameDelayedWakeUpTwiceSchedulesOnce) {
  Bind();
  LazyNow lazy_now(&clock_);
  const TimeTicks run_time = clock_.NowTicks() + Ms(100);
  // The first call reaches the pump and the repeated time is dropped. A time just 1 ms later
  // counts as a new wake-up and gives the second request.
  controller()->SetNextDelayedDoWork(&lazy_now, run_time);
  controller()->SetNextDelayedDoWork(&lazy_now, run_time);
  EXPECT_EQ(std::vector<TimeTicks>({run_time}), pump_->delayed_work_requests());
  controller()->SetNextDelayedDoWork(&lazy_now, run_time + Ms(1));
  EXPECT_EQ(2u, pump_->delayed_work_requests().size());
}

TEST_F(ThreadControllerTest, TwoDayDelayWakesAfterOneDayThenAgain) {
  Bind();
  const TimeTicks start = clock_.NowTicks();
  // Stays null until the task runs, which shows below that the one-day wake-up ran nothing.
  TimeTicks ran_at;
  runner()->PostDelayedTask(
      FROM_HERE,
      BindOnce([](TestTickClock* clock,
                  TimeTicks* ran_at) { *ran_at = clock->NowTicks(); },
               &clock_, &ran_at),
      TimeDelta::FromDays(2));
  // The thread is idle: the wake-up went to the pump at once, capped.
  ASSERT_EQ(1u, pump_->delayed_work_requests().size());
  EXPECT_EQ(start + TimeDelta::FromDays(1), pump_->delayed_work_requests()[0]);

  // At one day the pump wakes, finds nothing due and sets the wake-up again.
  pump_->SetAdvanceClock(true, start + TimeDelta::FromDays(1));
  // Nothing in the test quits this loop; it returns when the pump has no more work within the
  // limit set on its clock.
  RunLoop().Run();
  EXPECT_TRUE(ran_at.is_null());
  // One day is left, which the cap no longer shortens, so the wake-up now matches the task's own
  // run time.
  EXPECT_EQ(start + TimeDelta::FromDays(2), pump_->delayed_work_time());

  pump_->SetAdvanceClock(true);
  RunLoop().Run();
  EXPECT_EQ(start + TimeDelta::FromDays(2), ran_at);
}

TEST_F(ThreadControllerTest, QuitInsideATaskEndsTheBatch) {
  Bind();
  // All three tasks fit in one batch, so "b" and "c" stay out of the first run only if the quit is
  // noticed between tasks of a batch.
  manager_->SetWorkBatchSize(3);
  std::vector<std::string> log;
  RunLoop run_loop;
  runner()->PostTask(FROM_HERE,
                     BindOnce(
                         [](RunLoop* run_loop, std::vector<std::string>* log) {
                           run_loop->Quit();
                           // The task itself completes.
                           Record(log, "a");
                         },
                         &run_loop, &log));
  runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "b"));
  runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "c"));
  run_loop.Run();
  EXPECT_EQ(std::vector<std::string>({"a"}), log);
  // The quit ended that run only; the tasks left in the queue run in order under a new loop.
  RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), log);
}

TEST_F(ThreadControllerTest, ADoWorkStepRunsReadyTasksInABatch) {
  Bind();
  constexpr int kBatch = ThreadControllerWithMessagePumpImpl::kDefaultWorkBatchSize;
  static_assert(kBatch > 1, "ready tasks run in batches");
  int ran = 0;
  // One task more than a batch holds, so the first step must leave exactly one for the second.
  for (int i = 0; i < kBatch + 1; ++i)
    runner()->PostTask(FROM_HERE, BindOnce([](int* ran) { ++*ran; }, &ran));
  // One step runs a whole batch, and asks to come back for the rest.
  EXPECT_TRUE(controller()->DoWork());
  EXPECT_EQ(kBatch, ran);
  controller()->DoWork();
  EXPECT_EQ(kBatch + 1, ran);
}

TEST_F(ThreadControllerTest, QuitWhenIdleRunsEveryReadyTask) {
  Bind();
  std::vector<std::string> log;
  for (int i = 0; i < 10; ++i)
    runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, std::to_string(i)));
  // A delayed task is not ready and must not hold the loop.
  runner()->PostDelayedTask(FROM_HERE, BindOnce(&Record, &log, "late"),
                            TimeDelta::FromSeconds(60));
  // Going idle needs an empty ready queue, so the quit cannot cut the ten tasks short. Nothing
  // advances the clock here, so the 60-second task never becomes due.
  RunLoop run_loop;
  run_loop.QuitWhenIdle();
  run_loop.Run();
  ASSERT_EQ(10u, log.size());
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(std::to_string(i), log[i]);
}

TEST_F(ThreadControllerTest, DelayedTaskRunsAtItsTimeOnTheManagersClock) {
  Bind();
  const TimeTicks start = clock_.NowTicks();
  std::vector<TimeDelta> ran_after;
  // Posted out of order, so that the order 10, 20, 30 can come only from the run times.
  for (int delay_ms : {30, 10, 20}) {
    runner()->PostDelayedTask(
        FROM_HERE,
        BindOnce(
            [](TestTickClock* clock, TimeTicks start,
               std::vector<TimeDelta>* ran_after) {
              ran_after->push_back(clock->NowTicks() - start);
            },
            &clock_, start, &ran_after),
        Ms(delay_ms));
  }
  pump_->SetAdvanceClock(true);
  RunLoop().Run();
  EXPECT_EQ(std::vector<TimeDelta>({Ms(10), Ms(20), Ms(30)}), ran_after);
}

TEST_F(ThreadControllerTest, WorkIdAdvancesWithTasks) {
  Bind();
  WorkIdProvider* provider = WorkIdProvider::GetForCurrentThread();
  const unsigned int before = provider->GetWorkId();
  unsigned int seen_in_task = 0;
  runner()->PostTask(
      FROM_HERE,
      BindOnce([](WorkIdProvider* provider,
                  unsigned int* seen) { *seen = provider->GetWorkId(); },
               provider, &seen_in_task));
  RunUntilIdle();
  // Only the direction is checked: the id may move by more than one for a task, but it must not go
  // back.
  EXPECT_GT(seen_in_task, before);
  EXPECT_GE(provider->GetWorkId(), seen_in_task);
}

TEST_F(ThreadControllerTest,
       SetDefaultTaskRunnerAfterBindingReplacesTheHandle) {
  Bind();
  auto other_queue = manager_->CreateTaskQueue(TaskQueue::Spec("other_tq"));
  manager_->SetDefaultTaskRunner(other_queue->task_runner());
  EXPECT_EQ(other_queue->task_runner(), ThreadTaskRunnerHandle::Get());
  EXPECT_EQ(other_queue->task_runner(), controller()->GetDefaultTaskRunner());
  // The first runner is put back while |other_queue| still exists, so the default does not stay
  // with a queue about to go out of scope.
  manager_->SetDefaultTaskRunner(runner());
  EXPECT_EQ(runner(), ThreadTaskRunnerHandle::Get());
}

TEST(WorkIdProviderTest, SkipsZeroOnWrapAround) {
  WorkIdProvider* provider = WorkIdProvider::GetForCurrentThread();
  EXPECT_EQ(provider, WorkIdProvider::GetForCurrentThread());
  // The largest unsigned value: adding one wraps to 0, which is skipped, so the id becomes 1.
  provider->SetCurrentWorkIdForTesting(~0u);
  provider->IncrementWorkId();
  EXPECT_EQ(1u, provider->GetWorkId());
  WorkIdProvider* other = nullptr;
  OnOtherThread([&] { other = WorkIdProvider::GetForCurrentThread(); });
  EXPECT_NE(provider, other);
}

TEST_F(ThreadControllerTest, WorkBatchSizeBelowOneStops) {
  Bind();
  EXPECT_DEATH(manager_->SetWorkBatchSize(0),
               "Check failed: work_batch_size >= 1");
}

TEST_F(ThreadControllerTest, DelayedWakeUpNotInTheFutureStops) {
  Bind();
  LazyNow lazy_now(&clock_);
  // The comparison is strict, so a run time equal to now already fails. The parentheses are
  // escaped because the expected text is a regular expression.
  EXPECT_DEATH(controller()->SetNextDelayedDoWork(&lazy_now, lazy_now.Now()),
               "Check failed: lazy_now->Now\\(\\) < run_time");
}

}  // namespace
}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
