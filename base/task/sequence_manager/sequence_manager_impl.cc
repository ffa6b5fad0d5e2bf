/*
 * Schedules one thread's task queues for a thread controller, which asks for a task, runs it and
 * reports back. SelectNextTask() brings posted and due delayed tasks into the work queues, lets
 * the selector choose, and pushes the chosen task onto the execution stack; DidRunTask() tells the
 * observers and pops it. The two calls must pair up, and nested run loops stack further pairs on
 * top. DelayTillNextTask() says how long the thread may sleep. The scheduling state sits in
 * main_thread_only() and belongs to the bound thread.
 */
#include "base/task/sequence_manager/sequence_manager_impl.h"

#include <optional>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/message_loop/message_pump.h"
#include "base/no_destructor.h"
#include "base/task/sequence_manager/real_time_domain.h"
#include "base/task/sequence_manager/time_domain.h"
#include "base/task/sequence_manager/work_queue.h"
#include "base/threading/thread_local.h"
#include "base/time/tick_clock.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

namespace {

// NoDestructor builds the slot on first use and never destroys it, so it can still be read while
// the process exits. The slot is filled only for a manager that has a message pump, and that
// manager's destructor empties it again.
ThreadLocalPointer<SequenceManagerImpl>* GetTLSSequenceManagerImpl() {
  static NoDestructor<ThreadLocalPointer<SequenceManagerImpl>> lazy_tls_ptr;
  return lazy_tls_ptr.get();
}

// Adapts GetCurrent() to the plain function pointer that the current-loop handles take; it gives
// null on a thread without a published manager.
imbase::internal::CurrentLoopManager* GetCurrentLoopManagerForThread() {
  return SequenceManagerImpl::GetCurrent();
}

// Reclaim at most once per this interval.
TimeDelta ReclaimMemoryInterval() {
  return TimeDelta::FromSeconds(30);
}

}  // namespace

// Holds back tasks of a less urgent priority while native work of
// |priority_| is outstanding.
class SequenceManagerImpl::NativeWorkHandleImpl final
    : public NativeWorkHandle {
 public:
  // Keeps a weak pointer because the caller owns the handle and may hold it past the manager's
  // life. The priorities form a multiset: two handles of the same priority are two entries, so
  // releasing one leaves the other's hold in place.
  NativeWorkHandleImpl(SequenceManagerImpl* sequence_manager,
                       TaskQueue::QueuePriority priority)
      : sequence_manager_(sequence_manager->GetWeakPtr()), priority_(priority) {
    sequence_manager_->main_thread_only().pending_native_work.insert(priority);
  }

  // Work is scheduled only if the limit changes. With entries {1, 3, 3}, erasing a 3 leaves the
  // minimum at 1 and nothing new may run; erasing the 1 raises it to 3, so waiting tasks of
  // priority 2 and 3 need a wake-up.
  ~NativeWorkHandleImpl() final {
    // A handle that outlives the manager does nothing.
    if (!sequence_manager_)
      return;
    TaskQueue::QueuePriority prev_priority = effective_priority();
    std::multiset<TaskQueue::QueuePriority>& pending_native_work =
        sequence_manager_->main_thread_only().pending_native_work;
    // Erases through an iterator: erasing by value would remove every entry of this priority, and
    // with them the holds of other handles.
    pending_native_work.erase(pending_native_work.find(priority_));
    // One entry must remain after any release, since effective_priority() and
    // ShouldRunTaskOfPriority() dereference begin() without testing for an empty set.
    CHECK_GE(sequence_manager_->main_thread_only().pending_native_work.size(),
             1u);
    if (prev_priority != effective_priority())
      sequence_manager_->ScheduleWork();
  }

 private:
  TaskQueue::QueuePriority effective_priority() const {
    return *sequence_manager_->main_thread_only().pending_native_work.begin();
  }

  WeakPtr<SequenceManagerImpl> sequence_manager_;
  const TaskQueue::QueuePriority priority_;
};

// static
std::unique_ptr<SequenceManagerImpl>
SequenceManagerImpl::CreateUnboundWithController(
    std::unique_ptr<ThreadController> controller,
    Settings settings) {
  return std::unique_ptr<SequenceManagerImpl>(
      new SequenceManagerImpl(std::move(controller), std::move(settings)));
}

// static
SequenceManagerImpl* SequenceManagerImpl::GetCurrent() {
  return GetTLSSequenceManagerImpl()->Get();
}

// |associated_thread_| reads |controller|, so it has to be initialised before |controller_| takes
// the pointer over; likewise |settings_| comes before the members that read it. Members are
// initialised in the order of their declaration, so the class must keep that order. With CPU time
// sampling on, the rate 0.01 picks about one task in a hundred.
SequenceManagerImpl::SequenceManagerImpl(
    std::unique_ptr<ThreadController> controller,
    Settings settings)
    : associated_thread_(controller->GetAssociatedThread()),
      controller_(std::move(controller)),
      settings_(std::move(settings)),
      metric_recording_settings_(settings_.cpu_time_sampling ? 0.01 : 0),
      add_queue_time_to_tasks_(settings_.add_queue_time_to_tasks),
      empty_queues_to_reload_(associated_thread_),
      memory_corruption_sentinel_(kMemoryCorruptionSentinelValue),
      main_thread_only_(associated_thread_, settings_) {
  main_thread_only().selector.SetTaskQueueSelectorObserver(this);

  main_thread_only().next_time_to_reclaim_memory =
      controller_->GetClock()->NowTicks() + ReclaimMemoryInterval();

  // Registering calls back into this object: RealTimeDomain asks GetTickClock(), which goes
  // through |controller_|, so the controller must already be in place.
  RegisterTimeDomain(main_thread_only().real_time_domain.get());

  // Comes last, so the controller is given a task source whose setup is complete.
  controller_->SetSequencedTaskSource(this);
}

// Must run on the bound thread, and with a pump bound no task may still be on the execution stack.
// Queues are unregistered while the selector and the time domains still exist. With a pump,
// destruction observers are told before the thread's slot is cleared, so GetCurrent() still
// returns this manager inside their callbacks.
SequenceManagerImpl::~SequenceManagerImpl() {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK(!controller_->GetBoundMessagePump() ||
        main_thread_only().task_execution_stack.empty());

  for (TaskQueueImpl* queue : main_thread_only().active_queues) {
    main_thread_only().selector.RemoveQueue(queue);
    queue->UnregisterTaskQueue();
  }

  controller_->RestoreDefaultTaskRunner();

  // |active_queues| holds plain pointers, whereas the graceful shutdown map owns its queues and
  // deletes them when cleared. Emptying the plain pointers first leaves none of them dangling.
  main_thread_only().active_queues.clear();
  main_thread_only().queues_to_gracefully_shutdown.clear();
  main_thread_only().selector.SetTaskQueueSelectorObserver(nullptr);

  if (main_thread_only().nesting_observer_registered_)
    controller_->RemoveNestingObserver(this);

  for (auto& observer : main_thread_only().destruction_observers)
    observer.WillDestroyCurrentMessageLoop();

  // The slot was set only for a manager with a pump; one without leaves it alone, as it may belong
  // to another manager on this thread.
  if (controller_->GetBoundMessagePump()) {
    CHECK_EQ(this, GetTLSSequenceManagerImpl()->Get());
    GetTLSSequenceManagerImpl()->Set(nullptr);
  }
}

SequenceManagerImpl::MainThreadOnly::MainThreadOnly(
    const scoped_refptr<AssociatedThreadId>& associated_thread,
    const SequenceManager::Settings& settings)
    : selector(associated_thread, settings),
      real_time_domain(new RealTimeDomain()) {}

SequenceManagerImpl::MainThreadOnly::~MainThreadOnly() = default;

// If the controller has no pump, the manager is not published, and GetCurrent() does not find it.
void SequenceManagerImpl::BindToCurrentThread() {
  associated_thread_->BindToCurrentThread();
  CompleteInitializationOnBoundThread();
}

// The controller must have the pump before initialisation is completed, because that step looks at
// GetMessagePump() to decide whether to publish this manager as the thread's current one.
void SequenceManagerImpl::BindToMessagePump(
    std::unique_ptr<MessagePump> message_pump) {
  controller_->BindToCurrentThread(std::move(message_pump));
  CompleteInitializationOnBoundThread();
}

void SequenceManagerImpl::CompleteInitializationOnBoundThread() {
  controller_->AddNestingObserver(this);
  // Remembered so that a manager destroyed without ever being bound does not remove an observer it
  // never added.
  main_thread_only().nesting_observer_registered_ = true;
  if (GetMessagePump()) {
    CHECK(!GetCurrent())
        << "Can't register a second SequenceManagerImpl on the same thread.";
    GetTLSSequenceManagerImpl()->Set(this);
    // The current-loop handles find the thread's manager through this.
    imbase::internal::SetGetCurrentLoopManagerFunction(
        &GetCurrentLoopManagerForThread);
  }
}

// CreateTaskQueueImpl() accepts only domains in this set, and wake-ups, sleep times and idle
// handling are found by walking it. The set does not own its entries, so a domain added from
// outside has to be unregistered before it is destroyed.
void SequenceManagerImpl::RegisterTimeDomain(TimeDomain* time_domain) {
  main_thread_only().time_domains.insert(time_domain);
  time_domain->OnRegisterWithSequenceManager(this);
}

void SequenceManagerImpl::UnregisterTimeDomain(TimeDomain* time_domain) {
  main_thread_only().time_domains.erase(time_domain);
}

TimeDomain* SequenceManagerImpl::GetRealTimeDomain() const {
  return main_thread_only().real_time_domain.get();
}

// A spec without a time domain gets the real one; any other domain must have been registered
// first, or the check fails. The caller owns the result, while |active_queues| and the selector
// keep plain pointers to it, so the queue must be unregistered before it is deleted.
std::unique_ptr<TaskQueueImpl> SequenceManagerImpl::CreateTaskQueueImpl(
    const TaskQueue::Spec& spec) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  TimeDomain* time_domain = spec.time_domain
                                ? spec.time_domain
                                : main_thread_only().real_time_domain.get();
  CHECK(main_thread_only().time_domains.find(time_domain) !=
        main_thread_only().time_domains.end());
  std::unique_ptr<TaskQueueImpl> task_queue =
      std::make_unique<TaskQueueImpl>(this, time_domain, spec);
  main_thread_only().active_queues.insert(task_queue.get());
  main_thread_only().selector.AddQueue(task_queue.get());
  // Posting threads read the priority from a copy made under the queue's
  // lock; the copy made at construction predates the selector's filing.
  task_queue->RefreshCrossThreadQueueState();
  return task_queue;
}

scoped_refptr<TaskQueue> SequenceManagerImpl::CreateTaskQueue(
    const TaskQueue::Spec& spec) {
  return MakeRefCounted<TaskQueue>(CreateTaskQueueImpl(spec), spec);
}

void SequenceManagerImpl::SetObserver(SequenceManager::Observer* observer) {
  main_thread_only().observer = observer;
}

// Takes ownership but leaves the queue in |active_queues| and in the selector, so its remaining
// tasks go on running. CleanUpQueues() unregisters it once it is empty; even a queue that is empty
// already waits until a task ends outside nested loops.
void SequenceManagerImpl::ShutdownTaskQueueGracefully(
    std::unique_ptr<TaskQueueImpl> task_queue) {
  TaskQueueImpl* key = task_queue.get();
  main_thread_only().queues_to_gracefully_shutdown[key] = std::move(task_queue);
}

void SequenceManagerImpl::UnregisterTaskQueueImpl(
    std::unique_ptr<TaskQueueImpl> task_queue) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  // The selector lets go first, so it cannot choose a work queue whose tasks are being destroyed.
  main_thread_only().selector.RemoveQueue(task_queue.get());

  // After this no post reaches the queue; its tasks are destroyed.
  task_queue->UnregisterTaskQueue();

  // A queue may be unregistered from inside one of its own tasks, so it
  // lives until the outermost task has finished.
  main_thread_only().active_queues.erase(task_queue.get());
  TaskQueueImpl* key = task_queue.get();
  main_thread_only().queues_to_delete[key] = std::move(task_queue);
}

// The callback holds a bare pointer, so the flag must not fire after |task_queue| has been
// destroyed.
AtomicFlagSet::AtomicFlag
SequenceManagerImpl::GetFlagToRequestReloadForEmptyQueue(
    TaskQueueImpl* task_queue) {
  return empty_queues_to_reload_.AddFlag(BindRepeating(
      &TaskQueueImpl::ReloadEmptyImmediateWorkQueue, Unretained(task_queue)));
}

void SequenceManagerImpl::ReloadEmptyWorkQueues() const {
  // Only the flags that posting threads raised run.
  empty_queues_to_reload_.RunActiveCallbacks();
}

// |lazy_now| reads the manager's clock, which the real time domain shares, so the steps of one
// pass see one instant. Another domain may keep a different time and therefore gets a LazyNow of
// its own.
void SequenceManagerImpl::MoveReadyDelayedTasksToWorkQueues(LazyNow* lazy_now) {
  for (TimeDomain* time_domain : main_thread_only().time_domains) {
    if (time_domain == main_thread_only().real_time_domain.get()) {
      time_domain->MoveReadyDelayedTasksToWorkQueues(lazy_now);
    } else {
      LazyNow time_domain_lazy_now = time_domain->CreateLazyNow();
      time_domain->MoveReadyDelayedTasksToWorkQueues(&time_domain_lazy_now);
    }
  }
}

// While the depth is above zero, non-nestable tasks are set aside, queue clean-up waits, and task
// time observers are not called.
void SequenceManagerImpl::OnBeginNestedRunLoop() {
  main_thread_only().nesting_depth++;
  if (main_thread_only().observer)
    main_thread_only().observer->OnBeginNestedRunLoop();
}

// Going from depth 2 to 1 requeues nothing; only the return to 0 does. If A and then B were set
// aside in one queue, B goes to the front first and A then goes before it, so A runs first again.
void SequenceManagerImpl::OnExitNestedRunLoop() {
  main_thread_only().nesting_depth--;
  CHECK_GE(main_thread_only().nesting_depth, 0);
  if (main_thread_only().nesting_depth == 0) {
    // Put the deferred tasks back at the front of their work queues, newest
    // first, so they run in the order in which they were set aside.
    while (!main_thread_only().non_nestable_task_queue.empty()) {
      TaskQueueImpl::DeferredNonNestableTask non_nestable_task =
          std::move(main_thread_only().non_nestable_task_queue.back());
      main_thread_only().non_nestable_task_queue.pop_back();
      // The pointer is still valid for an unregistered queue: |queues_to_delete| keeps it alive,
      // and CleanUpQueues() does not run before the outer task has finished.
      TaskQueueImpl* const task_queue = non_nestable_task.task_queue;
      // A queue unregistered meanwhile has no work queues left; its task is
      // destroyed unrun, as its other tasks were.
      if (task_queue->IsUnregistered())
        continue;
      task_queue->RequeueDeferredNonNestableTask(std::move(non_nestable_task));
    }
  }
  if (main_thread_only().observer)
    main_thread_only().observer->OnExitNestedRunLoop();
}

void SequenceManagerImpl::ScheduleWork() {
  controller_->ScheduleWork();
}

void SequenceManagerImpl::SetNextDelayedDoWork(LazyNow* lazy_now,
                                               TimeTicks run_time) {
  controller_->SetNextDelayedDoWork(lazy_now, run_time);
}

// Returns null when nothing may run now. Otherwise the task stays owned by the execution stack
// until DidRunTask() pops it, so each non-null result needs one DidRunTask(). Dropping cancelled
// tasks or deferring a non-nestable one leads to another round, since either may change which
// queue should be served.
[[gnu::flatten]] Task* SequenceManagerImpl::SelectNextTask() {
  CHECK(Validate());
  // One thread check for the whole selection: it runs on one thread.
  MainThreadOnly& state = main_thread_only();

  // Done before selecting: the selector cannot see tasks that still wait behind a raised flag.
  ReloadEmptyWorkQueues();

  // Shared by the wake-up step, the reclaim test and the task's recorded start, so all three agree
  // on one instant.
  LazyNow lazy_now(controller_->GetClock());
  MoveReadyDelayedTasksToWorkQueues(&lazy_now);

  // The clock is read only when some wake-up had to be compared with now;
  // a thread without pending delayed tasks never schedules a reclaim.
  if (lazy_now.has_value() &&
      lazy_now.Now() >= state.next_time_to_reclaim_memory) {
    // Only notes that a reclaim is due. MaybeReclaimMemory() does it once the thread is idle, so
    // ready tasks do not wait for the sweep.
    state.memory_reclaim_scheduled = true;
  }

  while (true) {
    WorkQueue* work_queue = state.selector.SelectWorkQueueToService();
    if (!work_queue)
      return nullptr;

    // Cancelled tasks at the front are dropped; choose again.
    if (work_queue->RemoveAllCanceledTasksFromFront())
      continue;

    // Tested before the priority limit, so inside a nested loop such a task is set aside even if
    // native work would hold it back anyway.
    if (work_queue->GetFrontTask()->nestable == Nestable::kNonNestable &&
        state.nesting_depth > 0) {
      // Set aside until the nested run loop ends.
      state.non_nestable_task_queue.push_back(
          {work_queue->TakeTaskFromWorkQueue(), work_queue->task_queue(),
           work_queue->queue_type()});
      continue;
    }

    TaskQueueImpl* task_queue = work_queue->task_queue();
    const TaskQueue::QueuePriority priority = task_queue->GetQueuePriority();
    // The task has not been taken yet, so it stays at the front of its queue. When the native work
    // handle that blocks it is released, the handle's destructor schedules another pass.
    if (!ShouldRunTaskOfPriority(priority))
      return nullptr;

    // Taking the task does not move the queue to another priority.
    state.task_execution_stack.emplace_back(
        work_queue->TakeTaskFromWorkQueue(), task_queue,
        InitializeTaskTiming(task_queue), priority);

    // The returned pointer refers into the stack and must stay valid while nested loops push
    // further entries, so the stack's container must not move its elements when it grows.
    ExecutingTask& executing_task = *state.task_execution_stack.rbegin();
    NotifyWillProcessTask(&executing_task, &lazy_now);

    return &executing_task.pending_task;
  }
}

// A smaller number is more urgent. With native work outstanding at priority 2, tasks of priority 0
// to 2 may run and those of priority 3 may not.
bool SequenceManagerImpl::ShouldRunTaskOfPriority(
    TaskQueue::QueuePriority priority) const {
  return priority <= *main_thread_only().pending_native_work.begin();
}

// Finishes the innermost task. Observers are told while its entry is still on the stack, because
// they receive references into it; popping then destroys the task. Queues are cleaned up only at
// depth 0, since inside a nested loop an outer task of an unregistered queue may still be running.
[[gnu::flatten]] void SequenceManagerImpl::DidRunTask() {
  LazyNow lazy_now(controller_->GetClock());
  ExecutingTask& executing_task =
      *main_thread_only().task_execution_stack.rbegin();

  NotifyDidProcessTask(&executing_task, &lazy_now);
  main_thread_only().task_execution_stack.pop_back();

  if (main_thread_only().nesting_depth == 0)
    CleanUpQueues();
}

// Zero means that a task may run at once, and TimeDelta::Max() that no time domain has a wake-up.
// A ready task held back by native work does not count, so the thread may sleep until the handle's
// release calls ScheduleWork().
TimeDelta SequenceManagerImpl::DelayTillNextTask(LazyNow* lazy_now) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());

  std::optional<TaskQueue::QueuePriority> priority =
      main_thread_only().selector.GetHighestPendingPriority();
  if (!priority) {
    // Work posted from other threads may wait behind a raised flag.
    ReloadEmptyWorkQueues();
    priority = main_thread_only().selector.GetHighestPendingPriority();
  }
  if (priority && ShouldRunTaskOfPriority(*priority))
    return TimeDelta();

  // Otherwise the earliest wake-up of any time domain.
  TimeDelta delay_till_next_task = TimeDelta::Max();
  // Keeps the smallest delay: 40 ms and 15 ms give 15 ms, and a domain without a wake-up is
  // skipped.
  for (TimeDomain* time_domain : main_thread_only().time_domains) {
    std::optional<TimeDelta> delay = time_domain->DelayTillNextTask(lazy_now);
    if (!delay)
      continue;

    if (*delay < delay_till_next_task)
      delay_till_next_task = *delay;
  }
  return delay_till_next_task;
}

bool SequenceManagerImpl::HasPendingHighResolutionTasks() {
  for (TimeDomain* time_domain : main_thread_only().time_domains) {
    if (time_domain->HasPendingHighResolutionTasks())
      return true;
  }
  return false;
}

// The loop does not stop at the first domain that moved forward, so each one gets its turn. Memory
// is reclaimed only when none of them produced work, as otherwise the thread is not really idle.
bool SequenceManagerImpl::OnSystemIdle() {
  bool have_work_to_do = false;
  for (TimeDomain* time_domain : main_thread_only().time_domains) {
    if (time_domain->MaybeFastForwardToNextTask(
            controller_->ShouldQuitRunLoopWhenIdle())) {
      have_work_to_do = true;
    }
  }
  if (!have_work_to_do)
    MaybeReclaimMemory();
  return have_work_to_do;
}

void SequenceManagerImpl::WillQueueTask(Task* pending_task,
                                        const char* task_queue_name) {
  controller_->WillQueueTask(pending_task, task_queue_name);
}

// A queue that asks for timing gets it at any nesting depth; task time observers alone cause
// timing only outside nested loops.
bool SequenceManagerImpl::ShouldRecordTaskTiming(
    const TaskQueueImpl* task_queue) {
  if (task_queue->RequiresTaskTiming())
    return true;
  const MainThreadOnly& state = main_thread_only();
  return state.nesting_depth == 0 &&
         state.task_time_observers.might_have_observers();
}

// Makes a fresh random draw for each call where thread time is supported. At a rate of 0.01 a draw
// of 0.004 records and one of 0.3 does not; at a rate of 0 the strict comparison turns down even a
// draw of 0.
bool SequenceManagerImpl::ShouldRecordCPUTimeForTask() {
  return ThreadTicks::IsSupported() &&
         main_thread_only().uniform_distribution(
             main_thread_only().random_generator) <
             metric_recording_settings_
                 .task_sampling_rate_for_recording_cpu_time;
}

// CPU time is considered only for a task whose wall time is recorded; the short circuit also saves
// the random draw for the others.
TaskQueue::TaskTiming SequenceManagerImpl::InitializeTaskTiming(
    TaskQueueImpl* task_queue) {
  bool records_wall_time = ShouldRecordTaskTiming(task_queue);
  bool records_thread_time = records_wall_time && ShouldRecordCPUTimeForTask();
  return TaskQueue::TaskTiming(records_wall_time, records_thread_time);
}

// The quiescence note comes before the early return, so it also counts tasks of queues that do not
// notify observers. The start is recorded before any observer is called, because the task time
// observers are handed that instant.
void SequenceManagerImpl::NotifyWillProcessTask(ExecutingTask* executing_task,
                                                LazyNow* time_before_task) {
  if (executing_task->task_queue->GetQuiescenceMonitored())
    main_thread_only().task_was_run_on_quiescence_monitored_queue = true;

  // Decided by InitializeTaskTiming() just before, for this same queue.
  const bool record_task_timing = executing_task->task_timing.has_wall_time();
  if (record_task_timing)
    executing_task->task_timing.RecordTaskStart(time_before_task);

  if (!executing_task->task_queue->GetShouldNotifyObservers())
    return;

  // An empty list is not walked: a walk costs more than a task's own work.
  if (main_thread_only().task_observers.might_have_observers()) {
    for (auto& observer : main_thread_only().task_observers)
      observer.WillProcessTask(executing_task->pending_task);
  }
  executing_task->task_queue->NotifyWillProcessTask(
      executing_task->pending_task);

  if (!record_task_timing)
    return;

  if (main_thread_only().nesting_depth == 0) {
    for (auto& observer : main_thread_only().task_time_observers)
      observer.WillProcessTask(executing_task->task_timing.start_time());
  }

  executing_task->task_queue->OnTaskStarted(executing_task->pending_task,
                                            executing_task->task_timing);
}

// |time_after_task| reads the clock at most once, so whichever step asks first fixes the end
// instant for the later ones. Observers run while the task is still on the execution stack.
void SequenceManagerImpl::NotifyDidProcessTask(ExecutingTask* executing_task,
                                               LazyNow* time_after_task) {
  if (!executing_task->task_queue->GetShouldNotifyObservers())
    return;

  if (executing_task->task_timing.has_wall_time()) {
    executing_task->task_queue->OnTaskCompleted(executing_task->pending_task,
                                                &executing_task->task_timing,
                                                time_after_task);
  }

  // Timing that was not started (an observer arrived while the task ran) is
  // not ended either.
  bool record_task_timing = ShouldRecordTaskTiming(executing_task->task_queue);
  if (record_task_timing && executing_task->task_timing.state() !=
                                TaskQueue::TaskTiming::State::NotStarted) {
    executing_task->task_timing.RecordTaskEnd(time_after_task);
  }

  if (executing_task->task_timing.has_wall_time() &&
      main_thread_only().nesting_depth == 0) {
    for (auto& observer : main_thread_only().task_time_observers) {
      observer.DidProcessTask(executing_task->task_timing.start_time(),
                              executing_task->task_timing.end_time());
    }
  }

  if (main_thread_only().task_observers.might_have_observers()) {
    for (auto& observer : main_thread_only().task_observers)
      observer.DidProcessTask(executing_task->pending_task);
  }
  executing_task->task_queue->NotifyDidProcessTask(
      executing_task->pending_task);
}

void SequenceManagerImpl::SetWorkBatchSize(int work_batch_size) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK_GE(work_batch_size, 1);
  controller_->SetWorkBatchSize(work_batch_size);
}

void SequenceManagerImpl::SetTimerSlack(TimerSlack timer_slack) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  controller_->SetTimerSlack(timer_slack);
}

void SequenceManagerImpl::AddTaskObserver(TaskObserver* task_observer) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  main_thread_only().task_observers.AddObserver(task_observer);
}

void SequenceManagerImpl::RemoveTaskObserver(TaskObserver* task_observer) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  main_thread_only().task_observers.RemoveObserver(task_observer);
}

void SequenceManagerImpl::AddTaskTimeObserver(
    TaskTimeObserver* task_time_observer) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  main_thread_only().task_time_observers.AddObserver(task_time_observer);
}

void SequenceManagerImpl::RemoveTaskTimeObserver(
    TaskTimeObserver* task_time_observer) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  main_thread_only().task_time_observers.RemoveObserver(task_time_observer);
}

// Reading resets the bit, so an answer covers only the time since the previous call, and two
// independent callers would take each other's results.
bool SequenceManagerImpl::GetAndClearSystemIsQuiescentBit() {
  bool task_was_run =
      main_thread_only().task_was_run_on_quiescence_monitored_queue;
  main_thread_only().task_was_run_on_quiescence_monitored_queue = false;
  return !task_was_run;
}

// Callers share one counter with the enqueue orders, so a number is never handed out twice.
EnqueueOrder SequenceManagerImpl::GetNextSequenceNumber() {
  return enqueue_order_generator_.GenerateNext();
}

// Relaxed ordering is enough because the flag stands alone: no other data is published through it.
bool SequenceManagerImpl::GetAddQueueTimeToTasks() {
  return add_queue_time_to_tasks_.load(std::memory_order_relaxed);
}

// Drained queues in graceful shutdown are unregistered first, which moves them into
// |queues_to_delete|; clearing that map afterwards destroys them together with the queues that
// were unregistered directly.
void SequenceManagerImpl::CleanUpQueues() {
  MainThreadOnly& state = main_thread_only();
  // Runs after every task; usually there is nothing to clean up.
  if (state.queues_to_gracefully_shutdown.empty() &&
      state.queues_to_delete.empty()) {
    return;
  }
  for (auto it = state.queues_to_gracefully_shutdown.begin();
       it != state.queues_to_gracefully_shutdown.end();) {
    if (it->first->IsEmpty()) {
      // The key remains a valid pointer after this move, because the queue now lives in
      // |queues_to_delete|.
      UnregisterTaskQueueImpl(std::move(it->second));
      state.active_queues.erase(it->first);
      // The post-increment steps to the next entry before erase() invalidates this one.
      state.queues_to_gracefully_shutdown.erase(it++);
    } else {
      ++it;
    }
  }
  state.queues_to_delete.clear();
}

// Only the front is swept: a cancelled task behind a live one stays until it gets to the front.
void SequenceManagerImpl::RemoveAllCanceledTasksFromFrontOfWorkQueues() {
  for (TaskQueueImpl* queue : main_thread_only().active_queues) {
    queue->delayed_work_queue()->RemoveAllCanceledTasksFromFront();
    queue->immediate_work_queue()->RemoveAllCanceledTasksFromFront();
  }
}

// Lets a holder such as NativeWorkHandleImpl notice that the manager is gone.
WeakPtr<SequenceManagerImpl> SequenceManagerImpl::GetWeakPtr() {
  return weak_factory_.GetWeakPtr();
}

void SequenceManagerImpl::SetDefaultTaskRunner(
    scoped_refptr<SingleThreadTaskRunner> task_runner) {
  controller_->SetDefaultTaskRunner(std::move(task_runner));
}

const TickClock* SequenceManagerImpl::GetTickClock() const {
  return controller_->GetClock();
}

TimeTicks SequenceManagerImpl::NowTicks() const {
  return controller_->GetClock()->NowTicks();
}

// A mismatch means that something has overwritten this object's memory; SelectNextTask() checks
// for it before using any other state.
bool SequenceManagerImpl::Validate() {
  return memory_corruption_sentinel_ == kMemoryCorruptionSentinelValue;
}

// Does nothing until SelectNextTask() has seen the deadline pass. The next deadline counts from
// the end of the sweep, not from the old deadline: a sweep that ends at 95 s sets it to 125 s.
void SequenceManagerImpl::MaybeReclaimMemory() {
  if (!main_thread_only().memory_reclaim_scheduled)
    return;

  ReclaimMemory();
  main_thread_only().next_time_to_reclaim_memory =
      NowTicks() + ReclaimMemoryInterval();
  main_thread_only().memory_reclaim_scheduled = false;
}

void SequenceManagerImpl::ReclaimMemory() {
  // One "now" per time domain, read when one of its queues is first met.
  std::map<TimeDomain*, TimeTicks> time_domain_now;
  for (auto it = main_thread_only().active_queues.begin();
       it != main_thread_only().active_queues.end();) {
    // Steps past the queue before working on it, so the loop would survive the erasure of that
    // queue's own entry.
    TaskQueueImpl* const queue = *it++;
    ReclaimMemoryFromQueue(queue, &time_domain_now);
  }
  for (auto it = main_thread_only().queues_to_gracefully_shutdown.begin();
       it != main_thread_only().queues_to_gracefully_shutdown.end();) {
    TaskQueueImpl* const queue = it->first;
    it++;
    ReclaimMemoryFromQueue(queue, &time_domain_now);
  }
}

// The map lets queues of the same time domain share one clock reading, so a sweep over many queues
// judges their tasks against the same instant.
void SequenceManagerImpl::ReclaimMemoryFromQueue(
    TaskQueueImpl* queue,
    std::map<TimeDomain*, TimeTicks>* time_domain_now) {
  TimeDomain* time_domain = queue->GetTimeDomain();
  if (time_domain_now->find(time_domain) == time_domain_now->end())
    time_domain_now->insert(std::make_pair(time_domain, time_domain->Now()));
  queue->ReclaimMemory(time_domain_now->at(time_domain));
  queue->delayed_work_queue()->RemoveAllCanceledTasksFromFront();
  queue->immediate_work_queue()->RemoveAllCanceledTasksFromFront();
}

// Posted tasks are brought in and cancelled ones dropped first, since a hidden task or a dead one
// would falsify the answer. Delayed tasks that have not yet reached a work queue do not count as
// work.
bool SequenceManagerImpl::IsIdleForTesting() {
  ReloadEmptyWorkQueues();
  RemoveAllCanceledTasksFromFrontOfWorkQueues();
  return !main_thread_only().selector.GetHighestPendingPriority().has_value();
}

// Running tasks and deferred non-nestable ones have been taken out of their queues, so they are
// not part of the total.
size_t SequenceManagerImpl::GetPendingTaskCountForTesting() const {
  size_t total = 0;
  for (TaskQueueImpl* task_queue : main_thread_only().active_queues)
    total += task_queue->GetNumberOfPendingTasks();
  return total;
}

// The hold lasts exactly as long as the returned handle, so a caller that drops the result at once
// holds nothing back.
std::unique_ptr<NativeWorkHandle> SequenceManagerImpl::OnNativeWorkPending(
    TaskQueue::QueuePriority priority) {
  return std::make_unique<NativeWorkHandleImpl>(this, priority);
}

void SequenceManagerImpl::OnTaskQueueEnabled(TaskQueueImpl* queue) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK(queue->IsQueueEnabled());
  // Only schedule DoWork if there's something to do.
  if (queue->HasTaskToRunImmediately() && !queue->BlockedByFence())
    ScheduleWork();
}

const SequenceManager::MetricRecordingSettings&
SequenceManagerImpl::GetMetricRecordingSettings() const {
  return metric_recording_settings_;
}

// Returns a reference, so the null case needs an object that outlives the call, hence the static.
// For a running task the reference points into the execution stack and ends with that task; copy
// it to keep the runner longer.
const scoped_refptr<SequencedTaskRunner>&
SequenceManagerImpl::GetTaskRunnerForCurrentTask() {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  if (main_thread_only().task_execution_stack.empty()) {
    static const NoDestructor<scoped_refptr<SequencedTaskRunner>>
        null_task_runner;
    return *null_task_runner;
  }
  return main_thread_only()
      .task_execution_stack.rbegin()
      ->pending_task.task_runner;
}

void SequenceManagerImpl::AddDestructionObserver(
    MessageLoopCurrent::DestructionObserver* destruction_observer) {
  main_thread_only().destruction_observers.AddObserver(destruction_observer);
}

void SequenceManagerImpl::RemoveDestructionObserver(
    MessageLoopCurrent::DestructionObserver* destruction_observer) {
  main_thread_only().destruction_observers.RemoveObserver(destruction_observer);
}

bool SequenceManagerImpl::IsBoundToCurrentThread() const {
  return associated_thread_->IsBoundToCurrentThread();
}

bool SequenceManagerImpl::IsType(MessagePumpType type) const {
  return settings_.message_pump_type == type;
}

scoped_refptr<SingleThreadTaskRunner> SequenceManagerImpl::GetTaskRunner() {
  return controller_->GetDefaultTaskRunner();
}

// Null for a manager without a pump, which CompleteInitializationOnBoundThread() takes as the sign
// not to publish it for the thread.
MessagePump* SequenceManagerImpl::GetMessagePump() const {
  return controller_->GetBoundMessagePump();
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
