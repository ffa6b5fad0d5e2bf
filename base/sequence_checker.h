#ifndef BASE_SEQUENCE_CHECKER_H_
#define BASE_SEQUENCE_CHECKER_H_

#include <atomic>
#include <memory>

#include "base/synchronization/lock.h"
#include "base/threading/sequence_token.h"
#include "base/threading/thread_checker.h"

namespace imbase {

// Answers whether it is used on the sequence it is bound to. No valid
// sequence token is ever made in this library, so in practice it binds to and
// compares threads. Binds at construction; after DetachFromSequence the next
// check binds it again. Always active.
class SequenceCheckerImpl {
 public:
  SequenceCheckerImpl();
  ~SequenceCheckerImpl();
  SequenceCheckerImpl(const SequenceCheckerImpl&) = delete;
  SequenceCheckerImpl& operator=(const SequenceCheckerImpl&) = delete;

  static bool HasThreadLocalStorageBeenDestroyed();

  bool CalledOnValidSequence() const;
  void DetachFromSequence();

 private:
  class Core;

  mutable Lock lock_;
  mutable std::unique_ptr<Core> core_;
  // The thread the core answers for, once a check has passed on it; null
  // while unbound or while the core answers for a sequence. Written only
  // under |lock_|; read without it by the fast path.
  mutable std::atomic<PlatformThreadRef> bound_thread_;
};

class SequenceChecker : public SequenceCheckerImpl {};

}  // namespace imbase

#define SEQUENCE_CHECKER(name) ::imbase::SequenceChecker name
#define DCHECK_CALLED_ON_VALID_SEQUENCE(name) \
  CHECK((name).CalledOnValidSequence())
#define DETACH_FROM_SEQUENCE(name) (name).DetachFromSequence()

#endif  // BASE_SEQUENCE_CHECKER_H_
