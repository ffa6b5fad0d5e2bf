/*
 * These tests drive a stream socket that tunnels through a SOCKS5 proxy: a greeting that offers
 * one method, a user name and password exchange when there are credentials, then the request for
 * the destination. Most tests use a script to bend one of the proxy's answers, connect, and
 * compare the result code, the log and the messages the proxy recorded. The expected messages are
 * written out byte by byte, so a change in the wire format shows up as a difference. Script,
 * records and log belong to the fixture and are shared by the connects of one test, so a script
 * has to be set before its connect.
 */
#include "core/common/proxy/socks5_proxy_socket.h"

#include <netdb.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/common/util/common_util.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "tests/core/common/proxy/proxy_test_util.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/net/test_socks5_proxy.h"

namespace im {
namespace common {
namespace {

using imnet::test::MustNotRun;
using imnet::test::RoundTrip;
using imnet::test::Socks5Record;
using imnet::test::Socks5Script;
using imnet::test::TestCompletionCallback;
using imnet::test::TestSocks5Proxy;

// Takes ints so that values such as 0xFF or port >> 8 need no cast at the call. Appending one byte
// at a time keeps zero bytes, at which a string made from a plain character pointer would end.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// Network byte order, high byte first: port 1080 is 0x0438 and gives the bytes 04 38.
std::string PortBytes(uint16_t port) {
  return Bytes({port >> 8, port & 0xFF});
}

class Socks5ProxySocketTest
    : public test::ScriptedProxySocketTest<Socks5ProxySocket,
                                           TestSocks5Proxy,
                                           Socks5Script> {
 protected:
  // The request the socket must send for the echo server at 127.0.0.1.
  std::string EchoRequest() const {
    // Version 5, the connect command, the reserved zero and address type 1 for IPv4, then the four
    // address bytes. With the echo server on port 8080, 0x1F90, the last two bytes are 1F 90.
    return Bytes({0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1}) +
           PortBytes(echo_.port());
  }

  // Connects through the proxy running |script|; with |credentials| the
  // proxy demands "u" and "p" and the socket has them.
  int ConnectScripted(Socks5Script script, bool credentials) {
    // The script is passed by value, so the additions stay out of the caller's copy. Tests of the
    // authorization answer need credentials on both sides, because without them the handshake has
    // no such step.
    if (credentials) {
      script.user = "u";
      script.password = "p";
    }
    proxy_.set_script(script);
    auto socket = credentials ? MakeSocket("u", "p") : MakeSocket();
    return Connect(socket.get());
  }

  // For tests that make a single connection: a second one fails the size check. When there is no
  // record, the empty one returned keeps records[0] from reading past the end.
  Socks5Record OnlyRecord() const {
    const std::vector<Socks5Record> records = proxy_.records();
    EXPECT_EQ(1u, records.size());
    return records.empty() ? Socks5Record() : records[0];
  }
};

TEST_F(Socks5ProxySocketTest, TunnelsWithoutCredentials) {
  auto socket = MakeSocket();
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_TRUE(socket->IsConnected());
  EXPECT_TRUE(socket->IsConnectedAndIdle());
  EXPECT_EQ("hello through socks",
            RoundTrip(socket.get(), "hello through socks"));

  const Socks5Record record = OnlyRecord();
  // Only the method it can perform: none.
  EXPECT_EQ(Bytes({0x05, 0x01, 0x00}), record.greeting);
  // With the method "none" chosen, the socket goes straight from the greeting to the request.
  EXPECT_EQ("", record.authorization);
  EXPECT_EQ(EchoRequest(), record.request);

  // The peer is the proxy, not the destination.
  imnet::IPEndPoint peer;
  ASSERT_EQ(imnet::OK, socket->GetPeerAddress(&peer));
  EXPECT_EQ(proxy_.port(), peer.port());
}

TEST_F(Socks5ProxySocketTest, AuthenticatesWithUserNameAndPassword) {
  Socks5Script script;
  script.user = "user";
  script.password = "pass";
  proxy_.set_script(script);
  auto socket = MakeSocket("user", "pass");
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_EQ("authenticated", RoundTrip(socket.get(), "authenticated"));

  const Socks5Record record = OnlyRecord();
  // With credentials the greeting still offers one method only, now 0x02. "None" is not offered
  // beside it, which is why MethodChoices expects an answer of 0x00 to be refused in that case.
  EXPECT_EQ(Bytes({0x05, 0x01, 0x02}), record.greeting);
  // Version 1, then each part behind a length byte. The lengths are binary values, 04 and 04 here,
  // not digits.
  EXPECT_EQ(Bytes({0x01, 4}) + "user" + Bytes({4}) + "pass",
            record.authorization);
  EXPECT_EQ(EchoRequest(), record.request);
}

TEST_F(Socks5ProxySocketTest, RefusedAuthentication) {
  Socks5Script script;
  script.user = "user";
  script.password = "secret";
  proxy_.set_script(script);
  auto socket = MakeSocket("user", "wrong");
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
  EXPECT_TRUE(log_.Has("authorization failed:0x01")) << log_.All();
  EXPECT_FALSE(socket->IsConnected());
  // An empty request shows that the socket stops at the refusal and does not name its destination
  // to the proxy.
  EXPECT_EQ("", OnlyRecord().request);
}

// The proxy's method choice: only the method offered is accepted.
TEST_F(Socks5ProxySocketTest, MethodChoices) {
  // Without credentials 0x00 is the one method offered, with them 0x02, so each row answers with
  // something else. That includes 0x00 to a socket with credentials: a proxy that would let it in
  // without them is refused.
  struct Case {
    bool credentials;
    int method;
    const char* log;
  } cases[] = {
      {false, 0x01, "unsupport authorization method:0x01"},
      {false, 0xFF, "unsupport authorization method:0xFF"},
      {false, 0x02, "unsupport authorization method:0x02"},
      {true, 0x00, "unsupport authorization method:0x00"},
      {true, 0x01, "unsupport authorization method:0x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    Socks5Script script;
    script.method_reply = Bytes({0x05, c.method});
    EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED,
              ConnectScripted(script, c.credentials));
    EXPECT_TRUE(log_.Has(c.log)) << log_.All();
  }
}

// A proxy that demands credentials answers 0xFF to a greeting without them.
TEST_F(Socks5ProxySocketTest, CredentialsDemandedButNoneGiven) {
  Socks5Script script;
  script.user = "user";
  script.password = "pass";
  proxy_.set_script(script);
  auto socket = MakeSocket();
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
  EXPECT_TRUE(log_.Has("unsupport authorization method:0xFF"));
}

TEST_F(Socks5ProxySocketTest, EachRefusalCode) {
  // Codes 1 to 8 have texts of their own. 9, the first one beyond them, and 0xFF, the largest a
  // byte can hold, must both fall back to the common text.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {1, "general SOCKS server failure"},
      {2, "connection not allowed by ruleset"},
      {3, "network unreachable"},
      {4, "host unreachable"},
      {5, "connection refused"},
      {6, "TTL expired"},
      {7, "command not supported"},
      {8, "address type not supported"},
      {9, "unknow error"},
      {0xFF, "unknow error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Socks5Script script;
    script.reply_code = c.code;
    proxy_.set_script(script);
    auto socket = MakeSocket();
    EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
    // "0x", two digits and the terminating zero take five bytes. Code 5 becomes "0x05", the
    // two-digit form the log uses.
    char code[8];
    snprintf(code, sizeof(code), "0x%02X", c.code);
    EXPECT_TRUE(log_.Has(std::string("handshake failed|error code:") + code +
                         "|error message:" + c.text))
        << log_.All();
    EXPECT_EQ(c.text, Socks5ProxySocket::ConvertHandshakeState(c.code));
  }
}

// A destination the proxy cannot reach comes back as its refusal.
TEST_F(Socks5ProxySocketTest, UnreachableDestinationIsRefusedByTheProxy) {
  uint16_t closed_port = 0;
  imnet::test::ScopedFd reserved =
      imnet::test::ReserveRefusingPort(false, &closed_port);
  // Built directly because MakeSocket() aims at the echo server's port. The proxy is left to try
  // the closed port itself, so this refusal is a real one and not a scripted code.
  Socks5ProxySocket socket("127.0.0.1", closed_port, proxy_.host(),
                           proxy_.port(), "", "");
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(&socket));
  EXPECT_TRUE(log_.Has("error message:connection refused"));
}

TEST_F(Socks5ProxySocketTest, MalformedReplies) {
  // Each row bends one byte in one of the three answers and leaves the other two empty. The log
  // text tells which step stopped the handshake: a third reply byte of 7, for example, is logged
  // as "invalid RSV field:0x07". The authorization rows need credentials to get that far.
  struct Case {
    const char* name;
    bool credentials;
    std::string method_reply;
    std::string auth_reply;
    std::string reply;
    const char* log;
  } cases[] = {
      {"greeting version", false, Bytes({4, 0}), "", "",
       "invalid version:0x04"},
      {"authorization version", true, "", Bytes({2, 0}), "",
       "invalid version:0x02"},
      {"authorization status", true, "", Bytes({1, 0x7F}), "",
       "authorization failed:0x7F"},
      {"reply version", false, "", "", Bytes({4, 0, 0, 1, 127, 0, 0, 1, 0, 1}),
       "invalid version:0x04"},
      {"reserved byte", false, "", "", Bytes({5, 0, 7, 1, 127, 0, 0, 1, 0, 1}),
       "invalid RSV field:0x07"},
      {"address type", false, "", "", Bytes({5, 0, 0, 2, 127, 0, 0, 1, 0, 1}),
       "invalid address type:0x02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socks5Script script;
    script.method_reply = c.method_reply;
    script.auth_reply = c.auth_reply;
    script.reply = c.reply;
    EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED,
              ConnectScripted(script, c.credentials));
    EXPECT_TRUE(log_.Has(c.log)) << log_.All();
  }
}

// The bound address in the success reply takes each of its three forms;
// the reply is read to exactly its length.
TEST_F(Socks5ProxySocketTest, BoundAddressForms) {
  // The types are an IPv4 address of 4 bytes, a name behind its length byte, and an IPv6 address
  // of 16 bytes. If the socket read too little of the reply, the rest would come out in front of
  // the echoed "form"; if it read too much, it would swallow tunnel bytes.
  for (uint8_t type : {0x01, 0x03, 0x04}) {
    // Cast because a uint8_t would be printed as a character in the trace.
    SCOPED_TRACE(static_cast<int>(type));
    Socks5Script script;
    script.bound_address_type = type;
    proxy_.set_script(script);
    auto socket = MakeSocket();
    ASSERT_EQ(imnet::OK, Connect(socket.get()));
    EXPECT_EQ("form", RoundTrip(socket.get(), "form"));
  }
}

// Bytes the destination sent behind the reply reach the first read.
TEST_F(Socks5ProxySocketTest, TunnelBytesBehindTheReplyAreKept) {
  Socks5Script script;
  script.tunnel_prefix = "early";
  proxy_.set_script(script);
  auto socket = MakeSocket();
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  // The reply's own bytes tell how long it is, so its end can be found even when "early" follows
  // directly behind it.
  EXPECT_EQ("early", imnet::test::ReadOnce(socket.get()));
  EXPECT_EQ("after", RoundTrip(socket.get(), "after"));
}

TEST_F(Socks5ProxySocketTest, DestinationForms) {
  imnet::test::TestEchoServer echo6;
  ASSERT_TRUE(echo6.Start(/*ipv6=*/true));
  struct Case {
    std::string host;
    uint16_t port;
    std::string address;
  } cases[] = {
      {"::1", echo6.port(), Bytes({0x04}) + std::string(15, '\0') + "\x01"},
      {"localhost", echo_.port(), Bytes({0x03, 9}) + "localhost"},
      // The numeric forms the literal parser knows.
      {"0x7f.1", echo_.port(), Bytes({0x01, 127, 0, 0, 1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Socks5ProxySocket socket(c.host, c.port, proxy_.host(), proxy_.port(), "",
                             "");
    ASSERT_EQ(imnet::OK, Connect(&socket));
    EXPECT_EQ("dest", RoundTrip(&socket, "dest"));
    // The records grow with every round of the loop, so the last one belongs to this connect. The
    // assertion above ensures that there is one.
    const Socks5Record record = proxy_.records().back();
    EXPECT_EQ(Bytes({0x05, 0x01, 0x00}) + c.address + PortBytes(c.port),
              record.request);
  }
  // A name is a destination like any other: nothing calls it invalid.
  EXPECT_FALSE(log_.Has("invalid destination host")) << log_.All();
}

// A reply in two pieces, the second held back until the test lets it go:
// the connect stays pending in between and completes after the second read.
TEST_F(Socks5ProxySocketTest, SplitAndSlowReplies) {
  Socks5Script script;
  script.hold_reply = true;
  // Five bytes are the four of the reply head and the first of the bound address. The socket has
  // then seen the success code but must go on waiting for the rest.
  script.split_at = {5};
  proxy_.set_script(script);
  auto socket = MakeSocket();
  // Held before the first byte (a slow proxy), then after five bytes.
  ExpectConnectWaitsAtEveryHold(socket.get(), &proxy_.gate(), 2);
  EXPECT_EQ("split", RoundTrip(socket.get(), "split"));
}

TEST_F(Socks5ProxySocketTest, TruncatedRepliesAndCloses) {
  using CloseAt = Socks5Script::CloseAt;
  // The first three rows close the connection in place of an answer; the others cut the final
  // reply short. In "in the bound address" type 1 promises six more bytes, address and port, and
  // two arrive. In "in the name" the length byte promises nine and five arrive.
  struct Case {
    const char* name;
    CloseAt close_at;
    std::string reply;
    bool credentials;
  } cases[] = {
      {"before the method", CloseAt::kBeforeMethodReply, "", false},
      {"before the authorization answer", CloseAt::kBeforeAuthReply, "", true},
      {"before the reply", CloseAt::kBeforeReply, "", false},
      {"in the reply head", CloseAt::kNever, Bytes({5, 0, 0}), false},
      {"in the bound address", CloseAt::kNever, Bytes({5, 0, 0, 1, 127, 0}),
       false},
      {"in the name", CloseAt::kNever, Bytes({5, 0, 0, 3, 9}) + "local", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socks5Script script;
    script.close_at = c.close_at;
    script.reply = c.reply;
    EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED,
              ConnectScripted(script, c.credentials));
    EXPECT_TRUE(log_.Has("receive 0-length datagram"));
  }
}

// Credentials and destinations that cannot go out fail before any traffic.
TEST_F(Socks5ProxySocketTest, SettingsRefusedBeforeAnyTraffic) {
  // A user name, a password or a destination name goes out behind a single length byte, which
  // holds 255 at most; 256 would wrap to 0. The sizes here are the first that do not fit.
  struct Case {
    const char* name;
    std::string destination;
    std::string user;
    std::string password;
    int result;
    const char* log;
  } cases[] = {
      {"user name of 256 bytes", "127.0.0.1", std::string(256, 'u'), "p",
       imnet::ERR_MALFORMED_IDENTITY,
       "invalid username size:256, must less than 255"},
      {"password of 256 bytes", "127.0.0.1", "u", std::string(256, 'p'),
       imnet::ERR_MALFORMED_IDENTITY,
       "invalid password size:256, must less than 255"},
      {"no destination", "", "", "", imnet::ERR_INVALID_ARGUMENT,
       "destination host is empty"},
      {"name of 256 bytes", std::string(256, 'n'), "", "",
       imnet::ERR_INVALID_ARGUMENT, "invalid destination host size:256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = MakeSocketTo(c.destination, c.user, c.password);
    // The refusal is returned by Connect() itself, so the callback must stay unused.
    EXPECT_EQ(c.result, socket->Connect(MustNotRun("connect")));
    EXPECT_TRUE(log_.Has(c.log)) << log_.All();
  }
  // Lets the loop finish whatever might have been queued before checking that the proxy saw no
  // connection.
  loop_.RunUntilIdle();
  EXPECT_EQ(0, proxy_.accepted());
}

// The largest length a byte can hold, 0xFF, is also the value that a signed char turns into -1.
// The message is 1 + 1 + 255 + 1 + 255 = 513 bytes long.
TEST_F(Socks5ProxySocketTest, LongestCredentialsGoOut) {
  const std::string user(255, 'u');
  const std::string password(255, 'p');
  Socks5Script script;
  script.user = user;
  script.password = password;
  proxy_.set_script(script);
  auto socket = MakeSocket(user, password);
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_EQ(Bytes({0x01, 255}) + user + Bytes({255}) + password,
            OnlyRecord().authorization);
}

TEST_F(Socks5ProxySocketTest, ProxyUnreachable) {
  uint16_t closed_port = 0;
  imnet::test::ScopedFd reserved =
      imnet::test::ReserveRefusingPort(false, &closed_port);
  Socks5ProxySocket refused("127.0.0.1", echo_.port(), "127.0.0.1", closed_port,
                            "", "");
  // The proxy was not reached, so the plain network error comes through and not the SOCKS failure
  // code used for a broken handshake.
  EXPECT_EQ(imnet::ERR_CONNECTION_REFUSED, Connect(&refused));

  // A proxy host that does not resolve leaves nothing to connect to.
  static const util::Resolver kFailing = {
      [](const char*, const char*, const addrinfo*, addrinfo**) {
        return EAI_NONAME;
      },
      [](addrinfo*) {}};
  // The replacement is in force only while the next socket is constructed. That is enough because
  // the constructor resolves the proxy host, and Connect() later reports the failure. The resolver
  // object is static, so the pointer stays valid.
  util::SetResolverForTesting(&kFailing);
  Socks5ProxySocket unresolved("127.0.0.1", echo_.port(), "proxy.invalid", 1080,
                               "", "");
  // Restored before the connect, so later lookups in the process no longer go to the failing
  // resolver.
  util::SetResolverForTesting(nullptr);
  EXPECT_EQ(imnet::ERR_NAME_NOT_RESOLVED, Connect(&unresolved));
}

// Disconnecting or destroying the socket during the handshake drops the
// caller's callback, however the proxy answers afterwards.
TEST_F(Socks5ProxySocketTest, DisconnectOrDestroyDuringTheHandshake) {
  // The helper uses a new socket for each of the two cases and hands Connect() a callback that
  // must not run.
  ExpectNoCallbackAfterDisconnectOrDestroy();
}

// A second Connect on an open tunnel is over at once: it returns OK and its
// callback never runs.
TEST_F(Socks5ProxySocketTest, ConnectOnAnOpenTunnel) {
  auto socket = MakeSocket();
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_EQ(imnet::OK, socket->Connect(MustNotRun("second connect")));
  EXPECT_TRUE(log_.Has("proxy connection has been established"));
  loop_.RunUntilIdle();
  // Still one accepted connection: the second Connect() did not open another, and the round trip
  // below shows that the first tunnel was left intact.
  EXPECT_EQ(1, proxy_.accepted());
  EXPECT_EQ("still", RoundTrip(socket.get(), "still"));
}

// After a failed handshake the caller disconnects and may connect again.
TEST_F(Socks5ProxySocketTest, ReconnectAfterAFailure) {
  Socks5Script refuse;
  refuse.reply_code = 5;
  proxy_.set_script(refuse);
  auto socket = MakeSocket();
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
  socket->Disconnect();
  // A default script drops the refusal code, so the same socket can now succeed.
  proxy_.set_script(Socks5Script());
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_EQ("again", RoundTrip(socket.get(), "again"));
  // The retry made a connection of its own instead of going on with the one on which the handshake
  // had failed.
  EXPECT_EQ(2, proxy_.accepted());
}

}  // namespace
}  // namespace common
}  // namespace im
