#ifndef TESTS_SERVICE_SERVER_KEY_PAIR_H_
#define TESTS_SERVICE_SERVER_KEY_PAIR_H_

#include <memory>
#include <mutex>
#include <string>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>

namespace jov_stand_in {

// The service's side of the login key exchange on secp192k1: a static key
// pair whose public key the client knows (uncompressed), and the derivation
// of the shared key from the client's compressed public key. mbedtls reads
// only uncompressed points, so the client's point is decompressed here.
// Thread-safe.
class ServerKeyPair {
 public:
  // A fresh key pair, or the pair of a private scalar of 48 hexadecimal
  // digits; null when the scalar is not a valid private key.
  static std::unique_ptr<ServerKeyPair> Create(
      const std::string& private_key_hex = std::string());
  ~ServerKeyPair();
  ServerKeyPair(const ServerKeyPair&) = delete;
  ServerKeyPair& operator=(const ServerKeyPair&) = delete;

  // 0x04 and the two 24-byte coordinates.
  std::string PublicKey() const;
  // The same as 98 upper-case hexadecimal digits.
  std::string PublicKeyHex() const;
  std::string PrivateKeyHex() const;

  // The MD5 digest of the x coordinate (24 bytes, big-endian) of the shared
  // point with the client's compressed public key (25 bytes). False for
  // another form or a point not on the curve.
  bool DeriveSharedKey(const std::string& client_point, std::string* key) const;

  // The uncompressed form of a compressed point on the curve.
  bool Decompress(const std::string& compressed,
                  std::string* uncompressed) const;

 private:
  ServerKeyPair();
  // Fills |point| from a compressed point; lock held.
  bool DecompressLocked(const std::string& compressed,
                        mbedtls_ecp_point* point) const;

  mutable std::mutex lock_;
  mutable mbedtls_entropy_context entropy_;
  mutable mbedtls_ctr_drbg_context drbg_;
  mbedtls_ecp_group group_;
  mbedtls_mpi secret_;
  mbedtls_ecp_point public_;
};

// Hexadecimal text of bytes (upper case) and bytes of hexadecimal text
// (empty for odd lengths or other characters).
std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// |count| bytes from the system's random device.
std::string RandomBytes(size_t count);

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_SERVER_KEY_PAIR_H_
