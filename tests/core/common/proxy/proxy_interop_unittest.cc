// The proxy sockets against proxy programs nobody here wrote: microsocks for
// SOCKS5 and tinyproxy for HTTP CONNECT, both from the system's packages
// (scripts/install_deps.sh), run on loopback ports by the tests. A test
// that cannot start its program fails.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/common/proxy/http_proxy_socket.h"
#include "core/common/proxy/socks5_proxy_socket.h"
#include "net/base/net_errors.h"
#include "tests/core/common/proxy/proxy_test_util.h"
#include "tests/support/net/external_proxy.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/socket_test_util.h"

namespace im {
namespace common {
namespace {

using imnet::test::ExternalProxy;
using imnet::test::RoundTrip;

// These proxies cannot be scripted or held, and they leave no record of what they received. The
// tests therefore judge by the connect result, the socket's log and the echoed bytes. The proxy is
// not started in SetUp() because its kind and credentials differ from test to test.
class ProxyInteropTest : public test::ProxySocketTest {
 protected:
  // Starts |kind| on a free port; the test fails when it cannot.
  void StartProxy(ExternalProxy::Kind kind,
                  const std::string& user = std::string(),
                  const std::string& password = std::string()) {
    proxy_ = std::make_unique<ExternalProxy>(kind);
    std::string error;
    ASSERT_TRUE(proxy_->Start(user, password, &error)) << error;
  }

  // Needs StartProxy() first, since it reads the host and port from proxy_, which is null until
  // then. The socket type cannot be deduced from the arguments, so callers name it; both socket
  // classes take the same six constructor arguments.
  template <typename ProxySocket>
  std::unique_ptr<ProxySocket> MakeSocket(
      const std::string& destination,
      uint16_t port,
      const std::string& user = std::string(),
      const std::string& password = std::string()) {
    return std::make_unique<ProxySocket>(destination, port, proxy_->host(),
                                         proxy_->port(), user, password);
  }

  // Being a member of the derived fixture, it is destroyed before the loop, the log and the echo
  // server in the base.
  std::unique_ptr<ExternalProxy> proxy_;
};

TEST_F(ProxyInteropTest, MicrosocksWithoutCredentials) {
  StartProxy(ExternalProxy::Kind::kMicrosocks);
  auto socket = MakeSocket<Socks5ProxySocket>("127.0.0.1", echo_.port());
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_TRUE(socket->IsConnected());
  // The length checks that the tunnel carries a long stream unchanged, not just one short message.
  const std::string big(200000, 'b');
  EXPECT_EQ(big, RoundTrip(socket.get(), big));
}

TEST_F(ProxyInteropTest, MicrosocksDestinationForms) {
  StartProxy(ExternalProxy::Kind::kMicrosocks);
  imnet::test::TestEchoServer echo6;
  ASSERT_TRUE(echo6.Start(/*ipv6=*/true));
  // "::1" needs the IPv6 echo server started above. "localhost" goes to the proxy as a name, so
  // microsocks does the lookup and connects to the fixture's IPv4 server.
  struct Case {
    const char* host;
    uint16_t port;
  } cases[] = {
      {"::1", echo6.port()},
      {"localhost", echo_.port()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto socket = MakeSocket<Socks5ProxySocket>(c.host, c.port);
    ASSERT_EQ(imnet::OK, Connect(socket.get()));
    EXPECT_EQ("form", RoundTrip(socket.get(), "form"));
  }
}

TEST_F(ProxyInteropTest, MicrosocksWithCredentials) {
  StartProxy(ExternalProxy::Kind::kMicrosocks, "jov", "s3cret");
  auto socket =
      MakeSocket<Socks5ProxySocket>("127.0.0.1", echo_.port(), "jov", "s3cret");
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_EQ("authenticated", RoundTrip(socket.get(), "authenticated"));

  // The proxy accepts the method offered and refuses in the next step, so the failure is logged as
  // an authorization status. The match stops at "0x", which leaves the exact status to microsocks.
  auto wrong =
      MakeSocket<Socks5ProxySocket>("127.0.0.1", echo_.port(), "jov", "nope");
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(wrong.get()));
  EXPECT_TRUE(log_.Has("authorization failed:0x")) << log_.All();

  // Without credentials the greeting offers nothing the proxy accepts.
  auto none = MakeSocket<Socks5ProxySocket>("127.0.0.1", echo_.port());
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(none.get()));
  EXPECT_TRUE(log_.Has("unsupport authorization method:0xFF")) << log_.All();
}

TEST_F(ProxyInteropTest, MicrosocksRefusesAClosedDestination) {
  StartProxy(ExternalProxy::Kind::kMicrosocks);
  uint16_t closed_port = 0;
  // Kept in scope until the connect is over, so that the port stays reserved while the proxy tries
  // it.
  imnet::test::ScopedFd reserved =
      imnet::test::ReserveRefusingPort(false, &closed_port);
  auto socket = MakeSocket<Socks5ProxySocket>("127.0.0.1", closed_port);
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
  // Which refusal code comes back is the proxy's choice, so the text is matched only up to "0x".
  EXPECT_TRUE(log_.Has("handshake failed|error code:0x")) << log_.All();
}

TEST_F(ProxyInteropTest, TinyproxyWithoutCredentials) {
  StartProxy(ExternalProxy::Kind::kTinyproxy);
  // The reply head is in tinyproxy's own words here. The socket has to find the 200 and get past
  // whatever headers follow it.
  auto socket = MakeSocket<HttpProxySocket>("127.0.0.1", echo_.port());
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_TRUE(socket->IsConnected());
  const std::string big(200000, 'h');
  EXPECT_EQ(big, RoundTrip(socket.get(), big));
}

TEST_F(ProxyInteropTest, TinyproxyIPv6Destination) {
  StartProxy(ExternalProxy::Kind::kTinyproxy);
  imnet::test::TestEchoServer echo6;
  ASSERT_TRUE(echo6.Start(/*ipv6=*/true));
  // The socket turns "::1" into "[::1]:port" in the request line, and the round trip shows that
  // tinyproxy reads that form as the IPv6 address.
  auto socket = MakeSocket<HttpProxySocket>("::1", echo6.port());
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_EQ("six", RoundTrip(socket.get(), "six"));
}

TEST_F(ProxyInteropTest, TinyproxyWithCredentials) {
  StartProxy(ExternalProxy::Kind::kTinyproxy, "jov", "s3cret");
  auto socket =
      MakeSocket<HttpProxySocket>("127.0.0.1", echo_.port(), "jov", "s3cret");
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_EQ("authenticated", RoundTrip(socket.get(), "authenticated"));

  // A wrong password first, then no credentials at all: the empty password makes the user name
  // empty too. Each round uses a new socket on the same running proxy.
  for (const char* password : {"nope", ""}) {
    SCOPED_TRACE(password);
    auto refused = MakeSocket<HttpProxySocket>(
        "127.0.0.1", echo_.port(), *password ? "jov" : "", password);
    EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(refused.get()));
    // The match ends before the minor version, so both HTTP/1.0 and HTTP/1.1 replies fit, with any
    // refusing status.
    EXPECT_TRUE(log_.Has("http proxy failed:HTTP/1.")) << log_.All();
  }
}

TEST_F(ProxyInteropTest, TinyproxyRefusesAClosedDestination) {
  StartProxy(ExternalProxy::Kind::kTinyproxy);
  uint16_t closed_port = 0;
  imnet::test::ScopedFd reserved =
      imnet::test::ReserveRefusingPort(false, &closed_port);
  auto socket = MakeSocket<HttpProxySocket>("127.0.0.1", closed_port);
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
  // The connection to the proxy itself succeeds and the proxy's own connect fails. The socket
  // therefore reports a proxy failure and not a refused connection; the status is left open.
  EXPECT_TRUE(log_.Has("http proxy failed:")) << log_.All();
}

}  // namespace
}  // namespace common
}  // namespace im
