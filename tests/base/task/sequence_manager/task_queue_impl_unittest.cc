/*
 * Runs task queues against a fake controller and a fake clock, so a test decides when tasks run
 * and when time passes. A queue test posts through the queue's task runner, then either lets the
 * controller run what is ready or selects, runs and finishes a task by hand to look at its fields.
 * Counters and request lists kept by the controller show whether an action asked for work now or
 * at a later time. The time domain tests bypass posting and set wake-ups directly, and the timing
 * tests need no queue at all.
 */
#include "base/task/sequence_manager/task_queue_impl.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/memory/weak_ptr.h"
#include "base/task/sequence_manager/real_time_domain.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/time_domain.h"
#include "base/task/sequence_manager/work_queue.h"
#include "tests/base/task/sequence_manager/fake_thread_controller.h"

namespace imbase {
namespace sequence_manager {
namespace {

using internal::TaskQueueImpl;

TimeDelta Ms(int64_t ms) {
  return TimeDelta::FromMilliseconds(ms);
}

void Nop() {}

// The log is bound as a raw pointer, so it must outlive any task that still carries it. The order
// of its entries is the order in which the tasks ran.
void Record(std::vector<std::string>* log, std::string entry) {
  log->push_back(std::move(entry));
}

// Receiver for tasks that can be cancelled while still queued. A callback bound to its weak
// pointer counts as cancelled once Invalidate has run, but the task stays in its queue until
// something sweeps or skips it.
class Target {
 public:
  void Run() {}
  void Invalidate() { factory_.InvalidateWeakPtrs(); }
  WeakPtr<Target> GetWeakPtr() { return factory_.GetWeakPtr(); }

 private:
  WeakPtrFactory<Target> factory_{this};
};

// The queue is created through the manager base, which is constructed before queue_ and destroyed
// after it. The handle therefore never outlives the manager that made it.
class TaskQueueImplTest : public testing::Test,
                          public test::SequenceManagerTestBase {
 protected:
  TaskQueueImplTest() : queue_(CreateQueue("q")) {}

  // Asks the handle on each call instead of caching the pointer, because shutting the queue down
  // changes the answer to null.
  TaskQueueImpl* impl() { return queue_->GetTaskQueueImplForTest(); }
  const scoped_refptr<SingleThreadTaskRunner>& runner() {
    return queue_->task_runner();
  }

  scoped_refptr<TaskQueue> queue_;
};

TEST_F(TaskQueueImplTest, PendingTaskQueries) {
  EXPECT_TRUE(impl()->IsEmpty());
  EXPECT_FALSE(impl()->HasTaskToRunImmediately());
  EXPECT_EQ(TaskQueue::kNormalPriority, impl()->GetQueuePriority());

  // One task is ready now and one is due in 10 ms. Both count as pending, which gives 2, but only
  // the first makes the queue immediately runnable.
  runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(10));
  EXPECT_FALSE(impl()->IsEmpty());
  EXPECT_TRUE(impl()->HasTaskToRunImmediately());
  EXPECT_EQ(2u, impl()->GetNumberOfPendingTasks());

  // The clock has not moved, so just the immediate task runs. The delayed one keeps the queue
  // non-empty although nothing is runnable.
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_FALSE(impl()->IsEmpty());
  EXPECT_FALSE(impl()->HasTaskToRunImmediately());
  Advance(Ms(10));
  // A due delayed task counts as runnable before it is moved.
  EXPECT_TRUE(impl()->HasTaskToRunImmediately());
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_TRUE(impl()->IsEmpty());
}

TEST_F(TaskQueueImplTest, NestableAndNonNestableRunnerOperations) {
  runner()->PostTask(FROM_HERE, BindOnce(&Nop));
  runner()->PostNonNestableTask(FROM_HERE, BindOnce(&Nop));
  // Selecting by hand gives access to the task before it runs. Each selection is closed with
  // DidRunTask before the next one, and the old task pointer is not read after that call.
  Task* task = manager_->SelectNextTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(Nestable::kNestable, task->nestable);
  EXPECT_FALSE(task->cross_thread);
  std::move(task->callback).Run();
  manager_->DidRunTask();
  task = manager_->SelectNextTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(Nestable::kNonNestable, task->nestable);
  std::move(task->callback).Run();
  manager_->DidRunTask();
}

TEST_F(TaskQueueImplTest, TaskTypeAndRunnerCarried) {
  scoped_refptr<SingleThreadTaskRunner> typed = impl()->CreateTaskRunner(9);
  typed->PostTask(FROM_HERE, BindOnce(&Nop));
  // The join ends the other thread's post before anything is selected, so the order is fixed: the
  // typed task first, the cross-thread task second.
  std::thread([&] { runner()->PostTask(FROM_HERE, BindOnce(&Nop)); }).join();
  Task* task = manager_->SelectNextTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(9, task->task_type);
  // A task remembers the runner it was posted through, here the one made for type 9 and not the
  // queue's default runner. The default runner gives type 0, as the second task shows.
  EXPECT_EQ(typed.get(), task->task_runner.get());
  std::move(task->callback).Run();
  manager_->DidRunTask();
  task = manager_->SelectNextTask();
  ASSERT_TRUE(task);
  EXPECT_EQ(0, task->task_type);
  EXPECT_TRUE(task->cross_thread);
  std::move(task->callback).Run();
  manager_->DidRunTask();
}

// A post that arrives while a non-nestable task is set aside raises the
// reload flag; putting the task back into the empty work queue lowers it,
// so the next selection does not reload into a non-empty work queue.
TEST_F(TaskQueueImplTest, RequeueLowersReloadFlag) {
  std::vector<std::string> log;
  runner()->PostNonNestableTask(FROM_HERE, BindOnce(&Record, &log, "nn"));
  // Inside a nested loop a non-nestable task may not run. RunOneTask therefore returns false,
  // although it did take the task out of the work queue.
  controller_->BeginNestedRunLoop();
  EXPECT_FALSE(controller_->RunOneTask());  // set aside
  // Sampled after the task was set aside, so the increase of one below comes from the new post
  // alone.
  int before = controller_->schedule_work_count();
  runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "x"));
  EXPECT_EQ(before + 1, controller_->schedule_work_count());
  controller_->ExitNestedRunLoop();
  // Leaving the nested loop gives "nn" its old place back. It runs before "x" even though "x"
  // arrived while it was set aside.
  EXPECT_EQ(2, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"nn", "x"}), log);
}

TEST_F(TaskQueueImplTest, ReclaimMemorySweepsCancelledDelayedTasksAnywhere) {
  Target target;
  // The live tasks at 10 and 40 ms enclose the two that will be cancelled at 20 and 30 ms, so a
  // sweep that looked only at the earliest task would remove nothing.
  runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(10));
  runner()->PostDelayedTask(
      FROM_HERE, BindOnce(&Target::Run, target.GetWeakPtr()), Ms(20));
  runner()->PostDelayedTask(
      FROM_HERE, BindOnce(&Target::Run, target.GetWeakPtr()), Ms(30));
  runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(40));
  target.Invalidate();
  // Cancelling does not dequeue: all four tasks are still counted until memory is reclaimed.
  EXPECT_EQ(4u, impl()->GetNumberOfDelayedIncomingTasksForTest());
  size_t requests = controller_->delayed_do_work_requests().size();
  impl()->ReclaimMemory(clock_.NowTicks());
  EXPECT_EQ(2u, impl()->GetNumberOfDelayedIncomingTasksForTest());
  // The earliest wake-up did not change.
  EXPECT_EQ(requests, controller_->delayed_do_work_requests().size());
  // One jump to 40 ms makes both survivors due, so exactly two tasks run.
  Advance(Ms(40));
  EXPECT_EQ(2, controller_->RunUntilIdle());
}

TEST_F(TaskQueueImplTest, ReclaimMemoryMovesWakeUpWhenTopWasCancelled) {
  Target target;
  runner()->PostDelayedTask(
      FROM_HERE, BindOnce(&Target::Run, target.GetWeakPtr()), Ms(10));
  runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(40));
  // The cancelled task at 10 ms was the earliest and had set the wake-up. Once it is swept, the
  // next live task is at 40 ms, so the last delayed request must name that time.
  target.Invalidate();
  TimeTicks start = clock_.NowTicks();
  impl()->ReclaimMemory(start);
  EXPECT_EQ((start + Ms(40)).ToInternalValue(),
            controller_->delayed_do_work_requests().back().ToInternalValue());
}

TEST_F(TaskQueueImplTest, ExtraCrossThreadDelayTurnsPostIntoDelayed) {
  // A manager whose settings add 5 ms to cross-thread posts of priority 4.
  test::FakeTickClock clock;
  auto controller = std::make_unique<test::FakeThreadController>(&clock);
  // Ownership of the controller moves into the manager below. This pointer stays usable only as
  // long as the manager lives.
  test::FakeThreadController* controller_ptr = controller.get();
  SequenceManager::Settings settings;
  settings.clock = &clock;
  settings.extra_cross_thread_delay[TaskQueue::kNormalPriority] = Ms(5);
  settings.add_queue_time_to_tasks = true;
  auto manager = internal::SequenceManagerImpl::CreateUnboundWithController(
      std::move(controller), std::move(settings));
  manager->BindToCurrentThread();
  auto queue = manager->CreateTaskQueue(TaskQueue::Spec("delayed_q"));
  std::vector<std::string> log;
  // This is an immediate post, but it comes from another thread, so the setting turns it into a
  // task due 5 ms later. The post from the bound thread further down gets no extra delay.
  std::thread([&] {
    queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "x"));
  }).join();
  queue->task_runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "same"));
  // The carrier brings the delayed task over to the bound thread. It counts as a run task but logs
  // nothing, which is why two runs leave a single entry.
  EXPECT_EQ(2, controller_ptr->RunUntilIdle());  // carrier and "same"
  EXPECT_EQ(std::vector<std::string>({"same"}), log);
  clock.Advance(Ms(5));
  // Taken by hand so that queue_time can be read before the task runs. The clock moved 5 ms since
  // the post, so the stamp must equal now minus 5 ms.
  Task* task = manager->SelectNextTask();
  ASSERT_TRUE(task);
  // Queue times were stamped at posting.
  EXPECT_EQ((clock.NowTicks() - Ms(5)).ToInternalValue(),
            task->queue_time.ToInternalValue());
  std::move(task->callback).Run();
  manager->DidRunTask();
  EXPECT_EQ(std::vector<std::string>({"same", "x"}), log);
  queue = nullptr;
}

TEST_F(TaskQueueImplTest, DestroyingRegisteredQueueDies) {
  // The statement of a death test runs in a child process, so the fixture in this process is not
  // harmed. Creating the implementation directly leaves no handle that would unregister it before
  // reset destroys it.
  EXPECT_DEATH(
      {
        std::unique_ptr<TaskQueueImpl> impl =
            manager_->CreateTaskQueueImpl(TaskQueue::Spec("leaked"));
        impl.reset();
      },
      "Check failed: any_thread_.unregistered. UnregisterTaskQueue must be "
      "called first!");
}

TEST_F(TaskQueueImplTest, NullCallbackDies) {
  // An empty closure is refused when it is posted, where the caller is still on the stack, and not
  // later when it would run.
  EXPECT_DEATH(runner()->PostTask(FROM_HERE, OnceClosure()),
               "Check failed: task.callback. ");
}

TEST_F(TaskQueueImplTest, UnregisteredQueueReportsIt) {
  EXPECT_FALSE(impl()->IsUnregistered());
  // Must be fetched before the shutdown, because afterwards the handle returns null and impl() can
  // no longer reach the object.
  TaskQueueImpl* raw = impl();
  queue_->ShutdownTaskQueue();
  EXPECT_EQ(nullptr, queue_->GetTaskQueueImplForTest());
  // The queue lives in the delete list until the next clean-up.
  EXPECT_TRUE(raw->IsUnregistered());
}

TEST(TaskQueueHandleTest, HandleWithoutQueue) {
  // With no implementation behind the handle, the name is the empty string and not the one in the
  // spec.
  scoped_refptr<TaskQueue> handle =
      MakeRefCounted<TaskQueue>(nullptr, TaskQueue::Spec("ignored"));
  EXPECT_STREQ("", handle->GetName());
  bool destroyed = false;
  // Reports its own destruction. The callback owns it through Owned, so the flag shows whether the
  // refused callback was really freed and not kept somewhere.
  struct Witness {
    explicit Witness(bool* destroyed) : destroyed(destroyed) {}
    ~Witness() { *destroyed = true; }
    bool* destroyed;
  };
  EXPECT_FALSE(handle->task_runner()->PostTask(
      FROM_HERE, BindOnce([](Witness*) {}, Owned(new Witness(&destroyed)))));
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(handle->task_runner()->PostNonNestableDelayedTask(
      FROM_HERE, BindOnce(&Nop), Ms(1)));
  // Even without a queue the runner can tell threads apart: it answers true on the thread that
  // made the handle and false on the other one.
  EXPECT_TRUE(handle->task_runner()->RunsTasksInCurrentSequence());
  // Starts as true so that the false expected below can only come from the other thread.
  bool other_thread_answer = true;
  std::thread([&] {
    other_thread_answer = handle->task_runner()->RunsTasksInCurrentSequence();
  }).join();
  EXPECT_FALSE(other_thread_answer);
  // Both kinds of shutdown must cope with a handle that has nothing to shut down.
  handle->ShutdownTaskQueue();
  handle->ShutdownTaskQueueGracefully();
}

TEST_F(TaskQueueImplTest, GracefulShutdownTwice) {
  std::vector<std::string> log;
  runner()->PostTask(FROM_HERE, BindOnce(&Record, &log, "a"));
  // A graceful shutdown lets tasks that are already queued finish, so "a" still runs. The handle
  // gives up its queue at once, and later posts return false.
  queue_->ShutdownTaskQueueGracefully();
  queue_->ShutdownTaskQueueGracefully();  // finds no queue
  EXPECT_EQ(1, controller_->RunUntilIdle());
  EXPECT_EQ(std::vector<std::string>({"a"}), log);
  EXPECT_FALSE(runner()->PostTask(FROM_HERE, BindOnce(&Nop)));
}

// A queued task whose destruction (when its queue is shut down) posts to the
// same queue from the queue's own thread: that post is refused and its task
// destroyed at once, never queued.
TEST_F(TaskQueueImplTest, PostFromATaskDestroyedByShutdownIsRefused) {
  // Its destructor posts to the queue that is destroying it. It holds a reference to the runner so
  // that the runner still exists at that moment, and it reports through pointers to flags that
  // outlive it.
  struct PostsWhenDestroyed {
    PostsWhenDestroyed(scoped_refptr<SingleThreadTaskRunner> runner,
                       bool* accepted,
                       bool* destroyed)
        : runner(std::move(runner)), accepted(accepted), destroyed(destroyed) {}
    ~PostsWhenDestroyed() {
      struct Witness {
        explicit Witness(bool* destroyed) : destroyed(destroyed) {}
        ~Witness() { *destroyed = true; }
        bool* destroyed;
      };
      *accepted = runner->PostTask(
          FROM_HERE, BindOnce([](Witness*) {}, Owned(new Witness(destroyed))));
    }
    scoped_refptr<SingleThreadTaskRunner> runner;
    bool* accepted;
    bool* destroyed;
  };
  // Both flags start with the opposite of the expected value, so the test fails if the destructor
  // never posts.
  bool accepted = true;
  bool destroyed = false;
  ASSERT_TRUE(runner()->PostTask(
      FROM_HERE, BindOnce([](PostsWhenDestroyed*) {},
                          Owned(new PostsWhenDestroyed(runner(), &accepted,
                                                       &destroyed)))));
  // The task never runs. Shutting down destroys it on this thread, which calls its destructor and
  // makes the post re-enter the queue in the middle of its shutdown.
  queue_->ShutdownTaskQueue();
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(0, controller_->RunUntilIdle());
}

TEST_F(TaskQueueImplTest, ShutdownFromAnotherThreadDies) {
  // A queue may only be shut down on the thread it is bound to. The second thread is started
  // inside the death statement, so it exists only in the child process.
  EXPECT_DEATH(std::thread([&] { queue_->ShutdownTaskQueue(); }).join(),
               "Check failed: \\(associated_thread_->thread_checker\\)."
               "CalledOnValidThread\\(\\). ");
}

TEST(TaskTimingTest, StartEndAndDurations) {
  test::FakeTickClock clock;
  TaskQueue::TaskTiming timing(/*has_wall_time=*/true,
                               /*has_thread_time=*/false);
  EXPECT_EQ(TaskQueue::TaskTiming::State::NotStarted, timing.state());
  // A LazyNow keeps its first reading, so each point in time needs a new one. Reusing this one for
  // the end would give a duration of zero.
  LazyNow start(&clock);
  timing.RecordTaskStart(&start);
  clock.Advance(Ms(3));
  LazyNow end(&clock);
  timing.RecordTaskEnd(&end);
  EXPECT_EQ(Ms(3), timing.wall_duration());
  // A second end keeps the first end time.
  clock.Advance(Ms(3));
  LazyNow later(&clock);
  timing.RecordTaskEnd(&later);
  EXPECT_EQ(Ms(3), timing.wall_duration());
  EXPECT_EQ(TaskQueue::TaskTiming::State::Finished, timing.state());
}

TEST(TaskTimingDeathTest, Misuse) {
  test::FakeTickClock clock;
  // With both clocks off there is no start time to read, but the state still advances and its
  // order is still checked.
  TaskQueue::TaskTiming no_wall(false, false);
  EXPECT_DEATH(no_wall.start_time(), "Check failed: has_wall_time\\(\\). ");
  LazyNow now(&clock);
  // Ending is refused because the task has not started. The check fails in a child process, so the
  // object here is still NotStarted and can be started normally below.
  EXPECT_DEATH(no_wall.RecordTaskEnd(&now),
               "Check failed: state_ == State::Running \\|\\| state_ == "
               "State::Finished. ");
  no_wall.RecordTaskStart(&now);
  EXPECT_DEATH(no_wall.RecordTaskStart(&now), "State::NotStarted == state_");
}

// Adds access to the manager's real time domain, so wake-ups can be set without posting a task.
class TimeDomainTest : public TaskQueueImplTest {
 protected:
  TimeDomain* domain() { return manager_->GetRealTimeDomain(); }
};

TEST_F(TimeDomainTest, PastWakeUpAsksForWorkNow) {
  LazyNow lazy_now(&clock_);
  int before = controller_->schedule_work_count();
  size_t requests = controller_->delayed_do_work_requests().size();
  // The wake-up lies 1 ms in the past, so the domain asks for work at once instead of sending a
  // delayed request. The entry is still recorded, which gives one scheduled wake-up.
  domain()->SetNextWakeUpForQueue(
      impl(), internal::DelayedWakeUp{clock_.NowTicks() - Ms(1), 7},
      internal::WakeUpResolution::kLow, &lazy_now);
  EXPECT_EQ(before + 1, controller_->schedule_work_count());
  EXPECT_EQ(requests, controller_->delayed_do_work_requests().size());
  EXPECT_EQ(1u, domain()->NumberOfScheduledWakeUps());

  // Removing the only wake-up asks to wake "never".
  domain()->SetNextWakeUpForQueue(impl(), std::nullopt,
                                  internal::WakeUpResolution::kLow, &lazy_now);
  EXPECT_TRUE(controller_->delayed_do_work_requests().back().is_max());
  EXPECT_FALSE(domain()->NextScheduledRunTime().has_value());
  EXPECT_FALSE(domain()->DelayTillNextTask(&lazy_now).has_value());

  // A queue with no entry may be unregistered without effect.
  size_t after = controller_->delayed_do_work_requests().size();
  domain()->UnregisterQueue(impl());
  EXPECT_EQ(after, controller_->delayed_do_work_requests().size());
}

TEST_F(TimeDomainTest, HighResolutionWakeUpsAreCounted) {
  LazyNow lazy_now(&clock_);
  auto other = CreateQueue("other");
  TaskQueueImpl* other_impl = other->GetTaskQueueImplForTest();
  domain()->SetNextWakeUpForQueue(
      impl(), internal::DelayedWakeUp{clock_.NowTicks() + Ms(5), 3},
      internal::WakeUpResolution::kHigh, &lazy_now);
  domain()->SetNextWakeUpForQueue(
      other_impl, internal::DelayedWakeUp{clock_.NowTicks() + Ms(6), 4},
      internal::WakeUpResolution::kHigh, &lazy_now);
  EXPECT_TRUE(domain()->HasPendingHighResolutionTasks());
  EXPECT_TRUE(manager_->HasPendingHighResolutionTasks());
  // Setting a wake-up replaces the queue's previous one. The high resolution count drops from two
  // to one, and the other queue's entry at 6 ms keeps the answer true.
  domain()->SetNextWakeUpForQueue(
      impl(), internal::DelayedWakeUp{clock_.NowTicks() + Ms(7), 5},
      internal::WakeUpResolution::kLow, &lazy_now);
  EXPECT_TRUE(domain()->HasPendingHighResolutionTasks());
  // Removes the last high resolution entry. What remains is the low resolution one at 7 ms, and
  // the clock has not moved, so the delay is the full 7 ms.
  domain()->UnregisterQueue(other_impl);
  EXPECT_FALSE(domain()->HasPendingHighResolutionTasks());
  EXPECT_EQ(Ms(7), *domain()->DelayTillNextTask(&lazy_now));
  domain()->UnregisterQueue(impl());
}

TEST_F(TimeDomainTest, DelayTillNextTaskIsZeroWhenDue) {
  runner()->PostDelayedTask(FROM_HERE, BindOnce(&Nop), Ms(5));
  // The task is now 1 ms overdue. The delay is clamped to zero and does not become minus 1 ms.
  Advance(Ms(6));
  LazyNow lazy_now(&clock_);
  EXPECT_EQ(TimeDelta(), *domain()->DelayTillNextTask(&lazy_now));
  EXPECT_EQ(TimeDelta(), manager_->DelayTillNextTask(&lazy_now));
}

}  // namespace
}  // namespace sequence_manager
}  // namespace imbase
