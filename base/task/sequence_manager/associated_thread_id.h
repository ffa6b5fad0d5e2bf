#ifndef BASE_TASK_SEQUENCE_MANAGER_ASSOCIATED_THREAD_ID_H_
#define BASE_TASK_SEQUENCE_MANAGER_ASSOCIATED_THREAD_ID_H_

#include <atomic>

#include "base/memory/ref_counted.h"
#include "base/memory/scoped_refptr.h"
#include "base/sequence_checker.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread_checker.h"

namespace imbase {
namespace sequence_manager {
namespace internal {

// The thread a sequence manager and everything it owns belong to, shared by
// reference. Made unbound; bound once, on the thread that will run tasks.
class AssociatedThreadId : public RefCountedThreadSafe<AssociatedThreadId> {
 public:
  AssociatedThreadId();

  static scoped_refptr<AssociatedThreadId> CreateUnbound() {
    return MakeRefCounted<AssociatedThreadId>();
  }

  static scoped_refptr<AssociatedThreadId> CreateBound() {
    scoped_refptr<AssociatedThreadId> associated_thread =
        MakeRefCounted<AssociatedThreadId>();
    associated_thread->BindToCurrentThread();
    return associated_thread;
  }

  // Binds to the calling thread; binding again is allowed only on the same
  // thread. Re-attaches both checkers to the calling thread.
  void BindToCurrentThread();

  bool IsBound() const {
    return thread_id_.load(std::memory_order_relaxed) != kInvalidThreadId;
  }

  bool IsBoundToCurrentThread() const {
    return thread_id_.load(std::memory_order_relaxed) ==
           PlatformThread::CurrentId();
  }

  ThreadChecker thread_checker;
  SequenceChecker sequence_checker;

 private:
  friend class RefCountedThreadSafe<AssociatedThreadId>;
  ~AssociatedThreadId();

  std::atomic<PlatformThreadId> thread_id_{kInvalidThreadId};
};

}  // namespace internal
}  // namespace sequence_manager
}  // namespace imbase

#endif  // BASE_TASK_SEQUENCE_MANAGER_ASSOCIATED_THREAD_ID_H_
