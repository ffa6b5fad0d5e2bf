#ifndef BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_
#define BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/message_loop/message_loop_current.h"
#include "base/observer_list.h"
#include "base/task/run_loop_nesting_observer.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/atomic_flag_set.h"
#include "base/task/sequence_manager/enqueue_order.h"
#include "base/task/sequence_manager/enqueue_order_generator.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequenced_task_source.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/task_queue_selector.h"
#include "base/task/sequence_manager/thread_controller.h"
#include "base/task/task_observer.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

class RealTimeDomain;

// The sequence manager of one thread. It owns the thread's task queues,
// picks the next task through the selector, moves delayed tasks into the
// ready queues as they fall due and tells its thread controller how long the
// thread may sleep. It never sleeps, never runs a task and never touches the
// platform run loop: the controller drives it through SequencedTaskSource.
//
// Other threads reach it only through GetNextSequenceNumber(),
// GetAddQueueTimeToTasks(), ScheduleWork(), WillQueueTask() and the reload
// flags; everything else lives in the main-thread state, reached through an
// accessor that checks the bound thread.
class SequenceManagerImpl : public SequenceManager,
                            public SequencedTaskSource,
                            public TaskQueueSelector::Observer,
                            public RunLoopNestingObserver,
                            public imbase::internal::CurrentLoopManager {
 public:
  // An unbound manager on the library's thread controller.
  static std::unique_ptr<SequenceManagerImpl> CreateUnbound(Settings settings);

  // An unbound manager on the given controller.
  static std::unique_ptr<SequenceManagerImpl> CreateUnboundWithController(
      std::unique_ptr<ThreadController> controller,
      Settings settings);

  // The manager bound, with a pump, to the calling thread, or null.
  static SequenceManagerImpl* GetCurrent();

  SequenceManagerImpl(const SequenceManagerImpl&) = delete;
  SequenceManagerImpl& operator=(const SequenceManagerImpl&) = delete;
  ~SequenceManagerImpl() override;

  // SequenceManager:
  void BindToCurrentThread() override;
  const scoped_refptr<SequencedTaskRunner>& GetTaskRunnerForCurrentTask()
      override;
  void BindToMessagePump(std::unique_ptr<MessagePump> message_pump) override;
  void SetObserver(SequenceManager::Observer* observer) override;
  void AddTaskTimeObserver(TaskTimeObserver* task_time_observer) override;
  void RemoveTaskTimeObserver(TaskTimeObserver* task_time_observer) override;
  void RegisterTimeDomain(TimeDomain* time_domain) override;
  void UnregisterTimeDomain(TimeDomain* time_domain) override;
  TimeDomain* GetRealTimeDomain() const override;
  const TickClock* GetTickClock() const override;
  TimeTicks NowTicks() const override;
  void SetDefaultTaskRunner(
      scoped_refptr<SingleThreadTaskRunner> task_runner) override;
  void ReclaimMemory() override;
  bool GetAndClearSystemIsQuiescentBit() override;
  void SetWorkBatchSize(int work_batch_size) override;
  void SetTimerSlack(TimerSlack timer_slack) override;
  const MetricRecordingSettings& GetMetricRecordingSettings() const override;
  scoped_refptr<TaskQueue> CreateTaskQueue(
      const TaskQueue::Spec& spec) override;
  bool IsIdleForTesting() override;
  size_t GetPendingTaskCountForTesting() const override;
  std::unique_ptr<NativeWorkHandle> OnNativeWorkPending(
      TaskQueue::QueuePriority priority) override;
  void AddTaskObserver(TaskObserver* task_observer) override;
  void RemoveTaskObserver(TaskObserver* task_observer) override;
  std::unique_ptr<TaskQueueImpl> CreateTaskQueueImpl(
      const TaskQueue::Spec& spec) override;

  // SequencedTaskSource:
  Task* SelectNextTask() override;
  void DidRunTask() override;
  TimeDelta DelayTillNextTask(LazyNow* lazy_now) override;
  bool HasPendingHighResolutionTasks() override;
  bool OnSystemIdle() override;

  // TaskQueueSelector::Observer:
  void OnTaskQueueEnabled(TaskQueueImpl* queue) override;

  // RunLoopNestingObserver:
  void OnBeginNestedRunLoop() override;
  void OnExitNestedRunLoop() override;

  // CurrentLoopManager, for the current-loop handles:
  bool IsBoundToCurrentThread() const override;
  bool IsType(MessagePumpType type) const override;
  MessagePump* GetMessagePump() const override;

  // The controller's default runner, for the thread.
  scoped_refptr<SingleThreadTaskRunner> GetTaskRunner();

  // Told once, before the manager is destroyed. Owning thread.
  void AddDestructionObserver(
      MessageLoopCurrent::DestructionObserver* destruction_observer);
  void RemoveDestructionObserver(
      MessageLoopCurrent::DestructionObserver* destruction_observer);

  // Called by the task queues and their handles; any thread unless noted.
  EnqueueOrder GetNextSequenceNumber();
  bool GetAddQueueTimeToTasks();
  void WillQueueTask(Task* pending_task, const char* task_queue_name);
  void ScheduleWork();
  // Owning thread.
  void SetNextDelayedDoWork(LazyNow* lazy_now, TimeTicks run_time);
  // Owning thread.
  AtomicFlagSet::AtomicFlag GetFlagToRequestReloadForEmptyQueue(
      TaskQueueImpl* task_queue);
  // Keeps the queue until it has no task left, then unregisters it.
  void ShutdownTaskQueueGracefully(std::unique_ptr<TaskQueueImpl> task_queue);
  // Owning thread: unregisters at once; the queue lives until the next
  // clean-up.
  void UnregisterTaskQueueImpl(std::unique_ptr<TaskQueueImpl> task_queue);

  const scoped_refptr<AssociatedThreadId>& associated_thread() const {
    return associated_thread_;
  }

  const Settings& settings() const { return settings_; }

  WeakPtr<SequenceManagerImpl> GetWeakPtr();

  ThreadController* controller() const { return controller_.get(); }

 protected:
  SequenceManagerImpl(std::unique_ptr<ThreadController> controller,
                      Settings settings);

 private:
  class NativeWorkHandleImpl;

  // One entry per task now running, innermost last.
  struct ExecutingTask {
    ExecutingTask(Task&& task,
                  TaskQueueImpl* task_queue,
                  TaskQueue::TaskTiming task_timing,
                  TaskQueue::QueuePriority priority)
        : pending_task(std::move(task)),
          task_queue(task_queue),
          task_queue_name(task_queue->GetName()),
          task_timing(task_timing),
          priority(priority),
          task_type(pending_task.task_type) {}

    Task pending_task;
    TaskQueueImpl* task_queue = nullptr;
    const char* task_queue_name;
    TaskQueue::TaskTiming task_timing;
    TaskQueue::QueuePriority priority;
    int task_type;
  };

  struct MainThreadOnly {
    MainThreadOnly(const scoped_refptr<AssociatedThreadId>& associated_thread,
                   const Settings& settings);
    ~MainThreadOnly();

    int nesting_depth = 0;
    std::deque<TaskQueueImpl::DeferredNonNestableTask> non_nestable_task_queue;

    // Draws for the thread-time sampling.
    std::mt19937_64 random_generator;
    std::uniform_real_distribution<double> uniform_distribution;

    TaskQueueSelector selector;
    ObserverList<TaskObserver>::Unchecked task_observers;
    ObserverList<TaskTimeObserver>::Unchecked task_time_observers;
    std::set<TimeDomain*> time_domains;
    std::unique_ptr<RealTimeDomain> real_time_domain;

    bool memory_reclaim_scheduled = false;
    TimeTicks next_time_to_reclaim_memory;

    // Every queue registered with the selector.
    std::set<TaskQueueImpl*> active_queues;

    std::map<TaskQueueImpl*, std::unique_ptr<TaskQueueImpl>>
        queues_to_gracefully_shutdown;
    std::map<TaskQueueImpl*, std::unique_ptr<TaskQueueImpl>> queues_to_delete;

    bool task_was_run_on_quiescence_monitored_queue = false;
    bool nesting_observer_registered_ = false;

    // A deque, so that an entry stays where it is while nested tasks come
    // and go above it.
    std::deque<ExecutingTask> task_execution_stack;

    SequenceManager::Observer* observer = nullptr;

    ObserverList<MessageLoopCurrent::DestructionObserver>::Unchecked
        destruction_observers;

    // Priorities of outstanding native work; the floor 6 is always present.
    std::multiset<TaskQueue::QueuePriority> pending_native_work{
        TaskQueue::kBestEffortPriority};
  };

  void CompleteInitializationOnBoundThread();

  void ReloadEmptyWorkQueues() const;
  void RemoveAllCanceledTasksFromFrontOfWorkQueues();
  void MoveReadyDelayedTasksToWorkQueues(LazyNow* lazy_now);

  // Runs ReclaimMemory() when a selection found the time past the mark.
  void MaybeReclaimMemory();
  void ReclaimMemoryFromQueue(
      TaskQueueImpl* queue,
      std::map<TimeDomain*, TimeTicks>* time_domain_now);

  // Unregisters gracefully shut down queues that are empty, then destroys
  // every queue waiting for deletion.
  void CleanUpQueues();

  // Whether tasks of |priority| may run while native work is outstanding.
  bool ShouldRunTaskOfPriority(TaskQueue::QueuePriority priority) const;

  bool ShouldRecordTaskTiming(const TaskQueueImpl* task_queue);
  bool ShouldRecordCPUTimeForTask();
  TaskQueue::TaskTiming InitializeTaskTiming(TaskQueueImpl* task_queue);

  void NotifyWillProcessTask(ExecutingTask* task, LazyNow* time_before_task);
  void NotifyDidProcessTask(ExecutingTask* task, LazyNow* time_after_task);

  // Whether the sentinel still holds its value.
  bool Validate();

  [[gnu::always_inline]] const MainThreadOnly& main_thread_only() const {
    CHECK((associated_thread_->thread_checker).CalledOnValidThread());
    return main_thread_only_;
  }
  [[gnu::always_inline]] MainThreadOnly& main_thread_only() {
    CHECK((associated_thread_->thread_checker).CalledOnValidThread());
    return main_thread_only_;
  }

  static constexpr uint32_t kMemoryCorruptionSentinelValue = 0xDEADBEEF;

  const scoped_refptr<AssociatedThreadId> associated_thread_;

  EnqueueOrderGenerator enqueue_order_generator_;

  const std::unique_ptr<ThreadController> controller_;
  const Settings settings_;

  const MetricRecordingSettings metric_recording_settings_;

  // Non-zero when queues stamp posting times; read relaxed from any thread.
  std::atomic<int> add_queue_time_to_tasks_;

  // One flag per queue, raised when an empty queue receives a task.
  AtomicFlagSet empty_queues_to_reload_;

  volatile uint32_t memory_corruption_sentinel_;

  MainThreadOnly main_thread_only_;

  WeakPtrFactory<SequenceManagerImpl> weak_factory_{this};
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_
