/*
 * Plays the server side of a SOCKS5 handshake over a blocking descriptor: method choice, optional
 * user name and password, then the request and its reply. Each stage is read in full and recorded
 * before the script may close the connection or replace the answer, so a test can see how far the
 * client got. Scripted bytes are sent as they are, and the handshake goes on only if they tell the
 * client to go on. The last reply goes to AnswerAndRelay(), with a destination descriptor when a
 * tunnel is due.
 */
#include "tests/support/net/test_socks5_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "tests/support/net/loopback.h"
#include "tests/support/net/test_io_loop.h"

namespace imnet {
namespace test {

namespace {

std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string PortBytes(uint16_t port) {
  // High byte first, as the protocol sends it: 8080 is 0x1F90 and becomes 0x1F, 0x90.
  return Bytes({static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port)});
}

// A reply: version 5, |code|, reserved 0, then the bound address and port.
std::string Reply(uint8_t code, uint8_t address_type, uint16_t port) {
  std::string reply = Bytes({0x05, code, 0x00, address_type});
  switch (address_type) {
    case 0x03:
      // The name form starts with its length, and "localhost" has 9 characters.
      reply += Bytes({9}) + "localhost";
      break;
    case 0x04:
      reply += std::string(15, '\0') + Bytes({1});
      break;
    // An unknown type byte is still sent in the header as given, followed by these four address
    // bytes.
    default:
      reply += Bytes({127, 0, 0, 1});
      break;
  }
  return reply + PortBytes(port);
}

// Reads a length byte and that many bytes, appending both to |*raw|.
bool ReadCounted(int fd, std::string* raw, std::string* value) {
  std::string length;
  if (!ReadExactly(fd, 1, &length))
    return false;
  *raw += length;
  // The cast keeps lengths above 127 from turning negative where char is signed. A length of 0
  // reads nothing and gives an empty value.
  if (!ReadExactly(fd, static_cast<uint8_t>(length[0]), value))
    return false;
  *raw += *value;
  return true;
}

}  // namespace

TestSocks5Proxy::TestSocks5Proxy() = default;

TestSocks5Proxy::~TestSocks5Proxy() {
  Stop();
}

void TestSocks5Proxy::HandleConnection(int fd) {
  using CloseAt = Socks5Script::CloseAt;
  size_t index;
  const Socks5Script script = StartRecord(&index);

  // Greeting: version 5, the count of methods, the methods.
  std::string greeting, methods;
  if (!ReadExactly(fd, 1, &greeting) || !ReadCounted(fd, &greeting, &methods))
    return;
  UpdateRecord(index, [&](Socks5Record* r) { r->greeting = greeting; });
  if (script.close_at == CloseAt::kBeforeMethodReply)
    return;

  const bool demand_credentials = !script.user.empty();
  // 0x02 is the user name and password method, 0x00 is no authentication.
  const uint8_t wanted = demand_credentials ? 0x02 : 0x00;
  std::string method_reply = script.method_reply;
  if (method_reply.empty()) {
    // A wrong version is treated like a missing method: both are answered with 0xFF, which ends
    // the connection below.
    const bool offered =
        static_cast<uint8_t>(greeting[0]) == 0x05 &&
        methods.find(static_cast<char>(wanted)) != std::string::npos;
    method_reply = Bytes({0x05, offered ? wanted : uint8_t{0xFF}});
  }
  // The reply is written before it is examined, so a malformed scripted one still reaches the
  // client before the connection ends.
  if (!WriteAll(fd, method_reply) || method_reply.size() != 2 ||
      method_reply[0] != 0x05 ||
      (method_reply[1] != 0x00 && method_reply[1] != 0x02)) {
    return;
  }

  // The reply sent decides, not the script's user: a scripted 0x05 0x02 starts this stage even
  // when no user is set.
  if (method_reply[1] == 0x02) {
    // Version 1, then the user name and the password, each counted.
    std::string authorization, user, password;
    if (!ReadExactly(fd, 1, &authorization) ||
        !ReadCounted(fd, &authorization, &user) ||
        !ReadCounted(fd, &authorization, &password)) {
      return;
    }
    UpdateRecord(index,
                 [&](Socks5Record* r) { r->authorization = authorization; });
    if (script.close_at == CloseAt::kBeforeAuthReply)
      return;
    std::string auth_reply = script.auth_reply;
    if (auth_reply.empty()) {
      const bool match = user == script.user && password == script.password;
      auth_reply = Bytes({0x01, match ? uint8_t{0x00} : uint8_t{0x01}});
    }
    // Only the exact success bytes lead on to the request; any other reply is sent and then the
    // connection ends.
    if (!WriteAll(fd, auth_reply) || auth_reply != Bytes({0x01, 0x00}))
      return;
  }

  // Request: version, command, reserved, address type, address, port.
  std::string request, host;
  if (!ReadExactly(fd, 4, &request))
    return;
  // Only the address type steers the reading. The other bytes go into the record, where a test can
  // check them.
  const uint8_t address_type = static_cast<uint8_t>(request[3]);
  std::string address;
  if (address_type == 0x01 || address_type == 0x04) {
    if (!ReadExactly(fd, address_type == 0x01 ? 4 : 16, &address))
      return;
    request += address;
    char text[INET6_ADDRSTRLEN] = {};
    // The 4 or 16 bytes are already in network order, as inet_ntop() expects, and the buffer is
    // large enough for either family.
    inet_ntop(address_type == 0x01 ? AF_INET : AF_INET6, address.data(), text,
              sizeof(text));
    host = text;
  } else if (address_type == 0x03) {
    if (!ReadCounted(fd, &request, &host))
      return;
  } else {
    return;
  }
  std::string port_bytes;
  if (!ReadExactly(fd, 2, &port_bytes))
    return;
  request += port_bytes;
  // The inner casts stop sign extension: 0x01 and 0xBB give 256 + 187 = 443.
  const uint16_t port =
      static_cast<uint16_t>(static_cast<uint8_t>(port_bytes[0]) << 8 |
                            static_cast<uint8_t>(port_bytes[1]));
  UpdateRecord(index, [&](Socks5Record* r) {
    r->request = request;
    r->destination_host = host;
    r->destination_port = port;
  });
  if (script.close_at == CloseAt::kBeforeReply)
    return;

  ScopedFd destination;
  std::string reply = script.reply;
  bool tunnel = script.tunnel_after_reply;
  if (reply.empty()) {
    uint8_t code = static_cast<uint8_t>(script.reply_code);
    // A scripted failure code is sent without trying the destination. Otherwise the attempt may
    // change the code to 0x02 for a host outside loopback or 0x05 for a failed connection.
    if (code == 0x00) {
      bool allowed = false;
      destination = ConnectToLoopbackHost(host, port, &allowed);
      if (!allowed)
        code = 0x02;
      else if (!destination.is_valid())
        code = 0x05;
    }
    reply = Reply(code, script.bound_address_type, port);
    tunnel = code == 0x00;
    if (tunnel)
      reply += script.tunnel_prefix;
  } else if (tunnel) {
    // The scripted reply is sent unchanged even if this connection fails; the check below then
    // leaves out the tunnel.
    bool allowed = false;
    destination = ConnectToLoopbackHost(host, port, &allowed);
  }

  tunnel = tunnel && destination.is_valid();
  if (tunnel)
    UpdateRecord(index, [](Socks5Record* r) { r->tunneled = true; });
  AnswerAndRelay(fd, reply, script.split_at, script.hold_reply,
                 tunnel ? std::move(destination) : ScopedFd());
}

}  // namespace test
}  // namespace imnet
