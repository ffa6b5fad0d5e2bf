#ifndef PLATFORM_IOS_COMPAT_MD5_H_
#define PLATFORM_IOS_COMPAT_MD5_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string_view>

// MD5 digests for ids (the terminal id, invitation ids), in place of
// CommonCrypto's CC_MD5. Not for security.

namespace jov {
namespace compat {

using Md5Digest = std::array<uint8_t, 16>;

Md5Digest Md5(const void* data, size_t size);
inline Md5Digest Md5(std::string_view text) {
  return Md5(text.data(), text.size());
}

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_MD5_H_
