#ifndef BASE_TIMER_TIMER_H_
#define BASE_TIMER_TIMER_H_

// OneShotTimer runs a task once after a delay; RepeatingTimer runs one every
// period. Both run the task on the sequence that started them, through that
// sequence's SequencedTaskRunnerHandle (or a runner given to
// SetTaskRunner()), and may be stopped, restarted or destroyed at any moment:
// the task they posted never reaches a timer that is gone.
//
//   class Monitor {
//     void Begin() {
//       timer_.Start(FROM_HERE, TimeDelta::FromSeconds(1), this,
//                    &Monitor::Sample);
//     }
//     void Sample();
//     RepeatingTimer timer_;
//   };
//
// A timer is used from one sequence at a time. Stop() may be called from any
// sequence, after which the timer may be restarted or destroyed on another.

#include "base/bind.h"
#include "base/callback.h"
#include "base/location.h"
#include "base/memory/scoped_refptr.h"
#include "base/sequence_checker.h"
#include "base/sequenced_task_runner.h"
#include "base/time/time.h"

namespace imbase {

class TickClock;

namespace internal {

class BaseTimerTaskInternal;

// The posting and the link to the posted task common to both timers. A
// restart that moves the due time later keeps the task already posted, which
// on running posts anew for the remainder; one that moves it earlier abandons
// the posted task (it then runs as a no-op) and posts a new one.
class TimerBase {
 public:
  TimerBase();
  // |tick_clock| (not owned, may be null for the real clock) is what the
  // timer reads to compute due times.
  explicit TimerBase(const TickClock* tick_clock);
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;
  virtual ~TimerBase();

  // True from Start() until the one-shot task begins to run or Stop().
  bool IsRunning() const;

  TimeDelta GetCurrentDelay() const;

  // Posts to |task_runner| instead of the current sequence's runner. It must
  // run tasks on the calling sequence, and the timer must not be running.
  virtual void SetTaskRunner(scoped_refptr<SequencedTaskRunner> task_runner);

  // Stops the timer; any sequence. The posted task stays queued and does
  // nothing when it runs. Nothing of the timer is touched after OnStop(), so
  // the caller may destroy it right away.
  virtual void Stop();

  // Stops the timer and detaches it from its posted task.
  void AbandonAndStop() {
    AbandonScheduledTask();
    Stop();
  }

  // Restarts with the delay and task of the last Start().
  virtual void Reset();

 protected:
  virtual void OnStop() = 0;
  virtual void RunUserTask() = 0;

  void StartInternal(const Location& posted_from, TimeDelta delay);

  // The timer's clock, read now.
  TimeTicks Now() const;

  void PostNewScheduledTask(TimeDelta delay);

 private:
  friend class BaseTimerTaskInternal;

  scoped_refptr<SequencedTaskRunner> GetTaskRunner();

  // Detaches the posted task, if any, from this timer.
  void AbandonScheduledTask();

  // Called by the posted task.
  void RunScheduledTask();

  scoped_refptr<SequencedTaskRunner> custom_runner_;

  // Detached at construction: binds to the first sequence that uses the
  // timer.
  SequenceChecker origin_sequence_checker_;

  // The task posted on this timer's behalf; owned by the posted callback.
  BaseTimerTaskInternal* scheduled_task_ = nullptr;

  Location start_location_;
  TimeDelta delay_;
  // When the posted task is due; null for a task posted without delay.
  TimeTicks posted_due_time_;
  // When the user task should run; later than |posted_due_time_| only
  // after a restart moved the due time later.
  TimeTicks wanted_due_time_;

  const TickClock* const clock_;

  bool running_ = false;
};

}  // namespace internal

// Runs a task once, |delay| after Start(). The timer is stopped before the
// task runs, so the task may restart or destroy it.
class OneShotTimer : public internal::TimerBase {
 public:
  OneShotTimer();
  explicit OneShotTimer(const TickClock* tick_clock);
  ~OneShotTimer() override;

  // Replaces any previous task and (re)starts the timer.
  virtual void Start(const Location& posted_from,
                     TimeDelta delay,
                     OnceClosure user_task);

  template <class Receiver>
  void Start(const Location& posted_from,
             TimeDelta delay,
             Receiver* receiver,
             void (Receiver::*method)()) {
    Start(posted_from, delay, BindOnce(method, Unretained(receiver)));
  }

 private:
  void OnStop() final;
  void RunUserTask() final;

  OnceClosure user_callback_;
};

// Runs a task every |delay|; each run is posted just before the previous one
// starts, so runs begin |delay| apart.
class RepeatingTimer : public internal::TimerBase {
 public:
  RepeatingTimer();
  explicit RepeatingTimer(const TickClock* tick_clock);
  ~RepeatingTimer() override;

  virtual void Start(const Location& posted_from,
                     TimeDelta delay,
                     RepeatingClosure user_task);

  template <class Receiver>
  void Start(const Location& posted_from,
             TimeDelta delay,
             Receiver* receiver,
             void (Receiver::*method)()) {
    Start(posted_from, delay, BindRepeating(method, Unretained(receiver)));
  }

 private:
  void OnStop() final;
  void RunUserTask() final;

  RepeatingClosure user_callback_;
};

}  // namespace imbase

#endif  // BASE_TIMER_TIMER_H_
