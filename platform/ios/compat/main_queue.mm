#import "platform/ios/compat/main_queue.h"

#import <Foundation/Foundation.h>

#include <algorithm>

#include "base/bind.h"
#include "base/logging.h"
#include "platform/ios/compat/block_holder.h"
#include "platform/ios/compat/clock.h"
#include "platform/ios/compat/objc_call_scope.h"

namespace jov {
namespace compat {
void DrainMainQueueFromRunLoop();
}  // namespace compat
}  // namespace jov

// Receives the run loop's wake requests and timer of the main queue.
@interface JOVMainQueueWaker : NSObject
- (void)drain;
@end

@implementation JOVMainQueueWaker
- (void)drain {
  jov::compat::DrainMainQueueFromRunLoop();
}
@end

namespace jov {
namespace compat {

namespace {

JOVMainQueueWaker* Waker() {
  static JOVMainQueueWaker* const waker = [[JOVMainQueueWaker alloc] init];
  return waker;
}

}  // namespace

void DrainMainQueueFromRunLoop() {
  MainQueue::GetInstance()->DrainFromRunLoop();
}

MainQueue* MainQueue::GetInstance() {
  static imbase::NoDestructor<MainQueue> instance;
  return instance.get();
}

MainQueue::MainQueue() : work_posted_(&lock_) {
  InitializeObjCRuntime();
}

MainQueue::~MainQueue() = default;

void MainQueue::Post(imbase::OnceClosure task) {
  CHECK(task);
  const imbase::TimeTicks now = NowTicks();
  {
    imbase::AutoLock hold(lock_);
    PromoteDueTasks(now);  // Those fell due before this task was posted.
    ready_.push_back(std::move(task));
    work_posted_.Broadcast();
  }
  WakeRunLoop();
}

void MainQueue::PostDelayed(imbase::TimeDelta delay, imbase::OnceClosure task) {
  CHECK(task);
  const imbase::TimeTicks due = NowTicks() + delay;
  {
    imbase::AutoLock hold(lock_);
    delayed_.emplace(std::make_pair(due, next_sequence_++), std::move(task));
    work_posted_.Broadcast();
  }
  // The run loop arms its timer for the earliest due task when it drains.
  WakeRunLoop();
}

void MainQueue::BindToCurrentThread() {
  EnsureThreadRegistered();
  NSThread* thread = [[NSThread currentThread] retain];
  NSThread* previous = nil;
  {
    imbase::AutoLock hold(lock_);
    main_thread_ = imbase::PlatformThread::CurrentRef();
    previous = static_cast<NSThread*>(main_ns_thread_);
    main_ns_thread_ = thread;
    // A request on its way to another thread's loop is no use now.
    wake_pending_ = false;
  }
  [previous release];
  if (pending() > 0)
    WakeRunLoop();
}

bool MainQueue::IsMainThread() const {
  imbase::AutoLock hold(lock_);
  return main_thread_.SameAs(imbase::PlatformThread::CurrentRef());
}

size_t MainQueue::RunUntilIdle() {
  bool bind = false;
  {
    imbase::AutoLock hold(lock_);
    bind = main_thread_.is_null();
    if (!bind) {
      CHECK(main_thread_.SameAs(imbase::PlatformThread::CurrentRef()))
          << "the main queue runs on its main thread only";
    }
  }
  if (bind)
    BindToCurrentThread();
  size_t ran = 0;
  while (true) {
    imbase::OnceClosure task;
    {
      imbase::AutoLock hold(lock_);
      PromoteDueTasks(NowTicks());
      if (ready_.empty())
        break;
      task = std::move(ready_.front());
      ready_.pop_front();
    }
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    std::move(task).Run();
    [pool drain];
    ++ran;
  }
  return ran;
}

bool MainQueue::WaitForWork(imbase::TimeDelta max_wait) {
  const imbase::TimeTicks deadline = NowTicks() + max_wait;
  imbase::AutoLock hold(lock_);
  while (true) {
    const imbase::TimeTicks now = NowTicks();
    PromoteDueTasks(now);
    if (!ready_.empty())
      return true;
    if (now >= deadline)
      return false;
    imbase::TimeDelta wait = deadline - now;
    if (!delayed_.empty() && delayed_.begin()->first.first - now < wait)
      wait = delayed_.begin()->first.first - now;
    work_posted_.TimedWait(wait);
  }
}

imbase::TimeTicks MainQueue::NextDelayedRunTime() const {
  imbase::AutoLock hold(lock_);
  return delayed_.empty() ? imbase::TimeTicks() : delayed_.begin()->first.first;
}

size_t MainQueue::pending() const {
  imbase::AutoLock hold(lock_);
  return ready_.size() + delayed_.size();
}

void MainQueue::AdvanceClock(FakeClock* clock, imbase::TimeDelta delta) {
  CHECK(clock);
  const imbase::TimeTicks target = clock->NowTicks() + delta;
  RunUntilIdle();
  while (true) {
    const imbase::TimeTicks next = NextDelayedRunTime();
    if (next.is_null() || next > target)
      break;
    if (next > clock->NowTicks())
      clock->Advance(next - clock->NowTicks());
    RunUntilIdle();
  }
  clock->Advance(target - clock->NowTicks());
  RunUntilIdle();
}

void MainQueue::ResetForTesting() {
  std::deque<imbase::OnceClosure> ready;
  std::map<std::pair<imbase::TimeTicks, uint64_t>, imbase::OnceClosure> delayed;
  NSThread* thread = nil;
  {
    imbase::AutoLock hold(lock_);
    ready.swap(ready_);
    delayed.swap(delayed_);
    main_thread_ = imbase::PlatformThreadRef();
    thread = static_cast<NSThread*>(main_ns_thread_);
    main_ns_thread_ = nullptr;
    wake_pending_ = false;
  }
  [thread release];
  // The dropped tasks (and what their blocks hold) go outside the lock.
}

void MainQueue::WakeRunLoop() {
  NSThread* target = nil;
  {
    imbase::AutoLock hold(lock_);
    if (wake_pending_)
      return;
    wake_pending_ = true;
    target = [static_cast<NSThread*>(main_ns_thread_) retain];
  }
  EnsureThreadRegistered();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  if (target == nil)
    target = [[NSThread mainThread] retain];
  bool sent = false;
  if (target != nil && target == [NSThread currentThread]) {
    // On the main thread itself a cross-thread request would run at once,
    // inside this post; a timer of its own loop runs it from the loop.
    [Waker() performSelector:@selector(drain) withObject:nil afterDelay:0];
    sent = true;
  } else if (target != nil && ![target isFinished]) {
    @try {
      [Waker() performSelector:@selector(drain)
                      onThread:target
                    withObject:nil
                 waitUntilDone:NO];
      sent = true;
    } @catch (NSException* exception) {
      // The thread ended meanwhile: its host drains the queue itself.
    }
  }
  if (!sent) {
    imbase::AutoLock hold(lock_);
    wake_pending_ = false;
  }
  [target release];
  [pool drain];
}

void MainQueue::DrainFromRunLoop() {
  {
    imbase::AutoLock hold(lock_);
    // A request that reached a thread which is no longer the main thread
    // (a host or test bound another one meanwhile) drains nothing.
    if (!main_thread_.is_null() &&
        !main_thread_.SameAs(imbase::PlatformThread::CurrentRef())) {
      return;
    }
    wake_pending_ = false;
  }
  RunUntilIdle();
  // What this drain left: the loop's timer is armed anew for it (cancelling
  // a timer set by a post from a task of this drain too).
  [NSObject cancelPreviousPerformRequestsWithTarget:Waker()
                                           selector:@selector(drain)
                                             object:nil];
  bool ready = false;
  imbase::TimeTicks next;
  {
    imbase::AutoLock hold(lock_);
    PromoteDueTasks(NowTicks());
    ready = !ready_.empty();
    next = delayed_.empty() ? imbase::TimeTicks() : delayed_.begin()->first.first;
    wake_pending_ = ready;
  }
  if (ready) {
    [Waker() performSelector:@selector(drain) withObject:nil afterDelay:0];
  } else if (!next.is_null()) {
    const double seconds = std::max(0.0, (next - NowTicks()).InSecondsF());
    [Waker() performSelector:@selector(drain)
                  withObject:nil
                  afterDelay:seconds];
  }
}

void MainQueue::PromoteDueTasks(imbase::TimeTicks now) {
  lock_.AssertAcquired();
  while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
    ready_.push_back(std::move(delayed_.begin()->second));
    delayed_.erase(delayed_.begin());
  }
}

imbase::OnceClosure ClosureFromBlock(void (^block)(void)) {
  CHECK(block);
  return imbase::BindOnce([](const BlockHolder<void()>& held) { held(); },
                          BlockHolder<void()>(block));
}

void DispatchAsyncMain(void (^block)(void)) {
  MainQueue::GetInstance()->Post(ClosureFromBlock(block));
}

void DispatchAfterMain(imbase::TimeDelta delay, void (^block)(void)) {
  MainQueue::GetInstance()->PostDelayed(delay, ClosureFromBlock(block));
}

bool IsMainThread() {
  return MainQueue::GetInstance()->IsMainThread();
}

}  // namespace compat
}  // namespace jov
