#include "base/synchronization/atomic_flag.h"

#include "base/logging.h"

namespace imbase {

AtomicFlag::AtomicFlag() {
  // Binds to the first sequence that sets it, not to the one that made it.
  set_sequence_checker_.DetachFromSequence();
}

AtomicFlag::~AtomicFlag() = default;

void AtomicFlag::Set() {
  CHECK((set_sequence_checker_).CalledOnValidSequence());
  flag_.store(1, std::memory_order_release);
}

}  // namespace imbase
