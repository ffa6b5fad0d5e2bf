/*
 * Turns errno values into the socket layer's error codes, and those codes into printable names.
 * The names are generated from the same NET_ERROR list that builds the enum, so an entry added
 * there becomes printable without a change here. MapSystemError is where failed system calls enter
 * the int results that the socket code passes on.
 */
#include "net/base/net_errors.h"

#include <errno.h>

#include "base/logging.h"
#include "base/strings/safe_strerror.h"

namespace imnet {

std::string ErrorToShortString(int error) {
  // OK is declared outside the list, so the generated cases do not cover it.
  if (error == OK)
    return "OK";

  // A list entry FOO becomes a case for ERR_FOO that stores "FOO"; a value without an entry leaves
  // the pointer null and stops at the CHECK.
  const char* name = nullptr;
  switch (error) {
#define NET_ERROR(label, value) \
  case ERR_##label:             \
    name = #label;              \
    break;
#include "net/base/net_error_list.h"
#undef NET_ERROR
  }
  CHECK(name) << "not a network error code: " << error;
  return std::string("ERR_") + (name ? name : "<unknown>");
}

Error MapSystemError(int os_error) {
  if (os_error != 0)
    VLOG(2) << "Error " << os_error;

  switch (os_error) {
    case 0:
      return OK;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Compiled where the two values differ, since equal case labels are an error.
    case EWOULDBLOCK:
#endif
      // Would-block is no failure: the socket code takes this code as the signal to watch the
      // descriptor and finish later.
      return ERR_IO_PENDING;
    case ECANCELED:
      return ERR_ABORTED;
    case E2BIG:
    case EFAULT:
    case ENODEV:
    case EINVAL:
      return ERR_INVALID_ARGUMENT;
    case EBADF:
      return ERR_INVALID_HANDLE;
    case ENOENT:
    case ENOTDIR:
      return ERR_FILE_NOT_FOUND;
    case ETIMEDOUT:
      return ERR_TIMED_OUT;
    case EFBIG:
      return ERR_FILE_TOO_BIG;
    case EPERM:
    case EACCES:
    case EISDIR:
    case ETXTBSY:
    case EROFS:
      return ERR_ACCESS_DENIED;
    case ENOPROTOOPT:
    case ENOTSUP:
    case ENOSYS:
      return ERR_NOT_IMPLEMENTED;
    case EDEADLK:
    case EBUSY:
    case ENFILE:
    case EMFILE:
    case EUSERS:
    case ENOLCK:
      return ERR_INSUFFICIENT_RESOURCES;
    case ENOMEM:
      return ERR_OUT_OF_MEMORY;
    case ENOTCONN:
      return ERR_SOCKET_NOT_CONNECTED;
    case EEXIST:
      return ERR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERR_FILE_PATH_TOO_LONG;
    case ENOSPC:
    case EDQUOT:
      return ERR_FILE_NO_SPACE;
    case EISCONN:
      return ERR_SOCKET_IS_CONNECTED;
    case EPIPE:
    case ENETRESET:
    case ECONNRESET:
      return ERR_CONNECTION_RESET;
    case ECONNREFUSED:
      return ERR_CONNECTION_REFUSED;
    case ECONNABORTED:
      return ERR_CONNECTION_ABORTED;
    case ENETDOWN:
      return ERR_INTERNET_DISCONNECTED;
    case EADDRNOTAVAIL:
      return ERR_ADDRESS_INVALID;
    case EAFNOSUPPORT:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return ERR_ADDRESS_UNREACHABLE;
    case EMSGSIZE:
      return ERR_MSG_TOO_BIG;
    case EADDRINUSE:
      return ERR_ADDRESS_IN_USE;
    case ENOBUFS:
      return ERR_NO_BUFFER_SPACE;
    // MapConnectError recognises an errno without a case by this ERR_FAILED and replaces it with
    // ERR_CONNECTION_FAILED.
    default:
      LOG(WARNING) << "Unknown error " << imbase::safe_strerror(os_error)
                   << " (" << os_error << ") mapped to net::ERR_FAILED";
      return ERR_FAILED;
  }
}

}  // namespace imnet
