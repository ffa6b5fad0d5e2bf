#ifndef BASE_SYNCHRONIZATION_ATOMIC_FLAG_H_
#define BASE_SYNCHRONIZATION_ATOMIC_FLAG_H_

#include <stdint.h>

#include <atomic>

#include "base/sequence_checker.h"

namespace imbase {

// A one-way flag set on one sequence and read from any thread. Everything
// written before Set() is visible to a reader that sees it set.
class AtomicFlag {
 public:
  AtomicFlag();
  ~AtomicFlag();
  AtomicFlag(const AtomicFlag&) = delete;
  AtomicFlag& operator=(const AtomicFlag&) = delete;

  void Set();
  bool IsSet() const { return flag_.load(std::memory_order_acquire) != 0; }

 private:
  std::atomic<uint_fast8_t> flag_{0};
  SequenceChecker set_sequence_checker_;
};

}  // namespace imbase

#endif  // BASE_SYNCHRONIZATION_ATOMIC_FLAG_H_
