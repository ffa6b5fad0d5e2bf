#include "base/strings/safe_strerror.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace imbase {
namespace {

// glibc offers the GNU strerror_r, which returns a pointer that may or may not
// be the buffer, while POSIX's returns a status. Both are handled here so the
// caller always sees the POSIX contract: 0 and the text in the buffer.
[[maybe_unused]] int HandleResult(int result, char*, size_t) {
  return result;
}

[[maybe_unused]] int HandleResult(char* result, char* buf, size_t len) {
  if (result == nullptr)
    return EINVAL;
  if (result != buf) {
    strncpy(buf, result, len - 1);
    buf[len - 1] = '\0';
  }
  return 0;
}

int wrap_posix_strerror_r(int err, char* buf, size_t len) {
  return HandleResult(strerror_r(err, buf, len), buf, len);
}

}  // namespace

void safe_strerror_r(int err, char* buf, size_t len) {
  if (buf == nullptr || len == 0)
    return;
  const int old_errno = errno;
  const int result = wrap_posix_strerror_r(err, buf, len);
  if (result == 0) {
    buf[len - 1] = '\0';
  } else {
    const int new_errno = errno;
    snprintf(buf, len, "Error %d while retrieving error %d",
             new_errno != old_errno ? new_errno : result, err);
  }
  errno = old_errno;
}

std::string safe_strerror(int err) {
  char buf[256];
  safe_strerror_r(err, buf, sizeof(buf));
  return std::string(buf);
}

}  // namespace imbase
