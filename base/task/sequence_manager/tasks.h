#ifndef BASE_TASK_SEQUENCE_MANAGER_TASKS_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASKS_H_

#include <stdint.h>

#include "base/memory/scoped_refptr.h"
#include "base/sequenced_task_runner.h"
#include "base/task/pending_task.h"
#include "base/task/sequence_manager/enqueue_order.h"

namespace imbase {
namespace sequence_manager {

using TaskType = uint8_t;

namespace internal {

// Only sets a task's high-resolution flag; every delayed task of this
// library is made with kLow.
enum class WakeUpResolution { kLow = 0, kHigh = 1 };

// When a queue's earliest delayed task falls due, with that task's sequence
// number to order equal times.
struct DelayedWakeUp {
  TimeTicks time;
  int sequence_num;

  bool operator==(const DelayedWakeUp& other) const {
    return time.ToInternalValue() == other.time.ToInternalValue() &&
           sequence_num == other.sequence_num;
  }
  bool operator!=(const DelayedWakeUp& other) const {
    return !(*this == other);
  }

  // Earlier times first; at equal times the smaller sequence number, by
  // wrapping difference, first. Two different wake-ups never share both.
  bool operator<=(const DelayedWakeUp& other) const {
    if (time.ToInternalValue() == other.time.ToInternalValue()) {
      CHECK(sequence_num != other.sequence_num || this == &other);
      return static_cast<int32_t>(static_cast<uint32_t>(sequence_num) -
                                  static_cast<uint32_t>(other.sequence_num)) <=
             0;
    }
    return time < other.time;
  }
};

// A task on its way from a runner to a queue. Move-only.
struct PostedTask {
  PostedTask(scoped_refptr<SequencedTaskRunner> task_runner,
             OnceClosure callback,
             Location location,
             TimeDelta delay = TimeDelta(),
             Nestable nestable = Nestable::kNestable,
             TaskType task_type = 0);
  PostedTask(PostedTask&& move_from) noexcept;
  PostedTask(const PostedTask&) = delete;
  PostedTask& operator=(const PostedTask&) = delete;
  ~PostedTask();

  OnceClosure callback;
  Location location;
  TimeDelta delay;
  Nestable nestable;
  TaskType task_type;
  // Keeps the runner alive while the task is queued.
  scoped_refptr<SequencedTaskRunner> task_runner;
  // Filled in by a queue that stamps posting times.
  TimeTicks queue_time;
};

}  // namespace internal

// A task as a queue stores it. Move-only.
struct Task : public PendingTask {
  Task(internal::PostedTask&& posted_task,
       TimeTicks desired_run_time,
       EnqueueOrder sequence_order,
       EnqueueOrder enqueue_order = EnqueueOrder(),
       internal::WakeUpResolution wake_up_resolution =
           internal::WakeUpResolution::kLow);
  Task(Task&& move_from);
  ~Task();
  Task& operator=(Task&& other);

  internal::DelayedWakeUp delayed_wake_up() const {
    return internal::DelayedWakeUp{delayed_run_time, sequence_num};
  }

  // The order is given once, when the task enters a work queue.
  EnqueueOrder enqueue_order() const {
    CHECK(enqueue_order_);
    return enqueue_order_;
  }

  void set_enqueue_order(EnqueueOrder enqueue_order) {
    CHECK(!enqueue_order_);
    enqueue_order_ = enqueue_order;
  }

  bool enqueue_order_set() const { return enqueue_order_; }

  TaskType task_type;

  // While the task runs, the sequence manager hands this out as the runner
  // of the current task.
  scoped_refptr<SequencedTaskRunner> task_runner;

  // Posted from a thread other than its queue's.
  bool cross_thread = false;

 private:
  EnqueueOrder enqueue_order_;
};

}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASKS_H_
