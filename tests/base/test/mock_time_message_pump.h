#ifndef TESTS_BASE_TEST_MOCK_TIME_MESSAGE_PUMP_H_
#define TESTS_BASE_TEST_MOCK_TIME_MESSAGE_PUMP_H_

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "base/callback.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"

namespace imbase {
namespace test {

// A clock that moves only when told to. Safe from any thread.
class TestTickClock : public TickClock {
 public:
  TestTickClock() = default;

  TimeTicks NowTicks() const override {
    AutoLock lock(lock_);
    return now_;
  }
  int64_t NowMs() const override { return NowTicks().ToInternalValue() / 1000; }

  void SetNowTicks(TimeTicks now) {
    AutoLock lock(lock_);
    now_ = now;
  }
  void Advance(TimeDelta delta) {
    AutoLock lock(lock_);
    now_ += delta;
  }

 private:
  mutable Lock lock_;
  TimeTicks now_ = TimeTicks() + TimeDelta::FromSeconds(1000);
};

// A pump that runs its delegate the way the run-loop pumps do (a do-work
// step followed by a delayed step, idle work only when about to sleep, a
// resignal when work remains) and records what it is asked. When it would
// sleep it either jumps |clock| to the next wake-up (advancing mode) or waits
// for ScheduleWork() from another thread.
class MockTimeMessagePump : public MessagePump {
 public:
  // |clock| may be null when the pump never advances time.
  explicit MockTimeMessagePump(TestTickClock* clock) : clock_(clock) {}

  // MessagePump:
  void Run(Delegate* delegate) override {
    const bool outer_keep_running = keep_running_;
    keep_running_ = true;
    {
      AutoLock lock(lock_);
      run_count_++;
      // Like the real pumps: a run starts with a do-work step.
      work_pending_ = true;
    }
    while (keep_running_) {
      if (TakeWorkPending()) {
        const bool did_work = delegate->DoWork();
        bool resignal = did_work;
        TimeTicks next_time;
        if (keep_running_)
          delegate->DoDelayedWork(&next_time);
        if (!did_work && !next_time.is_null()) {
          if (clock_ && next_time > clock_->NowTicks())
            SetDelayedWorkTime(next_time);
          else
            resignal = true;
        }
        if (resignal)
          SetWorkPending();
        continue;
      }
      // About to sleep.
      delegate->DoIdleWork();
      if (!keep_running_)
        break;
      if (before_sleep_hook_) {
        before_sleep_hook_.Run();
        if (!keep_running_)
          break;
      }
      if (HasWorkPending())
        continue;
      if (!Sleep())
        break;
    }
    keep_running_ = outer_keep_running;
  }

  void Quit() override { keep_running_ = false; }

  void ScheduleWork() override {
    AutoLock lock(lock_);
    schedule_work_count_++;
    work_pending_ = true;
    cv_.Broadcast();
  }

  void ScheduleDelayedWork(const TimeTicks& delayed_work_time) override {
    {
      AutoLock lock(lock_);
      delayed_work_requests_.push_back(delayed_work_time);
    }
    SetDelayedWorkTime(delayed_work_time);
  }

  // In advancing mode, a sleep with only delayed work left moves the clock
  // to the wake-up, but never past |until|; Run() returns when nothing is
  // left or |until| is reached.
  void SetAdvanceClock(bool advance, TimeTicks until = TimeTicks::Max()) {
    advance_clock_ = advance;
    advance_until_ = until;
  }

  // Runs whenever the pump is about to sleep, after idle work; stands in for
  // native events of the platform loop.
  void SetBeforeSleepHook(RepeatingClosure hook) {
    before_sleep_hook_ = std::move(hook);
  }

  int schedule_work_count() const {
    AutoLock lock(lock_);
    return schedule_work_count_;
  }
  std::vector<TimeTicks> delayed_work_requests() const {
    AutoLock lock(lock_);
    return delayed_work_requests_;
  }
  int run_count() const {
    AutoLock lock(lock_);
    return run_count_;
  }
  TimeTicks delayed_work_time() const {
    AutoLock lock(lock_);
    return delayed_work_time_;
  }

 private:
  bool TakeWorkPending() {
    AutoLock lock(lock_);
    const bool pending = work_pending_;
    work_pending_ = false;
    return pending;
  }
  bool HasWorkPending() const {
    AutoLock lock(lock_);
    return work_pending_;
  }
  void SetWorkPending() {
    AutoLock lock(lock_);
    work_pending_ = true;
  }
  void SetDelayedWorkTime(TimeTicks time) {
    AutoLock lock(lock_);
    delayed_work_time_ = time;
  }

  // Returns false when Run() should return.
  bool Sleep() {
    if (advance_clock_) {
      TimeTicks next;
      {
        AutoLock lock(lock_);
        next = delayed_work_time_;
      }
      if (next.is_max() || next > advance_until_) {
        // Nothing left before the end of the interval.
        if (!advance_until_.is_max())
          clock_->SetNowTicks(std::max(clock_->NowTicks(), advance_until_));
        return false;
      }
      if (next > clock_->NowTicks())
        clock_->SetNowTicks(next);
      AutoLock lock(lock_);
      delayed_work_time_ = TimeTicks::Max();  // The timer fired.
      work_pending_ = true;
      return true;
    }
    AutoLock lock(lock_);
    const TimeTicks give_up = TimeTicks::Now() + TimeDelta::FromSeconds(60);
    while (!work_pending_) {
      if (TimeTicks::Now() > give_up) {
        ADD_FAILURE() << "the pump waited a minute for work";
        return false;
      }
      cv_.TimedWait(TimeDelta::FromMilliseconds(100));
    }
    return true;
  }

  TestTickClock* const clock_;
  bool keep_running_ = true;
  bool advance_clock_ = false;
  TimeTicks advance_until_ = TimeTicks::Max();
  RepeatingClosure before_sleep_hook_;

  mutable Lock lock_;
  ConditionVariable cv_{&lock_};
  bool work_pending_ = false;
  TimeTicks delayed_work_time_ = TimeTicks::Max();
  int schedule_work_count_ = 0;
  int run_count_ = 0;
  std::vector<TimeTicks> delayed_work_requests_;
};

}  // namespace test
}  // namespace imbase

#endif  // TESTS_BASE_TEST_MOCK_TIME_MESSAGE_PUMP_H_
