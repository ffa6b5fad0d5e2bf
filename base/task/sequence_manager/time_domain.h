#ifndef BASE_TASK_SEQUENCE_MANAGER_TIME_DOMAIN_H_
#define BASE_TASK_SEQUENCE_MANAGER_TIME_DOMAIN_H_

#include <optional>

#include "base/containers/intrusive_heap.h"
#include "base/memory/scoped_refptr.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/lazy_now.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/time/time.h"

namespace imbase {
namespace sequence_manager {

namespace internal {
class SequenceManagerImpl;
class TaskQueueImpl;
}  // namespace internal

// Tells a sequence manager what time it is for a group of queues and keeps,
// for each of those queues, when its earliest delayed task falls due. When
// the domain's earliest wake-up moves, the manager's controller is told to
// run work now or to wake at the new time. Used on the manager's thread.
class TimeDomain {
 public:
  TimeDomain(const TimeDomain&) = delete;
  TimeDomain& operator=(const TimeDomain&) = delete;
  virtual ~TimeDomain();

  virtual LazyNow CreateLazyNow() const = 0;

  virtual TimeTicks Now() const = 0;

  // Nothing when no wake-up is pending; zero when the earliest is due.
  virtual std::optional<TimeDelta> DelayTillNextTask(LazyNow* lazy_now) = 0;

  // Whether the domain moved its time forward to the next task.
  virtual bool MaybeFastForwardToNextTask(bool quit_when_idle_requested) = 0;

  // The earliest wake-up time, if any.
  std::optional<TimeTicks> NextScheduledRunTime() const;

  // A queue's earliest delayed task changed: |wake_up| is its new wake-up,
  // or nothing.
  void SetNextWakeUpForQueue(internal::TaskQueueImpl* queue,
                             std::optional<internal::DelayedWakeUp> wake_up,
                             internal::WakeUpResolution resolution,
                             LazyNow* lazy_now);

  // Forgets the queue's wake-up.
  void UnregisterQueue(internal::TaskQueueImpl* queue);

  // Moves the due tasks of every due queue into its delayed work queue, in
  // the order of the queues' wake-ups.
  void MoveReadyDelayedTasksToWorkQueues(LazyNow* lazy_now);

  bool HasPendingHighResolutionTasks() const {
    return pending_high_res_wake_up_count_;
  }

  size_t NumberOfScheduledWakeUps() const {
    return delayed_wake_up_queue_.size();
  }

 protected:
  TimeDomain();

  internal::SequenceManagerImpl* sequence_manager() const {
    return sequence_manager_;
  }

  // Asks the controller to wake at |run_time|.
  virtual void SetNextDelayedDoWork(LazyNow* lazy_now, TimeTicks run_time);

  // Asks the controller for work now.
  virtual void RequestDoWork();

  virtual const char* GetName() const = 0;

  // Called once, by the manager's RegisterTimeDomain().
  virtual void OnRegisterWithSequenceManager(
      internal::SequenceManagerImpl* sequence_manager);

 private:
  friend class internal::SequenceManagerImpl;

  struct ScheduledDelayedWakeUp {
    internal::DelayedWakeUp wake_up;
    internal::WakeUpResolution resolution;
    internal::TaskQueueImpl* queue;

    bool operator<=(const ScheduledDelayedWakeUp& other) const {
      if (wake_up == other.wake_up) {
        return static_cast<int>(resolution) <=
               static_cast<int>(other.resolution);
      }
      return wake_up <= other.wake_up;
    }

    // The handle lives in the queue.
    void SetHeapHandle(HeapHandle handle);
    void ClearHeapHandle();
    HeapHandle GetHeapHandle() const;
  };

  internal::SequenceManagerImpl* sequence_manager_ = nullptr;

  imbase::internal::IntrusiveHeap<ScheduledDelayedWakeUp>
      delayed_wake_up_queue_;

  int pending_high_res_wake_up_count_ = 0;

  scoped_refptr<internal::AssociatedThreadId> associated_thread_;
};

}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_TIME_DOMAIN_H_
