/*
 * Keeps the heap entries in step with the queues' front tasks and picks queues from them. An entry
 * holds a copy of the front task's enqueue order, so the queue has to report a changed front
 * before the next selection. A queue gains its entry in AddQueue() or OnTaskPushedToEmptyQueue(),
 * is re-keyed or dropped by OnQueuesFrontTaskChanged() and is detached by RemoveQueue(). The heap
 * handle stored in the queue tells whether it has an entry. The observer is called after the heap
 * has changed, and only when it turns empty or non-empty.
 */
#include "base/task/sequence_manager/work_queue_sets.h"

#include "base/logging.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// The name and observer are kept as raw pointers, so both must stay valid while this object uses
// them. The seed fixes the sequence Random() produces.
WorkQueueSets::WorkQueueSets(const char* name,
                             Observer* observer,
                             const SequenceManager::Settings& settings)
    : name_(name),
      random_state_(settings.random_selection_seed),
      observer_(observer) {}

WorkQueueSets::~WorkQueueSets() = default;

// A queue that changes priority must go through RemoveQueue() first, since one that is still
// assigned fails the first check.
void WorkQueueSets::AddQueue(WorkQueue* work_queue, size_t set_index) {
  CHECK(!work_queue->work_queue_sets());
  CHECK_LT(set_index, work_queue_heaps_.size());
  CHECK(!work_queue->heap_handle().IsValid());
  EnqueueOrder enqueue_order;
  bool has_enqueue_order = work_queue->GetFrontTaskEnqueueOrder(&enqueue_order);
  work_queue->AssignToWorkQueueSets(this);
  // Stored even for an empty queue, because OnTaskPushedToEmptyQueue() later reads the index to
  // find the right heap.
  work_queue->AssignSetIndex(set_index);
  if (!has_enqueue_order)
    return;
  // Sampled before the insert, after which the heap is never empty and the transition could not be
  // detected.
  bool was_empty = work_queue_heaps_[set_index].empty();
  work_queue_heaps_[set_index].insert({enqueue_order, work_queue});
  if (was_empty)
    observer_->WorkQueueSetBecameNonEmpty(set_index);
}

void WorkQueueSets::RemoveQueue(WorkQueue* work_queue) {
  CHECK_EQ(this, work_queue->work_queue_sets());
  // Detaching comes before the early return so that an empty queue is released too; WorkQueue's
  // destructor checks for this. The set index stays in the queue and is still readable below.
  work_queue->AssignToWorkQueueSets(nullptr);
  if (!work_queue->heap_handle().IsValid())
    return;
  size_t set_index = work_queue->work_queue_set_index();
  CHECK_LT(set_index, work_queue_heaps_.size());
  work_queue_heaps_[set_index].erase(work_queue->heap_handle());
  if (work_queue_heaps_[set_index].empty())
    observer_->WorkQueueSetBecameEmpty(set_index);
  CHECK(!work_queue->heap_handle().IsValid());
}

void WorkQueueSets::OnTaskPushedToEmptyQueue(WorkQueue* work_queue) {
  // The queue just gained a front task and has no entry yet.
  CHECK_EQ(this, work_queue->work_queue_sets());
  EnqueueOrder enqueue_order;
  bool has_enqueue_order = work_queue->GetFrontTaskEnqueueOrder(&enqueue_order);
  CHECK(has_enqueue_order);
  size_t set_index = work_queue->work_queue_set_index();
  CHECK_LT(set_index, work_queue_heaps_.size()) << " set_index = " << set_index;
  // A valid handle here would mean a second entry for the same queue; a changed front of a queue
  // that has an entry belongs in OnQueuesFrontTaskChanged().
  CHECK(!work_queue->heap_handle().IsValid());
  bool was_empty = work_queue_heaps_[set_index].empty();
  work_queue_heaps_[set_index].insert({enqueue_order, work_queue});
  if (was_empty)
    observer_->WorkQueueSetBecameNonEmpty(set_index);
}

void WorkQueueSets::OnQueuesFrontTaskChanged(WorkQueue* work_queue) {
  EnqueueOrder enqueue_order;
  size_t set_index = work_queue->work_queue_set_index();
  CHECK_EQ(this, work_queue->work_queue_sets());
  CHECK_LT(set_index, work_queue_heaps_.size());
  CHECK(work_queue->heap_handle().IsValid());
  CHECK(!work_queue_heaps_[set_index].empty()) << " set_index = " << set_index;

  if (work_queue->GetFrontTaskEnqueueOrder(&enqueue_order)) {
    // Re-key in place. A set holding this queue alone (the common case,
    // after every task) only needs the new key.
    if (work_queue_heaps_[set_index].size() == 1) {
      CHECK_EQ(work_queue_heaps_[set_index].Min().value, work_queue);
      work_queue_heaps_[set_index].ChangeKeyOfOnlyElement(
          {enqueue_order, work_queue});
      return;
    }
    // The key can move either way: taking a task raises it, putting a non-nestable task back in
    // front can lower it. With fronts 5 and 8, taking 5 from a queue whose next task is 9 leaves
    // the queue with 8 on top.
    work_queue_heaps_[set_index].ChangeKey(work_queue->heap_handle(),
                                           {enqueue_order, work_queue});
  } else {
    // The queue is empty: its entry leaves.
    work_queue_heaps_[set_index].erase(work_queue->heap_handle());
    // With the handle cleared, the next push can insert the queue again through
    // OnTaskPushedToEmptyQueue().
    CHECK(!work_queue->heap_handle().IsValid());
    if (work_queue_heaps_[set_index].empty())
      observer_->WorkQueueSetBecameEmpty(set_index);
  }
}

WorkQueue* WorkQueueSets::GetOldestQueueInSet(size_t set_index) const {
  CHECK_LT(set_index, work_queue_heaps_.size());
  if (work_queue_heaps_[set_index].empty())
    return nullptr;
  WorkQueue* queue = work_queue_heaps_[set_index].Min().value;
  CHECK_EQ(set_index, queue->work_queue_set_index());
  CHECK(queue->heap_handle().IsValid());
  return queue;
}

WorkQueue* WorkQueueSets::GetOldestQueueAndEnqueueOrderInSet(
    size_t set_index,
    EnqueueOrder* out_enqueue_order) const {
  CHECK_LT(set_index, work_queue_heaps_.size());
  if (work_queue_heaps_[set_index].empty())
    return nullptr;
  const OldestTaskEnqueueOrder& oldest = work_queue_heaps_[set_index].Min();
  CHECK(oldest.value->heap_handle().IsValid());
  *out_enqueue_order = oldest.key;
  EnqueueOrder enqueue_order;
  // Compares the stored key with the queue's actual front, which catches a front change that was
  // not reported.
  CHECK(oldest.value->GetFrontTaskEnqueueOrder(&enqueue_order) &&
        oldest.key == enqueue_order);
  return oldest.value;
}

WorkQueue* WorkQueueSets::GetRandomQueueInSet(size_t set_index) const {
  CHECK_LT(set_index, work_queue_heaps_.size());
  // This return also keeps the modulo below from dividing by zero.
  if (work_queue_heaps_[set_index].empty())
    return nullptr;

  // Indexes the heap's storage directly, so enqueue order plays no part: with 3 entries and a
  // random value of 11, 11 % 3 = 2 picks the third one stored.
  WorkQueue* queue =
      work_queue_heaps_[set_index]
          .begin()[Random() % work_queue_heaps_[set_index].size()]
          .value;
  CHECK_EQ(set_index, queue->work_queue_set_index());
  CHECK(queue->heap_handle().IsValid());
  return queue;
}

WorkQueue* WorkQueueSets::GetRandomQueueAndEnqueueOrderInSet(
    size_t set_index,
    EnqueueOrder* out_enqueue_order) const {
  CHECK_LT(set_index, work_queue_heaps_.size());
  if (work_queue_heaps_[set_index].empty())
    return nullptr;

  const OldestTaskEnqueueOrder& chosen =
      work_queue_heaps_[set_index]
          .begin()[Random() % work_queue_heaps_[set_index].size()];
  *out_enqueue_order = chosen.key;
  EnqueueOrder enqueue_order;
  CHECK(chosen.value->GetFrontTaskEnqueueOrder(&enqueue_order) &&
        chosen.key == enqueue_order);
  return chosen.value;
}

// Const for the selection methods' sake, yet each call advances the mutable state, so two calls in
// a row are not interchangeable.
uint64_t WorkQueueSets::Random() const {
  // The 64-bit finalisation mix of MurmurHash3.
  uint64_t value = random_state_;
  value ^= value >> 33;
  value *= uint64_t{0xff51afd7ed558ccd};
  value ^= value >> 33;
  value *= uint64_t{0xc4ceb9fe1a85ec53};
  // Multiplication carries bits only upwards; the shifts bring high bits back down to the low
  // ones, on which the callers' modulo depends.
  value ^= value >> 33;
  random_state_ = value;
  return value;
}

void WorkQueueSets::CollectSkippedOverLowerPriorityTasks(
    const WorkQueue* selected_work_queue,
    std::vector<const Task*>* result) const {
  EnqueueOrder selected_enqueue_order;
  // The selected queue must still hold its front task, so this has to be called before that task
  // is taken.
  CHECK(selected_work_queue->GetFrontTaskEnqueueOrder(&selected_enqueue_order));
  // A higher index is less urgent. If the selected front has order 10, a lower-priority queue
  // holding 7, 9 and 12 contributes 7 and 9. Results are grouped by queue, not sorted overall, and
  // point into the queues, so they must be used before those tasks are moved or removed.
  for (size_t priority = selected_work_queue->work_queue_set_index() + 1;
       priority < TaskQueue::kQueuePriorityCount; priority++) {
    for (const OldestTaskEnqueueOrder& pair : work_queue_heaps_[priority]) {
      pair.value->CollectTasksOlderThan(selected_enqueue_order, result);
    }
  }
}

bool WorkQueueSets::ContainsWorkQueueForTest(
    const WorkQueue* work_queue) const {
  EnqueueOrder enqueue_order;
  bool has_enqueue_order = work_queue->GetFrontTaskEnqueueOrder(&enqueue_order);

  for (const auto& heap : work_queue_heaps_) {
    for (const OldestTaskEnqueueOrder& heap_value_pair : heap) {
      if (heap_value_pair.value == work_queue) {
        CHECK(has_enqueue_order);
        CHECK_EQ(heap_value_pair.key, enqueue_order);
        CHECK_EQ(this, work_queue->work_queue_sets());
        return true;
      }
    }
  }

  // An assigned queue without an entry counts as contained, but it must be empty.
  if (work_queue->work_queue_sets() == this) {
    CHECK(!has_enqueue_order);
    return true;
  }

  return false;
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
