#import "platform/ios/compat/main_queue.h"

#import <Foundation/Foundation.h>

#include "base/bind.h"
#include "base/logging.h"
#include "platform/ios/compat/block_holder.h"
#include "platform/ios/compat/clock.h"
#include "platform/ios/compat/objc_call_scope.h"

namespace jov {
namespace compat {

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
  imbase::AutoLock hold(lock_);
  PromoteDueTasks(now);  // Those fell due before this task was posted.
  ready_.push_back(std::move(task));
  work_posted_.Broadcast();
}

void MainQueue::PostDelayed(imbase::TimeDelta delay, imbase::OnceClosure task) {
  CHECK(task);
  const imbase::TimeTicks due = NowTicks() + delay;
  imbase::AutoLock hold(lock_);
  delayed_.emplace(std::make_pair(due, next_sequence_++), std::move(task));
  work_posted_.Broadcast();
}

void MainQueue::BindToCurrentThread() {
  imbase::AutoLock hold(lock_);
  main_thread_ = imbase::PlatformThread::CurrentRef();
}

bool MainQueue::IsMainThread() const {
  imbase::AutoLock hold(lock_);
  return main_thread_.SameAs(imbase::PlatformThread::CurrentRef());
}

size_t MainQueue::RunUntilIdle() {
  {
    imbase::AutoLock hold(lock_);
    if (main_thread_.is_null())
      main_thread_ = imbase::PlatformThread::CurrentRef();
    CHECK(main_thread_.SameAs(imbase::PlatformThread::CurrentRef()))
        << "the main queue runs on its main thread only";
  }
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
  {
    imbase::AutoLock hold(lock_);
    ready.swap(ready_);
    delayed.swap(delayed_);
    main_thread_ = imbase::PlatformThreadRef();
  }
  // The dropped tasks (and what their blocks hold) go outside the lock.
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
