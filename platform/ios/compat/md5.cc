#include "platform/ios/compat/md5.h"

#include <mbedtls/md5.h>
#include <mbedtls/version.h>

#include "base/logging.h"

namespace jov {
namespace compat {

Md5Digest Md5(const void* data, size_t size) {
  Md5Digest digest{};
  const auto* input = static_cast<const unsigned char*>(data);
#if MBEDTLS_VERSION_MAJOR >= 3
  const int rc = mbedtls_md5(input, size, digest.data());
#else
  const int rc = mbedtls_md5_ret(input, size, digest.data());
#endif
  // Fails only for a broken build of the library (an alternative MD5 engine).
  CHECK(rc == 0);
  return digest;
}

}  // namespace compat
}  // namespace jov
