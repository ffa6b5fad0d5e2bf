#include "base/task/sequence_manager/work_queue.h"

#include <utility>

#include "base/logging.h"
#include "base/task/sequence_manager/work_queue_sets.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

WorkQueue::WorkQueue(TaskQueueImpl* task_queue,
                     const char* name,
                     QueueType queue_type)
    : task_queue_(task_queue), name_(name), queue_type_(queue_type) {}

WorkQueue::~WorkQueue() {
  CHECK(!work_queue_sets_) << task_queue_->GetName() << " : "
                           << work_queue_sets_->GetName() << " : " << name_;
}

const Task* WorkQueue::GetFrontTask() const {
  if (tasks_.empty())
    return nullptr;
  return &tasks_.front();
}

const Task* WorkQueue::GetBackTask() const {
  if (tasks_.empty())
    return nullptr;
  return &tasks_.back();
}

bool WorkQueue::GetFrontTaskEnqueueOrder(EnqueueOrder* enqueue_order) const {
  if (tasks_.empty())
    return false;
  // Orders increase from front to back.
  const EnqueueOrder front_order = tasks_.front().enqueue_order();
  CHECK_LE(front_order, tasks_.back().enqueue_order())
      << task_queue_->GetName() << " : " << work_queue_sets_->GetName() << " : "
      << name_;
  *enqueue_order = front_order;
  return true;
}

WorkQueue::TaskPusher::TaskPusher(WorkQueue* work_queue)
    : work_queue_(work_queue), started_empty(work_queue->Empty()) {}

WorkQueue::TaskPusher::TaskPusher(TaskPusher&& other)
    : work_queue_(other.work_queue_), started_empty(other.started_empty) {
  other.work_queue_ = nullptr;
}

WorkQueue::TaskPusher::~TaskPusher() {
  // Tell the sets once, when the batch turned an empty queue non-empty.
  if (work_queue_ && started_empty && !work_queue_->Empty() &&
      work_queue_->work_queue_sets_) {
    work_queue_->work_queue_sets_->OnTaskPushedToEmptyQueue(work_queue_);
  }
}

void WorkQueue::TaskPusher::Push(Task* task) {
  CHECK(work_queue_);
  CHECK(task->enqueue_order_set());
  CHECK(work_queue_->tasks_.empty() ||
        work_queue_->tasks_.back().enqueue_order() < task->enqueue_order());
  work_queue_->tasks_.push_back(std::move(*task));
}

WorkQueue::TaskPusher WorkQueue::CreateTaskPusher() {
  return TaskPusher(this);
}

void WorkQueue::PushNonNestableTaskToFront(Task task) {
  CHECK(task.nestable == Nestable::kNonNestable);
  CHECK(task.enqueue_order_set());

  bool was_empty = tasks_.empty();
  if (!was_empty) {
    // The task was taken from this queue's front, so it is still the oldest.
    CHECK_LE(task.enqueue_order(), tasks_.front().enqueue_order())
        << task_queue_->GetName() << " : " << work_queue_sets_->GetName()
        << " : " << name_;
  }

  tasks_.push_front(std::move(task));

  if (!work_queue_sets_)
    return;

  if (was_empty)
    work_queue_sets_->OnTaskPushedToEmptyQueue(this);
  else
    work_queue_sets_->OnQueuesFrontTaskChanged(this);
}

void WorkQueue::TakeImmediateIncomingQueueTasks() {
  CHECK(tasks_.empty());

  task_queue_->TakeImmediateIncomingQueueTasks(&tasks_);
  if (tasks_.empty())
    return;

  if (work_queue_sets_)
    work_queue_sets_->OnTaskPushedToEmptyQueue(this);
}

void WorkQueue::ReloadIncomingIfImmediate() {
  // Delayed tasks arrive through the pusher; only immediate ones wait in the
  // task queue's incoming deque.
  if (queue_type_ == QueueType::kImmediate)
    task_queue_->TakeImmediateIncomingQueueTasks(&tasks_);
  // An empty queue is a good moment to give memory back.
  tasks_.MaybeShrinkQueue();
}

Task WorkQueue::TakeTaskFromWorkQueue() {
  CHECK(work_queue_sets_);
  CHECK(!tasks_.empty());

  Task pending_task = std::move(tasks_.front());
  tasks_.pop_front();
  if (tasks_.empty())
    ReloadIncomingIfImmediate();

  // The entry moves to the new front's order, or leaves the heap when the
  // queue is still empty.
  work_queue_sets_->OnQueuesFrontTaskChanged(this);
  return pending_task;
}

bool WorkQueue::RemoveAllCanceledTasksFromFront() {
  if (!work_queue_sets_)
    return false;

  bool task_removed = false;
  while (!tasks_.empty()) {
    const Task& task = tasks_.front();
    if (!task.callback.is_null() && !task.callback.IsCancelled())
      break;
    // The task dies once the deque is consistent again.
    Task cancelled = std::move(tasks_.front());
    tasks_.pop_front();
    task_removed = true;
  }
  if (!task_removed)
    return false;

  if (tasks_.empty())
    ReloadIncomingIfImmediate();

  if (heap_handle_.IsValid())
    work_queue_sets_->OnQueuesFrontTaskChanged(this);
  return true;
}

void WorkQueue::AssignToWorkQueueSets(WorkQueueSets* work_queue_sets) {
  work_queue_sets_ = work_queue_sets;
}

void WorkQueue::AssignSetIndex(size_t work_queue_set_index) {
  work_queue_set_index_ = work_queue_set_index;
}

void WorkQueue::MaybeShrinkQueue() {
  tasks_.MaybeShrinkQueue();
}

void WorkQueue::CollectTasksOlderThan(EnqueueOrder reference,
                                      std::vector<const Task*>* result) const {
  for (const Task& task : tasks_) {
    if (task.enqueue_order() >= reference)
      break;
    result->push_back(&task);
  }
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
