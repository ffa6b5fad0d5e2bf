#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_RUN_LOOP_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_RUN_LOOP_H_

#include <memory>

#include "base/memory/scoped_refptr.h"
#include "base/message_loop/message_pump.h"
#include "base/message_loop/platform_run_loop.h"
#include "base/time/time.h"

namespace imbase {

// The pumps over the thread's PlatformRunLoop. The base adds three sources,
// one timer and three observers to the loop and turns them into calls of the
// delegate:
// - the work source (order 1) runs immediate and delayed work; the timer only
//   signals it, so delayed work runs in the same order as immediate work;
// - the idle-work source (order 2) and the before-waiting observer run idle
//   work, which is thus done only when the loop is about to sleep;
// - the nesting-deferred source (order 0) catches up with work that a loop
//   nested inside ours could not run.
// Everything but ScheduleWork() runs on the thread that made the pump.
class MessagePumpCFRunLoopBase : public MessagePump {
 public:
  // MessagePump:
  void Run(Delegate* delegate) override;
  void Quit() override;
  void ScheduleWork() override;
  void ScheduleDelayedWork(const TimeTicks& delayed_work_time) override;
  void SetTimerSlack(TimerSlack timer_slack) override;

 protected:
  // The modes a pump can put its sources, timer and observers in, one bit
  // each. The loop has one mode, which kCommonModes stands for; the others
  // name modes of other run loops and add nothing here.
  enum ModeMask : int {
    kCommonModeMask = 1 << 0,
    kExclusiveModeMask = 1 << 1,
    kFadeModeMask = 1 << 2,
    kUnhighlightMenuModeMask = 1 << 3,
    kAllModesMask = 0xf,
  };
  static constexpr int kNumModes = 4;

  explicit MessagePumpCFRunLoopBase(int initial_mode_mask);
  ~MessagePumpCFRunLoopBase() override;

  // Runs the platform loop until quit.
  virtual void DoRun(Delegate* delegate) = 0;
  // True when the quit took effect at once.
  virtual bool DoQuit() = 0;
  // Called on every entry into and exit from a loop invocation, after the
  // nesting level was updated.
  virtual void EnterExitRunLoop(PlatformRunLoop::Activity activity) {}

  void SetModeMask(int mode_mask);
  int GetModeMask() const;

  // Marks the innermost Run() as quit.
  void OnDidQuit();

  PlatformRunLoop* run_loop() const { return run_loop_.get(); }
  int nesting_level() const { return nesting_level_; }
  int run_nesting_level() const { return run_nesting_level_; }
  bool keep_running() const { return keep_running_; }

  void SetDelegate(Delegate* delegate);

 private:
  class ScopedModeEnabler;

  // Callbacks of the sources, timer and observers.
  static void RunDelayedWorkTimer(PlatformRunLoop::Timer* timer, void* info);
  static void RunWorkSource(void* info);
  static void RunIdleWorkSource(void* info);
  static void RunNestingDeferredWorkSource(void* info);
  static void PreWaitObserver(PlatformRunLoop::Observer* observer,
                              PlatformRunLoop::Activity activity,
                              void* info);
  static void PreSourceObserver(PlatformRunLoop::Observer* observer,
                                PlatformRunLoop::Activity activity,
                                void* info);
  static void EnterExitObserver(PlatformRunLoop::Observer* observer,
                                PlatformRunLoop::Activity activity,
                                void* info);

  // Returns whether work was resignalled.
  bool RunWork();
  // Returns whether idle work was done.
  bool RunIdleWork();
  bool RunNestingDeferredWork();
  void MaybeScheduleNestingDeferredWork();

  scoped_refptr<PlatformRunLoop> run_loop_;
  std::unique_ptr<ScopedModeEnabler> enabled_modes_[kNumModes];
  scoped_refptr<PlatformRunLoop::Timer> delayed_work_timer_;
  scoped_refptr<PlatformRunLoop::Source> work_source_;
  scoped_refptr<PlatformRunLoop::Source> idle_work_source_;
  scoped_refptr<PlatformRunLoop::Source> nesting_deferred_work_source_;
  scoped_refptr<PlatformRunLoop::Observer> pre_wait_observer_;
  scoped_refptr<PlatformRunLoop::Observer> pre_source_observer_;
  scoped_refptr<PlatformRunLoop::Observer> enter_exit_observer_;

  Delegate* delegate_ = nullptr;
  // When the timer is set to fire, on the loop's clock; Max() when not set.
  TimeTicks delayed_work_fire_time_ = TimeTicks::Max();
  TimerSlack timer_slack_ = TIMER_SLACK_NONE;
  // Loop invocations active on this thread, counted by the observer.
  int nesting_level_ = 0;
  // The nesting level of the invocation started by the innermost Run().
  int run_nesting_level_ = 0;
  // The deepest level seen since nesting-deferred work was last scheduled.
  int deepest_nesting_level_ = 0;
  // False once the innermost Run() has been quit.
  bool keep_running_ = true;
  // Work or idle work arrived while no Run() was on the stack.
  bool delegateless_work_ = false;
  bool delegateless_idle_work_ = false;
};

// The DEFAULT pump: runs the loop until it is stopped. A quit that arrives
// while another loop invocation runs inside ours waits until that one ends,
// and never stops it.
class MessagePumpCFRunLoop : public MessagePumpCFRunLoopBase {
 public:
  MessagePumpCFRunLoop();
  ~MessagePumpCFRunLoop() override;

 protected:
  void DoRun(Delegate* delegate) override;
  bool DoQuit() override;
  void EnterExitRunLoop(PlatformRunLoop::Activity activity) override;

 private:
  // A quit waits for loop invocations nested inside ours to end.
  bool quit_pending_ = false;
};

// The NS_RUNLOOP pump, and the run behaviour of the IO pump: runs the loop
// one handled source at a time while the pump is not quit. Quit signals a
// source of its own, so a sleeping loop returns.
class MessagePumpNSRunLoop : public MessagePumpCFRunLoopBase {
 public:
  MessagePumpNSRunLoop();
  ~MessagePumpNSRunLoop() override;

 protected:
  void DoRun(Delegate* delegate) override;
  bool DoQuit() override;

 private:
  scoped_refptr<PlatformRunLoop::Source> quit_source_;
};

}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_RUN_LOOP_H_
