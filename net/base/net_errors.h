#ifndef NET_BASE_NET_ERRORS_H_
#define NET_BASE_NET_ERRORS_H_

#include <string>

namespace imnet {

// The result of a socket-layer operation: OK, ERR_IO_PENDING when the
// callback will carry the result, another negative code for a failure, or
// (for reads and writes) a positive byte count.
enum Error {
  OK = 0,

#define NET_ERROR(label, value) ERR_##label = value,
#include "net/base/net_error_list.h"
#undef NET_ERROR
};

// "OK" for 0, otherwise "ERR_" and the code's name. A value that is not a
// code is a programming error.
std::string ErrorToShortString(int error);

// Translates an errno value into a code; unknown values become ERR_FAILED
// with a warning.
Error MapSystemError(int os_error);

}  // namespace imnet

#endif  // NET_BASE_NET_ERRORS_H_
