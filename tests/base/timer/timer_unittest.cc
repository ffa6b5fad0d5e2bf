/*
 * Runs OneShotTimer and RepeatingTimer on a mock clock and checks when the user task runs and how
 * many queue tasks that takes. A timer holds the user task itself and posts a separate task to the
 * runner, so after a stop or a restart the posted task can stay queued, to be reused, to post
 * again for the remaining time or to do nothing. TimerTest owns the environment with the clock and
 * the queue, and its tests move time forward and compare the recorded run times. The later tests
 * cover a runner that is gone and timers touched from another thread.
 */
#include "base/timer/timer.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/task/sequence_manager/task_queue.h"
#include "tests/base/test/test_task_environment.h"

namespace imbase {
namespace {

using test::TestTaskEnvironment;

TimeDelta Ms(int64_t ms) {
  return TimeDelta::FromMilliseconds(ms);
}

// Sets a flag when destroyed: shows that a timer dropped its user task.
class DestructionFlag {
 public:
  // The bool is borrowed, so it has to be alive when the owner of this object drops it.
  explicit DestructionFlag(bool* destroyed) : destroyed_(destroyed) {}
  ~DestructionFlag() { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

// The timers read the same mock clock as the queue's delayed tasks.
class TimerTest : public testing::Test {
 public:
  // The mock clock moves only when a test moves it, so results can be compared for exact equality.
  TimeDelta Elapsed() const { return env_.NowTicks() - start_; }

  // A task that records how long after the start it ran.
  OnceClosure RecordRun() {
    // The time is taken when the closure runs, not when it is bound. Unretained adds no ownership:
    // the fixture has to outlive the closure, which it does for tasks run within the test body.
    return BindOnce(
        [](TimerTest* self) { self->runs_.push_back(self->Elapsed()); },
        Unretained(this));
  }

  // Counts tasks in the queue, not active timers. A task that a timer has given up still counts
  // until the queue gets to it.
  size_t PendingTasks() {
    return env_.sequence_manager()->GetPendingTaskCountForTesting();
  }

  // Has to stay ahead of start_, whose initializer reads this clock; members are built in
  // declaration order.
  TestTaskEnvironment env_;
  const TimeTicks start_ = env_.NowTicks();
  std::vector<TimeDelta> runs_;
};

// Draining the queue at the end also shows that the timer doesn't repeat, since a second run would
// add an entry.
TEST_F(TimerTest, OneShotRunsOnceAfterItsDelay) {
  OneShotTimer timer(env_.clock());
  EXPECT_FALSE(timer.IsRunning());
  timer.Start(FROM_HERE, Ms(100), RecordRun());
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_EQ(Ms(100), timer.GetCurrentDelay());
  env_.FastForwardBy(Ms(99));
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(timer.IsRunning());
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(std::vector<TimeDelta>({Ms(100)}), runs_);
  EXPECT_FALSE(timer.IsRunning());
}

// A posted task can be kept when it is due no later than the new time. With the first task due at
// 100 ms and the restart at 40 ms, a delay of 100 gives 140 and one of 60 gives 100, so both keep
// it; a delay of 20 gives 60, which the old task would miss, so a second one is posted.
TEST_F(TimerTest, RestartAfterFortyMilliseconds) {
  struct Case {
    const char* name;
    int64_t first_delay_ms;
    int64_t restart_delay_ms;
    int64_t expected_run_ms;
    // Whether the restart keeps the task already posted.
    bool keeps_posted_task;
  };
  const Case kCases[] = {
      // Later due time: the first task is kept and, at 100 ms, posts again
      // for the remaining 40 ms.
      {"longer", 100, 100, 140, true},
      // Same due time as the posted task.
      {"same due time", 100, 60, 100, true},
      // Earlier due time: the posted task is abandoned and runs as a no-op.
      {"shorter", 100, 20, 60, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    runs_.clear();
    // The clock runs on from case to case, so times are measured from here and not from the
    // fixture's start_.
    const TimeTicks case_start = env_.NowTicks();
    OneShotTimer timer(env_.clock());
    timer.Start(FROM_HERE, Ms(c.first_delay_ms),
                BindOnce(
                    [](std::vector<TimeDelta>* runs, TestTaskEnvironment* env,
                       TimeTicks case_start) {
                      runs->push_back(env->NowTicks() - case_start);
                    },
                    &runs_, &env_, case_start));
    env_.FastForwardBy(Ms(40));
    const size_t pending_before = PendingTasks();
    timer.Start(FROM_HERE, Ms(c.restart_delay_ms),
                BindOnce(
                    [](std::vector<TimeDelta>* runs, TestTaskEnvironment* env,
                       TimeTicks case_start) {
                      runs->push_back(env->NowTicks() - case_start);
                    },
                    &runs_, &env_, case_start));
    // Nothing runs between the two counts, so a difference of one can only come from the restart.
    EXPECT_EQ(c.keeps_posted_task ? pending_before : pending_before + 1,
              PendingTasks());
    env_.FastForwardUntilNoTasksRemain();
    // A single entry shows that the restart replaced the first user task instead of adding to it.
    EXPECT_EQ(std::vector<TimeDelta>({Ms(c.expected_run_ms)}), runs_);
    EXPECT_EQ(0u, PendingTasks());
  }
}

// Both starts are due at the same moment, so the second needs no post of its own. The recorded
// time of 0 shows that the clock didn't have to move.
TEST_F(TimerTest, ZeroDelayPostsWithoutDelayAndRestartKeepsIt) {
  OneShotTimer timer(env_.clock());
  timer.Start(FROM_HERE, TimeDelta(), RecordRun());
  EXPECT_EQ(1u, PendingTasks());
  timer.Start(FROM_HERE, TimeDelta(), RecordRun());
  EXPECT_EQ(1u, PendingTasks());
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<TimeDelta>({TimeDelta()}), runs_);
}

// The kept task is due earlier than the timer. When it runs at 0 ms it must not run the user task,
// which would then be 50 ms early.
TEST_F(TimerTest, PositiveRestartOfZeroDelayTaskRunsAfterTheNewDelay) {
  OneShotTimer timer(env_.clock());
  timer.Start(FROM_HERE, TimeDelta(), RecordRun());
  timer.Start(FROM_HERE, Ms(50), RecordRun());
  // The immediate task is kept; when it runs it posts for the remainder.
  EXPECT_EQ(1u, PendingTasks());
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(std::vector<TimeDelta>({Ms(50)}), runs_);
}

TEST_F(TimerTest, StopLeavesANoOpTaskAndDropsTheUserTask) {
  OneShotTimer timer(env_.clock());
  bool destroyed = false;
  bool ran = false;
  // Owned deletes the flag together with the closure, so destroyed tells when the timer let go of
  // the user task and everything bound to it.
  timer.Start(FROM_HERE, Ms(100),
              BindOnce([](DestructionFlag*, bool* ran) { *ran = true; },
                       Owned(new DestructionFlag(&destroyed)), &ran));
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_TRUE(destroyed);
  // The user task is gone at once, but the posted one remains and later finds nothing to run.
  EXPECT_EQ(1u, PendingTasks());
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_FALSE(ran);
}

// The restart at 30 ms is due at 130 ms. The task queued for 100 ms is early enough to be reused,
// and from there it has 30 ms left to wait.
TEST_F(TimerTest, RestartAfterStopReusesTheQueuedTask) {
  OneShotTimer timer(env_.clock());
  timer.Start(FROM_HERE, Ms(100), RecordRun());
  env_.FastForwardBy(Ms(30));
  timer.Stop();
  timer.Start(FROM_HERE, Ms(100), RecordRun());
  EXPECT_EQ(1u, PendingTasks());
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(std::vector<TimeDelta>({Ms(130)}), runs_);
}

// The posted task outlives the timer here, so it has to learn that the timer is gone and must not
// touch it.
TEST_F(TimerTest, DestroyingAPendingTimerAbandonsItsTask) {
  bool ran = false;
  auto timer = std::make_unique<OneShotTimer>(env_.clock());
  timer->Start(FROM_HERE, Ms(10),
               BindOnce([](bool* ran) { *ran = true; }, &ran));
  timer.reset();
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_FALSE(ran);
}

// The timer already counts as stopped when the user task runs, which lets the task start it again:
// runs at 10 and 20 ms.
TEST_F(TimerTest, OneShotTaskMayRestartOrDestroyItsTimer) {
  OneShotTimer timer(env_.clock());
  timer.Start(FROM_HERE, Ms(10),
              BindOnce(
                  [](TimerTest* self, OneShotTimer* timer) {
                    EXPECT_FALSE(timer->IsRunning());
                    self->runs_.push_back(self->Elapsed());
                    timer->Start(FROM_HERE, Ms(10), self->RecordRun());
                  },
                  Unretained(this), &timer));
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(std::vector<TimeDelta>({Ms(10), Ms(20)}), runs_);

  // Here the task deletes the timer that is running it, so the timer may not use its own members
  // once the user task has been called.
  auto owned = std::make_unique<OneShotTimer>(env_.clock());
  owned->Start(
      FROM_HERE, Ms(10),
      BindOnce([](std::unique_ptr<OneShotTimer>* owned) { owned->reset(); },
               &owned));
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(nullptr, owned);
}

// Due times follow the original schedule, not the end of the previous run. The first run lasts
// from 1000 to 1300 ms, yet the next comes at 2000 and not at 2300.
TEST_F(TimerTest, RepeatingTimerKeepsItsCadence) {
  RepeatingTimer timer(env_.clock());
  timer.Start(FROM_HERE, Ms(1000),
              BindRepeating(
                  [](TimerTest* self, RepeatingTimer* timer) {
                    self->runs_.push_back(self->Elapsed());
                    // The task takes 300 ms.
                    self->env_.clock()->Advance(Ms(300));
                    // Without a stop there would always be a next task, and the call that drains
                    // the queue would not return.
                    if (self->runs_.size() == 3)
                      timer->Stop();
                  },
                  Unretained(this), &timer));
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(std::vector<TimeDelta>({Ms(1000), Ms(2000), Ms(3000)}), runs_);
  EXPECT_FALSE(timer.IsRunning());
}

// Destroying the timer in its second run must also cancel the repetition, or the queue would never
// drain.
TEST_F(TimerTest, RepeatingTimerMayBeDestroyedByItsTask) {
  auto timer = std::make_unique<RepeatingTimer>(env_.clock());
  int runs = 0;
  timer->Start(FROM_HERE, Ms(5),
               BindRepeating(
                   [](std::unique_ptr<RepeatingTimer>* timer, int* runs) {
                     if (++*runs == 2)
                       timer->reset();
                   },
                   &timer, &runs));
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(2, runs);
}

TEST_F(TimerTest, ReceiverMethodForm) {
  struct Receiver {
    void Fire() { fired++; }
    int fired = 0;
  } receiver;
  // Declared after the receiver, so it is destroyed first and can't call into a dead object.
  OneShotTimer timer(env_.clock());
  timer.Start(FROM_HERE, Ms(5), &receiver, &Receiver::Fire);
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(1, receiver.fired);
}

// The timer has to notice that its posted task was destroyed without running. Otherwise it would
// report itself as running forever and hold on to the user task.
TEST_F(TimerTest, TaskDestroyedUnrunStopsTheTimer) {
  auto queue = env_.sequence_manager()->CreateTaskQueue(
      sequence_manager::TaskQueue::Spec("timer_tq"));
  OneShotTimer timer(env_.clock());
  timer.SetTaskRunner(queue->task_runner());
  bool destroyed = false;
  bool ran = false;
  timer.Start(FROM_HERE, Ms(100),
              BindOnce([](DestructionFlag*, bool* ran) { *ran = true; },
                       Owned(new DestructionFlag(&destroyed)), &ran));
  // The runner shuts down: its tasks are destroyed unrun.
  queue->ShutdownTaskQueue();
  env_.RunUntilIdle();
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(ran);
}

TEST_F(TimerTest, RefusedPostStopsTheTimer) {
  auto queue = env_.sequence_manager()->CreateTaskQueue(
      sequence_manager::TaskQueue::Spec("timer_tq"));
  // This reference keeps the runner usable after the queue has shut down, so that posting to it
  // can be refused.
  scoped_refptr<SingleThreadTaskRunner> runner = queue->task_runner();
  queue->ShutdownTaskQueue();
  // Covers both the immediate and the delayed post. Each must leave the timer stopped, with the
  // user task released, by the time Start returns.
  for (TimeDelta delay : {TimeDelta(), Ms(10)}) {
    OneShotTimer timer(env_.clock());
    timer.SetTaskRunner(runner);
    bool destroyed = false;
    timer.Start(FROM_HERE, delay,
                BindOnce([](DestructionFlag*) {},
                         Owned(new DestructionFlag(&destroyed))));
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_TRUE(destroyed);
  }
}

TEST_F(TimerTest, StopFromAnotherSequenceThenDestroyThere) {
  auto timer = std::make_unique<OneShotTimer>(env_.clock());
  bool ran = false;
  timer->Start(FROM_HERE, Ms(10),
               BindOnce([](bool* ran) { *ran = true; }, &ran));
  // Stop detaches the timer, so another thread may own it next; the queued
  // task still refers to it until it is destroyed there, which abandons it.
  std::thread other([&] {
    timer->Stop();
    timer.reset();
  });
  // The main thread touches neither timer nor queue until the join, so the destructor can't
  // overlap with the queued task.
  other.join();
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_FALSE(ran);
}

// Start ties the timer to the calling sequence, and asking for its state from another one is
// fatal. The thread is created inside the death statement so that it exists in the child process
// that is expected to die.
TEST(TimerDeathTest, UseOffTheOriginSequenceStops) {
  TestTaskEnvironment env;
  OneShotTimer timer(env.clock());
  timer.Start(FROM_HERE, Ms(10), BindOnce([] {}));
  EXPECT_DEATH(
      {
        std::thread other([&] { timer.IsRunning(); });
        other.join();
      },
      "Check failed: "
      "origin_sequence_checker_\\.CalledOnValidSequence\\(\\)\\. ");
}

}  // namespace
}  // namespace imbase
