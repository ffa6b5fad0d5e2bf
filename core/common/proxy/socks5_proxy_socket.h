#ifndef CORE_COMMON_PROXY_SOCKS5_PROXY_SOCKET_H_
#define CORE_COMMON_PROXY_SOCKS5_PROXY_SOCKET_H_

#include <stdint.h>

#include <string>

#include "core/common/proxy/proxy_client_socket.h"

namespace im {
namespace common {

// A TCP client socket that reaches its destination through a SOCKS5 proxy
// (RFC 1928), authenticating with user name and password (RFC 1929) when it
// has them. The channel makes one for proxy type 2.
//
// The greeting offers only what the socket can do: no authentication
// without credentials, user name and password with them. Each reply is read
// to exactly its length, so bytes that follow it are the destination's and
// reach the first Read().
class Socks5ProxySocket : public ProxyClientSocket {
 public:
  enum State {
    kStateProxyConnect = 0,
    kStateProxyConnectComplete = 1,
    kStateGreetWrite = 2,
    kStateGreetWriteComplete = 3,
    kStateGreetRead = 4,
    kStateGreetReadComplete = 5,
    kStateAuthorizationWrite = 6,
    kStateAuthorizationWriteComplete = 7,
    kStateAuthorizationRead = 8,
    kStateAuthorizationReadComplete = 9,
    kStateHandshakeWrite = 10,
    kStateHandshakeWriteComplete = 11,
    kStateHandshakeRead = 12,
    kStateHandshakeReadComplete = 13,
    kStateNone = 14,
  };

  // The text of a connect reply code ("unknow error" for codes past 8).
  static std::string ConvertHandshakeState(uint8_t code);

  // The proxy's replies, as received so far (|size| bytes at |data|). Each
  // gives imnet::OK for a complete, accepted reply, ERR_IO_PENDING while
  // bytes are missing (|*expected|: the reply's whole length as far as it
  // is known), or the error that ends the handshake (logged).
  //
  // The method choice: version 5 and the method offered, |offered|.
  static int CheckMethodReply(const char* data,
                              int size,
                              uint8_t offered,
                              int* expected);
  // The answer to the user name and password: version 1, status 0.
  static int CheckAuthorizationReply(const char* data, int size, int* expected);
  // The connect reply: version 5, code 0, reserved 0, then the bound
  // address (IPv4, IPv6 or a name with its length) and the port.
  static int CheckConnectReply(const char* data, int size, int* expected);

  // |destination_host| is an IP literal or a host name; the proxy host is
  // resolved now.
  Socks5ProxySocket(const std::string& destination_host,
                    uint16_t destination_port,
                    const std::string& proxy_host,
                    uint16_t proxy_port,
                    const std::string& user_name,
                    const std::string& password);
  ~Socks5ProxySocket() override;

 protected:
  // ProxyClientSocket:
  int CheckSettings() const override;
  int DoStep(int state, int result) override;

 private:
  std::string BuildGreeting() const;
  std::string BuildAuthorization() const;
  std::string BuildConnectRequest() const;

  int DoGreetReadComplete(int result);
  int DoAuthorizationReadComplete(int result);
  int DoHandshakeReadComplete(int result);
  // Takes |rv| of a Check*Reply: reads on in |read_state| while the reply
  // is not complete, else hands the result on.
  int AfterCheck(int rv, int read_state);

  // How many reply bytes the current step needs.
  int expected_size_ = 0;
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_PROXY_SOCKS5_PROXY_SOCKET_H_
