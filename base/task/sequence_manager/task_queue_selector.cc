/*
 * Picks the work queue whose front task runs next. The immediate and delayed sets report when a
 * priority gains or loses work, and those reports maintain a small sorted array of active
 * priorities. A selection takes the priority with the smallest key, picks a queue within it by age
 * or at random, then computes a new key for that priority so that waiting ones can catch up.
 * Adding, removing and selecting must happen on the associated thread.
 */
#include "base/task/sequence_manager/task_queue_selector.h"

#include <utility>

#include "base/logging.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/work_queue.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

constexpr std::array<int64_t, TaskQueue::kQueuePriorityCount>
    TaskQueueSelector::per_priority_starvation_tolerance_;

// The two sets receive this object as their observer while it is still being built. The members
// used by the callbacks are declared ahead of the sets, so they are already initialized by then.
TaskQueueSelector::TaskQueueSelector(
    scoped_refptr<AssociatedThreadId> associated_thread,
    const SequenceManager::Settings& settings)
    : associated_thread_(std::move(associated_thread)),
      random_task_selection_(settings.random_selection_seed != 0),
      strict_priorities_(settings.strict_priorities),
      delayed_work_queue_sets_("delayed", this, settings),
      immediate_work_queue_sets_("immediate", this, settings) {}

TaskQueueSelector::~TaskQueueSelector() = default;

// The queue must already report itself enabled and be in neither set.
void TaskQueueSelector::AddQueue(TaskQueueImpl* queue) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK(queue->IsQueueEnabled());
  CHECK(!CheckContainsQueueForTest(queue));
  delayed_work_queue_sets_.AddQueue(queue->delayed_work_queue(),
                                    TaskQueue::kNormalPriority);
  immediate_work_queue_sets_.AddQueue(queue->immediate_work_queue(),
                                      TaskQueue::kNormalPriority);
  CHECK(CheckContainsQueueForTest(queue));
}

void TaskQueueSelector::RemoveQueue(TaskQueueImpl* queue) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  // A disabled queue is skipped silently, so a queue that is to leave the sets must still report
  // enabled here.
  if (!queue->IsQueueEnabled())
    return;
  CHECK(CheckContainsQueueForTest(queue));
  delayed_work_queue_sets_.RemoveQueue(queue->delayed_work_queue());
  immediate_work_queue_sets_.RemoveQueue(queue->immediate_work_queue());
  CHECK(!CheckContainsQueueForTest(queue));
}

// Smaller keys are served first. With 1 and 2 both active from count 0, their keys are 0 and 3;
// serving 1 moves its key to 1, 2, 3 and then 4, so the fifth selection goes to 2, whose key
// becomes 5 + 3 = 8. Best-effort work runs only when no other priority is active. Strict
// priorities drop the count, so the keys stay fixed and nothing ages.
int64_t TaskQueueSelector::GetSortKeyForPriority(
    TaskQueue::QueuePriority priority) const {
  switch (priority) {
    case TaskQueue::kControlPriority:
      return std::numeric_limits<int64_t>::min();

    case TaskQueue::kBestEffortPriority:
      return std::numeric_limits<int64_t>::max();

    default:
      if (strict_priorities_)
        return per_priority_starvation_tolerance_[priority];
      return selection_count_ + per_priority_starvation_tolerance_[priority];
  }
}

void TaskQueueSelector::WorkQueueSetBecameEmpty(size_t set_index) {
  // If both the delayed and the immediate set of a priority hold work, the count is 2; draining
  // one leaves 1, and the priority stays active until the other drains too.
  non_empty_set_counts_[set_index]--;
  CHECK_GE(non_empty_set_counts_[set_index], 0);

  // This priority has no work left.
  if (non_empty_set_counts_[set_index] == 0)
    active_priorities_.erase(static_cast<TaskQueue::QueuePriority>(set_index));
}

void TaskQueueSelector::WorkQueueSetBecameNonEmpty(size_t set_index) {
  non_empty_set_counts_[set_index]++;
  CHECK_LE(non_empty_set_counts_[set_index], kMaxNonEmptySetCount);

  // This priority has just got work.
  if (non_empty_set_counts_[set_index] == 1) {
    TaskQueue::QueuePriority priority =
        static_cast<TaskQueue::QueuePriority>(set_index);
    // The key starts from the current selection count, so a priority gains no credit for time
    // spent without work. Only the step from 0 to 1 may do this, because insert rejects an id
    // already present.
    active_priorities_.insert(GetSortKeyForPriority(priority), priority);
  }
}

WorkQueue* TaskQueueSelector::GetQueue(
    WorkQueueSets* sets,
    TaskQueue::QueuePriority priority) const {
  if (random_task_selection_)
    return sets->GetRandomQueueInSet(priority);
  return sets->GetOldestQueueInSet(priority);
}

WorkQueue* TaskQueueSelector::GetQueueAndOrder(
    WorkQueueSets* sets,
    TaskQueue::QueuePriority priority,
    EnqueueOrder* out_enqueue_order) const {
  if (random_task_selection_)
    return sets->GetRandomQueueAndEnqueueOrderInSet(priority,
                                                    out_enqueue_order);
  return sets->GetOldestQueueAndEnqueueOrderInSet(priority, out_enqueue_order);
}

WorkQueue* TaskQueueSelector::ChooseImmediateOnlyWithPriority(
    TaskQueue::QueuePriority priority) const {
  if (WorkQueue* queue = GetQueue(&immediate_work_queue_sets_, priority))
    return queue;
  return GetQueue(&delayed_work_queue_sets_, priority);
}

WorkQueue* TaskQueueSelector::ChooseImmediateOrDelayedTaskWithPriority(
    TaskQueue::QueuePriority priority,
    bool* out_chose_delayed_over_immediate) const {
  EnqueueOrder immediate_enqueue_order;
  WorkQueue* immediate_queue = GetQueueAndOrder(
      &immediate_work_queue_sets_, priority, &immediate_enqueue_order);
  // The out flag stays false here, so a delayed pick with no immediate work waiting resets the
  // starvation count instead of raising it.
  if (!immediate_queue)
    return GetQueue(&delayed_work_queue_sets_, priority);

  EnqueueOrder delayed_enqueue_order;
  WorkQueue* delayed_queue = GetQueueAndOrder(&delayed_work_queue_sets_,
                                              priority, &delayed_enqueue_order);
  if (!delayed_queue)
    return immediate_queue;

  if (immediate_enqueue_order < delayed_enqueue_order)
    return immediate_queue;

  // The delayed task became ready before the immediate one was posted.
  *out_chose_delayed_over_immediate = true;
  return delayed_queue;
}

// One starvation count is shared by all priorities. While older delayed work and immediate work
// both wait, the picks run delayed, delayed, delayed, immediate; the fourth leaves the out flag
// false, which puts the count back to 0.
WorkQueue* TaskQueueSelector::ChooseWithPriority(
    TaskQueue::QueuePriority priority,
    bool* out_chose_delayed_over_immediate) const {
  // After three consecutive delayed picks over waiting immediate work, the
  // immediate work goes first.
  if (immediate_starvation_count_ >= kMaxDelayedStarvationTasks)
    return ChooseImmediateOnlyWithPriority(priority);
  return ChooseImmediateOrDelayedTaskWithPriority(
      priority, out_chose_delayed_over_immediate);
}

WorkQueue* TaskQueueSelector::SelectWorkQueueToService() {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());

  if (active_priorities_.empty())
    return nullptr;

  // ChangeMinKey re-keys whatever entry is in front, so this priority must still be the front one
  // when that call is reached.
  TaskQueue::QueuePriority priority = active_priorities_.min_id();
  // Control work does not age the other priorities.
  if (priority != TaskQueue::kControlPriority)
    selection_count_++;

  bool chose_delayed_over_immediate = false;
  WorkQueue* queue =
      ChooseWithPriority(priority, &chose_delayed_over_immediate);

  // The served priority moves back by its tolerance.
  if (active_priorities_.IsInQueue(priority))
    active_priorities_.ChangeMinKey(GetSortKeyForPriority(priority));

  if (chose_delayed_over_immediate)
    immediate_starvation_count_++;
  else
    immediate_starvation_count_ = 0;

  return queue;
}

std::optional<TaskQueue::QueuePriority>
TaskQueueSelector::GetHighestPendingPriority() const {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  if (active_priorities_.empty())
    return std::nullopt;
  return active_priorities_.min_id();
}

void TaskQueueSelector::SetTaskQueueSelectorObserver(Observer* observer) {
  task_queue_selector_observer_ = observer;
}

bool TaskQueueSelector::CheckContainsQueueForTest(
    const TaskQueueImpl* queue) const {
  bool contains_delayed_work_queue =
      delayed_work_queue_sets_.ContainsWorkQueueForTest(
          queue->delayed_work_queue());

  bool contains_immediate_work_queue =
      immediate_work_queue_sets_.ContainsWorkQueueForTest(
          queue->immediate_work_queue());

  // A queue belongs to both sets or to neither. AddQueue and RemoveQueue rely on this check too.
  CHECK_EQ(contains_delayed_work_queue, contains_immediate_work_queue);
  return contains_delayed_work_queue;
}

void TaskQueueSelector::CollectSkippedOverLowerPriorityTasks(
    const WorkQueue* selected_work_queue,
    std::vector<const Task*>* result) const {
  delayed_work_queue_sets_.CollectSkippedOverLowerPriorityTasks(
      selected_work_queue, result);
  immediate_work_queue_sets_.CollectSkippedOverLowerPriorityTasks(
      selected_work_queue, result);
}

// For an active id, index_ gives its slot in id_ and keys_. Those two arrays start unset, so
// min_id needs a non-empty queue.
TaskQueueSelector::SmallPriorityQueue::SmallPriorityQueue() {
  index_.fill(kInvalidIndex);
}

void TaskQueueSelector::SmallPriorityQueue::insert(
    int64_t key,
    TaskQueue::QueuePriority id) {
  CHECK_LT(size_, static_cast<size_t>(TaskQueue::kQueuePriorityCount));
  CHECK_LT(id, TaskQueue::kQueuePriorityCount);
  CHECK(!IsInQueue(id));
  // Entries with a strictly greater key move up; the new entry lands after
  // every entry with an equal key.
  size_t i = size_;
  // With keys 4 and 8, inserting 5 moves 8 to slot 2 and stores 5 in slot 1.
  while (i > 0 && key < keys_[i - 1]) {
    keys_[i] = keys_[i - 1];
    uint8_t moved_id = id_[i - 1];
    id_[i] = moved_id;
    index_[moved_id] = static_cast<uint8_t>(i);
    i--;
  }
  keys_[i] = key;
  id_[i] = id;
  index_[id] = static_cast<uint8_t>(i);
  size_++;
}

void TaskQueueSelector::SmallPriorityQueue::erase(TaskQueue::QueuePriority id) {
  CHECK_NE(size_, 0u);
  CHECK(IsInQueue(id));
  size_t i = index_[id];
  // Shrinking first makes size_ the old last slot, so reading slot i + 1 stays within the entries
  // that were in use.
  size_--;
  for (; i < size_; i++) {
    keys_[i] = keys_[i + 1];
    uint8_t moved_id = id_[i + 1];
    id_[i] = moved_id;
    index_[moved_id] = static_cast<uint8_t>(i);
  }
  index_[id] = kInvalidIndex;
}

// With keys 0, 3 and 5 and a new key of 4, 3 moves to slot 0 and 4 lands in slot 1. On a tie the
// served priority stays in front and is served again.
void TaskQueueSelector::SmallPriorityQueue::ChangeMinKey(int64_t new_key) {
  CHECK_NE(size_, 0u);
  uint8_t id = id_[0];
  // The front entry moves past every entry whose key is strictly smaller,
  // landing before entries with an equal key.
  size_t i = 0;
  while ((i + 1) < size_ && keys_[i + 1] < new_key) {
    keys_[i] = keys_[i + 1];
    uint8_t moved_id = id_[i + 1];
    id_[i] = moved_id;
    index_[moved_id] = static_cast<uint8_t>(i);
    i++;
  }
  keys_[i] = new_key;
  id_[i] = id;
  index_[id] = static_cast<uint8_t>(i);
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
