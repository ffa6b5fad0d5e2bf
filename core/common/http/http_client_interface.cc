/*
 * Holds the proxy, time-out and per-request settings in protected fields for a derived transport
 * to use; nothing is checked or sent here.
 */
#include "core/common/http/http_client_interface.h"

namespace im {
namespace common {

HttpClientInterface::HttpClientInterface() = default;
HttpClientInterface::~HttpClientInterface() = default;

void HttpClientInterface::SetProxy(const std::string& host,
                                   int32_t port,
                                   const std::string& user,
                                   const std::string& password) {
  proxy_host_ = host;
  proxy_port_ = port;
  proxy_user_name_ = user;
  proxy_password_ = password;
}

void HttpClientInterface::SetTimeout(int32_t timeout_ms) {
  timeout_ms_ = timeout_ms;
}

// Proxy and time-out stay as set, so they carry over to later requests.
void HttpClientInterface::Clear() {
  method_.clear();
  headers_.Clear();
  max_body_size_ = kDefaultMaxBodySize;
}

}  // namespace common
}  // namespace im
