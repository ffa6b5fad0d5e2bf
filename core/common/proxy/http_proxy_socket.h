#ifndef CORE_COMMON_PROXY_HTTP_PROXY_SOCKET_H_
#define CORE_COMMON_PROXY_HTTP_PROXY_SOCKET_H_

#include <stdint.h>

#include <string>

#include "core/common/proxy/proxy_client_socket.h"

namespace im {
namespace common {

// A TCP client socket that reaches its destination through an HTTP proxy
// with the CONNECT method (HTTP/1.1), with Basic proxy authorization when it
// has a user name or a password. The channel makes one for proxy type 1.
//
// The tunnel opens only on a reply whose status line carries code 200. The
// reply's header block may be at most kMaxReplySize bytes; bytes behind it
// are the destination's and reach the first Read().
class HttpProxySocket : public ProxyClientSocket {
 public:
  enum State {
    kStateProxyConnect = 0,
    kStateProxyConnectComplete = 1,
    kStateHandshakeWrite = 2,
    kStateHandshakeWriteComplete = 3,
    kStateHandshakeRead = 4,
    kStateHandshakeReadComplete = 5,
    kStateNone = 6,
  };

  // The largest reply header block accepted.
  static constexpr int kMaxReplySize = 8192;

  // The proxy's reply as received so far (|size| bytes at |data|):
  // imnet::OK once its header block is complete and its status line
  // carries 200 (|*header_size|: the block's length, "\r\n\r\n"
  // included; the bytes after it are the destination's), ERR_IO_PENDING
  // while the block is not complete, or the error that ends the handshake
  // (logged): a refusal, or a block that does not end within kMaxReplySize
  // bytes.
  static int CheckReply(const char* data, int size, int* header_size);

  // |destination_host| is an IP literal (an IPv6 one is written in
  // brackets) or a host name; the proxy host is resolved now.
  HttpProxySocket(const std::string& destination_host,
                  uint16_t destination_port,
                  const std::string& proxy_host,
                  uint16_t proxy_port,
                  const std::string& user_name,
                  const std::string& password);
  ~HttpProxySocket() override;

 protected:
  // ProxyClientSocket:
  int CheckSettings() const override;
  int DoStep(int state, int result) override;

 private:
  std::string BuildRequest() const;
  int DoHandshakeReadComplete(int result);
};

// Base64 of RFC 4648 with the standard alphabet and "=" padding, on one
// line.
std::string EncodeBase64(const std::string& text);

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_PROXY_HTTP_PROXY_SOCKET_H_
