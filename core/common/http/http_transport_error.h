#ifndef CORE_COMMON_HTTP_HTTP_TRANSPORT_ERROR_H_
#define CORE_COMMON_HTTP_HTTP_TRANSPORT_ERROR_H_

#include "core/common/jov_error_code.h"

namespace im {
namespace common {

// Codes of exchanges that failed in the transport, reported in place of an
// HTTP status. They are negative, so they never meet a status, and they keep
// the values the platform URL-loading codes of other ports use, so the same
// failure reads the same everywhere.
enum HttpTransportError : int {
  kHttpErrorUnknown = -1,
  kHttpErrorCancelled = -999,
  kHttpErrorBadUrl = -1000,
  kHttpErrorTimedOut = -1001,
  kHttpErrorUnsupportedUrl = -1002,
  kHttpErrorCannotFindHost = -1003,
  kHttpErrorCannotConnectToHost = -1004,
  kHttpErrorConnectionLost = -1005,
  kHttpErrorTooManyRedirects = -1007,
  kHttpErrorBadServerResponse = -1011,
  // The proxy asks for credentials (407): none were given, or it refused
  // those given.
  kHttpErrorUserAuthenticationRequired = -1013,
  kHttpErrorFileDoesNotExist = -1100,
  // The answer's body (or its headers) passed the request's limit.
  kHttpErrorDataLengthExceedsMaximum = -1103,
  kHttpErrorSecureConnectionFailed = -1200,
  kHttpErrorServerCertificateUntrusted = -1202,
  kHttpErrorCannotCreateFile = -3000,
  kHttpErrorCannotOpenFile = -3001,
  kHttpErrorCannotWriteToFile = -3003,
  kHttpErrorCannotMoveFile = -3005,
};

// The code of a request refused before anything was sent: the client is
// busy, the URL is invalid, or the URL (or a redirect) names a scheme other
// than http and https.
constexpr int kHttpErrorRefused = ERR_HTTP_REQUEST_REFUSED;

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_HTTP_HTTP_TRANSPORT_ERROR_H_
