#ifndef BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_WITH_MESSAGE_PUMP_IMPL_H_
#define BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_WITH_MESSAGE_PUMP_IMPL_H_

#include <memory>

#include "base/logging.h"
#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/single_thread_task_runner.h"
#include "base/task/common/checked_lock.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequenced_task_source.h"
#include "base/task/sequence_manager/thread_controller.h"
#include "base/task/sequence_manager/work_deduplicator.h"
#include "base/threading/sequence_local_storage_map.h"
#include "base/threading/thread_task_runner_handle.h"

namespace imbase {
namespace sequence_manager {

class WorkIdProvider;

namespace internal {

// Joins a thread's sequence manager, which knows which task is next, to its
// message pump, which knows how to sleep and wake. It is at once the
// manager's ThreadController, the pump's delegate and the thread's
// RunLoop::Delegate: it runs tasks in small batches, computes the next
// wake-up (never more than a day ahead), keeps the pump from being woken more
// often than needed and carries the thread's run-loop nesting state.
//
// Made unbound on the thread that creates the manager; bound, with its pump,
// on the thread that runs the tasks. From other threads only ScheduleWork(),
// GetDefaultTaskRunner(), RunsTasksInCurrentSequence() and, before binding,
// SetDefaultTaskRunner() may be called.
class ThreadControllerWithMessagePumpImpl : public ThreadController,
                                            public MessagePump::Delegate,
                                            public RunLoop::Delegate,
                                            public RunLoop::NestingObserver {
 public:
  // The most tasks a do-work step runs unless SetWorkBatchSize says
  // otherwise. Quit() still ends a batch after its current task, and the
  // pump's own sources (descriptors, timers) wait at most one batch.
  static constexpr int kDefaultWorkBatchSize = 16;

  static std::unique_ptr<ThreadControllerWithMessagePumpImpl> CreateUnbound(
      const SequenceManager::Settings& settings);

  ThreadControllerWithMessagePumpImpl(
      const ThreadControllerWithMessagePumpImpl&) = delete;
  ThreadControllerWithMessagePumpImpl& operator=(
      const ThreadControllerWithMessagePumpImpl&) = delete;
  ~ThreadControllerWithMessagePumpImpl() override;

  // ThreadController:
  void SetWorkBatchSize(int work_batch_size) override;
  void WillQueueTask(PendingTask* pending_task,
                     const char* task_queue_name) override;
  void ScheduleWork() override;
  void SetNextDelayedDoWork(LazyNow* lazy_now, TimeTicks run_time) override;
  void SetSequencedTaskSource(SequencedTaskSource* task_source) override;
  void SetTimerSlack(TimerSlack timer_slack) override;
  void BindToCurrentThread(std::unique_ptr<MessagePump> message_pump) override;
  void SetTaskExecutionAllowed(bool allowed) override;
  bool IsTaskExecutionAllowed() const override;
  MessagePump* GetBoundMessagePump() const override;
  bool ShouldQuitRunLoopWhenIdle() override;
  void AttachToMessagePump() override;
  bool RunsTasksInCurrentSequence() override;
  const TickClock* GetClock() override;
  void SetDefaultTaskRunner(
      scoped_refptr<SingleThreadTaskRunner> task_runner) override;
  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() override;
  void RestoreDefaultTaskRunner() override;
  void AddNestingObserver(RunLoop::NestingObserver* observer) override;
  void RemoveNestingObserver(RunLoop::NestingObserver* observer) override;
  const scoped_refptr<AssociatedThreadId>& GetAssociatedThread() const override;

  // RunLoop::NestingObserver:
  void OnBeginNestedRunLoop() override;
  void OnExitNestedRunLoop() override;

  // MessagePump::Delegate:
  void BeforeDoInternalWork() override;
  NextWorkInfo DoSomeWork() override;
  bool DoWork() override;
  bool DoDelayedWork(TimeTicks* next_delayed_work_time) override;
  bool DoIdleWork() override;

  // RunLoop::Delegate:
  void Run(bool application_tasks_allowed, TimeDelta timeout) override;
  void Quit() override;
  void EnsureWorkScheduled() override;

 protected:
  explicit ThreadControllerWithMessagePumpImpl(
      const SequenceManager::Settings& settings);

 private:
  struct MainThreadOnly {
    MainThreadOnly();
    ~MainThreadOnly();

    SequencedTaskSource* task_source = nullptr;            // Not owned.
    RunLoop::NestingObserver* nesting_observer = nullptr;  // Not owned.
    std::unique_ptr<ThreadTaskRunnerHandle> thread_task_runner_handle;

    // Set by Quit(): the current batch stops after its task.
    bool quit_pending = false;

    // The most tasks one do-work step runs. Ready tasks run in batches: each
    // return to the run loop between two tasks (its sources, observers and
    // the next wake-up's computation) would cost more than a small task.
    int work_batch_size = kDefaultWorkBatchSize;

    // Run() calls on the stack.
    int run_depth = 0;

    // The wake-up last handed to the pump, before capping.
    TimeTicks next_delayed_do_work = TimeTicks::Max();

    // After this, the running loop quits at its next idle point.
    TimeTicks quit_deadline = TimeTicks::Max();

    // False while a task runs, so that a nested pump runs none.
    bool task_execution_allowed = true;

    // Whether this Run() already logged that it quits when idle.
    bool quit_when_idle_logged = false;
  };

  // Runs up to a batch of tasks; returns the delay until the next one (zero
  // when one is ready, TimeDelta::Max() when none is scheduled).
  TimeDelta DoWorkImpl(LazyNow* continuation_lazy_now, bool* ran_task);

  // The earlier of |next_run_time| and a day from now.
  static TimeTicks CapAtOneDay(TimeTicks next_run_time, LazyNow* lazy_now);

  // Publishes |task_runner_| as the thread's runner, replacing the handle
  // already there.
  void InitializeThreadTaskRunnerHandle();

  [[gnu::always_inline]] MainThreadOnly& main_thread_only() {
    CHECK((associated_thread_->thread_checker).CalledOnValidThread());
    return main_thread_only_;
  }
  [[gnu::always_inline]] const MainThreadOnly& main_thread_only() const {
    CHECK((associated_thread_->thread_checker).CalledOnValidThread());
    return main_thread_only_;
  }

  const scoped_refptr<AssociatedThreadId> associated_thread_;
  MainThreadOnly main_thread_only_;

  mutable imbase::internal::CheckedLock task_runner_lock_;
  scoped_refptr<SingleThreadTaskRunner> task_runner_;

  WorkDeduplicator work_deduplicator_;

  // Set once, at binding; read-only afterwards.
  std::unique_ptr<MessagePump> pump_;

  const TickClock* const clock_;  // Not owned.

  const bool log_quit_when_idle_;

  WorkIdProvider* work_id_provider_ = nullptr;  // Cached at binding.

  imbase::internal::SequenceLocalStorageMap sequence_local_storage_map_;
  std::unique_ptr<
      imbase::internal::ScopedSetSequenceLocalStorageMapForCurrentThread>
      scoped_set_sequence_local_storage_map_for_current_thread_;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_THREAD_CONTROLLER_WITH_MESSAGE_PUMP_IMPL_H_
