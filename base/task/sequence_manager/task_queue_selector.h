#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/work_queue_sets.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

class TaskQueueImpl;

// Answers which work queue holds the task to run next: first a priority,
// chosen by an aging rule over fixed starvation tolerances, then immediate
// or delayed work (immediate work gets a turn after three consecutive
// delayed picks), then the queue whose front task is oldest.
class TaskQueueSelector : public WorkQueueSets::Observer {
 public:
  TaskQueueSelector(scoped_refptr<AssociatedThreadId> associated_thread,
                    const SequenceManager::Settings& settings);
  TaskQueueSelector(const TaskQueueSelector&) = delete;
  TaskQueueSelector& operator=(const TaskQueueSelector&) = delete;
  ~TaskQueueSelector() override;

  // Adds both work queues of an enabled queue at the default priority.
  void AddQueue(TaskQueueImpl* queue);

  void RemoveQueue(TaskQueueImpl* queue);

  // The work queue whose front task should run next, or null when no
  // priority has work. Does not take the task.
  WorkQueue* SelectWorkQueueToService();

  // The priority that would be served next, if any.
  std::optional<TaskQueue::QueuePriority> GetHighestPendingPriority() const;

  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnTaskQueueEnabled(TaskQueueImpl* queue) = 0;
  };

  // Nothing in the selector calls it.
  void SetTaskQueueSelectorObserver(Observer* observer);

  bool CheckContainsQueueForTest(const TaskQueueImpl* queue) const;

  void CollectSkippedOverLowerPriorityTasks(
      const WorkQueue* selected_work_queue,
      std::vector<const Task*>* result) const;

  // WorkQueueSets::Observer:
  void WorkQueueSetBecameEmpty(size_t set_index) override;
  void WorkQueueSetBecameNonEmpty(size_t set_index) override;

  // How many consecutive delayed picks may pass over waiting immediate work.
  static constexpr int kMaxDelayedStarvationTasks = 3;

  // Priorities 0 and 6 use fixed keys; their entries are never read.
  static constexpr std::array<int64_t, TaskQueue::kQueuePriorityCount>
      per_priority_starvation_tolerance_ = {{
          std::numeric_limits<int64_t>::min(),  // 0
          0,                                    // 1
          3,                                    // 2
          5,                                    // 3
          10,                                   // 4
          15,                                   // 5
          std::numeric_limits<int64_t>::max(),  // 6
      }};

  // A sorted array of at most seven (key, priority) pairs.
  class SmallPriorityQueue {
   public:
    SmallPriorityQueue();

    bool empty() const { return size_ == 0; }

    TaskQueue::QueuePriority min_id() const { return id_[0]; }

    void insert(int64_t key, TaskQueue::QueuePriority id);

    void erase(TaskQueue::QueuePriority id);

    void ChangeMinKey(int64_t new_key);

    bool IsInQueue(TaskQueue::QueuePriority id) const {
      return index_[id] != kInvalidIndex;
    }

   private:
    static constexpr uint8_t kInvalidIndex = 255;

    size_t size_ = 0;
    std::array<int64_t, TaskQueue::kQueuePriorityCount> keys_;
    std::array<uint8_t, TaskQueue::kQueuePriorityCount> index_;
    std::array<TaskQueue::QueuePriority, TaskQueue::kQueuePriorityCount> id_;
  };

 protected:
  // How many of the two sets of a priority may be non-empty.
  static constexpr int kMaxNonEmptySetCount = 2;

  int64_t GetSortKeyForPriority(TaskQueue::QueuePriority priority) const;

  WorkQueueSets* delayed_work_queue_sets() { return &delayed_work_queue_sets_; }
  WorkQueueSets* immediate_work_queue_sets() {
    return &immediate_work_queue_sets_;
  }

  // For tests.
  size_t immediate_starvation_count() const {
    return immediate_starvation_count_;
  }

 private:
  // Picks a work queue of |priority|. |out_chose_delayed_over_immediate| is
  // set when a delayed task was preferred over a waiting immediate one.
  WorkQueue* ChooseWithPriority(TaskQueue::QueuePriority priority,
                                bool* out_chose_delayed_over_immediate) const;

  WorkQueue* ChooseImmediateOnlyWithPriority(
      TaskQueue::QueuePriority priority) const;
  WorkQueue* ChooseImmediateOrDelayedTaskWithPriority(
      TaskQueue::QueuePriority priority,
      bool* out_chose_delayed_over_immediate) const;

  WorkQueue* GetQueue(WorkQueueSets* sets,
                      TaskQueue::QueuePriority priority) const;
  WorkQueue* GetQueueAndOrder(WorkQueueSets* sets,
                              TaskQueue::QueuePriority priority,
                              EnqueueOrder* out_enqueue_order) const;

  const scoped_refptr<AssociatedThreadId> associated_thread_;
  const bool random_task_selection_;
  const bool strict_priorities_;

  std::array<int, TaskQueue::kQueuePriorityCount> non_empty_set_counts_ = {{0}};

  SmallPriorityQueue active_priorities_;

  // Selections of a priority other than 0.
  int64_t selection_count_ = 0;

  mutable WorkQueueSets delayed_work_queue_sets_;
  mutable WorkQueueSets immediate_work_queue_sets_;

  size_t immediate_starvation_count_ = 0;

  Observer* task_queue_selector_observer_ = nullptr;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SELECTOR_H_
