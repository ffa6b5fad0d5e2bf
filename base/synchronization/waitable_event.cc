#include "base/synchronization/waitable_event.h"

#include "base/logging.h"
#include "base/synchronization/condition_variable.h"

namespace imbase {
namespace {

// The waiter of one blocked thread. Its lock is held from before it is queued
// until it waits, so a Fire cannot slip in between.
class SyncWaiter : public WaitableEvent::Waiter {
 public:
  SyncWaiter() : fired_(false), signaling_event_(nullptr), cv_(&lock_) {}

  bool Fire(WaitableEvent* signaling_event) override {
    AutoLock locked(lock_);
    if (fired_)
      return false;
    fired_ = true;
    signaling_event_ = signaling_event;
    cv_.Broadcast();
    // The waiting thread may destroy this object as soon as the lock is
    // released; nothing may touch it after this point.
    return true;
  }

  WaitableEvent* signaling_event() const { return signaling_event_; }

  bool Compare(void* tag) override { return this == tag; }

  // Refuses every later signal, after a time-out.
  void Disable() { fired_ = true; }

  bool fired() const { return fired_; }
  Lock* lock() { return &lock_; }
  ConditionVariable* cv() { return &cv_; }

 private:
  bool fired_;
  WaitableEvent* signaling_event_;
  Lock lock_;
  ConditionVariable cv_;
};

}  // namespace

WaitableEvent::WaitableEvent(ResetPolicy reset_policy,
                             InitialState initial_state)
    : kernel_(new WaitableEventKernel(reset_policy, initial_state)) {}

WaitableEvent::~WaitableEvent() = default;

void WaitableEvent::Reset() {
  AutoLock locked(kernel_->lock_);
  kernel_->signaled_ = false;
}

void WaitableEvent::Signal() {
  AutoLock locked(kernel_->lock_);

  if (kernel_->signaled_)
    return;

  if (kernel_->manual_reset_) {
    SignalAll();
    kernel_->signaled_ = true;
  } else {
    // Only when no waiter took the signal does the event stay signaled.
    if (!SignalOne())
      kernel_->signaled_ = true;
  }
}

bool WaitableEvent::IsSignaled() {
  AutoLock locked(kernel_->lock_);

  const bool result = kernel_->signaled_;
  if (result && !kernel_->manual_reset_)
    kernel_->signaled_ = false;
  return result;
}

void WaitableEvent::Wait() {
  const bool result = TimedWait(TimeDelta::Max());
  CHECK(result) << "TimedWait() should never fail with infinite timeout";
}

bool WaitableEvent::TimedWait(const TimeDelta& wait_delta) {
  if (wait_delta <= TimeDelta())
    return IsSignaled();

  kernel_->lock_.Acquire();
  if (kernel_->signaled_) {
    if (!kernel_->manual_reset_) {
      // The signal was set before this wait began and is consumed by it.
      kernel_->signaled_ = false;
    }
    kernel_->lock_.Release();
    return true;
  }

  SyncWaiter sw;
  sw.lock()->Acquire();

  Enqueue(&sw);
  kernel_->lock_.Release();
  // The kernel lock is free now but this waiter's lock is held, so a Fire
  // waits until the condition wait below has begun.

  const TimeTicks end_time(wait_delta.is_max() ? TimeTicks::Max()
                                               : TimeTicks::Now() + wait_delta);
  for (TimeDelta remaining = wait_delta; remaining > TimeDelta() && !sw.fired();
       remaining = end_time.is_max() ? TimeDelta::Max()
                                     : end_time - TimeTicks::Now()) {
    if (end_time.is_max())
      sw.cv()->Wait();
    else
      sw.cv()->TimedWait(remaining);
  }

  // Refuse signals from now on, so one that arrives while this waiter is
  // still queued goes to another waiter or leaves the event signaled.
  const bool return_value = sw.fired();
  sw.Disable();
  sw.lock()->Release();

  // The waiter may have been taken off the list when it fired.
  kernel_->lock_.Acquire();
  kernel_->Dequeue(&sw, &sw);
  kernel_->lock_.Release();

  return return_value;
}

bool WaitableEvent::SignalAll() {
  bool signaled_at_least_one = false;

  for (auto* i : kernel_->waiters_) {
    if (i->Fire(this))
      signaled_at_least_one = true;
  }

  kernel_->waiters_.clear();
  return signaled_at_least_one;
}

bool WaitableEvent::SignalOne() {
  for (;;) {
    if (kernel_->waiters_.empty())
      return false;

    const bool r = (*kernel_->waiters_.begin())->Fire(this);
    kernel_->waiters_.pop_front();
    if (r)
      return true;
  }
}

size_t WaitableEvent::WaiterCountForTesting() const {
  AutoLock locked(kernel_->lock_);
  return kernel_->waiters_.size();
}

void WaitableEvent::Enqueue(WaitableEvent::Waiter* waiter) {
  kernel_->waiters_.push_back(waiter);
}

WaitableEvent::WaitableEventKernel::WaitableEventKernel(
    ResetPolicy reset_policy,
    InitialState initial_state)
    : manual_reset_(reset_policy == ResetPolicy::MANUAL),
      signaled_(initial_state == InitialState::SIGNALED) {}

WaitableEvent::WaitableEventKernel::~WaitableEventKernel() = default;

bool WaitableEvent::WaitableEventKernel::Dequeue(Waiter* waiter, void* tag) {
  for (auto i = waiters_.begin(); i != waiters_.end(); ++i) {
    if (*i == waiter && (*i)->Compare(tag)) {
      waiters_.erase(i);
      return true;
    }
  }
  return false;
}

}  // namespace imbase
