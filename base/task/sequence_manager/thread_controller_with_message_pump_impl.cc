/*
 * Runs a sequence manager's tasks on a message pump and tells the pump when to come back. A
 * request for work enters through ScheduleWork(), which wakes the pump only if the deduplicator
 * says so. The pump then calls a do-work step, which takes tasks from the source through
 * DoWorkImpl() and turns the delay it returns into an immediate rerun or a timed wake-up.
 * DoIdleWork() ends loops that were asked to quit when idle or have passed their deadline. Run()
 * saves and restores per-loop state, so a task may start a nested loop. The task source must be
 * set and the thread bound before the first step.
 */
#include "base/task/sequence_manager/thread_controller_with_message_pump_impl.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/task/sequence_manager/lazy_now.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/sequence_manager/work_id_provider.h"
#include "base/time/tick_clock.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// The manager's standard factory lives with the controller it builds on.
// static
std::unique_ptr<SequenceManagerImpl> SequenceManagerImpl::CreateUnbound(
    Settings settings) {
  // The controller reads |settings| first, because the next call moves them away.
  std::unique_ptr<ThreadControllerWithMessagePumpImpl> controller =
      ThreadControllerWithMessagePumpImpl::CreateUnbound(settings);
  return CreateUnboundWithController(std::move(controller),
                                     std::move(settings));
}

ThreadControllerWithMessagePumpImpl::MainThreadOnly::MainThreadOnly() = default;

ThreadControllerWithMessagePumpImpl::MainThreadOnly::~MainThreadOnly() =
    default;

// static
std::unique_ptr<ThreadControllerWithMessagePumpImpl>
ThreadControllerWithMessagePumpImpl::CreateUnbound(
    const SequenceManager::Settings& settings) {
  // The constructor is protected, so std::make_unique cannot reach it; this static member can.
  return std::unique_ptr<ThreadControllerWithMessagePumpImpl>(
      new ThreadControllerWithMessagePumpImpl(settings));
}

// |work_deduplicator_| is built from |associated_thread_|, which must therefore stay declared
// before it: members are initialized in declaration order, not in the order of this list.
ThreadControllerWithMessagePumpImpl::ThreadControllerWithMessagePumpImpl(
    const SequenceManager::Settings& settings)
    : associated_thread_(AssociatedThreadId::CreateUnbound()),
      work_deduplicator_(associated_thread_),
      clock_(settings.clock),
      log_quit_when_idle_(settings.log_quit_when_idle) {}

ThreadControllerWithMessagePumpImpl::~ThreadControllerWithMessagePumpImpl() {
  // Members go in reverse order: the storage registration, the pump, the
  // deduplicator, the runner; then RunLoop::Delegate unregisters itself.
}

// static
TimeTicks ThreadControllerWithMessagePumpImpl::CapAtOneDay(
    TimeTicks next_run_time,
    LazyNow* lazy_now) {
  // A task due in 30 hours gives a wake-up in 24; one due in 2 hours keeps its time.
  // TimeTicks::Max() becomes a day from now as well, so a caller that wants no wake-up must test
  // for it first, as DoSomeWork() does.
  return std::min(next_run_time, lazy_now->Now() + TimeDelta::FromDays(1));
}

void ThreadControllerWithMessagePumpImpl::SetSequencedTaskSource(
    SequencedTaskSource* task_source) {
  CHECK(task_source);
  CHECK(!main_thread_only().task_source);
  main_thread_only().task_source = task_source;
}

// The order matters. The thread id is bound first because main_thread_only() checks it. The pump
// is stored before the deduplicator is bound because from then on ScheduleWork() on another thread
// may be told to use |pump_|, which it reads without a lock.
void ThreadControllerWithMessagePumpImpl::BindToCurrentThread(
    std::unique_ptr<MessagePump> message_pump) {
  associated_thread_->BindToCurrentThread();
  pump_ = std::move(message_pump);
  work_id_provider_ = WorkIdProvider::GetForCurrentThread();
  RunLoop::RegisterDelegateForCurrentThread(this);
  scoped_set_sequence_local_storage_map_for_current_thread_ = std::make_unique<
      imbase::internal::ScopedSetSequenceLocalStorageMapForCurrentThread>(
      &sequence_local_storage_map_);
  // Only the answer is taken under the lock. InitializeThreadTaskRunnerHandle() gets the runner
  // through GetDefaultTaskRunner(), which takes the same lock, so it must be free by then.
  bool has_task_runner;
  {
    imbase::internal::CheckedAutoLock task_runner_lock(task_runner_lock_);
    has_task_runner = !!task_runner_;
  }
  if (has_task_runner)
    InitializeThreadTaskRunnerHandle();

  // Tasks posted before binding are waiting.
  if (work_deduplicator_.BindToCurrentThread() ==
      WorkDeduplicator::kScheduleNow) {
    pump_->ScheduleWork();
  }
}

void ThreadControllerWithMessagePumpImpl::SetDefaultTaskRunner(
    scoped_refptr<SingleThreadTaskRunner> task_runner) {
  {
    imbase::internal::CheckedAutoLock task_runner_lock(task_runner_lock_);
    task_runner_ = std::move(task_runner);
  }
  // Before binding, BindToCurrentThread() publishes the runner.
  if (associated_thread_->IsBound()) {
    // The handle belongs to the thread that creates it, so after binding only the owning thread
    // may change the runner.
    CHECK(associated_thread_->IsBoundToCurrentThread());
    InitializeThreadTaskRunnerHandle();
  }
}

void ThreadControllerWithMessagePumpImpl::InitializeThreadTaskRunnerHandle() {
  // Only one handle may be set on a thread: drop the old one first. The
  // handle is made outside |task_runner_lock_|; only this thread writes the
  // runner once bound, so the copy stays current.
  main_thread_only().thread_task_runner_handle.reset();
  scoped_refptr<SingleThreadTaskRunner> task_runner = GetDefaultTaskRunner();
  main_thread_only().thread_task_runner_handle =
      std::make_unique<ThreadTaskRunnerHandle>(std::move(task_runner));
}

scoped_refptr<SingleThreadTaskRunner>
ThreadControllerWithMessagePumpImpl::GetDefaultTaskRunner() {
  // The reference is copied under the lock, so a caller on another thread keeps its runner alive
  // even if the owner replaces it meanwhile.
  imbase::internal::CheckedAutoLock task_runner_lock(task_runner_lock_);
  return task_runner_;
}

// Only the thread's handle goes; |task_runner_| stays, so GetDefaultTaskRunner() still returns it.
void ThreadControllerWithMessagePumpImpl::RestoreDefaultTaskRunner() {
  main_thread_only().thread_task_runner_handle.reset();
}

void ThreadControllerWithMessagePumpImpl::SetWorkBatchSize(
    int work_batch_size) {
  // A batch of zero would run nothing while ready tasks kept the delay at zero, and DoSomeWork()
  // would be called again and again without progress.
  CHECK_GE(work_batch_size, 1);
  main_thread_only().work_batch_size = work_batch_size;
}

void ThreadControllerWithMessagePumpImpl::SetTimerSlack(
    TimerSlack timer_slack) {
  // Being on the bound thread also means that |pump_| has been set.
  CHECK(RunsTasksInCurrentSequence());
  pump_->SetTimerSlack(timer_slack);
}

void ThreadControllerWithMessagePumpImpl::WillQueueTask(
    PendingTask* pending_task,
    const char* task_queue_name) {}

void ThreadControllerWithMessagePumpImpl::ScheduleWork() {
  // Asserted before the deduplicator is asked, so a caller that holds a lock fails on every call
  // and not just on those that reach the pump.
  imbase::internal::CheckedLockImpl::AssertNoLockHeldOnCurrentThread();
  // Unbound, busy or already woken: the request is seen without the pump.
  if (work_deduplicator_.OnWorkRequested() == WorkDeduplicator::kScheduleNow)
    pump_->ScheduleWork();
}

// The run loop's way to make the same request as ScheduleWork(), without the assertion about held
// locks.
void ThreadControllerWithMessagePumpImpl::EnsureWorkScheduled() {
  if (work_deduplicator_.OnWorkRequested() == WorkDeduplicator::kScheduleNow)
    pump_->ScheduleWork();
}

void ThreadControllerWithMessagePumpImpl::SetNextDelayedDoWork(
    LazyNow* lazy_now,
    TimeTicks run_time) {
  CHECK_LT(lazy_now->Now(), run_time);

  // TimeTicks' own == is ambiguous under C++20; compare the raw values.
  if (main_thread_only().next_delayed_do_work.ToInternalValue() ==
      run_time.ToInternalValue()) {
    return;
  }

  // Remember the exact time; the pump never waits more than a day.
  main_thread_only().next_delayed_do_work = run_time;
  // A run time three days off is remembered whole but reaches the pump as one day. If nothing is
  // due at that wake-up, the step computes a fresh capped time from the two days left.
  run_time = CapAtOneDay(run_time, lazy_now);

  // A do-work step running or pending computes the wake-up at its end and
  // the pump arms its timer then.
  if (work_deduplicator_.OnDelayedWorkRequested() ==
      WorkDeduplicator::kScheduleNow) {
    pump_->ScheduleDelayedWork(run_time);
  }
}

// Lets code outside DoWorkImpl() close and reopen the gate checked at the start of a step. The
// deduplicator is told in both cases, since it decides whether later ScheduleWork() calls reach
// the pump.
void ThreadControllerWithMessagePumpImpl::SetTaskExecutionAllowed(
    bool allowed) {
  if (allowed) {
    // Whatever the deduplicator answers, the pump must come back: tasks may
    // have been held back.
    work_deduplicator_.OnWorkRequested();
    pump_->ScheduleWork();
  } else {
    // Posts no longer wake the pump until the current step ends.
    work_deduplicator_.OnWorkStarted();
  }
  main_thread_only().task_execution_allowed = allowed;
}

bool ThreadControllerWithMessagePumpImpl::IsTaskExecutionAllowed() const {
  return main_thread_only().task_execution_allowed;
}

MessagePump* ThreadControllerWithMessagePumpImpl::GetBoundMessagePump() const {
  return pump_.get();
}

bool ThreadControllerWithMessagePumpImpl::ShouldQuitRunLoopWhenIdle() {
  // With no Run() on the stack there is no loop to quit, so the delegate's question is not asked.
  if (main_thread_only().run_depth == 0)
    return false;
  return ShouldQuitWhenIdle();
}

void ThreadControllerWithMessagePumpImpl::AttachToMessagePump() {
  // Only for pumps driven by the host application; none of ours is.
  NOTREACHED();
}

bool ThreadControllerWithMessagePumpImpl::RunsTasksInCurrentSequence() {
  return associated_thread_->IsBoundToCurrentThread();
}

const TickClock* ThreadControllerWithMessagePumpImpl::GetClock() {
  return clock_;
}

// Holds a single observer. The controller registers itself with the run loop and passes the
// nesting events on, so the pointer is stored before events can arrive.
void ThreadControllerWithMessagePumpImpl::AddNestingObserver(
    RunLoop::NestingObserver* observer) {
  CHECK(!main_thread_only().nesting_observer);
  CHECK(observer);
  main_thread_only().nesting_observer = observer;
  RunLoop::AddNestingObserverOnCurrentThread(this);
}

void ThreadControllerWithMessagePumpImpl::RemoveNestingObserver(
    RunLoop::NestingObserver* observer) {
  CHECK_EQ(main_thread_only().nesting_observer, observer);
  main_thread_only().nesting_observer = nullptr;
  RunLoop::RemoveNestingObserverOnCurrentThread(this);
}

const scoped_refptr<AssociatedThreadId>&
ThreadControllerWithMessagePumpImpl::GetAssociatedThread() const {
  return associated_thread_;
}

void ThreadControllerWithMessagePumpImpl::OnBeginNestedRunLoop() {
  if (main_thread_only().nesting_observer)
    main_thread_only().nesting_observer->OnBeginNestedRunLoop();
}

void ThreadControllerWithMessagePumpImpl::OnExitNestedRunLoop() {
  if (main_thread_only().nesting_observer)
    main_thread_only().nesting_observer->OnExitNestedRunLoop();
}

// The pump's own work gets a fresh id, as tasks and idle work do, so that it is not counted as
// part of the task before it.
void ThreadControllerWithMessagePumpImpl::BeforeDoInternalWork() {
  work_id_provider_->IncrementWorkId();
}

// Handles immediate and delayed work in one step. The result tells the pump to call again at once,
// to sleep until a time, or to sleep until it is woken.
MessagePump::Delegate::NextWorkInfo
ThreadControllerWithMessagePumpImpl::DoSomeWork() {
  work_deduplicator_.OnWorkStarted();
  bool ran_task = false;
  LazyNow continuation_lazy_now(clock_);
  const TimeDelta delay_till_next_task =
      DoWorkImpl(&continuation_lazy_now, &ran_task);

  const WorkDeduplicator::NextTask next_task =
      delay_till_next_task.is_zero() ? WorkDeduplicator::kImmediate
                                     : WorkDeduplicator::kDelayed;
  // The deduplicator has the last word, because another thread may have asked for work while this
  // step ran and its request may not have woken the pump.
  if (work_deduplicator_.DidCheckForMoreWork(next_task) ==
      WorkDeduplicator::kScheduleNow) {
    return NextWorkInfo();  // Run again at once.
  }

  MainThreadOnly& state = main_thread_only();
  // Caught before the sum below: CapAtOneDay() would otherwise turn "no wake-up" into one a day
  // from now.
  if (delay_till_next_task.is_max()) {
    state.next_delayed_do_work = TimeTicks::Max();
    return {TimeTicks::Max(), TimeTicks()};
  }

  const TimeTicks now = continuation_lazy_now.Now();
  state.next_delayed_do_work = now + delay_till_next_task;
  // With now at 100 ms and a delay of 50 ms the next step would come at 150 ms; a quit deadline of
  // 120 ms pulls it forward to 120 ms, so that the loop can end on time.
  if (state.next_delayed_do_work > state.quit_deadline) {
    state.next_delayed_do_work = state.quit_deadline;
    // The deadline has passed, so no timer is needed: DoIdleWork() finds it expired and quits.
    if (now > state.quit_deadline)
      return {TimeTicks::Max(), TimeTicks()};
  }
  return {CapAtOneDay(state.next_delayed_do_work, &continuation_lazy_now), now};
}

bool ThreadControllerWithMessagePumpImpl::DoWork() {
  work_deduplicator_.OnWorkStarted();
  bool ran_task = false;
  LazyNow continuation_lazy_now(clock_);
  const TimeDelta delay_till_next_task =
      DoWorkImpl(&continuation_lazy_now, &ran_task);

  // A task that ran counts as immediate work even if the next one is delayed, so the pump asks
  // once more before it turns to timers or idle work. The delay itself is not passed on here.
  const WorkDeduplicator::NextTask next_task =
      (ran_task || delay_till_next_task.is_zero())
          ? WorkDeduplicator::kImmediate
          : WorkDeduplicator::kDelayed;
  return work_deduplicator_.DidCheckForMoreWork(next_task) ==
         WorkDeduplicator::kScheduleNow;
}

// Reports the next wake-up through |next_delayed_work_time|, where a null time means that no timer
// is wanted. That covers work that is ready now as well, which is signalled through the
// deduplicator instead.
bool ThreadControllerWithMessagePumpImpl::DoDelayedWork(
    TimeTicks* next_delayed_work_time) {
  work_deduplicator_.OnDelayedWorkStarted();
  bool ran_task = false;
  LazyNow continuation_lazy_now(clock_);
  const TimeDelta delay_till_next_task =
      DoWorkImpl(&continuation_lazy_now, &ran_task);

  WorkDeduplicator::NextTask next_task = WorkDeduplicator::kDelayed;
  if (delay_till_next_task.is_zero()) {
    *next_delayed_work_time = TimeTicks();
    next_task = WorkDeduplicator::kImmediate;
  } else if (delay_till_next_task.is_max()) {
    // No wake-up wanted.
    *next_delayed_work_time = TimeTicks();
  } else {
    const TimeTicks now = continuation_lazy_now.Now();
    *next_delayed_work_time =
        CapAtOneDay(now + delay_till_next_task, &continuation_lazy_now);
    MainThreadOnly& state = main_thread_only();
    if (*next_delayed_work_time > state.quit_deadline) {
      *next_delayed_work_time = state.quit_deadline;
      if (now >= state.quit_deadline)
        *next_delayed_work_time = TimeTicks();
    }
    state.next_delayed_do_work = *next_delayed_work_time;
  }

  // The return value says only whether a task ran, so work that is ready now needs its own
  // wake-up.
  if (work_deduplicator_.OnDelayedWorkEnded(next_task) ==
      WorkDeduplicator::kScheduleNow) {
    pump_->ScheduleWork();
  }
  return ran_task;
}

[[gnu::flatten]] TimeDelta ThreadControllerWithMessagePumpImpl::DoWorkImpl(
    LazyNow* continuation_lazy_now,
    bool* ran_task) {
  // One thread check for the whole step: it runs on one thread.
  MainThreadOnly& state = main_thread_only();

  // A task runs further up this thread's stack: a nested pump runs nothing.
  if (!state.task_execution_allowed) {
    // No task may run here, but a nested loop's timeout must still end it. With the deadline at 50
    // ms and now at 20 ms the result is 30 ms, which brings the pump back in time.
    if (state.quit_deadline.is_max())
      return TimeDelta::Max();
    return state.quit_deadline - continuation_lazy_now->Now();
  }

  CHECK(state.task_source);

  // With 20 ready tasks and a batch of 16, this step runs 16 and the delay comes out as zero, so
  // the next step runs the other 4.
  for (int i = 0; i < state.work_batch_size; i++) {
    Task* task = state.task_source->SelectNextTask();
    if (!task)
      break;

    // Closed before the callback runs, since the callback may start a nested loop that re-enters
    // this method on the same thread.
    state.task_execution_allowed = false;
    work_id_provider_->IncrementWorkId();
    std::move(task->callback).Run();
    *ran_task = true;
    state.task_execution_allowed = true;
    // Reported after the gate is open again and before another task is selected, so that
    // selections and completions alternate.
    state.task_source->DidRunTask();

    if (log_quit_when_idle_ && !state.quit_when_idle_logged &&
        ShouldQuitRunLoopWhenIdle()) {
      VLOG(1) << "ThreadControllerWithMessagePumpImpl::QuitWhenIdle";
      state.quit_when_idle_logged = true;
    }

    // Quit() from the task: the rest of the batch waits.
    if (state.quit_pending)
      break;
  }

  // The loop is ending, so the source is not asked for a delay and no further wake-up is
  // requested.
  if (state.quit_pending)
    return TimeDelta::Max();

  // Must come before the delay is computed. A post from another thread can land during that
  // computation, and the deduplicator has to be able to tell it from one that the check already
  // covers.
  work_deduplicator_.WillCheckForMoreWork();

  const TimeDelta do_work_delay =
      state.task_source->DelayTillNextTask(continuation_lazy_now);
  CHECK_GE(do_work_delay, TimeDelta());
  return do_work_delay;
}

// Returns false on every path; when more work turns up, the explicit ScheduleWork() brings the
// pump back.
bool ThreadControllerWithMessagePumpImpl::DoIdleWork() {
  MainThreadOnly& state = main_thread_only();
  work_id_provider_->IncrementWorkId();

  // Going idle produced immediate work.
  if (state.task_source->OnSystemIdle()) {
    pump_->ScheduleWork();
    return false;
  }

  if (!state.quit_deadline.is_max() &&
      clock_->NowTicks() >= state.quit_deadline) {
    Quit();
    return false;
  }

  // RunLoop::QuitWhenIdle() reaches the loop here, once nothing is ready.
  if (state.run_depth > 0 && ShouldQuitWhenIdle())
    Quit();

  return false;
}

void ThreadControllerWithMessagePumpImpl::Run(bool application_tasks_allowed,
                                              TimeDelta timeout) {
  CHECK(RunsTasksInCurrentSequence());
  MainThreadOnly& state = main_thread_only();

  // Kept on the stack for the enclosing loop. If that loop ends at 100 ms and a nested one starts
  // at 20 ms with a 10 ms timeout, the deadline is 30 ms inside and 100 ms again afterwards.
  const TimeTicks outer_quit_deadline = state.quit_deadline;
  const bool outer_quit_when_idle_logged = state.quit_when_idle_logged;
  // No timeout stays TimeTicks::Max(), the value that the is_max() tests in DoWorkImpl() and
  // DoIdleWork() look for.
  state.quit_deadline =
      timeout.is_max() ? TimeTicks::Max() : clock_->NowTicks() + timeout;
  state.quit_when_idle_logged = false;

  // A Quit() may have come before the loop ran.
  state.quit_pending = false;
  state.run_depth++;

  if (application_tasks_allowed && !state.task_execution_allowed) {
    // A nested loop that may run tasks, started from a task.
    CHECK(RunLoop::IsNestedOnCurrentThread());
    state.task_execution_allowed = true;
    pump_->Run(this);
    // The task that started this loop is still running, so the gate closes again until
    // DoWorkImpl() reopens it after the callback.
    state.task_execution_allowed = false;
  } else {
    pump_->Run(this);
  }

  state.run_depth--;
  // A Quit() meant for this loop must not stop the batch of the loop around it.
  state.quit_pending = false;

  if (log_quit_when_idle_)
    VLOG(1) << "ThreadControllerWithMessagePumpImpl::Quit";

  state.quit_when_idle_logged = outer_quit_when_idle_logged;
  state.quit_deadline = outer_quit_deadline;
}

void ThreadControllerWithMessagePumpImpl::Quit() {
  CHECK(RunsTasksInCurrentSequence());
  // The current batch stops after its task; the pump ends its innermost
  // Run().
  main_thread_only().quit_pending = true;
  pump_->Quit();
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
