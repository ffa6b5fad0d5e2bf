/*
 * Fallbacks for a transport that can't tune its connection: each setter logs an error and returns
 * false, changing nothing.
 */
#include "net/socket/transport_client_socket.h"

#include "base/logging.h"

namespace imnet {

bool TransportClientSocket::SetNoDelay(bool no_delay) {
  LOG(ERROR) << "Not implemented reached in " << __PRETTY_FUNCTION__;
  return false;
}

bool TransportClientSocket::SetKeepAlive(bool enable, int delay_secs) {
  LOG(ERROR) << "Not implemented reached in " << __PRETTY_FUNCTION__;
  return false;
}

}  // namespace imnet
