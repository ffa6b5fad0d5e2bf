#ifndef CORE_COMMON_PROXY_CLIENT_SOCKET_FACTORY_H_
#define CORE_COMMON_PROXY_CLIENT_SOCKET_FACTORY_H_

#include <memory>

#include "net/base/ip_endpoint.h"
#include "net/socket/tcp_client_socket.h"

namespace im {
namespace common {

// A TCP client socket to |end_point| by the proxy the system configuration
// names: type 1 an HTTP CONNECT proxy socket, type 2 a SOCKS5 proxy socket
// (each with the configured host, port, user name and password, and the
// end point's address as text), any other a direct socket.
std::unique_ptr<imnet::TCPClientSocket> CreateConfiguredClientSocket(
    const imnet::IPEndPoint& end_point);

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_PROXY_CLIENT_SOCKET_FACTORY_H_
