#ifndef BASE_SEQUENCE_CHECKER_H_
#define BASE_SEQUENCE_CHECKER_H_

#include <atomic>
#include <memory>

#include "base/logging.h"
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

// A class confined to one sequence (the logic thread, the database thread,
// the thread whose IO pump watches a socket) declares a checker and checks
// it at the top of every method that other code calls:
//
//   class Storage {
//    public:
//     Storage() { DETACH_FROM_SEQUENCE(sequence_checker_); }
//     void Insert(...) {
//       DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
//       ...
//     }
//    private:
//     SEQUENCE_CHECKER(sequence_checker_);
//   };
//
// Detaching in the constructor binds the checker to the sequence of the first
// checked call, for objects made on one thread and used on another (the
// engine makes its modules on the host's thread). A process-wide object that
// is used by one sequence at a time detaches again where it is reset (Uninit),
// so that the next user may be another thread. Values that other threads
// read are kept apart as thread-safe snapshots (atomics, or copies under a
// lock), and their getters are not checked.
//
// The check is always on, in every build: a call on the wrong sequence stops
// the process with "Check failed: (name).CalledOnValidSequence(). ", so that
// tests (and death tests) catch it. Its cost on the right sequence is an
// atomic load and a comparison.
#define SEQUENCE_CHECKER(name) ::imbase::SequenceChecker name
#define DCHECK_CALLED_ON_VALID_SEQUENCE(name) \
  CHECK((name).CalledOnValidSequence())
#define DETACH_FROM_SEQUENCE(name) (name).DetachFromSequence()

#endif  // BASE_SEQUENCE_CHECKER_H_
