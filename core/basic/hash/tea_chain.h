#ifndef CORE_BASIC_HASH_TEA_CHAIN_H_
#define CORE_BASIC_HASH_TEA_CHAIN_H_

#include <stddef.h>
#include <stdint.h>

// The body cipher shared by QSCrypt and the UQ TEA routines: TEA cut to 16
// cycles, in a chained mode with a random header, random padding, two random
// salt bytes and a seven-byte zero trailer. Both front ends are thin wrappers
// over these functions, so their ciphertexts are byte-compatible.
//
// The plaintext stream of a message of L bytes is
//   header (1: low 3 bits the padding count, high 5 bits random)
//   padding (0..7 random bytes) | salt (2 random bytes) | message (L)
//   | trailer (7 zero bytes)
// and its length, L + 10 rounded up to a multiple of 8, is the ciphertext
// length.

namespace im {
namespace basic {
namespace tea {

constexpr size_t kBlockSize = 8;
constexpr size_t kKeySize = 16;
constexpr size_t kTrailerSize = 7;
// Header and salt around the padding.
constexpr size_t kOverhead = 10;
constexpr size_t kMinCipherSize = 16;
constexpr uint32_t kDelta = 0x9E3779B9;
constexpr int kCycles = 16;

// The four big-endian words of a 16-byte key.
struct Key {
  uint32_t k[4];
};
Key LoadKey(const uint8_t* key);

inline uint32_t LoadWord(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreWord(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

inline void EncryptWords(uint32_t& y, uint32_t& z, const Key& key) {
  uint32_t sum = 0;
  for (int i = 0; i < kCycles; ++i) {
    sum += kDelta;
    y += ((z << 4) + key.k[0]) ^ (z + sum) ^ ((z >> 5) + key.k[1]);
    z += ((y << 4) + key.k[2]) ^ (y + sum) ^ ((y >> 5) + key.k[3]);
  }
}

inline void DecryptWords(uint32_t& y, uint32_t& z, const Key& key) {
  uint32_t sum = kDelta * kCycles;  // 0xE3779B90
  for (int i = 0; i < kCycles; ++i) {
    z -= ((y << 4) + key.k[2]) ^ (y + sum) ^ ((y >> 5) + key.k[3]);
    y -= ((z << 4) + key.k[0]) ^ (z + sum) ^ ((z >> 5) + key.k[1]);
    sum -= kDelta;
  }
}

// One 8-byte block.
void EncryptBlock(const uint8_t* in, const uint8_t* key, uint8_t* out);
void DecryptBlock(const uint8_t* in, const uint8_t* key, uint8_t* out);

// Random padding bytes of the message of |length| bytes (0..7).
inline size_t PaddingOf(size_t length) {
  const size_t rest = (length + kOverhead) % kBlockSize;
  return rest ? kBlockSize - rest : 0;
}
// The ciphertext length of a message of |length| bytes.
inline size_t CipherSize(size_t length) {
  return length + kOverhead + PaddingOf(length);
}
// Where the message starts in the plaintext stream.
inline size_t MessageOffset(size_t length) {
  return 3 + PaddingOf(length);
}

// How one random value becomes a filler byte.
enum class FillerRule {
  // The low byte of the value modulo 0xFFFE (QSCrypt).
  kLowByteOfModulo,
  // The low byte of the value (the UQ routines).
  kLowByte,
};

// Encrypts in place. |stream| holds CipherSize(length) bytes with the
// message already at MessageOffset(length); header, padding, salt and
// trailer are written here.
void SealInPlace(uint8_t* stream,
                 size_t length,
                 const Key& key,
                 FillerRule rule);

// Copies the message into |out| (CipherSize(length) bytes; may overlap
// |in|) and encrypts it there.
void Encrypt(const uint8_t* in,
             size_t length,
             const uint8_t* key,
             FillerRule rule,
             uint8_t* out);

// Decrypts |in|. |*out_length| is the room at |out| on entry and the message
// length on success. Fails for a length that is not a multiple of 8 or below
// 16, a padding count that leaves no room for the message or more message
// than room (both before writing), and a non-zero trailer (after the message
// was written).
bool Decrypt(const uint8_t* in,
             size_t in_length,
             const uint8_t* key,
             uint8_t* out,
             size_t* out_length);

// The random values behind headers, paddings and salts: a generator of the
// cipher's own per thread, seeded once from the system's entropy. The C
// library's generator is never read or reseeded.
uint32_t NextRandom();

// Replaces the random values, for known-answer tests; null restores the
// generator.
using RandomSource = uint32_t (*)();
void SetRandomSourceForTesting(RandomSource source);

}  // namespace tea
}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_HASH_TEA_CHAIN_H_
