#ifndef BASE_THREADING_THREAD_CHECKER_H_
#define BASE_THREADING_THREAD_CHECKER_H_

#include <atomic>

#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "base/threading/sequence_token.h"

namespace imbase {

namespace internal {
// Whether the calling thread has a ThreadTaskRunnerHandle. The task runtime
// fills this in; until it does, the answer is false. Only consulted for a
// valid sequence token, which this library never makes.
using HasThreadTaskRunnerHandleFunction = bool (*)();
void SetHasThreadTaskRunnerHandleFunction(HasThreadTaskRunnerHandleFunction f);
}  // namespace internal

// Answers whether it is used on the thread it is bound to. Binds at
// construction; after DetachFromThread the next check binds it again. Always
// active in this library.
class ThreadCheckerImpl {
 public:
  ThreadCheckerImpl();
  ~ThreadCheckerImpl();
  ThreadCheckerImpl(const ThreadCheckerImpl&) = delete;
  ThreadCheckerImpl& operator=(const ThreadCheckerImpl&) = delete;

  // A checker bound to the calling thread answers true without the lock, and
  // inline: the task runtime asks on every task. The slow path below could
  // only answer otherwise for a checker bound inside a sequence (a valid
  // token), and no valid task or sequence token is ever made here, so both
  // paths agree.
  bool CalledOnValidThread() const {
    const PlatformThreadRef bound = thread_id_.load(std::memory_order_acquire);
    if (__builtin_expect(bound.SameAs(PlatformThread::CurrentRefIfKnown()), 1))
      return true;
    return CalledOnValidThreadSlow();
  }
  void DetachFromThread();

 private:
  // Unbound, or bound to another thread: decides under the lock.
  bool CalledOnValidThreadSlow() const;
  void EnsureAssignedLockRequired() const;

  mutable Lock lock_;
  // Written only under |lock_|; read without it by the fast path of
  // CalledOnValidThread().
  mutable std::atomic<PlatformThreadRef> thread_id_;
  mutable TaskToken task_token_;
  mutable SequenceToken sequence_token_;
};

class ThreadChecker : public ThreadCheckerImpl {};

}  // namespace imbase

#define THREAD_CHECKER(name) ::imbase::ThreadChecker name
#define DCHECK_CALLED_ON_VALID_THREAD(name) CHECK((name).CalledOnValidThread())
#define DETACH_FROM_THREAD(name) (name).DetachFromThread()

#endif  // BASE_THREADING_THREAD_CHECKER_H_
