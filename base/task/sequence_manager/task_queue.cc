/*
 * Ties a queue's lifetime to a handle that owns it until shutdown passes it to the sequence
 * manager. Destroying the handle takes the graceful route, which lets remaining tasks run, while
 * the explicit shutdown unregisters the queue at once. Both give up ownership through the same
 * locked step, after which the handle is empty and further shutdowns do nothing. Task timing is
 * separate: a start must be recorded before an end.
 */
#include "base/task/sequence_manager/task_queue.h"

#include <utility>

#include "base/logging.h"
#include "base/task/sequence_manager/associated_thread_id.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/threading/thread_checker.h"

namespace imbase {
namespace sequence_manager {

namespace {

// Stands in when a handle has no queue: refuses every task.
class NullTaskRunner final : public SingleThreadTaskRunner {
 public:
  NullTaskRunner() = default;
  NullTaskRunner(const NullTaskRunner&) = delete;
  NullTaskRunner& operator=(const NullTaskRunner&) = delete;

  // The callback is owned by value, so a refused task is destroyed without being run.
  bool PostDelayedTask(const Location& location,
                       OnceClosure callback,
                       TimeDelta delay) override {
    return false;
  }

  bool PostNonNestableDelayedTask(const Location& location,
                                  OnceClosure callback,
                                  TimeDelta delay) override {
    return false;
  }

  bool RunsTasksInCurrentSequence() const override {
    return thread_checker_.CalledOnValidThread();
  }

 private:
  ~NullTaskRunner() override = default;

  ThreadCheckerImpl thread_checker_;
};

}  // namespace

TaskQueue::TaskTiming::TaskTiming(bool has_wall_time, bool has_thread_time)
    : has_wall_time_(has_wall_time), has_thread_time_(has_thread_time) {}

void TaskQueue::TaskTiming::RecordTaskStart(LazyNow* now) {
  CHECK_EQ(State::NotStarted, state_);
  state_ = State::Running;

  if (has_wall_time())
    start_time_ = now->Now();
  if (has_thread_time())
    start_thread_time_ = ThreadTicks::Now();
}

// A repeated end is accepted and ignored, so the first end times stay; an end without a start
// fails the check.
void TaskQueue::TaskTiming::RecordTaskEnd(LazyNow* now) {
  CHECK(state_ == State::Running || state_ == State::Finished);
  if (state_ == State::Finished)
    return;
  state_ = State::Finished;

  if (has_wall_time())
    end_time_ = now->Now();
  if (has_thread_time())
    end_thread_time_ = ThreadTicks::Now();
}

// The initialisers read impl_ because the parameter is empty after the move, so impl_ must be
// initialised before the members that use it.
TaskQueue::TaskQueue(std::unique_ptr<internal::TaskQueueImpl> impl,
                     const TaskQueue::Spec& spec)
    : impl_(std::move(impl)),
      sequence_manager_(impl_ ? impl_->GetSequenceManagerWeakPtr()
                              : WeakPtr<internal::SequenceManagerImpl>()),
      associated_thread_((impl_ && impl_->sequence_manager())
                             ? impl_->sequence_manager()->associated_thread()
                             : internal::AssociatedThreadId::CreateUnbound()),
      default_task_runner_(impl_ ? impl_->CreateTaskRunner(0)
                                 : MakeRefCounted<NullTaskRunner>()),
      name_(impl_ ? impl_->GetName() : "") {}

TaskQueue::~TaskQueue() {
  ShutdownTaskQueueGracefully();
}

void TaskQueue::ShutdownTaskQueueGracefully() {
  // Nothing to do when the queue was handed over or already unregistered.
  if (!impl_ || impl_->IsUnregistered())
    return;

  // Checked only after the early return, so an empty handle may be destroyed on any thread.
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());

  // The sequence manager keeps the queue and lets its remaining tasks run
  // before unregistering it.
  impl_->sequence_manager()->ShutdownTaskQueueGracefully(TakeTaskQueueImpl());
}

void TaskQueue::ShutdownTaskQueue() {
  CHECK((associated_thread_->thread_checker).CalledOnValidThread());
  // The handle no longer owns the queue.
  if (!impl_)
    return;
  // The sequence manager's destruction has already unregistered the queue.
  if (!sequence_manager_) {
    TakeTaskQueueImpl().reset();
    return;
  }
  // The manager keeps the unregistered queue until its next clean-up, so the handlers are emptied
  // first to stop later calls into the handle's user.
  impl_->SetOnTaskStartedHandler(
      internal::TaskQueueImpl::OnTaskStartedHandler());
  impl_->SetOnTaskCompletedHandler(
      internal::TaskQueueImpl::OnTaskCompletedHandler());
  sequence_manager_->UnregisterTaskQueueImpl(TakeTaskQueueImpl());
}

// Uses the pointer saved at construction, so it still answers once impl_ is gone.
const char* TaskQueue::GetName() const {
  return name_;
}

// Moving out leaves impl_ null, so a second call fails the check; callers test impl_ first.
std::unique_ptr<internal::TaskQueueImpl> TaskQueue::TakeTaskQueueImpl() {
  imbase::internal::CheckedAutoLock lock(impl_lock_);
  CHECK(impl_);
  return std::move(impl_);
}

}  // namespace sequence_manager
}  // namespace imbase
