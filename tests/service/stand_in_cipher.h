#ifndef TESTS_SERVICE_STAND_IN_CIPHER_H_
#define TESTS_SERVICE_STAND_IN_CIPHER_H_

#include <stdint.h>

#include <string>

// The stand-in service's own implementation of the frame body cipher, kept
// apart from the library's so that each checks the other: a 16-cycle TEA
// block in a chained mode over a stream of
//   header byte (low 3 bits: padding count) | padding | 2 salt bytes
//   | message | 7 zero bytes.

namespace jov_stand_in {

// One 8-byte block; |key| holds 16 bytes.
std::string TeaBlock(const std::string& block, const std::string& key);
std::string TeaBlockInverse(const std::string& block, const std::string& key);

// Encrypts |message| under the 16-byte |key| with fresh random filler.
std::string SealBody(const std::string& message, const std::string& key);

// Decrypts; false for a malformed ciphertext or a trailer that is not zero.
bool OpenBody(const std::string& cipher,
              const std::string& key,
              std::string* message);

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_STAND_IN_CIPHER_H_
