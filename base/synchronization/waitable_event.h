#ifndef BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
#define BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_

#include <list>

#include "base/memory/ref_counted.h"
#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace imbase {

// A signal that threads can block on, with manual or automatic reset and an
// optional time limit. A shared kernel holds the state and the waiters; each
// blocked thread waits on a waiter object of its own stack.
class WaitableEvent {
 public:
  // kManualReset and kAutoReset, kSignaled and kNotSignaled name the same
  // values as MANUAL and AUTOMATIC, SIGNALED and NOT_SIGNALED.
  enum class ResetPolicy {
    MANUAL = 0,
    AUTOMATIC = 1,
    kManualReset = MANUAL,
    kAutoReset = AUTOMATIC,
  };
  enum class InitialState {
    SIGNALED = 0,
    NOT_SIGNALED = 1,
    kSignaled = SIGNALED,
    kNotSignaled = NOT_SIGNALED,
  };

  WaitableEvent(ResetPolicy reset_policy = ResetPolicy::MANUAL,
                InitialState initial_state = InitialState::NOT_SIGNALED);
  ~WaitableEvent();
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  void Reset();
  // A manual-reset event releases every waiter and stays signaled; an
  // automatic-reset one releases the oldest waiter, or stays signaled until
  // one comes.
  void Signal();
  // Consumes the signal of an automatic-reset event.
  bool IsSignaled();
  void Wait();
  // False on time-out.
  bool TimedWait(const TimeDelta& wait_delta);

  // How many threads are queued on the event now. A queued waiter takes
  // signals in its turn, so tests that depend on that order wait for it.
  size_t WaiterCountForTesting() const;

  class Waiter {
   public:
    // Returns false when this waiter no longer takes signals.
    virtual bool Fire(WaitableEvent* signaling_event) = 0;
    virtual bool Compare(void* tag) = 0;

   protected:
    virtual ~Waiter() = default;
  };

 private:
  struct WaitableEventKernel
      : public RefCountedThreadSafe<WaitableEventKernel> {
   public:
    WaitableEventKernel(ResetPolicy reset_policy, InitialState initial_state);

    bool Dequeue(Waiter* waiter, void* tag);

    Lock lock_;
    const bool manual_reset_;
    bool signaled_;
    std::list<Waiter*> waiters_;

   private:
    friend class RefCountedThreadSafe<WaitableEventKernel>;
    ~WaitableEventKernel();
  };

  bool SignalAll();
  bool SignalOne();
  void Enqueue(Waiter* waiter);

  scoped_refptr<WaitableEventKernel> kernel_;
};

}  // namespace imbase

#endif  // BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
