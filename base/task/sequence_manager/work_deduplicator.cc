#include "base/task/sequence_manager/work_deduplicator.h"

#include <utility>

#include "base/logging.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

WorkDeduplicator::WorkDeduplicator(
    scoped_refptr<AssociatedThreadId> associated_thread)
    : associated_thread_(std::move(associated_thread)) {}

WorkDeduplicator::~WorkDeduplicator() = default;

WorkDeduplicator::ScheduleDecision WorkDeduplicator::BindToCurrentThread() {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  const int previous_flags = state_.fetch_or(kBoundFlag);
  CHECK_EQ(previous_flags & kBoundFlag, 0) << "Can't bind twice!";
  return (previous_flags & kWorkPendingFlag) ? kScheduleNow : kNotNeeded;
}

WorkDeduplicator::ScheduleDecision WorkDeduplicator::OnWorkRequested() {
  // Unbound, inside a do-work step or already pending: whoever is in charge
  // will see the flag.
  return state_.fetch_or(kWorkPendingFlag) == kIdle ? kScheduleNow : kNotNeeded;
}

WorkDeduplicator::ScheduleDecision WorkDeduplicator::OnDelayedWorkRequested()
    const {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  // A running or pending do-work step computes the wake-up itself.
  return state_.load() == kIdle ? kScheduleNow : kNotNeeded;
}

void WorkDeduplicator::OnWorkStarted() {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK_EQ(state_.load() & kBoundFlag, kBoundFlag);
  // A release store is enough here: until it is seen a poster finds the
  // state pending or idle, and at worst asks for one more pump pass.
  // WillCheckForMoreWork() stores again, fully ordered, before the queues are
  // looked at.
  state_.store(kInWork, std::memory_order_release);
}

void WorkDeduplicator::OnDelayedWorkStarted() {
  OnWorkStarted();
}

void WorkDeduplicator::WillCheckForMoreWork() {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK_EQ(state_.load() & kBoundFlag, kBoundFlag);
  // Forget requests made while tasks ran: the check that follows sees the
  // queues as they are, and a request from now on is caught by
  // DidCheckForMoreWork().
  state_.store(kInWork);
}

WorkDeduplicator::ScheduleDecision WorkDeduplicator::DidCheckForMoreWork(
    NextTask next_task) {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  CHECK_EQ(state_.load() & kBoundFlag, kBoundFlag);
  if (next_task == kImmediate) {
    // The pump comes back in any case; a poster that still sees the old
    // state only skips a wake-up that is coming anyway.
    state_.store(kWorkPending, std::memory_order_release);
    last_check_result_ = kScheduleNow;
  } else {
    // Someone may have posted during the check, after it looked at the
    // queues: then the pump must come back.
    const int previous_flags = state_.fetch_and(~kInWorkFlag);
    last_check_result_ =
        (previous_flags & kWorkPendingFlag) ? kScheduleNow : kNotNeeded;
  }
  return last_check_result_;
}

WorkDeduplicator::ScheduleDecision WorkDeduplicator::OnDelayedWorkEnded(
    NextTask next_task) {
  const ScheduleDecision previous_check_result = last_check_result_;
  const ScheduleDecision decision = DidCheckForMoreWork(next_task);
  // The do-work step of the same pass already asked the pump to come back.
  return previous_check_result == kScheduleNow ? kNotNeeded : decision;
}

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase
