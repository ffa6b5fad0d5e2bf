#ifndef TESTS_CORE_BASIC_HASH_SCRIPTED_RANDOM_H_
#define TESTS_CORE_BASIC_HASH_SCRIPTED_RANDOM_H_

#include <stddef.h>
#include <stdint.h>

#include "core/basic/hash/tea_chain.h"

namespace im {
namespace basic {
namespace testing {

// Makes the cipher's header, padding and salt bytes a fixed sequence while
// it lives, so that ciphertexts can be compared with known answers. The
// second value tells the two filler rules apart: 0x200A3 modulo 0xFFFE is
// 0xA7, its low byte 0xA3.
class ScopedScriptedRandom {
 public:
  static constexpr uint32_t kValues[] = {0xC8, 0x000200A3, 0x22, 0x33, 0x44,
                                         0x55, 0x66,       0x77, 0x88, 0x99};

  ScopedScriptedRandom() {
    next_ = 0;
    tea::SetRandomSourceForTesting(&Next);
  }
  ~ScopedScriptedRandom() { tea::SetRandomSourceForTesting(nullptr); }
  ScopedScriptedRandom(const ScopedScriptedRandom&) = delete;
  ScopedScriptedRandom& operator=(const ScopedScriptedRandom&) = delete;

  // Starts the sequence again.
  void Rewind() { next_ = 0; }

 private:
  static uint32_t Next() {
    return kValues[next_++ % (sizeof(kValues) / sizeof(kValues[0]))];
  }
  static inline size_t next_ = 0;
};

}  // namespace testing
}  // namespace basic
}  // namespace im

#endif  // TESTS_CORE_BASIC_HASH_SCRIPTED_RANDOM_H_
