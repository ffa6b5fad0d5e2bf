#ifndef CORE_BASIC_QEP_QEP_H_
#define CORE_BASIC_QEP_QEP_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace im {
namespace basic {

// The login service's cryptography, on mbedtls: the elliptic-curve
// Diffie-Hellman exchange on secp192k1 with an MD5-derived key, random key
// bytes from a CTR-DRBG seeded from the system's entropy, and MD5 digests of
// files and buffers. No shared state; each call has its own contexts.
class QEP {
 public:
  // Size of the own public key (a compressed point) and of the shared key.
  static constexpr size_t kPublicKeyLength = 25;
  static constexpr size_t kSharedKeyLength = 16;
  // The peer key: an uncompressed point, 0x04 and two 24-byte coordinates.
  static constexpr size_t kPeerKeyLength = 49;
  static constexpr size_t kRandomLength = 16;

  // Agrees on a key with the holder of the peer's public key: makes a fresh
  // key pair, writes its public key compressed into |own_public_key| and the
  // MD5 digest of the shared x coordinate (24 bytes, big-endian) into
  // |shared_key|. Returns true when the exchange FAILED (a peer key of
  // another form or length, or not on the curve, or no entropy), leaving
  // both outputs untouched; false on success.
  static bool ecdh(const uint8_t* peer_key,
                   size_t peer_key_length,
                   std::string& own_public_key,
                   std::string& shared_key);

  // 16 random bytes into |out|; returns 0 on success. When the entropy
  // source fails the mbedtls error code is returned and |out| is emptied,
  // so a key drawn from a failed source is never handed out.
  static int rand(std::string& out);

  // The size of the file; 0 with an error text when it cannot be read or is
  // empty. |error| may be null.
  static uint64_t CalculateFileSize(const std::string& path,
                                    std::string* error);
  // MD5 of the file's contents as 32 lowercase hexadecimal characters.
  static bool CalculateFileMd5(const std::string& path,
                               std::string* md5_hex,
                               std::string* error);
  // MD5 of |length| bytes as 16 raw bytes.
  static bool CalculateMd5(const uint8_t* data,
                           int length,
                           std::string* digest,
                           std::string* error);

  // The entropy source that seeds the generator, for tests that make it
  // fail; null restores the system's collector.
  using EntropySource = int (*)(void* data, unsigned char* output, size_t len);
  static void SetEntropySourceForTesting(EntropySource source);
};

}  // namespace basic
}  // namespace im

#endif  // CORE_BASIC_QEP_QEP_H_
