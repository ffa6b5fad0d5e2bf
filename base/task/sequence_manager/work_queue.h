#ifndef BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_
#define BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_

#include <stddef.h>

#include <vector>

#include "base/containers/intrusive_heap.h"
#include "base/task/sequence_manager/enqueue_order.h"
#include "base/task/sequence_manager/lazily_deallocated_deque.h"
#include "base/task/sequence_manager/sequenced_task_source.h"
#include "base/task/sequence_manager/task_queue_impl.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

class WorkQueueSets;

// The ready tasks of one task queue of one kind (immediate or delayed), in
// strictly increasing enqueue order. While assigned to a WorkQueueSets and
// not empty, the queue has an entry in one of the sets' heaps keyed by the
// order of its front task; every change of the front is reported to the
// sets. Used on the sequence manager's thread only.
class WorkQueue {
 public:
  using QueueType = TaskQueueImpl::WorkQueueType;

  WorkQueue(TaskQueueImpl* task_queue, const char* name, QueueType queue_type);
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  // The queue must have been removed from its sets.
  ~WorkQueue();

  // Plain setters, used by WorkQueueSets only.
  void AssignToWorkQueueSets(WorkQueueSets* work_queue_sets);
  void AssignSetIndex(size_t work_queue_set_index);

  // False when empty; otherwise writes the front task's order.
  bool GetFrontTaskEnqueueOrder(EnqueueOrder* enqueue_order) const;

  // The front task, or null.
  const Task* GetFrontTask() const;
  const Task* GetBackTask() const;

  bool Empty() const { return tasks_.empty(); }
  size_t Size() const { return tasks_.size(); }

  // Pushes a batch of tasks and tells the sets once, when the pusher goes,
  // if the queue went from empty to non-empty.
  class TaskPusher {
   public:
    TaskPusher(const TaskPusher&) = delete;
    TaskPusher(TaskPusher&& other);
    ~TaskPusher();

    void Push(Task* task);

   private:
    friend class WorkQueue;

    explicit TaskPusher(WorkQueue* work_queue);

    WorkQueue* work_queue_;
    const bool started_empty;
  };

  TaskPusher CreateTaskPusher();

  // Puts back, at the front, a non-nestable task that was set aside during a
  // nested run loop. Its order must not be greater than the current front's.
  void PushNonNestableTaskToFront(Task task);

  // Immediate work queue only, when empty: swaps in the task queue's
  // incoming immediate tasks.
  void TakeImmediateIncomingQueueTasks();

  // Takes the front task. An immediate work queue left empty reloads the
  // incoming tasks at once.
  Task TakeTaskFromWorkQueue();

  // Drops cancelled (or null) tasks from the front; returns whether any was
  // dropped. Tasks behind a live one stay until they reach the front.
  bool RemoveAllCanceledTasksFromFront();

  const char* name() const { return name_; }
  TaskQueueImpl* task_queue() const { return task_queue_; }
  WorkQueueSets* work_queue_sets() const { return work_queue_sets_; }
  size_t work_queue_set_index() const { return work_queue_set_index_; }
  HeapHandle heap_handle() const { return heap_handle_; }
  void set_heap_handle(HeapHandle handle) { heap_handle_ = handle; }
  QueueType queue_type() const { return queue_type_; }

  void MaybeShrinkQueue();

  // Appends every task, from the front, whose order is smaller than
  // |reference|, stopping at the first that is not.
  void CollectTasksOlderThan(EnqueueOrder reference,
                             std::vector<const Task*>* result) const;

 private:
  // Swaps the incoming immediate tasks in, without notifying the sets.
  void ReloadIncomingIfImmediate();

  TaskQueueImpl::TaskDeque tasks_;
  WorkQueueSets* work_queue_sets_ = nullptr;
  TaskQueueImpl* const task_queue_;
  size_t work_queue_set_index_ = 0;
  HeapHandle heap_handle_;
  const char* const name_;
  const QueueType queue_type_;
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_WORK_QUEUE_H_
