#include "base/timer/timer.h"

#include <utility>

#include "base/logging.h"
#include "base/threading/sequenced_task_runner_handle.h"
#include "base/time/tick_clock.h"

namespace imbase {
namespace internal {

// The task a timer posts. It reaches the timer only through |timer_|, which
// the timer clears (Abandon()) before it can go away. Owned by the posted
// callback.
class BaseTimerTaskInternal {
 public:
  explicit BaseTimerTaskInternal(TimerBase* timer) : timer_(timer) {}
  BaseTimerTaskInternal(const BaseTimerTaskInternal&) = delete;
  BaseTimerTaskInternal& operator=(const BaseTimerTaskInternal&) = delete;

  ~BaseTimerTaskInternal() {
    // Destroyed without having run, for instance by a runner that refused
    // the task or shut down: the timer must not wait for it.
    if (timer_)
      timer_->AbandonAndStop();
  }

  void Run() {
    if (!timer_)
      return;  // Abandoned.
    TimerBase* const timer = timer_;
    timer->scheduled_task_ = nullptr;
    timer_ = nullptr;
    timer->RunScheduledTask();
  }

  void Abandon() { timer_ = nullptr; }

 private:
  TimerBase* timer_;
};

TimerBase::TimerBase() : TimerBase(nullptr) {}

TimerBase::TimerBase(const TickClock* tick_clock) : clock_(tick_clock) {
  // Binds to the sequence that first uses the timer, not the one that made
  // it.
  origin_sequence_checker_.DetachFromSequence();
}

TimerBase::~TimerBase() {
  CHECK(origin_sequence_checker_.CalledOnValidSequence());
  AbandonScheduledTask();
}

bool TimerBase::IsRunning() const {
  CHECK(origin_sequence_checker_.CalledOnValidSequence());
  return running_;
}

TimeDelta TimerBase::GetCurrentDelay() const {
  CHECK(origin_sequence_checker_.CalledOnValidSequence());
  return delay_;
}

void TimerBase::SetTaskRunner(scoped_refptr<SequencedTaskRunner> task_runner) {
  CHECK(origin_sequence_checker_.CalledOnValidSequence());
  CHECK(task_runner->RunsTasksInCurrentSequence());
  CHECK(!IsRunning());
  custom_runner_.swap(task_runner);
}

void TimerBase::StartInternal(const Location& posted_from, TimeDelta delay) {
  CHECK(origin_sequence_checker_.CalledOnValidSequence());
  start_location_ = posted_from;
  delay_ = delay;
  Reset();
}

void TimerBase::Stop() {
  // No sequence check: a timer may be stopped from anywhere, and may then be
  // restarted or destroyed on another sequence.
  running_ = false;
  origin_sequence_checker_.DetachFromSequence();
  OnStop();
  // |this| may be gone by now.
}

void TimerBase::Reset() {
  CHECK(origin_sequence_checker_.CalledOnValidSequence());

  if (!scheduled_task_) {
    PostNewScheduledTask(delay_);
    return;
  }

  if (delay_ > TimeDelta())
    wanted_due_time_ = Now() + delay_;
  else
    wanted_due_time_ = TimeTicks();

  // The posted task arrives no later than needed: keep it. When it runs it
  // posts again for whatever time remains.
  if (wanted_due_time_ >= posted_due_time_) {
    running_ = true;
    return;
  }

  AbandonScheduledTask();
  PostNewScheduledTask(delay_);
}

TimeTicks TimerBase::Now() const {
  return clock_ ? clock_->NowTicks() : TimeTicks::Now();
}

void TimerBase::PostNewScheduledTask(TimeDelta delay) {
  CHECK(!scheduled_task_);
  running_ = true;
  scheduled_task_ = new BaseTimerTaskInternal(this);
  // The result of the post is not looked at: a refused task is destroyed at
  // once, and its destructor stops the timer.
  if (delay > TimeDelta()) {
    GetTaskRunner()->PostDelayedTask(
        start_location_,
        BindOnce(&BaseTimerTaskInternal::Run, Owned(scheduled_task_)), delay);
    posted_due_time_ = wanted_due_time_ = Now() + delay;
  } else {
    GetTaskRunner()->PostTask(
        start_location_,
        BindOnce(&BaseTimerTaskInternal::Run, Owned(scheduled_task_)));
    posted_due_time_ = wanted_due_time_ = TimeTicks();
  }
}

scoped_refptr<SequencedTaskRunner> TimerBase::GetTaskRunner() {
  return custom_runner_ ? custom_runner_ : SequencedTaskRunnerHandle::Get();
}

void TimerBase::AbandonScheduledTask() {
  if (scheduled_task_) {
    scheduled_task_->Abandon();
    scheduled_task_ = nullptr;
  }
}

void TimerBase::RunScheduledTask() {
  // Stopped after the task was posted.
  if (!running_)
    return;

  // A restart moved the due time later than this task's.
  if (wanted_due_time_ > posted_due_time_) {
    const TimeTicks now = Now();
    if (wanted_due_time_ > now) {
      PostNewScheduledTask(wanted_due_time_ - now);
      return;
    }
  }

  RunUserTask();
  // |this| may be gone by now.
}

}  // namespace internal

OneShotTimer::OneShotTimer() = default;

OneShotTimer::OneShotTimer(const TickClock* tick_clock)
    : internal::TimerBase(tick_clock) {}

OneShotTimer::~OneShotTimer() = default;

void OneShotTimer::Start(const Location& posted_from,
                         TimeDelta delay,
                         OnceClosure user_task) {
  user_callback_ = std::move(user_task);
  StartInternal(posted_from, delay);
}

void OneShotTimer::OnStop() {
  user_callback_.Reset();
}

void OneShotTimer::RunUserTask() {
  // Stop (and detach) before running, so that the task may restart or
  // destroy the timer.
  OnceClosure task = std::move(user_callback_);
  Stop();
  CHECK(task);
  std::move(task).Run();
  // |this| may be gone by now.
}

RepeatingTimer::RepeatingTimer() = default;

RepeatingTimer::RepeatingTimer(const TickClock* tick_clock)
    : internal::TimerBase(tick_clock) {}

RepeatingTimer::~RepeatingTimer() = default;

void RepeatingTimer::Start(const Location& posted_from,
                           TimeDelta delay,
                           RepeatingClosure user_task) {
  user_callback_ = std::move(user_task);
  StartInternal(posted_from, delay);
}

void RepeatingTimer::OnStop() {}

void RepeatingTimer::RunUserTask() {
  // The next run is posted before this one starts, so runs begin |delay|
  // apart; the task may stop or destroy the timer.
  RepeatingClosure task = user_callback_;
  PostNewScheduledTask(GetCurrentDelay());
  task.Run();
  // |this| may be gone by now.
}

}  // namespace imbase
