/*
 * Lets a test drive a sequence manager by hand, without a real clock or message loop. The manager
 * asks its controller for work and wake-ups; the fake records those requests, and the test then
 * pulls tasks from the manager through RunOneTask() or RunUntilIdle(). Time moves only through
 * Advance(). Requests for immediate work and queued-task counts may arrive from other threads and
 * are synchronized, while the rest of the recorded state is plain and belongs to the thread that
 * drives the manager. SequenceManagerTestBase builds and binds these parts in the order they need.
 */
#ifndef TESTS_BASE_TASK_SEQUENCE_MANAGER_FAKE_THREAD_CONTROLLER_H_
#define TESTS_BASE_TASK_SEQUENCE_MANAGER_FAKE_THREAD_CONTROLLER_H_

#include <stdint.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "base/message_loop/message_pump.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/task/common/checked_lock.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/sequenced_task_source.h"
#include "base/task/sequence_manager/thread_controller.h"
#include "base/threading/thread_task_runner_handle.h"
#include "base/time/tick_clock.h"

namespace imbase {
namespace sequence_manager {
namespace test {

// A clock that moves only when told to.
class FakeTickClock : public TickClock {
 public:
  FakeTickClock() = default;

  TimeTicks NowTicks() const override {
    // The lock lets other threads read the time while the test advances it.
    AutoLock lock(lock_);
    return now_;
  }
  int64_t NowMs() const override { return NowTicks().ToInternalValue() / 1000; }

  void Advance(TimeDelta delta) {
    AutoLock lock(lock_);
    now_ += delta;
  }

 private:
  mutable Lock lock_;
  // Starting at 1000 seconds keeps the current time distinct from a default-constructed TimeTicks.
  TimeTicks now_ = TimeTicks() + TimeDelta::FromSeconds(1000);
};

// A pump that never runs; only its presence matters to the manager.
class InertMessagePump : public MessagePump {
 public:
  void Run(Delegate* delegate) override {}
  void Quit() override {}
  void ScheduleWork() override {}
  void ScheduleDelayedWork(const TimeTicks& delayed_work_time) override {}
};

// Drives a sequence manager by hand: records what the manager asks of its
// thread and runs tasks when told to.
class FakeThreadController : public internal::ThreadController {
 public:
  // The association starts unbound and is fixed later by BindToCurrentThread(), so the controller
  // may be created before its thread is known.
  explicit FakeThreadController(const TickClock* clock)
      : clock_(clock),
        associated_thread_(internal::AssociatedThreadId::CreateUnbound()) {}

  ~FakeThreadController() override = default;

  // ThreadController:
  void SetWorkBatchSize(int work_batch_size) override {
    work_batch_size_ = work_batch_size;
  }
  void WillQueueTask(PendingTask* pending_task,
                     const char* task_queue_name) override {
    // Only counts; the task is left unchanged. The counter is atomic because tasks may be posted
    // from several threads.
    will_queue_task_count_.fetch_add(1);
  }
  void ScheduleWork() override {
    // Whoever asks for work must have let go of its checked locks first. |work_lock_| below is a
    // plain Lock.
    imbase::internal::CheckedLockImpl::AssertNoLockHeldOnCurrentThread();
    AutoLock lock(work_lock_);
    // Changing the count under the lock that WaitForScheduleWork() holds for its test means that a
    // call cannot slip in unnoticed between that test and the wait.
    schedule_work_count_++;
    work_cv_.Broadcast();
  }
  void SetNextDelayedDoWork(LazyNow* lazy_now, TimeTicks run_time) override {
    // Every request is kept in order, repeats included, so tests can compare the whole sequence.
    delayed_do_work_requests_.push_back(run_time);
  }
  void SetSequencedTaskSource(internal::SequencedTaskSource* source) override {
    task_source_ = source;
  }
  void SetTimerSlack(TimerSlack timer_slack) override {}
  void BindToCurrentThread(std::unique_ptr<MessagePump> pump) override {
    // The thread is bound before the handle is rebuilt, since the handle serves the thread it is
    // created on.
    associated_thread_->BindToCurrentThread();
    pump_ = std::move(pump);
    RebuildHandle();
  }
  void SetTaskExecutionAllowed(bool allowed) override {}
  bool IsTaskExecutionAllowed() const override { return true; }
  MessagePump* GetBoundMessagePump() const override { return pump_.get(); }
  bool ShouldQuitRunLoopWhenIdle() override { return false; }
  void AttachToMessagePump() override {}
  bool RunsTasksInCurrentSequence() override {
    return associated_thread_->IsBoundToCurrentThread();
  }
  const TickClock* GetClock() override { return clock_; }
  void SetDefaultTaskRunner(
      scoped_refptr<SingleThreadTaskRunner> task_runner) override {
    default_task_runner_ = std::move(task_runner);
    // Before binding, the runner is only stored and BindToCurrentThread() makes the handle. After
    // it, the handle is replaced at once, so the call belongs on the bound thread.
    if (associated_thread_->IsBound())
      RebuildHandle();
  }
  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() override {
    return default_task_runner_;
  }
  // Drops the handle but keeps |default_task_runner_|, so a later rebuild would install the same
  // runner again.
  void RestoreDefaultTaskRunner() override { handle_.reset(); }
  void AddNestingObserver(RunLoopNestingObserver* observer) override {
    // There is one slot: a second observer replaces the first, and removal clears it whichever
    // observer is passed.
    nesting_observer_ = observer;
  }
  void RemoveNestingObserver(RunLoopNestingObserver* observer) override {
    nesting_observer_ = nullptr;
  }
  const scoped_refptr<internal::AssociatedThreadId>& GetAssociatedThread()
      const override {
    return associated_thread_;
  }

  // Test helpers.

  // Runs one selected task; false when nothing was selected.
  bool RunOneTask() {
    // A task source must have been set before this. The task is used through the source's pointer,
    // so DidRunTask() comes only after the callback has returned, and the enqueue order is noted
    // before the run.
    Task* task = task_source_->SelectNextTask();
    if (!task)
      return false;
    ran_enqueue_orders_.push_back(task->enqueue_order());
    std::move(task->callback).Run();
    task_source_->DidRunTask();
    return true;
  }

  // Runs tasks until none is selected; returns how many ran.
  int RunUntilIdle() {
    int count = 0;
    // Tasks posted by a running task are run too if they become selectable, so a task that keeps
    // reposting itself would keep this from returning.
    while (RunOneTask())
      count++;
    return count;
  }

  // Both nesting helpers call straight through the pointer, so an observer must be registered
  // first.
  void BeginNestedRunLoop() { nesting_observer_->OnBeginNestedRunLoop(); }
  void ExitNestedRunLoop() { nesting_observer_->OnExitNestedRunLoop(); }

  int schedule_work_count() const {
    AutoLock lock(work_lock_);
    return schedule_work_count_;
  }

  // Waits until ScheduleWork() was called more than |seen| times in all, or
  // a while has passed. Returns the new count.
  int WaitForScheduleWork(int seen) {
    AutoLock lock(work_lock_);
    // Waits once, for about 10 ms at most, and does not loop, so the count returned may still
    // equal |seen|. With |seen| 2 and a count of 2 it waits, and a call arriving meanwhile makes
    // it return 3. Callers that need a new call compare the result and try again.
    if (schedule_work_count_ <= seen)
      work_cv_.TimedWait(TimeDelta::FromMilliseconds(10));
    return schedule_work_count_;
  }

  const std::vector<TimeTicks>& delayed_do_work_requests() const {
    return delayed_do_work_requests_;
  }
  void ClearDelayedDoWorkRequests() { delayed_do_work_requests_.clear(); }

  const std::vector<uint64_t>& ran_enqueue_orders() const {
    return ran_enqueue_orders_;
  }

  int will_queue_task_count() const { return will_queue_task_count_.load(); }

  internal::SequencedTaskSource* task_source() const { return task_source_; }
  RunLoopNestingObserver* nesting_observer() const { return nesting_observer_; }
  int work_batch_size() const { return work_batch_size_; }

 private:
  void RebuildHandle() {
    // The old handle goes first; otherwise make_unique would build the new one while the old one
    // still existed. With no runner set, the thread is left without a handle.
    handle_.reset();
    if (default_task_runner_)
      handle_ = std::make_unique<ThreadTaskRunnerHandle>(default_task_runner_);
  }

  const TickClock* const clock_;
  const scoped_refptr<internal::AssociatedThreadId> associated_thread_;
  internal::SequencedTaskSource* task_source_ = nullptr;
  RunLoopNestingObserver* nesting_observer_ = nullptr;
  std::unique_ptr<MessagePump> pump_;
  scoped_refptr<SingleThreadTaskRunner> default_task_runner_;
  // Declared after the runner and the pump, so it is destroyed before them.
  std::unique_ptr<ThreadTaskRunnerHandle> handle_;
  int work_batch_size_ = 1;

  // Guards |schedule_work_count_|. It is declared before |work_cv_|, which keeps a pointer to it.
  mutable Lock work_lock_;
  ConditionVariable work_cv_{&work_lock_};
  int schedule_work_count_ = 0;

  std::atomic<int> will_queue_task_count_{0};
  std::vector<TimeTicks> delayed_do_work_requests_;
  std::vector<uint64_t> ran_enqueue_orders_;
};

// A sequence manager on a fake controller and a fake clock, bound to the
// test's thread.
class SequenceManagerTestBase {
 public:
  SequenceManagerTestBase() {
    auto controller = std::make_unique<FakeThreadController>(&clock_);
    // The raw pointer is taken before ownership moves to the manager. It stays usable only as long
    // as |manager_| holds the controller.
    controller_ = controller.get();
    manager_ = internal::SequenceManagerImpl::CreateUnboundWithController(
        std::move(controller),
        SequenceManager::Settings::Builder().SetTickClock(&clock_).Build());
    // Binds to the thread that constructs the fixture, so tests must build it on the thread where
    // they run tasks.
    manager_->BindToMessagePump(std::make_unique<InertMessagePump>());
  }

  virtual ~SequenceManagerTestBase() = default;

  scoped_refptr<TaskQueue> CreateQueue(const char* name = "test_tq") {
    return manager_->CreateTaskQueue(TaskQueue::Spec(name));
  }

  void Advance(TimeDelta delta) { clock_.Advance(delta); }

  // Declared first and so destroyed last: the controller and the manager hold plain pointers to
  // the clock.
  FakeTickClock clock_;
  FakeThreadController* controller_ = nullptr;
  std::unique_ptr<internal::SequenceManagerImpl> manager_;
};

}  // namespace test
}  // namespace sequence_manager
}  // namespace imbase

#endif  // TESTS_BASE_TASK_SEQUENCE_MANAGER_FAKE_THREAD_CONTROLLER_H_
