#ifndef TESTS_SUPPORT_NET_TEST_SOCKS5_PROXY_H_
#define TESTS_SUPPORT_NET_TEST_SOCKS5_PROXY_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/net/threaded_server.h"

namespace imnet {
namespace test {

// How a TestSocks5Proxy answers; the default is a plain proxy without
// authentication that tunnels to loopback destinations.
struct Socks5Script {
  // Where a connection is dropped without an answer.
  enum class CloseAt {
    kNever,
    kBeforeMethodReply,
    kBeforeAuthReply,
    kBeforeReply,
  };

  // Not empty: user name and password are demanded (method 0x02) and must
  // match; a client that does not offer 0x02 gets method 0xFF.
  std::string user;
  std::string password;
  // Not empty: sent as the answer to the greeting, whatever was offered;
  // the connection goes on only when it is version 5 choosing 0x00 or 0x02.
  std::string method_reply;
  // Not empty: sent as the answer to the authorization, whatever was sent;
  // the connection goes on only when it is 0x01 0x00.
  std::string auth_reply;
  // Not 0: the connect request is refused with this reply code.
  int reply_code = 0;
  // The form of the bound address in a success reply: 0x01 (4 bytes), 0x03
  // (a name) or 0x04 (16 bytes).
  uint8_t bound_address_type = 0x01;
  // Not empty: sent instead of the connect reply, then the connection is
  // closed unless |tunnel_after_reply|.
  std::string reply;
  bool tunnel_after_reply = false;
  CloseAt close_at = CloseAt::kNever;
  // The connect reply waits at the server's gate before its first byte.
  bool hold_reply = false;
  // The connect reply is cut at these offsets; each later piece waits at the
  // gate.
  std::vector<size_t> split_at;
  // Sent right behind a success reply, in the same write, as if the
  // destination had spoken first.
  std::string tunnel_prefix;
};

// What one connection sent, byte for byte.
struct Socks5Record {
  std::string greeting;
  std::string authorization;
  std::string request;
  // Destination taken from the request ("host" text and port).
  std::string destination_host;
  uint16_t destination_port = 0;
  // The tunnel to the destination was opened.
  bool tunneled = false;
};

// A SOCKS5 proxy (RFC 1928, user/password of RFC 1929) on the loopback
// interface that a test scripts. It only tunnels to loopback destinations
// and refuses every other with code 0x02.
class TestSocks5Proxy : public ScriptedServer<Socks5Script, Socks5Record> {
 public:
  TestSocks5Proxy();
  ~TestSocks5Proxy() override;

 protected:
  void HandleConnection(int fd) override;
};

}  // namespace test
}  // namespace imnet

#endif  // TESTS_SUPPORT_NET_TEST_SOCKS5_PROXY_H_
