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
  AutoLock auto_lock(lock_);
  if (!core_)
    core_ = std::make_unique<Core>();
  return core_->CalledOnValidSequence();
}

void SequenceCheckerImpl::DetachFromSequence() {
  AutoLock auto_lock(lock_);
  core_.reset();
}

}  // namespace imbase
