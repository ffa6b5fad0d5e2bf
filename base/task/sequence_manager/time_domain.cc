/*
 * Keeps one heap entry for each queue that has a delayed wake-up and passes changes of the
 * earliest one to the sequence manager. Queues report through SetNextWakeUpForQueue(), which
 * updates the heap and then asks for work now, for a later wake-up, or for nothing if the minimum
 * stayed put. MoveReadyDelayedTasksToWorkQueues() drains the due entries by calling back into
 * their queues. The domain must be registered with a manager before queues report to it.
 */
#include "base/task/sequence_manager/time_domain.h"

#include "base/logging.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue_impl.h"

namespace imbase {
namespace sequence_manager {

// The unbound id is a placeholder until registration replaces it with the manager's own.
TimeDomain::TimeDomain()
    : associated_thread_(internal::AssociatedThreadId::CreateUnbound()) {}

TimeDomain::~TimeDomain() {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
}

void TimeDomain::OnRegisterWithSequenceManager(
    internal::SequenceManagerImpl* sequence_manager) {
  CHECK(sequence_manager);
  CHECK(!sequence_manager_);
  sequence_manager_ = sequence_manager;
  // From here on the thread checks follow the manager's thread.
  associated_thread_ = sequence_manager_->associated_thread();
}

void TimeDomain::RequestDoWork() {
  sequence_manager_->ScheduleWork();
}

void TimeDomain::SetNextDelayedDoWork(LazyNow* lazy_now, TimeTicks run_time) {
  sequence_manager_->SetNextDelayedDoWork(lazy_now, run_time);
}

void TimeDomain::UnregisterQueue(internal::TaskQueueImpl* queue) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK_EQ(queue->GetTimeDomain(), this);
  LazyNow lazy_now(CreateLazyNow());
  // Going through the common path also corrects the high-resolution count and the controller's
  // wake-up. The resolution is ignored when there is no wake-up.
  SetNextWakeUpForQueue(queue, std::nullopt, internal::WakeUpResolution::kLow,
                        &lazy_now);
}

void TimeDomain::SetNextWakeUpForQueue(
    internal::TaskQueueImpl* queue,
    std::optional<internal::DelayedWakeUp> wake_up,
    internal::WakeUpResolution resolution,
    LazyNow* lazy_now) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK_EQ(queue->GetTimeDomain(), this);
  CHECK(queue->IsQueueEnabled() || !wake_up);

  // Both old values are read before the heap changes, since the update below overwrites or removes
  // them.
  std::optional<TimeTicks> previous_wake_up;
  std::optional<internal::WakeUpResolution> previous_queue_resolution;
  if (!delayed_wake_up_queue_.empty())
    previous_wake_up = delayed_wake_up_queue_.Min().wake_up.time;
  if (queue->heap_handle().IsValid()) {
    previous_queue_resolution =
        delayed_wake_up_queue_.at(queue->heap_handle()).resolution;
  }

  if (wake_up) {
    // Insert a new wake-up, or move the queue's existing one.
    if (queue->heap_handle().IsValid()) {
      delayed_wake_up_queue_.ChangeKey(queue->heap_handle(),
                                       {wake_up.value(), resolution, queue});
    } else {
      delayed_wake_up_queue_.insert({wake_up.value(), resolution, queue});
    }
  } else {
    // No more wake-ups for this queue.
    if (queue->heap_handle().IsValid())
      delayed_wake_up_queue_.erase(queue->heap_handle());
  }

  std::optional<TimeTicks> new_wake_up;
  if (!delayed_wake_up_queue_.empty())
    new_wake_up = delayed_wake_up_queue_.Min().wake_up.time;

  // The old entry is taken off and the new one added separately: a queue that stays at kHigh goes
  // from 1 to 0 and back to 1, one that drops its wake-up ends at 0.
  if (previous_queue_resolution &&
      *previous_queue_resolution == internal::WakeUpResolution::kHigh) {
    pending_high_res_wake_up_count_--;
  }
  if (wake_up && resolution == internal::WakeUpResolution::kHigh)
    pending_high_res_wake_up_count_++;
  CHECK_GE(pending_high_res_wake_up_count_, 0);

  // The controller hears only about moves of the domain's earliest time.
  const bool unchanged =
      new_wake_up.has_value() == previous_wake_up.has_value() &&
      (!new_wake_up ||
       new_wake_up->ToInternalValue() == previous_wake_up->ToInternalValue());
  // With queues due at 10 and 20 ms, moving the second to 15 changes nothing for the controller,
  // while moving it to 5 does.
  if (unchanged)
    return;

  // An emptied heap gives TimeTicks::Max(), which replaces the wake-up asked for earlier. A time
  // already due must take the RequestDoWork() branch, because the controller accepts only times
  // later than now.
  TimeTicks new_run_time = new_wake_up.value_or(TimeTicks::Max());
  if (new_run_time <= lazy_now->Now())
    RequestDoWork();
  else
    SetNextDelayedDoWork(lazy_now, new_run_time);
}

void TimeDomain::MoveReadyDelayedTasksToWorkQueues(LazyNow* lazy_now) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  // Each call reports the queue's next wake-up, which replaces or removes its
  // entry, so every pass advances.
  while (!delayed_wake_up_queue_.empty() &&
         delayed_wake_up_queue_.Min().wake_up.time <= lazy_now->Now()) {
    // The pointer is copied out because the call below changes the heap. At 30 ms, queues due at
    // 10 and 20 are handled in that order and one due at 40 stays.
    internal::TaskQueueImpl* queue = delayed_wake_up_queue_.Min().queue;
    queue->MoveReadyDelayedTasksToWorkQueue(lazy_now);
  }
}

std::optional<TimeTicks> TimeDomain::NextScheduledRunTime() const {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  if (delayed_wake_up_queue_.empty())
    return std::nullopt;
  // May lie in the past if due tasks have not been moved yet.
  return delayed_wake_up_queue_.Min().wake_up.time;
}

// Called by the heap as it places an entry. The stored handle lets SetNextWakeUpForQueue() find a
// queue's entry without a search.
void TimeDomain::ScheduledDelayedWakeUp::SetHeapHandle(HeapHandle handle) {
  CHECK(handle.IsValid());
  queue->set_heap_handle(handle);
}

void TimeDomain::ScheduledDelayedWakeUp::ClearHeapHandle() {
  CHECK(queue->heap_handle().IsValid());
  // An invalid handle is how SetNextWakeUpForQueue() knows that the queue has no entry.
  queue->set_heap_handle(HeapHandle());
}

HeapHandle TimeDomain::ScheduledDelayedWakeUp::GetHeapHandle() const {
  return queue->heap_handle();
}

}  // namespace sequence_manager
}  // namespace imbase
