/*
 * Takes tasks posted from any thread and brings them to two work queues on the queue's own thread.
 * An immediate post goes, under the lock, into an incoming deque that is later swapped out whole.
 * A delayed post waits in a heap ordered by due time; one from another thread travels there inside
 * an immediate carrier task. Once due, it takes an enqueue order from the same sequence as
 * immediate tasks and moves to the delayed work queue. The time domain is told whenever the heap's
 * next wake-up changes. Posts are accepted from construction, given a sequence manager, until
 * UnregisterTaskQueue(), which must precede destruction.
 */
#include "base/task/sequence_manager/task_queue_impl.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/task/common/scoped_defer_task_posting.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/time_domain.h"
#include "base/task/sequence_manager/work_queue.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// Runs while the outer queue is still being constructed: it stores the pointer and copies the
// thread record, so |associated_thread_| must be initialized before |task_poster_| in the queue.
TaskQueueImpl::GuardedTaskPoster::GuardedTaskPoster(TaskQueueImpl* outer)
    : queue_(outer), associated_thread_(outer->associated_thread_) {
  CHECK(associated_thread_);
}

TaskQueueImpl::GuardedTaskPoster::~GuardedTaskPoster() = default;

// Two ways in: the queue's own thread posts after a plain check of the controller, while other
// threads must first register an operation that a shutdown will wait for.
[[gnu::flatten]] bool TaskQueueImpl::GuardedTaskPoster::PostTask(
    PostedTask task) {
  // Marks, for the duration of the post, that posting is in progress on this
  // thread.
  ScopedDeferTaskPosting disallow_task_posting;

  // A post from the queue's own thread cannot overlap the queue's
  // unregistration, the only shutdown of the controller, which runs on that
  // thread too: while the controller accepts, the post needs no count.
  if (associated_thread_->IsBoundToCurrentThread() &&
      operations_controller_.IsAcceptingOperations()) {
    queue_->PostTask(std::move(task));
    return true;
  }

  // The token marks an operation in progress until it goes out of scope. It has to stay alive
  // across the call below, because UnregisterTaskQueue() waits for it before taking the queue
  // apart.
  auto token = operations_controller_.TryBeginOperation();
  if (!token)
    return false;  // |task| dies here, on the posting thread.

  queue_->PostTask(std::move(task));
  // True means the queue took the task, not that it will run: unregistration destroys what is
  // still queued.
  return true;
}

// A runner holds the poster and the thread record but no reference to the queue. It may therefore
// outlive the queue, in which case its posts return false.
TaskQueueImpl::TaskRunner::TaskRunner(
    scoped_refptr<GuardedTaskPoster> task_poster,
    scoped_refptr<AssociatedThreadId> associated_thread,
    TaskType task_type)
    : task_poster_(std::move(task_poster)),
      associated_thread_(std::move(associated_thread)),
      task_type_(task_type) {}

TaskQueueImpl::TaskRunner::~TaskRunner() = default;

bool TaskQueueImpl::TaskRunner::PostDelayedTask(const Location& location,
                                                OnceClosure callback,
                                                TimeDelta delay) {
  // The runner passes itself into the task, which is where PushOntoDelayedIncomingQueue() later
  // finds a runner for its carrier task.
  return task_poster_->PostTask(PostedTask(this, std::move(callback), location,
                                           delay, Nestable::kNestable,
                                           task_type_));
}

bool TaskQueueImpl::TaskRunner::PostNonNestableDelayedTask(
    const Location& location,
    OnceClosure callback,
    TimeDelta delay) {
  // Differs from PostDelayedTask() only in the nestable mark, which
  // RequeueDeferredNonNestableTask() insists on when such a task comes back.
  return task_poster_->PostTask(PostedTask(this, std::move(callback), location,
                                           delay, Nestable::kNonNestable,
                                           task_type_));
}

// Compares threads, not queues: code run by another queue on the same thread also gets true.
bool TaskQueueImpl::TaskRunner::RunsTasksInCurrentSequence() const {
  return associated_thread_->IsBoundToCurrentThread();
}

// Without a sequence manager the queue makes its own thread record bound to the constructing
// thread, holds a default reload flag and never opens its poster. That is why the posting code can
// use |sequence_manager_| with no null check.
TaskQueueImpl::TaskQueueImpl(SequenceManagerImpl* sequence_manager,
                             TimeDomain* time_domain,
                             const TaskQueue::Spec& spec)
    : name_(spec.name),
      sequence_manager_(sequence_manager),
      associated_thread_(sequence_manager
                             ? sequence_manager->associated_thread()
                             : AssociatedThreadId::CreateBound()),
      task_poster_(MakeRefCounted<GuardedTaskPoster>(this)),
      any_thread_(time_domain),
      main_thread_only_(this, time_domain),
      reload_flag_(
          sequence_manager
              ? sequence_manager->GetFlagToRequestReloadForEmptyQueue(this)
              : AtomicFlagSet::AtomicFlag()),
      should_monitor_quiescence_(spec.should_monitor_quiescence),
      should_notify_observers_(spec.should_notify_observers),
      delayed_fence_allowed_(spec.delayed_fence_allowed) {
  CHECK(time_domain);
  {
    imbase::internal::CheckedAutoLock lock(any_thread_lock_);
    // Seeds the posting threads' copies from the new work queues before the poster opens, so the
    // first post already reads real values.
    UpdateCrossThreadQueueStateLocked();
  }
  // A queue without a sequence manager refuses every post.
  if (sequence_manager_)
    task_poster_->StartAcceptingOperations();
}

// The lock is taken because |unregistered| belongs to the state shared with other threads.
TaskQueueImpl::~TaskQueueImpl() {
  imbase::internal::CheckedAutoLock lock(any_thread_lock_);
  CHECK(any_thread_.unregistered)
      << "UnregisterTaskQueue must be called first!";
}

TaskQueueImpl::AnyThread::AnyThread(TimeDomain* time_domain)
    : time_domain(time_domain) {}

TaskQueueImpl::AnyThread::~AnyThread() = default;

// The work queues receive a pointer to a queue that is still under construction.
TaskQueueImpl::MainThreadOnly::MainThreadOnly(TaskQueueImpl* task_queue,
                                              TimeDomain* time_domain)
    : time_domain(time_domain),
      delayed_work_queue(
          new WorkQueue(task_queue, "delayed", WorkQueueType::kDelayed)),
      immediate_work_queue(
          new WorkQueue(task_queue, "immediate", WorkQueueType::kImmediate)) {}

TaskQueueImpl::MainThreadOnly::~MainThreadOnly() = default;

scoped_refptr<SingleThreadTaskRunner> TaskQueueImpl::CreateTaskRunner(
    TaskType task_type) const {
  // Each call makes a new runner with its own task type, but they share one poster, so a single
  // shutdown stops them together.
  return MakeRefCounted<TaskRunner>(task_poster_, associated_thread_,
                                    task_type);
}

// Must run on the queue's thread. The steps are ordered: stop the posts, detach the shared state,
// leave the time domain, then let the tasks die.
void TaskQueueImpl::UnregisterTaskQueue() {
  // From here on every post through any runner of this queue is refused;
  // posts already in progress finish first.
  task_poster_->ShutdownAndWaitForZeroOperations();

  TaskDeque immediate_incoming_queue;

  {
    // Posts have ended by now, so none can meet the null time domain set here;
    // PostImmediateTaskImpl() uses that pointer unchecked. The lock still matters for
    // IsUnregistered(), which other threads may call.
    imbase::internal::CheckedAutoLock lock(any_thread_lock_);
    any_thread_.unregistered = true;
    any_thread_.time_domain = nullptr;
    immediate_incoming_queue.swap(any_thread_.immediate_incoming_queue);
  }

  // The time domain is left while the pointer to it is still held; the field is nulled just below.
  if (main_thread_only().time_domain)
    main_thread_only().time_domain->UnregisterQueue(this);

  main_thread_only().on_task_completed_handler = OnTaskCompletedHandler();
  main_thread_only().time_domain = nullptr;
  reload_flag_.ReleaseAtomicFlag();

  // Destroying a task can drop the last reference to objects that refer back
  // to this queue, so every field is cleared before any task is destroyed:
  // the queues move into locals, which die when this returns.
  DelayedIncomingQueue delayed_incoming_queue;
  delayed_incoming_queue.swap(&main_thread_only().delayed_incoming_queue);
  // From here the work queue pointers are null, so methods that dereference them, such as
  // IsEmpty() or GetQueuePriority(), must not be called on an unregistered queue.
  std::unique_ptr<WorkQueue> immediate_work_queue =
      std::move(main_thread_only().immediate_work_queue);
  std::unique_ptr<WorkQueue> delayed_work_queue =
      std::move(main_thread_only().delayed_work_queue);
}

bool TaskQueueImpl::IsUnregistered() const {
  imbase::internal::CheckedAutoLock lock(any_thread_lock_);
  return any_thread_.unregistered;
}

WeakPtr<SequenceManagerImpl> TaskQueueImpl::GetSequenceManagerWeakPtr() {
  // A queue made without a manager yields a null weak pointer.
  if (!sequence_manager_)
    return WeakPtr<SequenceManagerImpl>();
  return sequence_manager_->GetWeakPtr();
}

// Reached through the poster, which guarantees a sequence manager and a queue that is not being
// dismantled. It settles the final delay first, and that delay alone picks the immediate or the
// delayed path.
void TaskQueueImpl::PostTask(PostedTask&& task) {
  CurrentThread current_thread =
      associated_thread_->IsBoundToCurrentThread()
          ? TaskQueueImpl::CurrentThread::kMainThread
          : TaskQueueImpl::CurrentThread::kNotMainThread;

  // Logged before any adjustment, so the line shows the delay the caller asked for, even a
  // negative one.
  if (sequence_manager_->settings().log_posted_tasks) {
    LOG(INFO) << name_ << " PostTask " << task.location.ToString() << " delay "
              << task.delay;
  }

  // A negative delay is treated as zero: the delayed path takes only
  // positive delays.
  if (task.delay < TimeDelta())
    task.delay = TimeDelta();

  // Must follow the clamp and precede the choice below, since the extra delay can turn an
  // immediate post into a delayed one. For example, a delay of -5 ms becomes 0, and an extra 2 ms
  // then sends it down the delayed path as 2 ms.
  MaybeAdjustDelay(&task, current_thread);

  if (task.delay.is_zero())
    PostImmediateTaskImpl(std::move(task), current_thread);
  else
    PostDelayedTaskImpl(std::move(task), current_thread);
}

void TaskQueueImpl::MaybeAdjustDelay(PostedTask* task,
                                     CurrentThread current_thread) {
  const SequenceManager::Settings& settings = sequence_manager_->settings();
  // The extra delay is looked up by work queue set index, which is also the priority. With index 4
  // and an extra of 1 ms in that slot, a 10 ms post becomes 11 ms.
  if (current_thread == CurrentThread::kNotMainThread) {
    int queue_set_index;
    {
      // The work queue itself belongs to the main thread, so a posting thread reads the index from
      // the copy kept under the lock.
      imbase::internal::CheckedAutoLock lock(any_thread_lock_);
      queue_set_index = any_thread_.queue_set_index;
    }
    task->delay += settings.extra_cross_thread_delay[queue_set_index];
  } else {
    task->delay +=
        settings.extra_same_thread_delay
            [main_thread_only().immediate_work_queue->work_queue_set_index()];
  }
}

void TaskQueueImpl::PostImmediateTaskImpl(PostedTask&& task,
                                          CurrentThread current_thread) {
  // Checked on the posting thread, so a null callback fails at the caller and not later when the
  // task would run.
  CHECK(task.callback);

  bool should_schedule_work = false;
  {
    // One hold of the lock covers numbering, insertion and the reload request, so a concurrent
    // swap or requeue sees either none or all of this post.
    imbase::internal::CheckedAutoLock lock(any_thread_lock_);
    LazyNow lazy_now = any_thread_.time_domain->CreateLazyNow();
    bool add_queue_time_to_tasks = sequence_manager_->GetAddQueueTimeToTasks();
    if (add_queue_time_to_tasks)
      task.queue_time = lazy_now.Now();

    // Taken under the lock, so the incoming deque is in increasing order and
    // immediate tasks run in the order their posts took the lock.
    EnqueueOrder sequence_number = sequence_manager_->GetNextSequenceNumber();
    // Has to be read before the push, after which the deque is never empty.
    bool was_immediate_incoming_queue_empty =
        any_thread_.immediate_incoming_queue.empty();
    // The run time is filled in only when a delayed fence is allowed or queue times are recorded;
    // otherwise it stays null.
    TimeTicks desired_run_time =
        delayed_fence_allowed_ || add_queue_time_to_tasks ? lazy_now.Now()
                                                          : TimeTicks();
    // Built in place in the deque.
    any_thread_.immediate_incoming_queue.push_back(
        std::move(task), desired_run_time, sequence_number, sequence_number);
    // Set before WillQueueTask(), which is given the task in its place inside the deque.
    any_thread_.immediate_incoming_queue.back().cross_thread =
        current_thread == CurrentThread::kNotMainThread;
    sequence_manager_->WillQueueTask(
        &any_thread_.immediate_incoming_queue.back(), name_);

    // Only the first task into an empty queue asks for a reload and a
    // wake-up; later posts ride on it.
    if (was_immediate_incoming_queue_empty &&
        any_thread_.immediate_work_queue_empty) {
      // Raised under the lock because RequeueDeferredNonNestableTask() lowers it under the same
      // lock. Posting A and then B into an idle queue raises it for A only: B finds the incoming
      // deque non-empty and wakes nobody.
      reload_flag_.SetActive(true);
      should_schedule_work = true;
    }
  }

  // Outside the lock: the controller asserts no checked lock is held.
  if (should_schedule_work)
    sequence_manager_->ScheduleWork();
}

// Turns the delay into an absolute due time at once, so time spent travelling between threads is
// not added. A 30 ms delay posted at 100 ms is due at 130 ms, whichever thread posted it.
void TaskQueueImpl::PostDelayedTaskImpl(PostedTask&& task,
                                        CurrentThread current_thread) {
  CHECK(task.callback);
  CHECK_GT(task.delay, TimeDelta());

  WakeUpResolution resolution = WakeUpResolution::kLow;

  if (current_thread == CurrentThread::kMainThread) {
    EnqueueOrder sequence_number = sequence_manager_->GetNextSequenceNumber();
    TimeTicks time_domain_now = main_thread_only().time_domain->Now();
    TimeTicks time_domain_delayed_run_time = time_domain_now + task.delay;
    if (sequence_manager_->GetAddQueueTimeToTasks())
      task.queue_time = time_domain_now;

    // The enqueue order is left unset: MoveReadyDelayedTasksToWorkQueue() assigns it when the task
    // falls due and checks that it had none.
    PushOntoDelayedIncomingQueueFromMainThread(
        Task(std::move(task), time_domain_delayed_run_time, sequence_number,
             EnqueueOrder(), resolution),
        time_domain_now, /*notify_task_annotator=*/true);
  } else {
    // The sequence number is taken before the lock: only immediate tasks are
    // ordered by lock acquisition.
    EnqueueOrder sequence_number = sequence_manager_->GetNextSequenceNumber();
    TimeTicks time_domain_now;
    {
      // The lock protects the time domain pointer. It is released before the push below, because
      // the carrier's post takes the same lock again.
      imbase::internal::CheckedAutoLock lock(any_thread_lock_);
      time_domain_now = any_thread_.time_domain->Now();
    }
    TimeTicks time_domain_delayed_run_time = time_domain_now + task.delay;
    if (sequence_manager_->GetAddQueueTimeToTasks())
      task.queue_time = time_domain_now;

    PushOntoDelayedIncomingQueue(
        Task(std::move(task), time_domain_delayed_run_time, sequence_number,
             EnqueueOrder(), resolution));
  }
}

// The one place where a task that is not yet due enters the heap. |now| is the time its caller has
// just read, and is reused for the wake-up update.
void TaskQueueImpl::PushOntoDelayedIncomingQueueFromMainThread(
    Task pending_task,
    TimeTicks now,
    bool notify_task_annotator) {
  pending_task.cross_thread = false;

  // Announced before the push, which moves the task away and may reorder the heap.
  if (notify_task_annotator)
    sequence_manager_->WillQueueTask(&pending_task, name_);
  main_thread_only().delayed_incoming_queue.push(std::move(pending_task));

  LazyNow lazy_now(now);
  UpdateDelayedWakeUp(&lazy_now);
}

void TaskQueueImpl::PushOntoDelayedIncomingQueue(Task pending_task) {
  // The delayed task is announced here, on the posting thread; the carrier gets its own
  // announcement in PostImmediateTaskImpl().
  sequence_manager_->WillQueueTask(&pending_task, name_);
  pending_task.cross_thread = true;

  // The task reaches the delayed incoming queue when this carrier runs on
  // the queue's thread; its due time is already fixed.
  TaskType task_type = pending_task.task_type;
  // Copied out beforehand: function arguments have no fixed evaluation order, so reading these
  // fields inside the call below could find |pending_task| already moved from.
  scoped_refptr<SequencedTaskRunner> task_runner = pending_task.task_runner;
  // Goes straight to the immediate path, bypassing PostTask(), so the extra delay already added to
  // the task is not applied a second time to its carrier.
  PostImmediateTaskImpl(
      PostedTask(std::move(task_runner),
                 BindOnce(&TaskQueueImpl::ScheduleDelayedWorkTask,
                          Unretained(this), std::move(pending_task)),
                 FROM_HERE, TimeDelta(), Nestable::kNonNestable, task_type),
      CurrentThread::kNotMainThread);
}

// Runs on the main thread as the carrier's body. For a task due at 130 ms, a carrier that runs at
// 110 ms puts it in the heap to wait, and one that runs at 150 ms makes it ready at once.
void TaskQueueImpl::ScheduleDelayedWorkTask(Task pending_task) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  TimeTicks delayed_run_time = pending_task.delayed_run_time;
  TimeTicks time_domain_now = main_thread_only().time_domain->Now();
  if (delayed_run_time <= time_domain_now) {
    // Already due: through the delayed incoming queue into the delayed work
    // queue at once, so it is ordered with the other due tasks.
    pending_task.delayed_run_time = time_domain_now;
    // With its due time reset to now, the task sorts behind tasks that fell due earlier. If it
    // arrives at 150 ms while others were due at 120 and 140 ms, those two take their enqueue
    // orders first.
    main_thread_only().delayed_incoming_queue.push(std::move(pending_task));
    LazyNow lazy_now(time_domain_now);
    // This also reports the next wake-up, so this branch needs no separate update.
    MoveReadyDelayedTasksToWorkQueue(&lazy_now);
  } else {
    // Announced at posting already.
    PushOntoDelayedIncomingQueueFromMainThread(std::move(pending_task),
                                               time_domain_now,
                                               /*notify_task_annotator=*/false);
  }
}

void TaskQueueImpl::ReloadEmptyImmediateWorkQueue() {
  // A reload swaps deques instead of appending, so it is valid only when the work queue has
  // nothing left.
  CHECK(main_thread_only().immediate_work_queue->Empty());
  main_thread_only().immediate_work_queue->TakeImmediateIncomingQueueTasks();
}

void TaskQueueImpl::TakeImmediateIncomingQueueTasks(TaskDeque* queue) {
  imbase::internal::CheckedAutoLock lock(any_thread_lock_);
  // Tasks left in |queue| would be swapped into the incoming deque, behind which newer posts would
  // then line up.
  CHECK(queue->empty());
  // Every incoming task moves in one step; the incoming side keeps the work
  // queue's emptied rings.
  queue->swap(any_thread_.immediate_incoming_queue);
  any_thread_.immediate_incoming_queue.MaybeShrinkQueue();
  // Recomputed before the lock is released, so no post can pair the emptied incoming deque with an
  // outdated copy of the work queue's state.
  UpdateCrossThreadQueueStateLocked();
}

void TaskQueueImpl::RefreshCrossThreadQueueState() {
  imbase::internal::CheckedAutoLock lock(any_thread_lock_);
  UpdateCrossThreadQueueStateLocked();
}

// Needs both the lock, for the fields written, and the main thread, for the work queue read.
void TaskQueueImpl::UpdateCrossThreadQueueStateLocked() {
  any_thread_.immediate_work_queue_empty =
      main_thread_only().immediate_work_queue->Empty();
  any_thread_.queue_set_index = static_cast<int>(
      main_thread_only().immediate_work_queue->work_queue_set_index());
}

// Tasks that are not yet due, and cancelled ones not yet removed, still make the queue non-empty.
// The main-thread containers are checked first, so the lock is taken only when they are all empty.
bool TaskQueueImpl::IsEmpty() const {
  if (!main_thread_only().delayed_work_queue->Empty() ||
      !main_thread_only().delayed_incoming_queue.empty() ||
      !main_thread_only().immediate_work_queue->Empty()) {
    return false;
  }

  imbase::internal::CheckedAutoLock lock(any_thread_lock_);
  return any_thread_.immediate_incoming_queue.empty();
}

// Adds up the two work queues, the heap and the incoming deque: 1 + 0 + 2 + 3 gives 6. A delayed
// task still inside its carrier counts once, as the carrier. Cancelled tasks count until they are
// removed.
size_t TaskQueueImpl::GetNumberOfPendingTasks() const {
  size_t task_count = 0;
  task_count += main_thread_only().delayed_work_queue->Size();
  task_count += main_thread_only().delayed_incoming_queue.size();
  task_count += main_thread_only().immediate_work_queue->Size();

  imbase::internal::CheckedAutoLock lock(any_thread_lock_);
  task_count += any_thread_.immediate_incoming_queue.size();
  return task_count;
}

bool TaskQueueImpl::HasTaskToRunImmediately() const {
  if (!main_thread_only().delayed_work_queue->Empty() ||
      !main_thread_only().immediate_work_queue->Empty()) {
    return true;
  }

  // A delayed task that is due counts too.
  if (!main_thread_only().delayed_incoming_queue.empty()) {
    LazyNow lazy_now = main_thread_only().time_domain->CreateLazyNow();
    // The top is the earliest due, so if it is not due nothing else in the heap is. A task due at
    // 130 ms counts from 130 ms on, inclusive.
    if (main_thread_only().delayed_incoming_queue.top().delayed_run_time <=
        lazy_now.Now()) {
      return true;
    }
  }

  imbase::internal::CheckedAutoLock lock(any_thread_lock_);
  return !any_thread_.immediate_incoming_queue.empty();
}

TaskQueue::QueuePriority TaskQueueImpl::GetQueuePriority() const {
  // One thread check for both work queues: the selector asks on every task.
  const MainThreadOnly& state = main_thread_only();
  size_t set_index = state.immediate_work_queue->work_queue_set_index();
  // The set index doubles as the priority, so both work queues must sit in the same set for the
  // answer to have one meaning.
  CHECK_EQ(set_index, state.delayed_work_queue->work_queue_set_index());
  return static_cast<TaskQueue::QueuePriority>(set_index);
}

bool TaskQueueImpl::has_pending_high_resolution_tasks() const {
  return main_thread_only()
      .delayed_incoming_queue.has_pending_high_resolution_tasks();
}

// Reads the field directly, because main_thread_only() would insist on the thread check even while
// the record is unbound. The result is null after unregistration.
TimeDomain* TaskQueueImpl::GetTimeDomain() const {
  CHECK(associated_thread_->IsBoundToCurrentThread() ||
        !associated_thread_->IsBound());
  return main_thread_only_.time_domain;
}

void TaskQueueImpl::MoveReadyDelayedTasksToWorkQueue(LazyNow* lazy_now) {
  // The sets hear once, when the pusher goes, if the work queue went from
  // empty to non-empty.
  WorkQueue::TaskPusher delayed_work_queue_task_pusher(
      main_thread_only().delayed_work_queue->CreateTaskPusher());

  // With tasks due at 100, 120 and 150 ms and a current time of 130 ms, the first two move in that
  // order and the loop stops at the third.
  while (!main_thread_only().delayed_incoming_queue.empty()) {
    Task* task = &main_thread_only().delayed_incoming_queue.mutable_top();
    // A cancelled task is dropped here and never takes an enqueue order.
    if (!task->callback || task->callback.IsCancelled()) {
      // Cancellation is tested before the due time, so a cancelled task at the top goes even when
      // it is not yet due, and no wake-up is kept for it. Cancelled tasks deeper in the heap stay
      // until they surface or are swept.
      main_thread_only().delayed_incoming_queue.pop();
      continue;
    }
    if (task->delayed_run_time > lazy_now->Now())
      break;
    if (sequence_manager_->settings().log_expired_delays) {
      VLOG(0) << name_ << " Delay expired for " << task->location.ToString();
    }
    // The order of a delayed task is the moment it became ready.
    CHECK(!task->enqueue_order_set());
    // Drawn from the counter that immediate posts use, so the two work queues can be compared. An
    // immediate task numbered 41 before this moment is older than a delayed task that becomes
    // ready as 42, however long ago the latter was posted.
    task->set_enqueue_order(sequence_manager_->GetNextSequenceNumber());
    // Push() works on the task while it is still the heap's top, so it has to come before pop().
    delayed_work_queue_task_pusher.Push(task);
    main_thread_only().delayed_incoming_queue.pop();
  }

  // Needed even when nothing moved, as dropping cancelled tasks can change the top too.
  UpdateDelayedWakeUp(lazy_now);
}

// An empty result means that no wake-up is wanted.
std::optional<DelayedWakeUp> TaskQueueImpl::GetNextScheduledWakeUp() {
  if (main_thread_only().delayed_incoming_queue.empty())
    return std::nullopt;
  return main_thread_only().delayed_incoming_queue.top().delayed_wake_up();
}

void TaskQueueImpl::UpdateDelayedWakeUp(LazyNow* lazy_now) {
  std::optional<DelayedWakeUp> wake_up = GetNextScheduledWakeUp();
  // Reports changes only. With a wake-up set for 130 ms, adding a task due at 200 ms stops here,
  // while one due at 110 ms goes on to the time domain. Emptying the heap counts as a change and
  // reports no wake-up.
  if (wake_up == main_thread_only().scheduled_wake_up)
    return;
  main_thread_only().scheduled_wake_up = wake_up;

  // Asks about the whole heap, so one high-resolution task anywhere in it raises the resolution,
  // not just one at the top.
  WakeUpResolution resolution = has_pending_high_resolution_tasks()
                                    ? WakeUpResolution::kHigh
                                    : WakeUpResolution::kLow;
  main_thread_only().time_domain->SetNextWakeUpForQueue(this, wake_up,
                                                        resolution, lazy_now);
}

void TaskQueueImpl::RequeueDeferredNonNestableTask(
    DeferredNonNestableTask task) {
  // Ordinary tasks are not deferred, and the push calls below are meant for non-nestable ones
  // only.
  CHECK(task.task.nestable == Nestable::kNonNestable);

  if (task.work_queue_type == WorkQueueType::kDelayed) {
    main_thread_only().delayed_work_queue->PushNonNestableTaskToFront(
        std::move(task.task));
  } else {
    // Lower the flag and mark the work queue non-empty under the lock, so a
    // concurrent post cannot ask for a reload of a queue about to be
    // non-empty.
    if (main_thread_only().immediate_work_queue->Empty()) {
      // The push happens inside the lock as well, so the copy and the work queue it describes
      // change together as seen by posting threads.
      imbase::internal::CheckedAutoLock lock(any_thread_lock_);
      reload_flag_.SetActive(false);
      any_thread_.immediate_work_queue_empty = false;
      main_thread_only().immediate_work_queue->PushNonNestableTaskToFront(
          std::move(task.task));
    } else {
      main_thread_only().immediate_work_queue->PushNonNestableTaskToFront(
          std::move(task.task));
    }
  }
}

void TaskQueueImpl::ReclaimMemory(TimeTicks now) {
  if (main_thread_only().delayed_incoming_queue.empty())
    return;
  // Comes before the wake-up update at the end, which must see the heap without its cancelled
  // tasks.
  main_thread_only().delayed_incoming_queue.SweepCancelledTasks();

  main_thread_only().delayed_work_queue->MaybeShrinkQueue();
  main_thread_only().immediate_work_queue->MaybeShrinkQueue();

  {
    // Posting threads push into this deque, so unlike the work queues it can be shrunk only under
    // the lock.
    imbase::internal::CheckedAutoLock lock(any_thread_lock_);
    any_thread_.immediate_incoming_queue.MaybeShrinkQueue();
  }

  LazyNow lazy_now(now);
  // If the task due at 130 ms was swept and the next is due at 200 ms, the wake-up moves to 200
  // ms; with nothing left it is withdrawn.
  UpdateDelayedWakeUp(&lazy_now);
}

void TaskQueueImpl::NotifyWillProcessTask(const PendingTask& pending_task) {
  // Callers have to consult GetShouldNotifyObservers() first; calling this on a queue that opted
  // out is fatal.
  CHECK(should_notify_observers_);
  if (!main_thread_only().task_observers.might_have_observers())
    return;
  for (auto& observer : main_thread_only().task_observers)
    observer.WillProcessTask(pending_task);
}

void TaskQueueImpl::NotifyDidProcessTask(const PendingTask& pending_task) {
  CHECK(should_notify_observers_);
  if (!main_thread_only().task_observers.might_have_observers())
    return;
  for (auto& observer : main_thread_only().task_observers)
    observer.DidProcessTask(pending_task);
}

void TaskQueueImpl::AddTaskObserver(TaskObserver* task_observer) {
  // The list holds plain pointers and does not own its observers, so each must be removed before
  // it is destroyed.
  main_thread_only().task_observers.AddObserver(task_observer);
}

void TaskQueueImpl::RemoveTaskObserver(TaskObserver* task_observer) {
  main_thread_only().task_observers.RemoveObserver(task_observer);
}

void TaskQueueImpl::OnTaskStarted(const Task& task,
                                  const TaskQueue::TaskTiming& timing) {
  if (!main_thread_only().on_task_started_handler.is_null())
    main_thread_only().on_task_started_handler.Run(task, timing);
}

// Unlike the started handler, this one gets a mutable timing and the clock, so it can record the
// task's end itself.
void TaskQueueImpl::OnTaskCompleted(const Task& task,
                                    TaskQueue::TaskTiming* timing,
                                    LazyNow* lazy_now) {
  if (!main_thread_only().on_task_completed_handler.is_null()) {
    main_thread_only().on_task_completed_handler.Run(task, timing, lazy_now);
  }
}

// Either handler is enough, since both are passed the timing.
bool TaskQueueImpl::RequiresTaskTiming() const {
  const MainThreadOnly& state = main_thread_only();
  return !state.on_task_started_handler.is_null() ||
         !state.on_task_completed_handler.is_null();
}

void TaskQueueImpl::SetOnTaskStartedHandler(OnTaskStartedHandler handler) {
  // A null handler is accepted on any queue, so clearing needs no special case. A real one
  // requires that the queue notifies observers.
  CHECK(should_notify_observers_ || handler.is_null());
  main_thread_only().on_task_started_handler = std::move(handler);
}

void TaskQueueImpl::SetOnTaskCompletedHandler(OnTaskCompletedHandler handler) {
  CHECK(should_notify_observers_ || handler.is_null());
  main_thread_only().on_task_completed_handler = std::move(handler);
}

TaskQueueImpl::DelayedIncomingQueue::DelayedIncomingQueue() = default;

TaskQueueImpl::DelayedIncomingQueue::~DelayedIncomingQueue() = default;

// The high-resolution count is kept in step with the vector by each operation here, so asking for
// it needs no scan.
void TaskQueueImpl::DelayedIncomingQueue::push(Task task) {
  if (task.is_high_res)
    pending_high_res_tasks_++;
  queue_.push_back(std::move(task));
  // Expects the new task at the back and the rest already a heap, and sifts it into place.
  std::push_heap(queue_.begin(), queue_.end(), Compare());
}

void TaskQueueImpl::DelayedIncomingQueue::pop() {
  CHECK(!empty());
  // Read before pop_heap() below, which moves the top to the back and puts another task in front.
  if (top().is_high_res) {
    pending_high_res_tasks_--;
    CHECK_GE(pending_high_res_tasks_, 0);
  }
  std::pop_heap(queue_.begin(), queue_.end(), Compare());
  // The task dies after the vector is consistent again, so that whatever its
  // destruction does (even posting to this queue) finds a sound heap.
  Task popped = std::move(queue_.back());
  queue_.pop_back();
}

void TaskQueueImpl::DelayedIncomingQueue::swap(DelayedIncomingQueue* rhs) {
  // The count travels with the tasks it describes; swapping only one of the two would leave both
  // queues wrong.
  std::swap(pending_high_res_tasks_, rhs->pending_high_res_tasks_);
  std::swap(queue_, rhs->queue_);
}

void TaskQueueImpl::DelayedIncomingQueue::SweepCancelledTasks() {
  // Removed tasks die at the end, once the heap is sound again.
  std::vector<Task> removed;
  // The index advances only past a task that is kept. From A, X, B, Y with X and Y cancelled,
  // removing X brings Y into slot 1, removing Y brings B there, and A, B remain.
  for (size_t i = 0; i < queue_.size();) {
    const Task& task = queue_[i];
    if (task.callback.is_null() || task.callback.IsCancelled()) {
      // Must come before the move below, as |task| refers to the slot that is about to be emptied
      // and refilled.
      if (task.is_high_res)
        pending_high_res_tasks_--;
      removed.push_back(std::move(queue_[i]));
      // The last task takes this slot and is looked at next.
      if (i != queue_.size() - 1)
        queue_[i] = std::move(queue_.back());
      queue_.pop_back();
    } else {
      i++;
    }
  }
  CHECK_GE(pending_high_res_tasks_, 0);
  // Filling holes from the back ignores the heap order, so it is rebuilt once for all removals.
  // With nothing removed the order still holds and the work is skipped.
  if (!removed.empty())
    std::make_heap(queue_.begin(), queue_.end(), Compare());
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
