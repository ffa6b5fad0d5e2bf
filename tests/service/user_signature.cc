/*
 * Issues and checks text signatures that bind an application id, a user id and an expiry to a
 * secret. Issue and Check both build the MAC through Mac, so they agree on the signed bytes. Check
 * takes the expiry from the signature's own text, recomputes the MAC over it, and looks at the
 * time only once the MAC matches.
 */
#include "tests/service/user_signature.h"

#include <mbedtls/md.h>

namespace jov_stand_in {

namespace {

// Two digits for each of the 32 bytes of a SHA-256 MAC.
constexpr size_t kMacHexLength = 64;

std::string LowerHex(const unsigned char* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

// Decimal digits without sign or leading zero, at most 20 of them, that fit
// in 64 bits.
bool ParseExpiry(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20 || (text[0] == '0' && text.size() > 1))
    return false;
  uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. After 1844674407370955161 a final 5 is
    // accepted, giving UINT64_MAX, while a final 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (number > (UINT64_MAX - digit) / 10)
      return false;
    number = number * 10 + digit;
  }
  *value = number;
  return true;
}

// Compares without stopping at the first difference.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

// static
std::string UserSignature::DefaultSecret() {
  return "jov stand-in user signature secret";
}

UserSignature::UserSignature(std::string secret) : secret_(std::move(secret)) {}

std::string UserSignature::Mac(uint32_t app_id,
                               const std::string& user_id,
                               uint64_t expiry) const {
  std::string message;
  // Both integers have a fixed width, so the user id can follow without a length or separator.
  // Application id 1400000001 becomes the bytes 53 72 4E 01.
  for (int shift = 24; shift >= 0; shift -= 8)
    message.push_back(static_cast<char>(app_id >> shift));
  for (int shift = 56; shift >= 0; shift -= 8)
    message.push_back(static_cast<char>(expiry >> shift));
  message += user_id;
  unsigned char mac[32];
  if (mbedtls_md_hmac(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256),
                      reinterpret_cast<const unsigned char*>(secret_.data()),
                      secret_.size(),
                      reinterpret_cast<const unsigned char*>(message.data()),
                      message.size(), mac) != 0) {
    // Empty marks a failed computation; Check turns it into kForged.
    return std::string();
  }
  return LowerHex(mac, sizeof(mac));
}

std::string UserSignature::Issue(uint32_t app_id,
                                 const std::string& user_id,
                                 uint64_t expiry) const {
  return std::to_string(expiry) + ":" + Mac(app_id, user_id, expiry);
}

UserSignature::Verdict UserSignature::Check(const std::string& signature,
                                            uint32_t app_id,
                                            const std::string& user_id,
                                            uint64_t now) const {
  const size_t colon = signature.find(':');
  uint64_t expiry = 0;
  if (colon == std::string::npos ||
      !ParseExpiry(signature.substr(0, colon), &expiry)) {
    return Verdict::kForged;
  }
  const std::string mac = signature.substr(colon + 1);
  const std::string expected = Mac(app_id, user_id, expiry);
  if (mac.size() != kMacHexLength || expected.empty() ||
      !SameText(mac, expected)) {
    return Verdict::kForged;
  }
  // The expiry second itself still counts: with expiry 100, now 100 is kValid and now 101 is
  // kExpired.
  return now > expiry ? Verdict::kExpired : Verdict::kValid;
}

}  // namespace jov_stand_in
