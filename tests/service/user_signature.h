#ifndef TESTS_SERVICE_USER_SIGNATURE_H_
#define TESTS_SERVICE_USER_SIGNATURE_H_

#include <stdint.h>

#include <string>

namespace jov_stand_in {

// The user signatures of the stand-in service. The service issues them
// itself (the program prints one: "jov_stand_in sign <user>") and checks the
// one a client presents at login.
//
// Format, as text:
//   <expiry>:<mac>
// where <expiry> is the last valid moment in seconds since 1970, in decimal
// without sign or leading zeros, and <mac> is 64 lower-case hexadecimal
// digits of HMAC-SHA256 under the service's secret over the 12 + n bytes
//   u32 application id | u64 expiry | the user id's n bytes
// (integers big-endian). A signature is valid for one application id and one
// user id until its expiry has passed.
class UserSignature {
 public:
  enum class Verdict {
    kValid,
    // Well formed and made with the secret, but past its expiry.
    kExpired,
    // Anything else: not of the format, or made for another application,
    // user, expiry or secret.
    kForged,
  };

  // The secret the program uses unless it is given another; for tests and
  // demonstrations only.
  static std::string DefaultSecret();

  explicit UserSignature(std::string secret = DefaultSecret());

  std::string Issue(uint32_t app_id,
                    const std::string& user_id,
                    uint64_t expiry) const;
  // |now| in seconds since 1970.
  Verdict Check(const std::string& signature,
                uint32_t app_id,
                const std::string& user_id,
                uint64_t now) const;

 private:
  std::string Mac(uint32_t app_id,
                  const std::string& user_id,
                  uint64_t expiry) const;

  std::string secret_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_USER_SIGNATURE_H_
