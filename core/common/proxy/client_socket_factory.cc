/*
 * Chooses the kind of socket for a new connection from the configuration as it stands at the time
 * of the call. Both proxy sockets are returned through the plain TCP socket type, so the caller
 * handles all three results alike.
 */
#include "core/common/proxy/client_socket_factory.h"

#include <string>

#include "core/common/proxy/http_proxy_socket.h"
#include "core/common/proxy/socks5_proxy_socket.h"
#include "core/common/systemconfig/system_config.h"
#include "net/base/address_list.h"

namespace im {
namespace common {

std::unique_ptr<imnet::TCPClientSocket> CreateConfiguredClientSocket(
    const imnet::IPEndPoint& end_point) {
  SystemConfig* config = SystemConfig::GetInstance();
  const int32_t proxy_type = config->GetProxyType();
  const std::string host = end_point.address().ToString();
  if (proxy_type == 1) {
    return std::make_unique<HttpProxySocket>(
        host, end_point.port(), config->GetProxyHost(), config->GetProxyPort(),
        config->GetProxyUserName(), config->GetProxyPassword());
  }
  if (proxy_type == 2) {
    return std::make_unique<Socks5ProxySocket>(
        host, end_point.port(), config->GetProxyHost(), config->GetProxyPort(),
        config->GetProxyUserName(), config->GetProxyPassword());
  }
  // Zero, negative or unknown types also end up here, and no proxy setting is consulted.
  return std::make_unique<imnet::TCPClientSocket>(
      imnet::AddressList(end_point));
}

}  // namespace common
}  // namespace im
