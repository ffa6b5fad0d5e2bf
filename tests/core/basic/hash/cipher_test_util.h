#ifndef TESTS_CORE_BASIC_HASH_CIPHER_TEST_UTIL_H_
#define TESTS_CORE_BASIC_HASH_CIPHER_TEST_UTIL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "core/basic/hash/qs_crypt.h"
#include "core/basic/hash/tea_chain.h"

namespace im {
namespace basic {
namespace testing {

using Bytes = std::vector<uint8_t>;

// The key 00 01 02 ... 0F.
inline Bytes CountingKey() {
  Bytes key(16);
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<uint8_t>(i);
  return key;
}

inline Bytes FromText(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A cipher with |key| in method 0 both ways.
inline QSCrypt ReadyCrypt(const Bytes& key) {
  QSCrypt crypt;
  crypt.SetKey(key.data(), key.size());
  crypt.SetArith(0, 0);
  return crypt;
}

// Ciphertexts made by hand from the plaintext layout (header, padding,
// salt, message, seven zeros) and the chaining, under CountingKey() with the
// filler values of ScopedScriptedRandom: each filler byte taken modulo
// 0xFFFE (QSCrypt) or as the low byte of the value (the UQ routines).
struct ChainedAnswer {
  std::string message;
  Bytes modulo_cipher;
  Bytes low_byte_cipher;
};

inline std::vector<ChainedAnswer> ChainedAnswers() {
  return {
      {"",
       {0xBF, 0xD3, 0x1B, 0xC4, 0x7F, 0xB8, 0xD2, 0x2C, 0x22, 0x47, 0x35, 0x0D,
        0xA3, 0x04, 0xA8, 0x80},
       {0x45, 0xA7, 0xFA, 0xDF, 0xC4, 0xDC, 0xA3, 0x8B, 0x53, 0x1A, 0x3D, 0x30,
        0x38, 0x83, 0x8C, 0x2C}},
      {std::string("JOV!\0\xff", 6),
       {0x94, 0x31, 0x16, 0xD3, 0x9D, 0x6C, 0x91, 0x7E, 0x5F, 0xEC, 0xFD, 0x45,
        0xFB, 0x04, 0x9E, 0x1B},
       {0xFA, 0x47, 0xC1, 0x43, 0x36, 0x22, 0xFD, 0xEE, 0x42, 0x1A, 0xB0, 0xDF,
        0xE3, 0x07, 0xB1, 0x52}},
      {"1234567",
       {0xC7, 0x74, 0x67, 0x6B, 0x3B, 0xDC, 0x4C, 0x72, 0x46, 0x5A, 0x83, 0x2A,
        0x4D, 0x15, 0x3C, 0x41, 0x7F, 0x85, 0xB3, 0x0F, 0xED, 0x5E, 0xFC, 0x3C},
       {0x79, 0x8C, 0x22, 0xD9, 0x0D, 0x86, 0xB8, 0xCF,
        0xDE, 0xA9, 0xC9, 0xEF, 0xDA, 0x25, 0x7C, 0xD5,
        0xA0, 0x20, 0xD4, 0xB6, 0x3F, 0x32, 0x46, 0x59}},
  };
}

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

#endif  // TESTS_CORE_BASIC_HASH_CIPHER_TEST_UTIL_H_
