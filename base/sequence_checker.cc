#include "base/sequence_checker.h"

#include "base/threading/thread_local_storage.h"

namespace imbase {

class SequenceCheckerImpl::Core {
 public:
  // During thread teardown the token slot can no longer be read; the core
  // then answers for the thread, as it does for an invalid token.
  Core()
      : sequence_token_(HasThreadLocalStorageBeenDestroyed()
                            ? SequenceToken()
                            : SequenceToken::GetForCurrentThread()) {}
  ~Core() = default;

  bool CalledOnValidSequence() const {
    // During thread teardown, or without a sequence, the sequence is the
    // thread.
    if (HasThreadLocalStorageBeenDestroyed() || !sequence_token_.IsValid())
      return thread_checker_.CalledOnValidThread();
    return sequence_token_ == SequenceToken::GetForCurrentThread();
  }

  // Whether the answer depends on the calling thread only.
  bool AnswersForThread() const { return !sequence_token_.IsValid(); }

 private:
  SequenceToken sequence_token_;
  ThreadCheckerImpl thread_checker_;
};

SequenceCheckerImpl::SequenceCheckerImpl() : core_(std::make_unique<Core>()) {}
SequenceCheckerImpl::~SequenceCheckerImpl() = default;

// static
bool SequenceCheckerImpl::HasThreadLocalStorageBeenDestroyed() {
  return ThreadLocalStorage::HasBeenDestroyed();
}

bool SequenceCheckerImpl::CalledOnValidSequence() const {
  // Fast path: once a check has passed on a thread the core answers for,
  // later checks on that thread pass too, until the checker is detached.
  const PlatformThreadRef bound = bound_thread_.load(std::memory_order_acquire);
  if (!bound.is_null() && bound == PlatformThread::CurrentRef())
    return true;

  AutoLock auto_lock(lock_);
  if (!core_)
    core_ = std::make_unique<Core>();
  if (!core_->CalledOnValidSequence())
    return false;
  if (core_->AnswersForThread())
    bound_thread_.store(PlatformThread::CurrentRef(),
                        std::memory_order_release);
  return true;
}

void SequenceCheckerImpl::DetachFromSequence() {
  AutoLock auto_lock(lock_);
  core_.reset();
  bound_thread_.store(PlatformThreadRef(), std::memory_order_release);
}

}  // namespace imbase
