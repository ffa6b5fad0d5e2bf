/*
 * Holds a server key pair on the curve secp192k1 and agrees on keys with clients. A client's
 * compressed point is expanded to a full point and multiplied by the secret, and the MD5 digest of
 * the resulting x coordinate is the 16-byte key. Create() hands out a pair only when seeding,
 * curve loading and both key halves succeeded. The key operations run under the pair's mutex,
 * since they share the curve group and the random generator; the hex and random byte helpers keep
 * no state.
 */
#include "tests/service/server_key_pair.h"

#include <random>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/md5.h>

namespace jov_stand_in {

namespace {

// Bytes in a 192-bit coordinate. A compressed point is thus 1 + 24 = 25 bytes, an uncompressed one
// 1 + 48 = 49.
constexpr size_t kCoordinate = 24;

// Frees a group of big numbers at the end of a scope.
class Numbers {
 public:
  explicit Numbers(std::initializer_list<mbedtls_mpi*> numbers)
      : numbers_(numbers) {
    for (mbedtls_mpi* n : numbers_)
      mbedtls_mpi_init(n);
  }
  ~Numbers() {
    for (mbedtls_mpi* n : numbers_)
      mbedtls_mpi_free(n);
  }

 private:
  // Only pointers: the numbers must be declared before this object, so that they still exist when
  // its destructor frees them.
  std::vector<mbedtls_mpi*> numbers_;
};

}  // namespace

// Cuts each random word into bytes, lowest first, and drops what is left over: for a count of 6,
// the whole first word and two bytes of the second.
std::string RandomBytes(size_t count) {
  std::random_device device;
  std::string bytes;
  while (bytes.size() < count) {
    const uint32_t word = device();
    for (int i = 0; i < 4 && bytes.size() < count; ++i)
      bytes.push_back(static_cast<char>(word >> (8 * i)));
  }
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // The unsigned type keeps bytes from 0x80 up positive, so that both halves index the digits
  // within 0 to 15.
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0x0F]);
  }
  return hex;
}

// Reads either case, two digits a byte: "4f" gives 4 * 16 + 15 = 79. An odd length or a foreign
// character gives an empty string, the same result as for empty input.
std::string FromHex(const std::string& hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2)
    return std::string();
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0)
      return std::string();
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// Every member is initialised before any step that can fail, so the destructor can free them all
// when Create() gives up half way.
ServerKeyPair::ServerKeyPair() {
  mbedtls_entropy_init(&entropy_);
  mbedtls_ctr_drbg_init(&drbg_);
  mbedtls_ecp_group_init(&group_);
  mbedtls_mpi_init(&secret_);
  mbedtls_ecp_point_init(&public_);
}

ServerKeyPair::~ServerKeyPair() {
  mbedtls_ecp_point_free(&public_);
  mbedtls_mpi_free(&secret_);
  mbedtls_ecp_group_free(&group_);
  mbedtls_ctr_drbg_free(&drbg_);
  mbedtls_entropy_free(&entropy_);
}

// static
std::unique_ptr<ServerKeyPair> ServerKeyPair::Create(
    const std::string& private_key_hex) {
  std::unique_ptr<ServerKeyPair> pair(new ServerKeyPair());
  static const char kPersonal[] = "jov stand-in service key";
  // Seeding comes first because both ways of making the key below draw on the generator. The size
  // leaves out the string's closing zero.
  if (mbedtls_ctr_drbg_seed(&pair->drbg_, mbedtls_entropy_func, &pair->entropy_,
                            reinterpret_cast<const unsigned char*>(kPersonal),
                            sizeof(kPersonal) - 1) != 0 ||
      mbedtls_ecp_group_load(&pair->group_, MBEDTLS_ECP_DP_SECP192K1) != 0) {
    return nullptr;
  }
  if (private_key_hex.empty()) {
    if (mbedtls_ecp_gen_keypair(&pair->group_, &pair->secret_, &pair->public_,
                                mbedtls_ctr_drbg_random, &pair->drbg_) != 0) {
      return nullptr;
    }
    return pair;
  }
  const std::string secret = FromHex(private_key_hex);
  // The order matters: the secret must be in the curve's valid range before the public point is
  // computed from it as secret times G. Text that is not hex ends here too, as FromHex() returns
  // nothing for it.
  if (secret.empty() ||
      mbedtls_mpi_read_binary(
          &pair->secret_, reinterpret_cast<const unsigned char*>(secret.data()),
          secret.size()) != 0 ||
      mbedtls_ecp_check_privkey(&pair->group_, &pair->secret_) != 0 ||
      mbedtls_ecp_mul(&pair->group_, &pair->public_, &pair->secret_,
                      &pair->group_.G, mbedtls_ctr_drbg_random,
                      &pair->drbg_) != 0) {
    return nullptr;
  }
  return pair;
}

// The result is 0x04, x and y, 49 bytes in all, or an empty string on failure.
std::string ServerKeyPair::PublicKey() const {
  std::lock_guard<std::mutex> hold(lock_);
  unsigned char out[1 + 2 * kCoordinate];
  size_t length = 0;
  if (mbedtls_ecp_point_write_binary(&group_, &public_,
                                     MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out,
                                     sizeof(out)) != 0) {
    return std::string();
  }
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string ServerKeyPair::PublicKeyHex() const {
  // Takes no lock here, as PublicKey() takes it and the mutex cannot be locked twice by one
  // thread.
  return ToHex(PublicKey());
}

std::string ServerKeyPair::PrivateKeyHex() const {
  std::lock_guard<std::mutex> hold(lock_);
  unsigned char out[kCoordinate];
  // Pads with leading zeros to the full width, so a small secret also gives 48 digits.
  if (mbedtls_mpi_write_binary(&secret_, out, sizeof(out)) != 0)
    return std::string();
  return ToHex(std::string(reinterpret_cast<char*>(out), sizeof(out)));
}

// Rebuilds y from x and the parity in the first byte (0x02 even, 0x03 odd) by solving the curve
// equation for y. The caller holds the lock and has initialised the point, which it also frees.
bool ServerKeyPair::DecompressLocked(const std::string& compressed,
                                     mbedtls_ecp_point* point) const {
  if (compressed.size() != 1 + kCoordinate ||
      (compressed[0] != 0x02 && compressed[0] != 0x03)) {
    return false;
  }
  const bool odd = compressed[0] == 0x03;
  mbedtls_mpi x, rhs, t, exponent, y, check;
  Numbers numbers({&x, &rhs, &t, &exponent, &y, &check});
  const mbedtls_mpi* p = &group_.P;
  // y^2 = x^3 + a x + b (mod p); a is -3 where mbedtls keeps no A.
  bool ok =
      mbedtls_mpi_read_binary(
          &x, reinterpret_cast<const unsigned char*>(compressed.data()) + 1,
          kCoordinate) == 0 &&
      mbedtls_mpi_cmp_mpi(&x, p) < 0 &&
      mbedtls_mpi_mul_mpi(&rhs, &x, &x) == 0 &&
      mbedtls_mpi_mod_mpi(&rhs, &rhs, p) == 0 &&
      mbedtls_mpi_mul_mpi(&rhs, &rhs, &x) == 0;
  // The subtraction can take rhs below zero; the reduction after the constant term is added brings
  // it back to 0 to p - 1.
  if (ok && group_.A.p == nullptr) {
    ok = mbedtls_mpi_mul_int(&t, &x, 3) == 0 &&
         mbedtls_mpi_sub_mpi(&rhs, &rhs, &t) == 0;
  } else if (ok) {
    ok = mbedtls_mpi_mul_mpi(&t, &group_.A, &x) == 0 &&
         mbedtls_mpi_add_mpi(&rhs, &rhs, &t) == 0;
  }
  // p = 3 (mod 4) on this curve, so a root is rhs^((p + 1) / 4).
  ok = ok && mbedtls_mpi_add_mpi(&rhs, &rhs, &group_.B) == 0 &&
       mbedtls_mpi_mod_mpi(&rhs, &rhs, p) == 0 &&
       mbedtls_mpi_get_bit(p, 0) == 1 && mbedtls_mpi_get_bit(p, 1) == 1 &&
       mbedtls_mpi_add_int(&exponent, p, 1) == 0 &&
       mbedtls_mpi_shift_r(&exponent, 2) == 0 &&
       mbedtls_mpi_exp_mod(&y, &rhs, &exponent, p, nullptr) == 0 &&
       mbedtls_mpi_mul_mpi(&check, &y, &y) == 0 &&
       mbedtls_mpi_mod_mpi(&check, &check, p) == 0 &&
       mbedtls_mpi_cmp_mpi(&check, &rhs) == 0;
  // The power yields a number even when rhs has no root, hence the squaring check above. With p =
  // 7 the exponent is 2: rhs 2 gives 4, and 16 mod 7 is 2 again; rhs 3 gives 2, whose square 4 is
  // not 3, so that x is refused.
  if (!ok)
    return false;
  // The roots are y and p - y, and as p is odd one is even and the other odd. With p = 7 and root
  // 4, a prefix of 0x03 picks 7 - 4 = 3.
  if ((mbedtls_mpi_get_bit(&y, 0) == 1) != odd &&
      mbedtls_mpi_sub_mpi(&y, p, &y) != 0) {
    return false;
  }
  // With Z at 1, X and Y are the plain coordinates, the form the public key check expects.
  return mbedtls_mpi_copy(&point->X, &x) == 0 &&
         mbedtls_mpi_copy(&point->Y, &y) == 0 &&
         mbedtls_mpi_lset(&point->Z, 1) == 0 &&
         mbedtls_ecp_check_pubkey(&group_, point) == 0;
}

bool ServerKeyPair::Decompress(const std::string& compressed,
                               std::string* uncompressed) const {
  std::lock_guard<std::mutex> hold(lock_);
  mbedtls_ecp_point point;
  mbedtls_ecp_point_init(&point);
  unsigned char out[1 + 2 * kCoordinate];
  size_t length = 0;
  const bool ok = DecompressLocked(compressed, &point) &&
                  mbedtls_ecp_point_write_binary(
                      &group_, &point, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                      out, sizeof(out)) == 0;
  // Reached on success and failure alike, because the steps above gather into one flag instead of
  // returning early. The output string is changed only on success.
  mbedtls_ecp_point_free(&point);
  if (ok)
    uncompressed->assign(reinterpret_cast<char*>(out), length);
  return ok;
}

bool ServerKeyPair::DeriveSharedKey(const std::string& client_point,
                                    std::string* key) const {
  std::lock_guard<std::mutex> hold(lock_);
  mbedtls_ecp_point point;
  mbedtls_ecp_point_init(&point);
  mbedtls_mpi shared;
  Numbers numbers({&shared});
  unsigned char x[kCoordinate];
  unsigned char digest[16];
  // The point is decompressed and checked before the secret is applied to it. The client gets the
  // same x from its own secret and the server's public point; writing it at a fixed 24 bytes keeps
  // leading zeros, without which the digests would differ. The random generator only blinds the
  // multiplication and does not affect the result.
  const bool ok = DecompressLocked(client_point, &point) &&
                  mbedtls_ecdh_compute_shared(
                      const_cast<mbedtls_ecp_group*>(&group_), &shared, &point,
                      &secret_, mbedtls_ctr_drbg_random, &drbg_) == 0 &&
                  mbedtls_mpi_write_binary(&shared, x, sizeof(x)) == 0 &&
                  mbedtls_md5_ret(x, sizeof(x), digest) == 0;
  mbedtls_ecp_point_free(&point);
  if (ok)
    key->assign(reinterpret_cast<char*>(digest), sizeof(digest));
  return ok;
}

}  // namespace jov_stand_in
