/*
 * These tests drive a stream socket that tunnels through an HTTP CONNECT proxy, and the Base64
 * encoder that goes with its credentials. A typical test loads a script into a loopback proxy,
 * makes a socket aimed at the loopback echo server and connects, then checks the result code, the
 * collected log or the request head the proxy recorded. The script has to be set before the
 * connect it is meant for. Proxy, log and loop are shared by the connects of one test. A round
 * trip after a successful connect shows that bytes really reach the echo server, not merely that
 * the handshake ended.
 */
#include "core/common/proxy/http_proxy_socket.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/base/io_buffer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "tests/core/common/proxy/proxy_test_util.h"
#include "tests/support/net/loopback.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/net/test_http_connect_proxy.h"

namespace im {
namespace common {
namespace {

using imnet::test::HttpConnectRecord;
using imnet::test::HttpConnectScript;
using imnet::test::MustNotRun;
using imnet::test::RoundTrip;
using imnet::test::TestCompletionCallback;
using imnet::test::TestHttpConnectProxy;

class HttpProxySocketTest
    : public test::ScriptedProxySocketTest<HttpProxySocket,
                                           TestHttpConnectProxy,
                                           HttpConnectScript> {
 protected:
  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The
  // empty record returned after the failure keeps back() from being called on an empty vector.
  HttpConnectRecord LastRecord() const {
    const std::vector<HttpConnectRecord> records = proxy_.records();
    EXPECT_FALSE(records.empty());
    return records.empty() ? HttpConnectRecord() : records.back();
  }

  // Connects with the proxy answering |reply| as it is.
  int ConnectWithReply(const std::string& reply) {
    HttpConnectScript script;
    script.reply = reply;
    script.tunnel_after_reply = true;
    proxy_.set_script(script);
    auto socket = MakeSocket();
    // Connect() waits for the result before the socket goes out of scope, so no pending callback
    // outlives it. Callers get the result code only, and look to the log for the reason.
    return Connect(socket.get());
  }
};

TEST_F(HttpProxySocketTest, TunnelsWithoutCredentials) {
  auto socket = MakeSocket();
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_TRUE(socket->IsConnected());
  EXPECT_EQ("hello through http",
            RoundTrip(socket.get(), "hello through http"));
  EXPECT_EQ("CONNECT 127.0.0.1:" + std::to_string(echo_.port()) +
                " HTTP/1.1\r\n"
                "Proxy-Connection: Keep-Alive\r\n"
                "Content-Length: 0\r\n"
                "\r\n",
            LastRecord().head);

  // The TCP connection ends at the proxy, so the peer address carries the proxy's port and not
  // that of the echo server.
  imnet::IPEndPoint peer;
  ASSERT_EQ(imnet::OK, socket->GetPeerAddress(&peer));
  EXPECT_EQ(proxy_.port(), peer.port());
}

TEST_F(HttpProxySocketTest, AuthenticatesWithBasicCredentials) {
  HttpConnectScript script;
  script.user = "user";
  script.password = "pass";
  proxy_.set_script(script);
  auto socket = MakeSocket("user", "pass");
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  EXPECT_EQ("authenticated", RoundTrip(socket.get(), "authenticated"));
  // "user:pass" in Base64.
  EXPECT_EQ("CONNECT 127.0.0.1:" + std::to_string(echo_.port()) +
                " HTTP/1.1\r\n"
                "Proxy-Connection: Keep-Alive\r\n"
                "Content-Length: 0\r\n"
                "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"
                "\r\n",
            LastRecord().head);
}

TEST_F(HttpProxySocketTest, RefusedAuthentication) {
  HttpConnectScript script;
  script.user = "user";
  script.password = "secret";
  proxy_.set_script(script);
  // Two ways to be refused: a wrong password, and no credentials at all. The empty password stands
  // for the second, and the line that makes the socket then empties the user name as well.
  for (const char* password : {"wrong", ""}) {
    SCOPED_TRACE(password);
    auto socket = MakeSocket(*password ? "user" : "", password);
    EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
    EXPECT_TRUE(log_.Has("http proxy failed:HTTP/1.1 407")) << log_.All();
    EXPECT_FALSE(socket->IsConnected());
  }
}

// Only a status line with code 200 opens the tunnel; "200" elsewhere in
// the reply does not.
TEST_F(HttpProxySocketTest, StatusLines) {
  // The failing rows each rule out a looser check. "2000" fails a match on the first three digits,
  // "201" fails a test for the whole 2xx class, and "200 OK" without a protocol version fails a
  // search for the number alone. The bare "HTTP/1.1 200" row shows that the reason phrase may be
  // missing.
  struct Case {
    const char* reply;
    int result;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", imnet::OK},
      {"HTTP/1.0 200 Connection established\r\n\r\n", imnet::OK},
      {"HTTP/1.1 200\r\n\r\n", imnet::OK},
      {"HTTP/1.1 200 OK\r\nProxy-Agent: test\r\n\r\n", imnet::OK},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n"
       "Content-Length: 200\r\n\r\n",
       imnet::ERR_SOCKS_CONNECTION_FAILED},
      {"HTTP/1.1 403 Forbidden 200\r\n\r\n",
       imnet::ERR_SOCKS_CONNECTION_FAILED},
      {"HTTP/1.1 502 Bad Gateway\r\nX-Code: 200\r\n\r\n",
       imnet::ERR_SOCKS_CONNECTION_FAILED},
      {"HTTP/1.1 2000 OK\r\n\r\n", imnet::ERR_SOCKS_CONNECTION_FAILED},
      {"HTTP/1.1 201 Created\r\n\r\n", imnet::ERR_SOCKS_CONNECTION_FAILED},
      {"200 OK\r\n\r\n", imnet::ERR_SOCKS_CONNECTION_FAILED},
      {"SSH-2.0-200\r\n\r\n", imnet::ERR_SOCKS_CONNECTION_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(c.result, ConnectWithReply(c.reply));
  }
  // The proxy's header block is logged on one line, its breaks escaped.
  EXPECT_TRUE(log_.Has(
      "http proxy failed:HTTP/1.1 407 Proxy Authentication Required\\r\\n"
      "Content-Length: 200\\r\\n\\r\\n\n"))
      << log_.All();
}

// Here the script gives only the status and the proxy words the reply itself. Both refusals return
// the same error code, so the log is the place where a 403 can be told from a 502.
TEST_F(HttpProxySocketTest, RefusalsOfTheProxy) {
  struct Case {
    int status;
    const char* log;
  } cases[] = {
      {403, "http proxy failed:HTTP/1.1 403 Forbidden"},
      {502, "http proxy failed:HTTP/1.1 502 Bad Gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    HttpConnectScript script;
    script.status = c.status;
    proxy_.set_script(script);
    auto socket = MakeSocket();
    EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
    EXPECT_TRUE(log_.Has(c.log)) << log_.All();
  }
}

// The status line alone keeps the socket reading; the empty line that ends
// the header block, held back by the proxy, completes the connect.
TEST_F(HttpProxySocketTest, SplitAndSlowReplies) {
  HttpConnectScript script;
  script.hold_reply = true;
  const std::string status_line = "HTTP/1.1 200 Connection established\r\n";
  // The first piece ends after 37 bytes, the length of the status line. The script sets no reply
  // of its own, so the split falls on the line's end only while the proxy's success reply starts
  // with exactly this text.
  script.split_at = {status_line.size()};
  proxy_.set_script(script);
  auto socket = MakeSocket();
  // The two holds are before the first byte and after the status line. A socket that reported
  // success on seeing the 200 would already have a result at the second hold and fail there.
  ExpectConnectWaitsAtEveryHold(socket.get(), &proxy_.gate(), 2);
  EXPECT_EQ("split", RoundTrip(socket.get(), "split"));
}

// A reply past the first 128 bytes grows the buffer; one past the largest
// header block fails.
TEST_F(HttpProxySocketTest, LongAndOversizedReplies) {
  // One filler line is 10 + 1000 + 2 = 1012 bytes. Seven of them behind the 17-byte status line,
  // plus the empty line, make 7103 bytes, which is below the 8192 that the log line at the end of
  // the test reports.
  const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  std::string longer = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 7; ++i)
    longer += filler;
  EXPECT_EQ(imnet::OK, ConnectWithReply(longer + "\r\n"));

  std::string oversized = "HTTP/1.1 200 OK\r\n";
  // The size is tested before the closing empty line is added, so the headers alone exceed the
  // limit. Against 8192, eight fillers give 8113 bytes and a ninth is added, which makes 9125.
  while (oversized.size() <= HttpProxySocket::kMaxReplySize)
    oversized += filler;
  EXPECT_EQ(imnet::ERR_RESPONSE_HEADERS_TOO_BIG,
            ConnectWithReply(oversized + "\r\n"));
  EXPECT_TRUE(log_.Has("http proxy reply too large:8192")) << log_.All();
}

TEST_F(HttpProxySocketTest, TruncatedRepliesAndCloses) {
  // The proxy closes without sending a byte, so the connect has to fail on the end of the stream
  // instead of waiting for a reply.
  HttpConnectScript closing;
  closing.close_before_reply = true;
  proxy_.set_script(closing);
  auto socket = MakeSocket();
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(socket.get()));
  EXPECT_TRUE(log_.Has("receive 0-length datagram"));

  // The status line is complete and says 200, but the stream ends before the empty line. The code
  // alone must not open the tunnel.
  HttpConnectScript truncated;
  truncated.reply = "HTTP/1.1 200 Connection established\r\n";
  proxy_.set_script(truncated);
  auto other = MakeSocket();
  EXPECT_EQ(imnet::ERR_SOCKS_CONNECTION_FAILED, Connect(other.get()));
}

// Bytes the destination sent behind the reply reach the first read.
TEST_F(HttpProxySocketTest, TunnelBytesBehindTheReplyAreKept) {
  HttpConnectScript script;
  script.tunnel_prefix = "early";
  proxy_.set_script(script);
  auto socket = MakeSocket();
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  // The tunnel is open, but unread bytes are waiting in it, so the socket counts as connected and
  // not as idle.
  EXPECT_FALSE(socket->IsConnectedAndIdle());
  // Three bytes are fewer than the five of "early", so the kept bytes have to be handed out over
  // two reads.
  auto buffer = imbase::MakeRefCounted<imnet::IOBuffer>(3);
  // Kept bytes come at once, as far as the buffer takes them.
  EXPECT_EQ(3, socket->Read(buffer.get(), 3, MustNotRun("read")));
  EXPECT_EQ("ear", std::string(buffer->data(), 3));
  // Two bytes are left of the five. The call returns those two at once instead of waiting to fill
  // the third, and its callback must not run.
  EXPECT_EQ(2, socket->ReadIfReady(buffer.get(), 3, MustNotRun("read")));
  EXPECT_EQ("ly", std::string(buffer->data(), 2));
  EXPECT_EQ("after", RoundTrip(socket.get(), "after"));
}

// An IPv6 destination is written in brackets, and the tunnel works.
TEST_F(HttpProxySocketTest, IPv6DestinationInBrackets) {
  imnet::test::TestEchoServer echo6;
  ASSERT_TRUE(echo6.Start(/*ipv6=*/true));
  // Built directly because MakeSocket() aims at the port of the fixture's own echo server. The
  // address is given without brackets; the socket adds them.
  HttpProxySocket socket("::1", echo6.port(), proxy_.host(), proxy_.port(), "",
                         "");
  ASSERT_EQ(imnet::OK, Connect(&socket));
  EXPECT_EQ("six", RoundTrip(&socket, "six"));
  EXPECT_EQ("CONNECT [::1]:" + std::to_string(echo6.port()) + " HTTP/1.1\r\n",
            LastRecord().head.substr(0, LastRecord().head.find("\r\n") + 2));
}

// Credentials of 57 bytes and more still make one header line.
TEST_F(HttpProxySocketTest, LongCredentialsStayOnOneLine) {
  // The pair is 100 + 1 + 155 = 256 bytes, which Base64 turns into 344 characters. A line break
  // inside them would end the header line early.
  const std::string user(100, 'u');
  const std::string password(155, 'p');
  HttpConnectScript script;
  script.user = user;
  script.password = password;
  proxy_.set_script(script);
  auto socket = MakeSocket(user, password);
  ASSERT_EQ(imnet::OK, Connect(socket.get()));
  const HttpConnectRecord record = LastRecord();
  EXPECT_EQ(user + ":" + password, record.credentials);
  // Request line, two fixed headers, the authorization, the empty line.
  size_t lines = 0;
  // Each line ends with one CRLF, so counting the pairs counts the lines. The search resumes at at
  // + 2 to step over the pair just found. A break inside the encoded credentials would raise the
  // count to six.
  for (size_t at = record.head.find("\r\n"); at != std::string::npos;
       at = record.head.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(5u, lines);
}

TEST_F(HttpProxySocketTest, SettingsRefusedBeforeAnyTraffic) {
  // The destination is written into the request line as it is. A line break there would start a
  // header of its own, and a space would end the target early, so both are refused.
  struct Case {
    const char* name;
    std::string destination;
    std::string user;
    std::string password;
    int result;
  } cases[] = {
      {"line feed in the user name", "127.0.0.1", "us\ner", "p",
       imnet::ERR_MALFORMED_IDENTITY},
      {"carriage return in the password", "127.0.0.1", "u", "pa\rss",
       imnet::ERR_MALFORMED_IDENTITY},
      {"user name of 256 bytes", "127.0.0.1", std::string(256, 'u'), "p",
       imnet::ERR_MALFORMED_IDENTITY},
      {"password of 256 bytes", "127.0.0.1", "u", std::string(256, 'p'),
       imnet::ERR_MALFORMED_IDENTITY},
      {"no destination", "", "", "", imnet::ERR_INVALID_ARGUMENT},
      {"line break in the destination", "127.0.0.1\r\nX-Injected: 1", "", "",
       imnet::ERR_INVALID_ARGUMENT},
      {"space in the destination", "127.0.0.1 HTTP/1.0", "", "",
       imnet::ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpProxySocket socket(c.destination, echo_.port(), proxy_.host(),
                           proxy_.port(), c.user, c.password);
    // The error comes back from Connect() itself, so the callback must stay unused.
    EXPECT_EQ(c.result, socket.Connect(MustNotRun("connect")));
  }
  // Running the loop until it is idle gives a stray callback or connection the chance to show up
  // before the proxy's count is checked.
  loop_.RunUntilIdle();
  EXPECT_EQ(0, proxy_.accepted());
}

// The helper lets the proxy reach its hold first, so the socket is dropped in the middle of the
// exchange and not before it has begun.
TEST_F(HttpProxySocketTest, DisconnectOrDestroyDuringTheHandshake) {
  ExpectNoCallbackAfterDisconnectOrDestroy();
}

// Test vectors of RFC 4648.
TEST(EncodeBase64Test, KnownAnswers) {
  // The rows cover each remainder of a division by three: one byte left gives "==", two give "=",
  // none gives no padding. For "f", 0x66, the bits 011001 and 10 filled up to 100000 are 25 and
  // 32, which gives "Zg==".
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.out, EncodeBase64(c.in)) << c.in;
  // Covers the last two characters of the alphabet and bytes above 0x7F, which a signed char would
  // extend with ones. The bits 111111, 111110 and 1111 filled up to 111100 are 63, 62 and 60,
  // hence "/", "+" and "8".
  EXPECT_EQ("/+8=", EncodeBase64("\xff\xef"));
  // 57 bytes and more: no line break anywhere.
  EXPECT_EQ(std::string::npos, EncodeBase64(std::string(120, 'a')).find('\n'));
  // 120 bytes are 40 groups of three with four characters each, so 160 leaves no room for padding
  // or breaks.
  EXPECT_EQ(160u, EncodeBase64(std::string(120, 'a')).size());
}

}  // namespace
}  // namespace common
}  // namespace im
