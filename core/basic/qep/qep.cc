/*
 * Agrees on elliptic-curve keys, draws random bytes and computes MD5 digests, using mbedtls
 * contexts that live for a single call. The key agreement and the random draw each build a
 * SeededGenerator first and stop if its status is non-zero. Both digest functions check their
 * arguments, then hand a data-supplying lambda to one helper that owns the hash context. The only
 * state shared between calls is the atomic entropy source pointer, which is read whenever a
 * SeededGenerator is constructed.
 */
#include "core/basic/qep/qep.h"

#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h>

#include "core/basic/qep/seeded_generator.h"

namespace im {
namespace basic {

namespace {

// One secp192k1 coordinate: 192 bits are 24 bytes. A compressed point is thus 1 + 24 = 25 bytes
// and an uncompressed one 1 + 24 + 24 = 49.
constexpr size_t kCoordinateLength = 24;
constexpr size_t kMd5Length = 16;
constexpr size_t kDigestStep = 512;
// Files are read in larger pieces: a large upload's digest pass then costs
// the hashing and few reads. The digest is the same whatever the pieces.
constexpr size_t kFileDigestStep = 64 * 1024;

// Null selects mbedtls_entropy_func. Atomic, as one thread may construct a generator while another
// stores a source.
std::atomic<QEP::EntropySource> g_entropy_source{nullptr};

// Owns the contexts of one exchange.
struct ExchangeContexts {
  // All five members are initialised here because the destructor frees all five, however early
  // ecdh() returns.
  ExchangeContexts() {
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&own_secret);
    mbedtls_ecp_point_init(&own_public);
    mbedtls_ecp_point_init(&peer_public);
    mbedtls_mpi_init(&shared);
  }
  ~ExchangeContexts() {
    mbedtls_mpi_free(&shared);
    mbedtls_ecp_point_free(&peer_public);
    mbedtls_ecp_point_free(&own_public);
    mbedtls_mpi_free(&own_secret);
    mbedtls_ecp_group_free(&group);
  }
  mbedtls_ecp_group group;
  mbedtls_mpi own_secret;
  mbedtls_ecp_point own_public;
  mbedtls_ecp_point peer_public;
  mbedtls_mpi shared;
};

void SetError(std::string* error, const std::string& text) {
  if (error)
    *error = text;
}

// MD5 of what |feed| hands to the update function it is given (an int
// (const uint8_t*, size_t) callable returning the mbedtls code); |feed|
// returns the first non-zero code. False with the error text when mbedtls
// fails.
template <typename Feed>
bool Md5Of(Feed feed, uint8_t digest[kMd5Length], std::string* error) {
  mbedtls_md5_context context;
  mbedtls_md5_init(&context);
  int code = mbedtls_md5_starts_ret(&context);
  if (code != 0) {
    mbedtls_md5_free(&context);
    SetError(error,
             "md5 context starts failed error code:" + std::to_string(code));
    return false;
  }
  // The callable refers to the local context, so |feed| must not keep it beyond its own call.
  code = feed([&context](const uint8_t* data, size_t length) {
    return mbedtls_md5_update_ret(&context, data, length);
  });
  // Skipped after a failed update, so |digest| stays unwritten and the update's code is the one
  // reported.
  if (code == 0)
    code = mbedtls_md5_finish_ret(&context, digest);
  mbedtls_md5_free(&context);
  if (code != 0) {
    SetError(error, "md5 finish failed! code:" + std::to_string(code));
    return false;
  }
  return true;
}

}  // namespace

// Both contexts are initialised before seeding, so the destructor can free them even when seeding
// failed. The DRBG keeps a pointer to |entropy_| for later reseeding, which is why the object must
// stay at its address.
SeededGenerator::SeededGenerator() {
  mbedtls_entropy_init(&entropy_);
  mbedtls_ctr_drbg_init(&drbg_);
  QEP::EntropySource source = g_entropy_source.load();
  status_ = mbedtls_ctr_drbg_seed(
      &drbg_, source ? source : &mbedtls_entropy_func, &entropy_, nullptr, 0);
}

SeededGenerator::~SeededGenerator() {
  mbedtls_ctr_drbg_free(&drbg_);
  mbedtls_entropy_free(&entropy_);
}

// Can fail even when status() is 0: the DRBG reseeds itself after a number of draws, and that
// needs the entropy source again.
int SeededGenerator::Fill(uint8_t* out, size_t length) {
  if (status_ != 0)
    return status_;
  return mbedtls_ctr_drbg_random(&drbg_, out, length);
}

// static
bool QEP::ecdh(const uint8_t* peer_key,
               size_t peer_key_length,
               std::string& own_public_key,
               std::string& shared_key) {
  // Checked before any entropy is gathered. mbedtls would also read a lone zero byte as the point
  // at infinity; the length and prefix tests exclude that form.
  if (!peer_key || peer_key_length != kPeerKeyLength || peer_key[0] != 0x04)
    return true;
  SeededGenerator generator;
  if (generator.status() != 0)
    return true;
  ExchangeContexts c;
  // The order matters: the group must be loaded before a key is made or a point parsed. Reading
  // the peer's point does not prove that it satisfies the curve equation; mbedtls_ecp_check_pubkey
  // does, and must pass before the private scalar is multiplied with it.
  if (mbedtls_ecp_group_load(&c.group, MBEDTLS_ECP_DP_SECP192K1) != 0 ||
      mbedtls_ecp_gen_keypair(&c.group, &c.own_secret, &c.own_public,
                              &mbedtls_ctr_drbg_random,
                              generator.drbg()) != 0 ||
      mbedtls_ecp_point_read_binary(&c.group, &c.peer_public, peer_key,
                                    peer_key_length) != 0 ||
      mbedtls_ecp_check_pubkey(&c.group, &c.peer_public) != 0) {
    return true;
  }
  uint8_t public_key[kPublicKeyLength];
  size_t written = 0;
  if (mbedtls_ecp_point_write_binary(&c.group, &c.own_public,
                                     MBEDTLS_ECP_PF_COMPRESSED, &written,
                                     public_key, sizeof(public_key)) != 0 ||
      written != kPublicKeyLength) {
    return true;
  }
  uint8_t secret[kCoordinateLength];
  uint8_t digest[kMd5Length];
  // The x coordinate is padded with leading zeros to 24 bytes, so a value that fits in 23 bytes is
  // hashed as 0x00 followed by those 23. Both sides must hash this fixed width to get the same
  // key. The generator passed here blinds the multiplication.
  if (mbedtls_ecdh_compute_shared(&c.group, &c.shared, &c.peer_public,
                                  &c.own_secret, &mbedtls_ctr_drbg_random,
                                  generator.drbg()) != 0 ||
      mbedtls_mpi_write_binary(&c.shared, secret, sizeof(secret)) != 0 ||
      mbedtls_md5_ret(secret, sizeof(secret), digest) != 0) {
    return true;
  }
  // Assigned only after the last step that can fail, so no error return leaves a half-updated
  // pair.
  own_public_key.assign(reinterpret_cast<const char*>(public_key),
                        sizeof(public_key));
  shared_key.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
  mbedtls_platform_zeroize(secret, sizeof(secret));
  return false;
}

// static
int QEP::rand(std::string& out) {
  // Cleared before seeding, so both error returns below leave it empty.
  out.clear();
  SeededGenerator generator;
  if (generator.status() != 0)
    return generator.status();
  uint8_t bytes[kRandomLength];
  const int code = generator.Fill(bytes, sizeof(bytes));
  if (code != 0)
    return code;
  out.assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  // Wipes the stack copy; unlike a plain memset, this call is not optimised away for an array
  // about to go out of scope.
  mbedtls_platform_zeroize(bytes, sizeof(bytes));
  return 0;
}

// static
uint64_t QEP::CalculateFileSize(const std::string& path, std::string* error) {
  if (path.empty()) {
    SetError(error, "file path is empty");
    return 0;
  }
  struct stat info;
  // st_size is signed, so it is tested before the cast; a negative value would otherwise turn into
  // a huge size.
  if (stat(path.c_str(), &info) != 0 || info.st_size <= 0) {
    SetError(error, "file:" + path + " do not exist or file content is empty");
    return 0;
  }
  return static_cast<uint64_t>(info.st_size);
}

// static
bool QEP::CalculateFileMd5(const std::string& path,
                           std::string* md5_hex,
                           std::string* error) {
  if (path.empty()) {
    SetError(error, "file path is empty");
    return false;
  }
  if (!md5_hex) {
    SetError(error, "output md5 is null");
    return false;
  }
  // Size 0 stands for every failure, and the error text is already set by then.
  if (CalculateFileSize(path, error) == 0)
    return false;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    SetError(error, "file:" + path + " open failed!");
    return false;
  }
  uint8_t digest[kMd5Length];
  const bool ok = Md5Of(
      [file](auto update) {
        std::vector<uint8_t> chunk(kFileDigestStep);
        size_t got;
        int code = 0;
        // |code| is tested before fread, so a failed update stops the reading. A file of 150000
        // bytes is hashed as 65536, 65536 and 18928 bytes.
        while (code == 0 &&
               (got = fread(chunk.data(), 1, chunk.size(), file)) > 0) {
          code = update(chunk.data(), got);
        }
        return code;
      },
      digest, error);
  // Closed before the result is examined, so success and failure both release the file.
  fclose(file);
  if (!ok)
    return false;
  static const char kHex[] = "0123456789abcdef";
  // Cleared only now, so a failure above leaves the caller's string as it was. The high half of
  // each byte comes first: 0xA7 becomes "a7".
  md5_hex->clear();
  for (uint8_t byte : digest) {
    md5_hex->push_back(kHex[byte >> 4]);
    md5_hex->push_back(kHex[byte & 0x0F]);
  }
  return true;
}

// static
bool QEP::CalculateMd5(const uint8_t* data,
                       int length,
                       std::string* digest,
                       std::string* error) {
  if (!data) {
    SetError(error, "input content is null");
    return false;
  }
  if (length <= 0) {
    SetError(error, "input content_size is 0");
    return false;
  }
  if (!digest) {
    SetError(error, "output md5 is null");
    return false;
  }
  const size_t total = static_cast<size_t>(length);
  uint8_t out[kMd5Length];
  const bool ok = Md5Of(
      [data, total](auto update) {
        int code = 0;
        // Since offset < total holds in the body, total - offset cannot wrap. A length of 1200
        // gives pieces of 512, 512 and 176 bytes.
        for (size_t offset = 0; code == 0 && offset < total;
             offset += kDigestStep) {
          code = update(data + offset, std::min(kDigestStep, total - offset));
        }
        return code;
      },
      out, error);
  if (!ok)
    return false;
  digest->assign(reinterpret_cast<const char*>(out), sizeof(out));
  return true;
}

// static
void QEP::SetEntropySourceForTesting(EntropySource source) {
  // Generators that already exist keep the source they were seeded with.
  g_entropy_source.store(source);
}

}  // namespace basic
}  // namespace im
