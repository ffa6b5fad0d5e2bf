/*
 * Implements a chained block cipher over a padded plaintext stream. Encryption puts the message at
 * its offset, fills in the bytes around it and then runs the chain over the buffer in place;
 * decryption runs the chain backwards, learns the padding count from the first block and checks
 * the trailer at the end. Filler bytes come from one per-thread generator, which a process-wide
 * test hook can replace.
 */
#include "core/basic/hash/tea_chain.h"

#include <string.h>
#include <time.h>

#include <atomic>
#include <random>

namespace im {
namespace basic {
namespace tea {

namespace {

std::atomic<RandomSource> g_random_source{nullptr};

uint32_t SystemSeed() {
  try {
    std::random_device device;
    return device();
  } catch (...) {
    // No entropy device: the filler bytes are not secrets, a clock-derived
    // seed still keeps ciphertexts apart.
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_nsec) ^
           static_cast<uint32_t>(now.tv_sec);
  }
}

// The two rules can differ for the same value: 0xFFFF gives 1 under the modulo rule and 0xFF under
// the other.
uint8_t FillerByte(FillerRule rule) {
  const uint32_t value = NextRandom();
  return static_cast<uint8_t>(
      rule == FillerRule::kLowByteOfModulo ? value % 0xFFFE : value);
}

}  // namespace

Key LoadKey(const uint8_t* key) {
  return Key{{LoadWord(key), LoadWord(key + 4), LoadWord(key + 8),
              LoadWord(key + 12)}};
}

// Both words are read before either is stored, so |out| may be |in|.
void EncryptBlock(const uint8_t* in, const uint8_t* key, uint8_t* out) {
  const Key k = LoadKey(key);
  uint32_t y = LoadWord(in);
  uint32_t z = LoadWord(in + 4);
  EncryptWords(y, z, k);
  StoreWord(out, y);
  StoreWord(out + 4, z);
}

void DecryptBlock(const uint8_t* in, const uint8_t* key, uint8_t* out) {
  const Key k = LoadKey(key);
  uint32_t y = LoadWord(in);
  uint32_t z = LoadWord(in + 4);
  DecryptWords(y, z, k);
  StoreWord(out, y);
  StoreWord(out + 4, z);
}

uint32_t NextRandom() {
  if (RandomSource source = g_random_source.load(std::memory_order_acquire))
    return source();
  // One engine per thread, so drawing needs no lock.
  thread_local std::mt19937 engine(SystemSeed());
  return static_cast<uint32_t>(engine());
}

void SetRandomSourceForTesting(RandomSource source) {
  g_random_source.store(source, std::memory_order_release);
}

void SealInPlace(uint8_t* stream,
                 size_t length,
                 const Key& key,
                 FillerRule rule) {
  // For 5 bytes the padding is 1 and the total 16: header 1, padding 1, salt 2, message 5, trailer
  // 7.
  const size_t pad = PaddingOf(length);
  const size_t total = CipherSize(length);
  stream[0] = static_cast<uint8_t>((FillerByte(rule) & 0xF8) | pad);
  // Padding and salt.
  for (size_t i = 1; i < 3 + pad; ++i)
    stream[i] = FillerByte(rule);
  memset(stream + total - kTrailerSize, 0, kTrailerSize);

  // C0 = X0 = 0; Xi = Pi ^ C(i-1); Ci = TEA(Xi) ^ X(i-1).
  uint32_t cy = 0, cz = 0, xy = 0, xz = 0;
  for (uint8_t* block = stream; block < stream + total; block += kBlockSize) {
    const uint32_t ny = LoadWord(block) ^ cy;
    const uint32_t nz = LoadWord(block + 4) ^ cz;
    uint32_t ty = ny, tz = nz;
    EncryptWords(ty, tz, key);
    cy = ty ^ xy;
    cz = tz ^ xz;
    StoreWord(block, cy);
    StoreWord(block + 4, cz);
    // The chain needs the block as it was before encryption, so it is kept apart from ty and tz.
    xy = ny;
    xz = nz;
  }
}

void Encrypt(const uint8_t* in,
             size_t length,
             const uint8_t* key,
             FillerRule rule,
             uint8_t* out) {
  // Moved before SealInPlace writes the header and filler, which could overwrite an overlapping
  // input.
  if (length)
    memmove(out + MessageOffset(length), in, length);
  SealInPlace(out, length, LoadKey(key), rule);
}

bool Decrypt(const uint8_t* in,
             size_t in_length,
             const uint8_t* key,
             uint8_t* out,
             size_t* out_length) {
  if (in_length % kBlockSize != 0 || in_length < kMinCipherSize)
    return false;
  const Key k = LoadKey(key);

  // Xi = TEA^-1(Ci ^ X(i-1)); Pi = Xi ^ C(i-1).
  uint32_t cy = 0, cz = 0, xy = 0, xz = 0;
  auto next_block = [&](const uint8_t* block, uint8_t plain[kBlockSize]) {
    const uint32_t iy = LoadWord(block);
    const uint32_t iz = LoadWord(block + 4);
    uint32_t ty = iy ^ xy, tz = iz ^ xz;
    DecryptWords(ty, tz, k);
    StoreWord(plain, ty ^ cy);
    StoreWord(plain + 4, tz ^ cz);
    xy = ty;
    xz = tz;
    cy = iy;
    cz = iz;
  };

  uint8_t plain[kBlockSize];
  next_block(in, plain);
  const size_t pad = plain[0] & 0x07;
  // Keeps the subtraction below from wrapping: 16 bytes with a padding count of 7 would need at
  // least 17.
  if (in_length < pad + kOverhead)
    return false;
  const size_t length = in_length - pad - kOverhead;
  if (length > *out_length)
    return false;
  *out_length = length;

  const size_t begin = 3 + pad;       // first message byte in the stream
  const size_t end = begin + length;  // first trailer byte
  bool trailer_zero = true;
  for (size_t pos = 0; pos < in_length; pos += kBlockSize) {
    // The first block was decrypted above for its padding count; doing it again would advance the
    // chain twice.
    if (pos)
      next_block(in + pos, plain);
    // Whole blocks inside the message are copied at once. Output trails the input by at least 3
    // bytes, so decrypting with |out| equal to |in| never overwrites unread ciphertext.
    if (pos >= begin && pos + kBlockSize <= end) {
      memcpy(out + pos - begin, plain, kBlockSize);
      continue;
    }
    for (size_t i = 0; i < kBlockSize; ++i) {
      const size_t at = pos + i;
      // The last 7 bytes must all be zero; the result is gathered without leaving early.
      if (at >= end)
        trailer_zero &= plain[i] == 0;
      else if (at >= begin)
        out[at - begin] = plain[i];
    }
  }
  return trailer_zero;
}

}  // namespace tea
}  // namespace basic
}  // namespace im
