#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "base/containers/intrusive_heap.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/work_queue.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// For each priority, a min-heap of the non-empty work queues of that
// priority keyed by the enqueue order of their front tasks, so the oldest
// ready task of a priority is at the top of one heap. Tells its observer
// when a priority's heap becomes empty or non-empty. Used on the sequence
// manager's thread only.
class WorkQueueSets {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;

    virtual void WorkQueueSetBecameEmpty(size_t set_index) = 0;
    virtual void WorkQueueSetBecameNonEmpty(size_t set_index) = 0;
  };

  WorkQueueSets(const char* name,
                Observer* observer,
                const SequenceManager::Settings& settings);
  WorkQueueSets(const WorkQueueSets&) = delete;
  WorkQueueSets& operator=(const WorkQueueSets&) = delete;
  ~WorkQueueSets();

  // The queue is assigned even when empty; only a non-empty queue gets an
  // entry.
  void AddQueue(WorkQueue* queue, size_t set_index);

  void RemoveQueue(WorkQueue* work_queue);

  // The queue gained a front task while having no entry.
  void OnTaskPushedToEmptyQueue(WorkQueue* work_queue);

  // The queue's front task was taken or removed, or a task was put in front.
  void OnQueuesFrontTaskChanged(WorkQueue* queue);

  // Null when the priority has no non-empty queue.
  WorkQueue* GetOldestQueueInSet(size_t set_index) const;
  WorkQueue* GetOldestQueueAndEnqueueOrderInSet(
      size_t set_index,
      EnqueueOrder* out_enqueue_order) const;

  // A queue picked pseudo-randomly among the non-empty ones of a priority.
  WorkQueue* GetRandomQueueInSet(size_t set_index) const;
  WorkQueue* GetRandomQueueAndEnqueueOrderInSet(
      size_t set_index,
      EnqueueOrder* out_enqueue_order) const;

  // The next value of the pseudo-random sequence (MurmurHash3's fmix64).
  uint64_t Random() const;

  // Appends the tasks of less urgent priorities that were posted before the
  // front task of |selected_work_queue|.
  void CollectSkippedOverLowerPriorityTasks(
      const WorkQueue* selected_work_queue,
      std::vector<const Task*>* result) const;

  bool ContainsWorkQueueForTest(const WorkQueue* queue) const;

  const char* GetName() const { return name_; }

 private:
  struct OldestTaskEnqueueOrder {
    EnqueueOrder key;
    WorkQueue* value;

    bool operator<=(const OldestTaskEnqueueOrder& other) const {
      return key <= other.key;
    }

    // The handle lives in the work queue.
    void SetHeapHandle(HeapHandle handle) { value->set_heap_handle(handle); }
    void ClearHeapHandle() { value->set_heap_handle(HeapHandle()); }
    HeapHandle GetHeapHandle() const { return value->heap_handle(); }
  };

  const char* const name_;

  // One heap per priority.
  std::array<imbase::internal::IntrusiveHeap<OldestTaskEnqueueOrder>,
             TaskQueue::kQueuePriorityCount>
      work_queue_heaps_;

  mutable uint64_t random_state_;

  Observer* const observer_;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_SETS_H_
