#ifndef BASE_STRINGS_SAFE_STRERROR_H_
#define BASE_STRINGS_SAFE_STRERROR_H_

#include <stddef.h>

#include <string>

namespace imbase {

// Thread-safe text of a system error code. The buffer always ends with a
// terminator; errno is left as it was.
void safe_strerror_r(int err, char* buf, size_t len);
std::string safe_strerror(int err);

}  // namespace imbase

#endif  // BASE_STRINGS_SAFE_STRERROR_H_
