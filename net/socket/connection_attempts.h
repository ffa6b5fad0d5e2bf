#ifndef NET_SOCKET_CONNECTION_ATTEMPTS_H_
#define NET_SOCKET_CONNECTION_ATTEMPTS_H_

#include <vector>

#include "net/base/ip_endpoint.h"

namespace imnet {

// A failed attempt to connect to one endpoint, with its network error.
struct ConnectionAttempt {
  ConnectionAttempt(const IPEndPoint& endpoint, int result)
      : endpoint(endpoint), result(result) {}

  IPEndPoint endpoint;
  int result;
};

using ConnectionAttempts = std::vector<ConnectionAttempt>;

}  // namespace imnet

#endif  // NET_SOCKET_CONNECTION_ATTEMPTS_H_
