#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_

#include <stddef.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/callback.h"
#include "base/containers/intrusive_heap.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/observer_list.h"
#include "base/single_thread_task_runner.h"
#include "base/task/common/checked_lock.h"
#include "base/task/common/operations_controller.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/atomic_flag_set.h"
#include "base/task/sequence_manager/enqueue_order.h"
#include "base/task/sequence_manager/lazily_deallocated_deque.h"
#include "base/task/sequence_manager/lazy_now.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/task_observer.h"

namespace imbase {
namespace sequence_manager {

class TimeDomain;

namespace internal {

class SequenceManagerImpl;
class WorkQueue;

// One queue of tasks served by one sequence manager on one thread (the
// queue's main thread). It accepts tasks from any thread, keeps immediate
// and delayed tasks apart, releases delayed tasks as they fall due and hands
// ready tasks to its two work queues, from which the manager picks the
// oldest.
//
// Its state is split in two: |any_thread_|, guarded by |any_thread_lock_|
// and touched by posting threads, and the main-thread state, reached only
// through main_thread_only(), which checks the thread.
class TaskQueueImpl {
 public:
  TaskQueueImpl(SequenceManagerImpl* sequence_manager,
                TimeDomain* time_domain,
                const TaskQueue::Spec& spec);
  TaskQueueImpl(const TaskQueueImpl&) = delete;
  TaskQueueImpl& operator=(const TaskQueueImpl&) = delete;
  // UnregisterTaskQueue() must have been called.
  ~TaskQueueImpl();

  enum class CurrentThread { kMainThread = 0, kNotMainThread = 1 };

  enum class WorkQueueType { kImmediate = 0, kDelayed = 1 };

  using TaskDeque = LazilyDeallocatedDeque<Task>;

  // A non-nestable task set aside while a nested run loop ran.
  struct DeferredNonNestableTask {
    Task task;
    TaskQueueImpl* task_queue;
    WorkQueueType work_queue_type;
  };

  using OnTaskStartedHandler =
      RepeatingCallback<void(const Task&, const TaskQueue::TaskTiming&)>;
  using OnTaskCompletedHandler =
      RepeatingCallback<void(const Task&, TaskQueue::TaskTiming*, LazyNow*)>;

  // The poster shared by every runner of a queue. Refuses posts until the
  // queue starts accepting and after it shuts down; shutting down waits for
  // posts in progress, so no post touches a dismantled queue.
  class GuardedTaskPoster : public RefCountedThreadSafe<GuardedTaskPoster> {
   public:
    explicit GuardedTaskPoster(TaskQueueImpl* outer);
    GuardedTaskPoster(const GuardedTaskPoster&) = delete;
    GuardedTaskPoster& operator=(const GuardedTaskPoster&) = delete;

    // False when refused; the task is then destroyed on the calling thread.
    bool PostTask(PostedTask task);

    void StartAcceptingOperations() {
      operations_controller_.StartAcceptingOperations();
    }

    void ShutdownAndWaitForZeroOperations() {
      operations_controller_.ShutdownAndWaitForZeroOperations();
    }

   private:
    friend class RefCountedThreadSafe<GuardedTaskPoster>;

    ~GuardedTaskPoster();

    imbase::internal::OperationsController operations_controller_;
    // Only touched while an operation is in progress.
    TaskQueueImpl* const queue_;
    // The queue's thread, which alone unregisters the queue.
    const scoped_refptr<AssociatedThreadId> associated_thread_;
  };

  // The runner through which all code posts to the queue. Every runner of a
  // queue shares one poster, so they all stop together.
  class TaskRunner final : public SingleThreadTaskRunner {
   public:
    TaskRunner(scoped_refptr<GuardedTaskPoster> task_poster,
               scoped_refptr<AssociatedThreadId> associated_thread,
               TaskType task_type);

    bool PostDelayedTask(const Location& location,
                         OnceClosure callback,
                         TimeDelta delay) final;
    bool RunsTasksInCurrentSequence() const final;
    bool PostNonNestableDelayedTask(const Location& location,
                                    OnceClosure callback,
                                    TimeDelta delay) final;

   private:
    ~TaskRunner() final;

    const scoped_refptr<GuardedTaskPoster> task_poster_;
    const scoped_refptr<AssociatedThreadId> associated_thread_;
    const TaskType task_type_;
  };

  // Any thread.
  scoped_refptr<SingleThreadTaskRunner> CreateTaskRunner(
      TaskType task_type) const;
  const char* GetName() const { return name_; }
  bool IsUnregistered() const;
  bool GetQuiescenceMonitored() const { return should_monitor_quiescence_; }
  bool GetShouldNotifyObservers() const { return should_notify_observers_; }
  SequenceManagerImpl* sequence_manager() const { return sequence_manager_; }
  WeakPtr<SequenceManagerImpl> GetSequenceManagerWeakPtr();

  // Entry point of the poster; any thread.
  // Takes the task by reference to spare a move of the whole record at each
  // step of a post.
  void PostTask(PostedTask&& task);

  // Main thread.
  bool IsQueueEnabled() const { return true; }
  bool BlockedByFence() const { return false; }
  bool IsEmpty() const;
  size_t GetNumberOfPendingTasks() const;
  bool HasTaskToRunImmediately() const;
  TaskQueue::QueuePriority GetQueuePriority() const;
  bool has_pending_high_resolution_tasks() const;

  // Main thread, or any thread while the thread record is unbound.
  TimeDomain* GetTimeDomain() const;

  WorkQueue* delayed_work_queue() const {
    return main_thread_only().delayed_work_queue.get();
  }
  WorkQueue* immediate_work_queue() const {
    return main_thread_only().immediate_work_queue.get();
  }

  // Refreshes the posting threads' copy of the queue's priority; called once
  // the queue has joined the selector.
  void RefreshCrossThreadQueueState();

  // Run through the reload flag when a post arrived into an empty queue.
  void ReloadEmptyImmediateWorkQueue();

  // Swaps the incoming immediate tasks into |queue|, which must be empty.
  void TakeImmediateIncomingQueueTasks(TaskDeque* queue);

  // Moves every due delayed task into the delayed work queue and reports the
  // next wake-up.
  void MoveReadyDelayedTasksToWorkQueue(LazyNow* lazy_now);

  // Puts a deferred non-nestable task back at the front of its work queue.
  void RequeueDeferredNonNestableTask(DeferredNonNestableTask task);

  // Sweeps cancelled delayed tasks and shrinks the storage; nothing at all
  // when the queue has no delayed task.
  void ReclaimMemory(TimeTicks now);

  // Stops accepting posts (waiting for those in progress), leaves the time
  // domain and destroys every queued task.
  void UnregisterTaskQueue();

  void NotifyWillProcessTask(const PendingTask& pending_task);
  void NotifyDidProcessTask(const PendingTask& pending_task);
  void AddTaskObserver(TaskObserver* task_observer);
  void RemoveTaskObserver(TaskObserver* task_observer);

  void OnTaskStarted(const Task& task, const TaskQueue::TaskTiming& timing);
  void OnTaskCompleted(const Task& task,
                       TaskQueue::TaskTiming* timing,
                       LazyNow* lazy_now);
  bool RequiresTaskTiming() const;
  void SetOnTaskStartedHandler(OnTaskStartedHandler handler);
  void SetOnTaskCompletedHandler(OnTaskCompletedHandler handler);

  // The queue's entry in its time domain's wake-up heap.
  HeapHandle heap_handle() const { return main_thread_only().heap_handle; }
  void set_heap_handle(HeapHandle heap_handle) {
    main_thread_only().heap_handle = heap_handle;
  }

  // Body of the carrier task of a delayed task posted from another thread.
  void ScheduleDelayedWorkTask(Task pending_task);

  // The delayed incoming tasks not yet due, for tests.
  size_t GetNumberOfDelayedIncomingTasksForTest() const {
    return main_thread_only().delayed_incoming_queue.size();
  }

 private:
  friend class WorkQueue;

  // The delayed tasks not yet due: a max-heap under PendingTask's order, so
  // its top is the earliest due (and, at equal times, earliest posted).
  class DelayedIncomingQueue {
   public:
    DelayedIncomingQueue();
    DelayedIncomingQueue(const DelayedIncomingQueue&) = delete;
    DelayedIncomingQueue& operator=(const DelayedIncomingQueue&) = delete;
    ~DelayedIncomingQueue();

    void push(Task task);
    void pop();
    bool empty() const { return queue_.empty(); }
    size_t size() const { return queue_.size(); }
    const Task& top() const { return queue_.front(); }
    // The top task, for moving it out just before pop().
    Task& mutable_top() { return queue_.front(); }
    void swap(DelayedIncomingQueue* other);

    bool has_pending_high_resolution_tasks() const {
      return pending_high_res_tasks_;
    }

    // Removes every cancelled task, wherever it is, and rebuilds the order.
    void SweepCancelledTasks();

   private:
    struct Compare {
      bool operator()(const Task& a, const Task& b) const { return a < b; }
    };

    std::vector<Task> queue_;
    int pending_high_res_tasks_ = 0;
  };

  struct AnyThread {
    explicit AnyThread(TimeDomain* time_domain);
    ~AnyThread();

    // Null after unregistration.
    TimeDomain* time_domain;

    // Immediate tasks posted but not yet reloaded.
    TaskDeque immediate_incoming_queue;

    // Copies, for posting threads, of main-thread facts.
    bool immediate_work_queue_empty = true;
    bool unregistered = false;
    int queue_set_index = 0;
  };

  struct MainThreadOnly {
    MainThreadOnly(TaskQueueImpl* task_queue, TimeDomain* time_domain);
    ~MainThreadOnly();

    TimeDomain* time_domain;
    std::unique_ptr<WorkQueue> delayed_work_queue;
    std::unique_ptr<WorkQueue> immediate_work_queue;
    DelayedIncomingQueue delayed_incoming_queue;
    ObserverList<TaskObserver>::Unchecked task_observers;
    HeapHandle heap_handle;
    OnTaskStartedHandler on_task_started_handler;
    OnTaskCompletedHandler on_task_completed_handler;
    // The last wake-up reported to the time domain.
    std::optional<DelayedWakeUp> scheduled_wake_up;
  };

  void PostImmediateTaskImpl(PostedTask&& task, CurrentThread current_thread);
  void PostDelayedTaskImpl(PostedTask&& task, CurrentThread current_thread);

  void PushOntoDelayedIncomingQueueFromMainThread(Task pending_task,
                                                  TimeTicks now,
                                                  bool notify_task_annotator);

  // Hands a delayed task posted from another thread to the main thread.
  void PushOntoDelayedIncomingQueue(Task pending_task);

  // Adds the settings' extra delay for the queue's priority.
  void MaybeAdjustDelay(PostedTask* task, CurrentThread current_thread);

  void UpdateDelayedWakeUp(LazyNow* lazy_now);
  std::optional<DelayedWakeUp> GetNextScheduledWakeUp();

  // Refreshes |any_thread_|'s copies of main-thread facts; the lock is held.
  void UpdateCrossThreadQueueStateLocked();

  [[gnu::always_inline]] const MainThreadOnly& main_thread_only() const {
    CHECK((associated_thread_->thread_checker).CalledOnValidThread());
    return main_thread_only_;
  }
  [[gnu::always_inline]] MainThreadOnly& main_thread_only() {
    CHECK((associated_thread_->thread_checker).CalledOnValidThread());
    return main_thread_only_;
  }

  const char* const name_;
  SequenceManagerImpl* const sequence_manager_;

  scoped_refptr<AssociatedThreadId> associated_thread_;

  const scoped_refptr<GuardedTaskPoster> task_poster_;

  mutable imbase::internal::CheckedLock any_thread_lock_;
  AnyThread any_thread_;

  MainThreadOnly main_thread_only_;

  // Raised to have the sequence manager reload the empty immediate work
  // queue before it next selects a task.
  AtomicFlagSet::AtomicFlag reload_flag_;

  const bool should_monitor_quiescence_;
  const bool should_notify_observers_;
  const bool delayed_fence_allowed_;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_
