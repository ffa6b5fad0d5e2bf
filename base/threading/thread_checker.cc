#include "base/threading/thread_checker.h"

#include <atomic>

#include "base/threading/thread_local_storage.h"

namespace imbase {

namespace internal {
namespace {
std::atomic<HasThreadTaskRunnerHandleFunction> g_has_handle_function{nullptr};
}  // namespace

void SetHasThreadTaskRunnerHandleFunction(HasThreadTaskRunnerHandleFunction f) {
  g_has_handle_function.store(f, std::memory_order_release);
}

bool HasThreadTaskRunnerHandle() {
  HasThreadTaskRunnerHandleFunction f =
      g_has_handle_function.load(std::memory_order_acquire);
  return f ? f() : false;
}
}  // namespace internal

ThreadCheckerImpl::ThreadCheckerImpl() {
  AutoLock auto_lock(lock_);
  EnsureAssignedLockRequired();
}

ThreadCheckerImpl::~ThreadCheckerImpl() = default;

bool ThreadCheckerImpl::CalledOnValidThreadSlow() const {
  const bool has_thread_been_destroyed = ThreadLocalStorage::HasBeenDestroyed();

  AutoLock auto_lock(lock_);
  if (!has_thread_been_destroyed) {
    EnsureAssignedLockRequired();

    // The same task is always on the same thread.
    if (task_token_ == TaskToken::GetForCurrentThread())
      return true;

    // A checker bound inside a sequence answers for that sequence, and only
    // where the thread runs one.
    if (sequence_token_.IsValid() &&
        (sequence_token_ != SequenceToken::GetForCurrentThread() ||
         !internal::HasThreadTaskRunnerHandle())) {
      return false;
    }
  } else if (thread_id_.load(std::memory_order_relaxed).is_null()) {
    // During teardown the tokens are not read; bind to the thread only.
    thread_id_.store(PlatformThread::CurrentRef(), std::memory_order_release);
  }

  return thread_id_.load(std::memory_order_relaxed) ==
         PlatformThread::CurrentRef();
}

void ThreadCheckerImpl::DetachFromThread() {
  AutoLock auto_lock(lock_);
  thread_id_.store(PlatformThreadRef(), std::memory_order_release);
  task_token_ = TaskToken();
  sequence_token_ = SequenceToken();
}

void ThreadCheckerImpl::EnsureAssignedLockRequired() const {
  if (!thread_id_.load(std::memory_order_relaxed).is_null())
    return;
  // The fast path can see this before the tokens below are set, but only the
  // binding thread, which holds the lock here, can take it.
  thread_id_.store(PlatformThread::CurrentRef(), std::memory_order_release);
  // Once the thread's storage is torn down its slots can no longer be read
  // (a checker made by a late thread-exit destructor): bind the thread only.
  if (ThreadLocalStorage::HasBeenDestroyed())
    return;
  task_token_ = TaskToken::GetForCurrentThread();
  sequence_token_ = SequenceToken::GetForCurrentThread();
}

}  // namespace imbase
