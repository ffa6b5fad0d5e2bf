#ifndef TESTS_SUPPORT_NET_TEST_HTTP_CONNECT_PROXY_H_
#define TESTS_SUPPORT_NET_TEST_HTTP_CONNECT_PROXY_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/net/threaded_server.h"

namespace imnet {
namespace test {

// How a TestHttpConnectProxy answers; the default is a plain proxy without
// authentication that tunnels to loopback destinations.
struct HttpConnectScript {
  // Not empty: Basic proxy credentials are demanded and must match; a
  // request without them, or with others, gets 407.
  std::string user;
  std::string password;
  // The status of the answer; anything but 200 ends the connection after
  // the answer.
  int status = 200;
  // Not empty: sent as the whole answer instead, then the connection is
  // closed unless |tunnel_after_reply|.
  std::string reply;
  bool tunnel_after_reply = false;
  // The connection is dropped without an answer.
  bool close_before_reply = false;
  // The answer waits at the server's gate before its first byte.
  bool hold_reply = false;
  // The answer is cut at these offsets; each later piece waits at the gate.
  std::vector<size_t> split_at;
  // Sent right behind a successful answer, in the same write, as if the
  // destination had spoken first.
  std::string tunnel_prefix;
};

// What one connection sent.
struct HttpConnectRecord {
  // The request head up to and including the empty line.
  std::string head;
  // The request line's target ("host:port", "[v6]:port").
  std::string target;
  // The decoded "user:password" of a Basic Proxy-Authorization header.
  std::string credentials;
  bool tunneled = false;
};

// An HTTP/1.1 CONNECT proxy on the loopback interface that a test scripts.
// It only tunnels to loopback destinations and answers 403 for any other.
class TestHttpConnectProxy
    : public ScriptedServer<HttpConnectScript, HttpConnectRecord> {
 public:
  // Request heads longer than this are refused.
  static constexpr size_t kMaxHead = 16384;

  TestHttpConnectProxy();
  ~TestHttpConnectProxy() override;

 protected:
  void HandleConnection(int fd) override;
};

// Decodes standard Base64 (RFC 4648, padded); false on any other character.
bool DecodeBase64ForTest(const std::string& text, std::string* out);

}  // namespace test
}  // namespace imnet

#endif  // TESTS_SUPPORT_NET_TEST_HTTP_CONNECT_PROXY_H_
