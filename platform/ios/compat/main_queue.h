#ifndef PLATFORM_IOS_COMPAT_MAIN_QUEUE_H_
#define PLATFORM_IOS_COMPAT_MAIN_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <utility>

#include "base/callback.h"
#include "base/no_destructor.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

// The main queue of the Objective-C layer, where every completion and
// listener call runs: a serial queue that any thread may post to (the core's
// logic thread, the log writer, the host's threads), run by the thread that
// drains it, which is the layer's "main thread". A host that runs the
// Foundation run loop of its main thread the usual way (NSRunLoop's run,
// runUntilDate: or runMode:beforeDate:) gets the queue drained by that loop:
// each post wakes the loop of the main thread (the thread bound with
// BindToCurrentThread, or Foundation's main thread while none is bound), and
// a timer of that loop wakes it when the earliest delayed task falls due. A
// host without a run loop drains it itself (WaitForWork, then RunUntilIdle),
// and so do tests.
//
// Delays are measured on the layer's clock (compat/clock.h), so tests move
// delayed tasks with a FakeClock. Delayed tasks cannot be cancelled.

namespace jov {
namespace compat {

class FakeClock;

class MainQueue {
 public:
  // The process's queue; never destroyed.
  static MainQueue* GetInstance();

  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues |task| behind every task posted before it. Never runs it at once,
  // not even when called on the main thread.
  void Post(imbase::OnceClosure task);
  // Queues |task| once |delay| has passed; it then runs behind the tasks
  // already queued.
  void PostDelayed(imbase::TimeDelta delay, imbase::OnceClosure task);

  // Makes the calling thread the main thread. The first RunUntilIdle binds
  // its thread when none is bound yet.
  void BindToCurrentThread();
  bool IsMainThread() const;

  // On the main thread: runs every ready task, tasks posted meanwhile
  // included, each inside an autorelease pool, until none is ready. Returns
  // the number run.
  size_t RunUntilIdle();

  // Waits until a task is ready or |max_wait| has passed (delayed tasks
  // count from the moment they fall due on the layer's clock); true when a
  // task is ready. Runs nothing.
  bool WaitForWork(imbase::TimeDelta max_wait);

  // When the earliest delayed task falls due; null when none is waiting.
  imbase::TimeTicks NextDelayedRunTime() const;
  // Ready and delayed tasks together.
  size_t pending() const;

  // Moves |clock|, which must be the installed clock, forward by |delta| in
  // steps, running the tasks that fall due at each step as they would have
  // run in real time, then the ready ones.
  void AdvanceClock(FakeClock* clock, imbase::TimeDelta delta);

  // Drops every task and forgets the main thread.
  void ResetForTesting();

 private:
  friend class imbase::NoDestructor<MainQueue>;
  MainQueue();
  ~MainQueue();

  // Moves the delayed tasks due by |now| to the ready queue, in due order.
  void PromoteDueTasks(imbase::TimeTicks now);

  // Asks the main thread's run loop to drain the queue, unless a request is
  // on its way already. Called with |lock_| free.
  void WakeRunLoop();
  // The run loop's drain: runs the ready tasks and arms the loop's timer for
  // the earliest delayed one. Only on the bound main thread.
  void DrainFromRunLoop();
  friend void DrainMainQueueFromRunLoop();

  mutable imbase::Lock lock_;
  imbase::ConditionVariable work_posted_;
  std::deque<imbase::OnceClosure> ready_;
  // Keyed by due time, then by posting order.
  std::map<std::pair<imbase::TimeTicks, uint64_t>, imbase::OnceClosure>
      delayed_;
  uint64_t next_sequence_ = 0;
  imbase::PlatformThreadRef main_thread_;
  // The main thread's Foundation thread (retained), whose run loop is woken;
  // null until a thread is bound.
  void* main_ns_thread_ = nullptr;
  // A wake request is on its way to the run loop; at most one at a time, so
  // a main thread that never runs its loop holds one request, not one per
  // post.
  bool wake_pending_ = false;
};

// A task that calls |block| (copied; not nil).
imbase::OnceClosure ClosureFromBlock(void (^block)(void));

// The layer's forms of dispatch_async(dispatch_get_main_queue(), block) and
// of dispatch_after on the main queue. The block is copied.
void DispatchAsyncMain(void (^block)(void));
void DispatchAfterMain(imbase::TimeDelta delay, void (^block)(void));

// Whether the calling thread is the main queue's thread.
bool IsMainThread();

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_MAIN_QUEUE_H_
