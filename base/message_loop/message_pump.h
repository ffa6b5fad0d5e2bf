#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_

#include <memory>

#include "base/message_loop/message_pump_type.h"
#include "base/message_loop/timer_slack.h"
#include "base/time/time.h"

namespace imbase {

// The part of a thread that sleeps and wakes. Its delegate (the thread
// controller) says when there is immediate work and when delayed work is due;
// the pump calls the delegate back to do the work, and to do idle work before
// it sleeps.
class MessagePump {
 public:
  // What the pump calls back. The pumps of this library call DoWork,
  // DoDelayedWork and DoIdleWork only.
  class Delegate {
   public:
    // When the next work is due; both null when default-made.
    struct NextWorkInfo {
      TimeTicks next_run_time;
      TimeTicks now;
    };

    virtual ~Delegate() = default;

    virtual void BeforeDoInternalWork() = 0;
    virtual NextWorkInfo DoSomeWork() = 0;
    // Immediate work; true when the pump should come back for more.
    virtual bool DoWork() = 0;
    // Delayed work; sets |next_delayed_work_time| to when the pump should
    // come back, or leaves it null. Returns whether a task ran.
    virtual bool DoDelayedWork(TimeTicks* next_delayed_work_time) = 0;
    // Work before sleeping; true when idle work was done.
    virtual bool DoIdleWork() = 0;
  };

  // The pump for |type|: DEFAULT a MessagePumpCFRunLoop, IO a
  // MessagePumpIOSForIO, NS_RUNLOOP a MessagePumpNSRunLoop. UI yields null
  // (no user-interface pump factory is installed); CUSTOM is a caller error.
  static std::unique_ptr<MessagePump> Create(MessagePumpType type);

  MessagePump() = default;
  MessagePump(const MessagePump&) = delete;
  MessagePump& operator=(const MessagePump&) = delete;
  virtual ~MessagePump() = default;

  // Runs until Quit(), calling |delegate| back for work.
  virtual void Run(Delegate* delegate) = 0;
  // Ends the innermost Run().
  virtual void Quit() = 0;
  // Asks for a do-work step soon. Safe from any thread.
  virtual void ScheduleWork() = 0;
  // Asks for a do-work step at |delayed_work_time|. On the pump's thread.
  virtual void ScheduleDelayedWork(const TimeTicks& delayed_work_time) = 0;
  virtual void SetTimerSlack(TimerSlack timer_slack) {}
};

}  // namespace imbase

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_H_
