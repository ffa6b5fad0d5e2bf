#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/single_thread_task_runner.h"
#include "base/task/common/checked_lock.h"
#include "base/task/sequence_manager/lazy_now.h"
#include "base/time/time.h"

namespace imbase {
namespace sequence_manager {

namespace internal {
class AssociatedThreadId;
class SequenceManagerImpl;
class TaskQueueImpl;
}  // namespace internal

class TimeDomain;

// The public handle of a task queue, held by the queue's creator. It owns
// the queue until it is shut down and gives out the queue's default runner.
// Dropping the last reference hands the queue back to its sequence manager,
// which lets the queued tasks run before the queue goes; ShutdownTaskQueue()
// discards them instead. The last reference to a handle that still owns a
// registered queue must be dropped on the queue's thread.
class TaskQueue : public RefCountedThreadSafe<TaskQueue> {
 public:
  // Smaller is more urgent. Every queue of this library has kNormalPriority.
  using QueuePriority = uint8_t;
  static constexpr QueuePriority kControlPriority = 0;
  static constexpr QueuePriority kHighestPriority = 1;
  static constexpr QueuePriority kVeryHighPriority = 2;
  static constexpr QueuePriority kHighPriority = 3;
  static constexpr QueuePriority kNormalPriority = 4;
  static constexpr QueuePriority kLowPriority = 5;
  static constexpr QueuePriority kBestEffortPriority = 6;
  static constexpr QueuePriority kQueuePriorityCount = 7;

  // What a queue is made from.
  struct Spec {
    explicit Spec(const char* name) : name(name) {}

    // Must outlive the queue.
    const char* name;
    bool should_monitor_quiescence = false;
    // Null: the sequence manager's own time domain.
    TimeDomain* time_domain = nullptr;
    bool should_notify_observers = true;
    bool delayed_fence_allowed = false;
  };

  // When a task started and ended, for the sequence manager's accounting.
  class TaskTiming {
   public:
    enum class State { NotStarted = 0, Running = 1, Finished = 2 };

    TaskTiming(bool has_wall_time, bool has_thread_time);

    bool has_wall_time() const { return has_wall_time_; }
    bool has_thread_time() const { return has_thread_time_; }

    TimeTicks start_time() const {
      CHECK(has_wall_time());
      return start_time_;
    }
    TimeTicks end_time() const {
      CHECK(has_wall_time());
      return end_time_;
    }
    TimeDelta wall_duration() const {
      CHECK(has_wall_time());
      return end_time_ - start_time_;
    }
    ThreadTicks start_thread_time() const { return start_thread_time_; }
    ThreadTicks end_thread_time() const { return end_thread_time_; }

    State state() const { return state_; }

    void RecordTaskStart(LazyNow* now);
    // A second end changes nothing.
    void RecordTaskEnd(LazyNow* now);

   private:
    State state_ = State::NotStarted;
    bool has_wall_time_;
    bool has_thread_time_;
    TimeTicks start_time_;
    TimeTicks end_time_;
    ThreadTicks start_thread_time_;
    ThreadTicks end_thread_time_;
  };

  TaskQueue(std::unique_ptr<internal::TaskQueueImpl> impl, const Spec& spec);
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Unregisters the queue at once, on its thread: tasks still queued are
  // destroyed unrun. Nothing when the handle no longer owns the queue.
  virtual void ShutdownTaskQueue();

  virtual const char* GetName() const;

  // Hands the queue to its sequence manager, which runs what remains before
  // unregistering it. Nothing when the handle no longer owns the queue or the
  // queue is already unregistered.
  void ShutdownTaskQueueGracefully();

  // The runner of task type 0, or a runner that refuses everything when the
  // handle was made without a queue.
  const scoped_refptr<SingleThreadTaskRunner>& task_runner() const {
    return default_task_runner_;
  }

  // The queue while the handle owns it, else null.
  internal::TaskQueueImpl* GetTaskQueueImplForTest() const {
    return impl_.get();
  }

 protected:
  virtual ~TaskQueue();

 private:
  friend class RefCountedThreadSafe<TaskQueue>;
  friend class internal::SequenceManagerImpl;
  friend class internal::TaskQueueImpl;

  // Moves the queue out of the handle.
  std::unique_ptr<internal::TaskQueueImpl> TakeTaskQueueImpl();

  // Guards the hand-over of |impl_|; taken first, before any other checked
  // lock.
  mutable imbase::internal::CheckedLock impl_lock_{
      imbase::internal::UniversalPredecessor{}};
  std::unique_ptr<internal::TaskQueueImpl> impl_;

  const WeakPtr<internal::SequenceManagerImpl> sequence_manager_;

  const scoped_refptr<internal::AssociatedThreadId> associated_thread_;
  const scoped_refptr<SingleThreadTaskRunner> default_task_runner_;
  const char* const name_;
};

}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_H_
