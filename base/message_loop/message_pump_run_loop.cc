#include "base/message_loop/message_pump_run_loop.h"

#include "base/logging.h"
#include "base/message_loop/call_with_eh_frame.h"

namespace imbase {

namespace {

// Source and observer orders: among signalled sources the lower runs first.
constexpr int kNestingDeferredWorkSourceOrder = 0;
constexpr int kWorkSourceOrder = 1;
constexpr int kIdleWorkSourceOrder = 2;
constexpr int kObserverOrder = 0;
constexpr int kQuitSourceOrder = 0;

void NoOp(void* info) {}

}  // namespace

// Puts the pump's timer, sources and observers into the loop for one mode
// while it exists. Only the common modes exist on this loop.
class MessagePumpCFRunLoopBase::ScopedModeEnabler {
 public:
  ScopedModeEnabler(MessagePumpCFRunLoopBase* owner, int mode_index)
      : owner_(owner), mode_index_(mode_index) {
    if (mode_index_ != 0)
      return;
    PlatformRunLoop* loop = owner_->run_loop_.get();
    loop->AddTimer(owner_->delayed_work_timer_.get());
    loop->AddSource(owner_->work_source_.get());
    loop->AddSource(owner_->idle_work_source_.get());
    loop->AddSource(owner_->nesting_deferred_work_source_.get());
    loop->AddObserver(owner_->pre_wait_observer_.get());
    loop->AddObserver(owner_->pre_source_observer_.get());
    loop->AddObserver(owner_->enter_exit_observer_.get());
  }

  ScopedModeEnabler(const ScopedModeEnabler&) = delete;
  ScopedModeEnabler& operator=(const ScopedModeEnabler&) = delete;

  ~ScopedModeEnabler() {
    if (mode_index_ != 0)
      return;
    PlatformRunLoop* loop = owner_->run_loop_.get();
    loop->RemoveObserver(owner_->enter_exit_observer_.get());
    loop->RemoveObserver(owner_->pre_source_observer_.get());
    loop->RemoveObserver(owner_->pre_wait_observer_.get());
    loop->RemoveSource(owner_->nesting_deferred_work_source_.get());
    loop->RemoveSource(owner_->idle_work_source_.get());
    loop->RemoveSource(owner_->work_source_.get());
    loop->RemoveTimer(owner_->delayed_work_timer_.get());
  }

 private:
  MessagePumpCFRunLoopBase* const owner_;
  const int mode_index_;
};

MessagePumpCFRunLoopBase::MessagePumpCFRunLoopBase(int initial_mode_mask)
    : run_loop_(PlatformRunLoop::GetCurrent()) {
  delayed_work_timer_ =
      MakeRefCounted<PlatformRunLoop::Timer>(&RunDelayedWorkTimer, this);
  work_source_ = MakeRefCounted<PlatformRunLoop::Source>(kWorkSourceOrder,
                                                         &RunWorkSource, this);
  idle_work_source_ = MakeRefCounted<PlatformRunLoop::Source>(
      kIdleWorkSourceOrder, &RunIdleWorkSource, this);
  nesting_deferred_work_source_ = MakeRefCounted<PlatformRunLoop::Source>(
      kNestingDeferredWorkSourceOrder, &RunNestingDeferredWorkSource, this);
  pre_wait_observer_ = MakeRefCounted<PlatformRunLoop::Observer>(
      PlatformRunLoop::kBeforeWaiting, /*repeats=*/true, kObserverOrder,
      &PreWaitObserver, this);
  pre_source_observer_ = MakeRefCounted<PlatformRunLoop::Observer>(
      PlatformRunLoop::kBeforeSources, /*repeats=*/true, kObserverOrder,
      &PreSourceObserver, this);
  enter_exit_observer_ = MakeRefCounted<PlatformRunLoop::Observer>(
      PlatformRunLoop::kEntry | PlatformRunLoop::kExit, /*repeats=*/true,
      kObserverOrder, &EnterExitObserver, this);
  SetModeMask(initial_mode_mask);
}

MessagePumpCFRunLoopBase::~MessagePumpCFRunLoopBase() {
  SetModeMask(0);
  // Nothing may reach this pump through the objects any more, whoever else
  // still holds them.
  enter_exit_observer_->Invalidate();
  pre_source_observer_->Invalidate();
  pre_wait_observer_->Invalidate();
  nesting_deferred_work_source_->Invalidate();
  idle_work_source_->Invalidate();
  work_source_->Invalidate();
  delayed_work_timer_->Invalidate();
}

void MessagePumpCFRunLoopBase::SetModeMask(int mode_mask) {
  for (int i = 0; i < kNumModes; ++i) {
    const bool enable = mode_mask & (1 << i);
    if (enable && !enabled_modes_[i])
      enabled_modes_[i] = std::make_unique<ScopedModeEnabler>(this, i);
    else if (!enable && enabled_modes_[i])
      enabled_modes_[i].reset();
  }
}

int MessagePumpCFRunLoopBase::GetModeMask() const {
  int mask = 0;
  for (int i = 0; i < kNumModes; ++i) {
    if (enabled_modes_[i])
      mask |= 1 << i;
  }
  return mask;
}

void MessagePumpCFRunLoopBase::Run(Delegate* delegate) {
  const bool last_keep_running = keep_running_;
  keep_running_ = true;
  // DoRun is about to enter a loop invocation one level deeper.
  const int last_run_nesting_level = run_nesting_level_;
  run_nesting_level_ = nesting_level_ + 1;

  Delegate* const last_delegate = delegate_;
  SetDelegate(delegate);

  // Start with a do-work step.
  ScheduleWork();
  DoRun(delegate);

  SetDelegate(last_delegate);
  run_nesting_level_ = last_run_nesting_level;
  keep_running_ = last_keep_running;
}

void MessagePumpCFRunLoopBase::Quit() {
  if (DoQuit())
    OnDidQuit();
}

void MessagePumpCFRunLoopBase::OnDidQuit() {
  keep_running_ = false;
}

void MessagePumpCFRunLoopBase::SetDelegate(Delegate* delegate) {
  delegate_ = delegate;
  if (!delegate)
    return;
  // Work that came while no Run() was on the stack runs now.
  if (delegateless_work_) {
    work_source_->Signal();
    delegateless_work_ = false;
  }
  if (delegateless_idle_work_) {
    idle_work_source_->Signal();
    delegateless_idle_work_ = false;
  }
}

void MessagePumpCFRunLoopBase::ScheduleWork() {
  work_source_->Signal();
  run_loop_->WakeUp();
}

void MessagePumpCFRunLoopBase::ScheduleDelayedWork(
    const TimeTicks& delayed_work_time) {
  // The delay is measured on the delegate's clock and applied on the loop's.
  const TimeDelta delay = delayed_work_time - TimeTicks::Now();
  delayed_work_fire_time_ = delayed_work_time.is_max()
                                ? TimeTicks::Max()
                                : PlatformRunLoop::Now() + delay;
  delayed_work_timer_->SetTolerance(
      timer_slack_ == TIMER_SLACK_MAXIMUM
          ? TimeDelta::FromMicroseconds(delay.InMicroseconds() / 2)
          : TimeDelta());
  delayed_work_timer_->SetNextFireDate(delayed_work_fire_time_);
}

void MessagePumpCFRunLoopBase::SetTimerSlack(TimerSlack timer_slack) {
  timer_slack_ = timer_slack;
}

// static
void MessagePumpCFRunLoopBase::RunDelayedWorkTimer(
    PlatformRunLoop::Timer* timer,
    void* info) {
  auto* self = static_cast<MessagePumpCFRunLoopBase*>(info);
  // The timer does no work itself: the work source runs the delayed work.
  self->delayed_work_fire_time_ = TimeTicks::Max();
  self->work_source_->Signal();
}

// static
void MessagePumpCFRunLoopBase::RunWorkSource(void* info) {
  auto* self = static_cast<MessagePumpCFRunLoopBase*>(info);
  mac::CallWithEHFrame([self] { self->RunWork(); });
}

bool MessagePumpCFRunLoopBase::RunWork() {
  if (!delegate_) {
    // Foreign code spins the loop while no Run() is on the stack.
    delegateless_work_ = true;
    return false;
  }
  if (!keep_running_)
    return false;

  const bool did_work = delegate_->DoWork();
  bool resignal_work_source = did_work;

  TimeTicks next_time;
  if (keep_running_)
    delegate_->DoDelayedWork(&next_time);
  // When work was done this step runs again before the loop sleeps, and
  // looks at delayed work then.
  if (!did_work && !next_time.is_null()) {
    const TimeDelta delay = next_time - TimeTicks::Now();
    if (delay > TimeDelta())
      ScheduleDelayedWork(next_time);
    else
      resignal_work_source = true;  // already due
  }

  if (resignal_work_source)
    work_source_->Signal();
  return resignal_work_source;
}

// static
void MessagePumpCFRunLoopBase::RunIdleWorkSource(void* info) {
  auto* self = static_cast<MessagePumpCFRunLoopBase*>(info);
  mac::CallWithEHFrame([self] { self->RunIdleWork(); });
}

bool MessagePumpCFRunLoopBase::RunIdleWork() {
  if (!delegate_) {
    delegateless_idle_work_ = true;
    return false;
  }
  if (!keep_running_)
    return false;
  const bool did_work = delegate_->DoIdleWork();
  if (did_work)
    idle_work_source_->Signal();
  return did_work;
}

// static
void MessagePumpCFRunLoopBase::RunNestingDeferredWorkSource(void* info) {
  auto* self = static_cast<MessagePumpCFRunLoopBase*>(info);
  mac::CallWithEHFrame([self] { self->RunNestingDeferredWork(); });
}

bool MessagePumpCFRunLoopBase::RunNestingDeferredWork() {
  if (!delegate_)
    return false;
  if (RunWork()) {
    // Idle work gets its turn on a later pass.
    idle_work_source_->Signal();
    return true;
  }
  return RunIdleWork();
}

void MessagePumpCFRunLoopBase::MaybeScheduleNestingDeferredWork() {
  // A deeper invocation ran since the last check and may have left work
  // that it could not run.
  if (deepest_nesting_level_ > nesting_level_) {
    deepest_nesting_level_ = nesting_level_;
    nesting_deferred_work_source_->Signal();
  }
}

// static
void MessagePumpCFRunLoopBase::PreWaitObserver(
    PlatformRunLoop::Observer* observer,
    PlatformRunLoop::Activity activity,
    void* info) {
  auto* self = static_cast<MessagePumpCFRunLoopBase*>(info);
  mac::CallWithEHFrame([self] {
    // The only regular path to idle work: the loop is about to sleep.
    self->RunIdleWork();
    self->MaybeScheduleNestingDeferredWork();
  });
}

// static
void MessagePumpCFRunLoopBase::PreSourceObserver(
    PlatformRunLoop::Observer* observer,
    PlatformRunLoop::Activity activity,
    void* info) {
  auto* self = static_cast<MessagePumpCFRunLoopBase*>(info);
  self->MaybeScheduleNestingDeferredWork();
}

// static
void MessagePumpCFRunLoopBase::EnterExitObserver(
    PlatformRunLoop::Observer* observer,
    PlatformRunLoop::Activity activity,
    void* info) {
  auto* self = static_cast<MessagePumpCFRunLoopBase*>(info);
  switch (activity) {
    case PlatformRunLoop::kEntry:
      ++self->nesting_level_;
      if (self->nesting_level_ > self->deepest_nesting_level_)
        self->deepest_nesting_level_ = self->nesting_level_;
      break;
    case PlatformRunLoop::kExit:
      // Schedule before leaving the level, so that work left by an inner
      // invocation is picked up by the one it returns to.
      self->MaybeScheduleNestingDeferredWork();
      --self->nesting_level_;
      break;
    default:
      break;
  }
  self->EnterExitRunLoop(activity);
}

// MessagePumpCFRunLoop ------------------------------------------------------

MessagePumpCFRunLoop::MessagePumpCFRunLoop()
    : MessagePumpCFRunLoopBase(kCommonModeMask) {}

MessagePumpCFRunLoop::~MessagePumpCFRunLoop() = default;

void MessagePumpCFRunLoop::DoRun(Delegate* delegate) {
  PlatformRunLoop::RunResult result;
  do {
    result = run_loop()->RunInMode(TimeDelta::Max(),
                                   /*return_after_source_handled=*/false);
  } while (result != PlatformRunLoop::RunResult::kStopped &&
           result != PlatformRunLoop::RunResult::kFinished);
}

bool MessagePumpCFRunLoop::DoQuit() {
  if (nesting_level() == run_nesting_level()) {
    // Our invocation is the innermost one.
    run_loop()->Stop();
    return true;
  }
  // Another invocation runs inside ours; stop ours once it has ended.
  quit_pending_ = true;
  return false;
}

void MessagePumpCFRunLoop::EnterExitRunLoop(
    PlatformRunLoop::Activity activity) {
  if (activity == PlatformRunLoop::kExit &&
      nesting_level() == run_nesting_level() && quit_pending_) {
    run_loop()->Stop();
    quit_pending_ = false;
    OnDidQuit();
  }
}

// MessagePumpNSRunLoop ------------------------------------------------------

MessagePumpNSRunLoop::MessagePumpNSRunLoop()
    : MessagePumpCFRunLoopBase(kCommonModeMask),
      quit_source_(MakeRefCounted<PlatformRunLoop::Source>(kQuitSourceOrder,
                                                           &NoOp,
                                                           nullptr)) {
  run_loop()->AddSource(quit_source_.get());
}

MessagePumpNSRunLoop::~MessagePumpNSRunLoop() {
  quit_source_->Invalidate();
}

void MessagePumpNSRunLoop::DoRun(Delegate* delegate) {
  while (keep_running()) {
    // One pass that returns once a source was handled.
    run_loop()->RunInMode(TimeDelta::Max(),
                          /*return_after_source_handled=*/true);
  }
}

bool MessagePumpNSRunLoop::DoQuit() {
  // Handling the quit source makes the pending invocation return, and the
  // loop in DoRun sees keep_running() false.
  quit_source_->Signal();
  run_loop()->WakeUp();
  return true;
}

}  // namespace imbase
