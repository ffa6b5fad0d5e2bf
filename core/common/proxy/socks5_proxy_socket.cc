/*
 * Performs the client side of a SOCKS5 handshake: a greeting, a user name and password exchange
 * when there are credentials, and the connect request. DoStep() maps each state to a shared helper
 * of ProxyClientSocket or to one of the read-complete methods here. Those add the new bytes, let a
 * static check judge the reply so far, and then read on, move to the next message or fail. The
 * checks also set expected_size_, which caps each read at the bytes the reply still lacks. Nothing
 * behind a reply is therefore taken from the TCP socket, and no tunnel bytes need to be kept.
 */
#include "core/common/proxy/socks5_proxy_socket.h"

#include "base/logging.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"

namespace im {
namespace common {

namespace {

constexpr uint8_t kSocksVersion = 0x05;
// The user name and password exchange carries its own version number, separate from the SOCKS
// version.
constexpr uint8_t kAuthorizationVersion = 0x01;
constexpr uint8_t kMethodNone = 0x00;
constexpr uint8_t kMethodUserPassword = 0x02;
constexpr uint8_t kCommandConnect = 0x01;
constexpr uint8_t kAddressIPv4 = 0x01;
constexpr uint8_t kAddressName = 0x03;
constexpr uint8_t kAddressIPv6 = 0x04;

// The reply buffer starts here and never needs more than a reply with a
// 255-byte name (262 bytes).
constexpr int kInitialReplyCapacity = 64;
// Doubling from 64 goes through 128 and 256, so 512 is the first size that holds 262 bytes.
constexpr int kMaxReplyCapacity = 512;
// Version, reply code, reserved, address type and the first address byte:
// enough to know the whole reply's length.
constexpr int kReplyHeadSize = 5;
constexpr size_t kMaxNameSize = 255;

// The reply codes of RFC 1928.
enum HandshakeState {
  kSuccess = 0,
  kGeneralFailure = 1,
  kNotAllowed = 2,
  kNetworkUnreachable = 3,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kTTLExpired = 6,
  kCommandNotSupported = 7,
  kAddressTypeNotSupported = 8,
};

// char may be signed: without the cast a length byte of 0xFF could read as -1. The caller must
// have checked that |index| lies within the data.
uint8_t ByteAt(const char* data, int index) {
  return static_cast<uint8_t>(data[index]);
}

}  // namespace

// static
std::string Socks5ProxySocket::ConvertHandshakeState(uint8_t code) {
  switch (code) {
    case kSuccess:
      return "success";
    case kGeneralFailure:
      return "general SOCKS server failure";
    case kNotAllowed:
      return "connection not allowed by ruleset";
    case kNetworkUnreachable:
      return "network unreachable";
    case kHostUnreachable:
      return "host unreachable";
    case kConnectionRefused:
      return "connection refused";
    case kTTLExpired:
      return "TTL expired";
    case kCommandNotSupported:
      return "command not supported";
    case kAddressTypeNotSupported:
      return "address type not supported";
    // Codes from 9 up end here; the text is only for the log, as any code but 0 fails the
    // handshake.
    default:
      return "unknow error";
  }
}

Socks5ProxySocket::Socks5ProxySocket(const std::string& destination_host,
                                     uint16_t destination_port,
                                     const std::string& proxy_host,
                                     uint16_t proxy_port,
                                     const std::string& user_name,
                                     const std::string& password)
    : ProxyClientSocket(destination_host,
                        destination_port,
                        proxy_host,
                        proxy_port,
                        user_name,
                        password,
                        kStateNone,
                        kStateProxyConnect,
                        kInitialReplyCapacity,
                        kMaxReplyCapacity) {}

Socks5ProxySocket::~Socks5ProxySocket() = default;

int Socks5ProxySocket::CheckSettings() const {
  // A name travels with a one-byte length: a longer one would go out cut.
  imnet::IPAddress address;
  // A literal is sent as 4 or 16 raw bytes, so the limit applies to names only.
  if (!address.AssignFromIPLiteral(destination_host()) &&
      destination_host().size() > kMaxNameSize) {
    JOV_LOG(kError, util::FormatString("invalid destination host size:%zu",
                                       destination_host().size()));
    return imnet::ERR_INVALID_ARGUMENT;
  }
  return imnet::OK;
}

// Each message passes through four states: write, write complete, read, read complete. Write and
// read states are entered with OK, while the complete states get the TCP result, a byte count or
// an error.
int Socks5ProxySocket::DoStep(int state, int result) {
  switch (state) {
    case kStateProxyConnect:
      CHECK_EQ(imnet::OK, result);
      return DoProxyConnect(kStateProxyConnectComplete);
    case kStateProxyConnectComplete:
      return DoProxyConnectComplete(result, kStateGreetWrite);

    case kStateGreetWrite:
      CHECK_EQ(imnet::OK, result);
      // The message is built only for its first write; after a short write the buffered rest is
      // sent and the empty string is ignored.
      return DoWriteMessage(writing_message() ? std::string() : BuildGreeting(),
                            kStateGreetWriteComplete);
    case kStateGreetWriteComplete:
      // Must be set before the read state runs, which computes its read size from it. Setting it
      // again after a short write changes nothing.
      expected_size_ = 2;
      return DoWriteMessageComplete(result, kStateGreetWrite, kStateGreetRead);
    case kStateGreetRead:
      CHECK_EQ(imnet::OK, result);
      // Asks only for what is missing: with 1 of 2 bytes received, it reads at most 1.
      return DoReadReply(kStateGreetReadComplete,
                         expected_size_ - reply_size());
    case kStateGreetReadComplete:
      return DoGreetReadComplete(result);

    case kStateAuthorizationWrite:
      CHECK_EQ(imnet::OK, result);
      return DoWriteMessage(
          writing_message() ? std::string() : BuildAuthorization(),
          kStateAuthorizationWriteComplete);
    case kStateAuthorizationWriteComplete:
      expected_size_ = 2;
      return DoWriteMessageComplete(result, kStateAuthorizationWrite,
                                    kStateAuthorizationRead);
    case kStateAuthorizationRead:
      CHECK_EQ(imnet::OK, result);
      return DoReadReply(kStateAuthorizationReadComplete,
                         expected_size_ - reply_size());
    case kStateAuthorizationReadComplete:
      return DoAuthorizationReadComplete(result);

    case kStateHandshakeWrite:
      CHECK_EQ(imnet::OK, result);
      return DoWriteMessage(
          writing_message() ? std::string() : BuildConnectRequest(),
          kStateHandshakeWriteComplete);
    case kStateHandshakeWriteComplete:
      // Only the head is requested at first; CheckConnectReply() raises this once the address type
      // is known.
      expected_size_ = kReplyHeadSize;
      return DoWriteMessageComplete(result, kStateHandshakeWrite,
                                    kStateHandshakeRead);
    case kStateHandshakeRead:
      CHECK_EQ(imnet::OK, result);
      return DoReadReply(kStateHandshakeReadComplete,
                         expected_size_ - reply_size());
    case kStateHandshakeReadComplete:
      return DoHandshakeReadComplete(result);

    default:
      // No next state is set, so the loop ends with this error.
      JOV_LOG(kError, "bad state");
      return imnet::ERR_UNEXPECTED;
  }
}

std::string Socks5ProxySocket::BuildGreeting() const {
  // One method: the one this socket can perform with what it was given.
  const uint8_t method = has_credentials() ? kMethodUserPassword : kMethodNone;
  // Version, number of methods, method: 05 01 00 without credentials, 05 01 02 with them.
  return std::string{static_cast<char>(kSocksVersion), 0x01,
                     static_cast<char>(method)};
}

std::string Socks5ProxySocket::BuildAuthorization() const {
  std::string message(1, static_cast<char>(kAuthorizationVersion));
  // Connect() has limited both sizes to 255, so each fits its length byte. User name "ab" with
  // password "c" gives 01 02 61 62 01 63.
  message.push_back(static_cast<char>(user_name().size()));
  message += user_name();
  message.push_back(static_cast<char>(password().size()));
  message += password();
  return message;
}

// Name "a.b" with port 443 gives 05 01 00 03 03 61 2E 62 01 BB: version, command, reserved,
// address type, name length, name, port.
std::string Socks5ProxySocket::BuildConnectRequest() const {
  std::string request{static_cast<char>(kSocksVersion),
                      static_cast<char>(kCommandConnect), 0x00};
  imnet::IPAddress address;
  if (address.AssignFromIPLiteral(destination_host())) {
    request.push_back(
        static_cast<char>(address.IsIPv4() ? kAddressIPv4 : kAddressIPv6));
    request.append(reinterpret_cast<const char*>(address.bytes().data()),
                   address.size());
  } else {
    // A name: the proxy resolves it.
    request.push_back(static_cast<char>(kAddressName));
    // CheckSettings() has refused names above 255 bytes, so the size is not cut here.
    request.push_back(static_cast<char>(destination_host().size()));
    request += destination_host();
  }
  // The port goes high byte first: 443 is sent as 01 BB.
  request.push_back(static_cast<char>(destination_port() >> 8));
  request.push_back(static_cast<char>(destination_port() & 0xFF));
  return request;
}

// Turns "reply not complete" into another read. ERR_IO_PENDING must not leave the step as it is,
// because DoLoop() would stop and wait for a TCP completion although no operation is running. OK
// can thus mean complete or incomplete, and callers compare reply_size() with expected_size_ to
// tell which.
int Socks5ProxySocket::AfterCheck(int rv, int read_state) {
  if (rv == imnet::ERR_IO_PENDING) {
    set_next_state(read_state);
    return imnet::OK;
  }
  return rv;
}

// static
int Socks5ProxySocket::CheckMethodReply(const char* data,
                                        int size,
                                        uint8_t offered,
                                        int* expected) {
  *expected = 2;
  // |*expected| is already set at this point, so the caller knows how much to read even when the
  // reply is incomplete.
  if (size < *expected)
    return imnet::ERR_IO_PENDING;
  if (ByteAt(data, 0) != kSocksVersion) {
    JOV_LOG(kError,
            util::FormatString("invalid version:0x%02X", ByteAt(data, 0)));
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  // Only the method that was offered may be chosen.
  const uint8_t method = ByteAt(data, 1);
  if (method != offered) {
    JOV_LOG(kError, util::FormatString("unsupport authorization method:0x%02X",
                                       method));
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  return imnet::OK;
}

// static
int Socks5ProxySocket::CheckAuthorizationReply(const char* data,
                                               int size,
                                               int* expected) {
  *expected = 2;
  if (size < *expected)
    return imnet::ERR_IO_PENDING;
  if (ByteAt(data, 0) != kAuthorizationVersion) {
    JOV_LOG(kError,
            util::FormatString("invalid version:0x%02X", ByteAt(data, 0)));
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  // Any status but 0 is a refusal by the proxy.
  if (ByteAt(data, 1) != 0x00) {
    JOV_LOG(kError,
            util::FormatString("authorization failed:0x%02X", ByteAt(data, 1)));
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  return imnet::OK;
}

// static
int Socks5ProxySocket::CheckConnectReply(const char* data,
                                         int size,
                                         int* expected) {
  *expected = kReplyHeadSize;
  // The function keeps no state between calls: once more bytes are in, it checks the reply again
  // from its first byte.
  if (size < *expected)
    return imnet::ERR_IO_PENDING;
  if (ByteAt(data, 0) != kSocksVersion) {
    JOV_LOG(kError,
            util::FormatString("invalid version:0x%02X", ByteAt(data, 0)));
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  // Tested before the address, so a refusal fails at once without waiting for the rest of the
  // reply.
  if (ByteAt(data, 1) != kSuccess) {
    JOV_LOG(kError, util::FormatString(
                        "handshake failed|error code:0x%02X|error message:%s",
                        ByteAt(data, 1),
                        ConvertHandshakeState(ByteAt(data, 1)).c_str()));
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  if (ByteAt(data, 2) != 0x00) {
    JOV_LOG(kError,
            util::FormatString("invalid RSV field:0x%02X", ByteAt(data, 2)));
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  int address_size;
  switch (ByteAt(data, 3)) {
    case kAddressIPv4:
      address_size = 4;
      break;
    case kAddressIPv6:
      address_size = 16;
      break;
    case kAddressName:
      // The length byte itself counts too: for a 9-byte name this is 10, and the whole reply is 16
      // bytes.
      address_size = 1 + ByteAt(data, 4);
      break;
    default:
      JOV_LOG(kError, util::FormatString("invalid address type:0x%02X",
                                         ByteAt(data, 3)));
      return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  // Version, code, reserved, type, the address and the port.
  *expected = 4 + address_size + 2;
  // The total is 10 bytes for IPv4, 22 for IPv6 and at least 7 for a name. That is more than the
  // 5-byte head, so a reply of which only the head has arrived is still pending here.
  return size < *expected ? imnet::ERR_IO_PENDING : imnet::OK;
}

int Socks5ProxySocket::DoGreetReadComplete(int result) {
  const int rv = AddReplyBytes(result);
  if (rv != imnet::OK)
    return rv;
  const uint8_t offered = has_credentials() ? kMethodUserPassword : kMethodNone;
  const int checked = AfterCheck(
      CheckMethodReply(reply(), reply_size(), offered, &expected_size_),
      kStateGreetRead);
  // OK with too few bytes means that AfterCheck() has already set the read state, so returning
  // here reads on.
  if (checked != imnet::OK || reply_size() < expected_size_)
    return checked;
  // The proxy has accepted the one method offered, so the credentials alone decide whether the
  // authorization exchange comes next.
  set_next_state(offered == kMethodUserPassword ? kStateAuthorizationWrite
                                                : kStateHandshakeWrite);
  return imnet::OK;
}

int Socks5ProxySocket::DoAuthorizationReadComplete(int result) {
  const int rv = AddReplyBytes(result);
  if (rv != imnet::OK)
    return rv;
  const int checked = AfterCheck(
      CheckAuthorizationReply(reply(), reply_size(), &expected_size_),
      kStateAuthorizationRead);
  if (checked != imnet::OK || reply_size() < expected_size_)
    return checked;
  // Reached only after status 0; a refusal has returned above without a next state, which ends the
  // handshake.
  set_next_state(kStateHandshakeWrite);
  return imnet::OK;
}

int Socks5ProxySocket::DoHandshakeReadComplete(int result) {
  const int rv = AddReplyBytes(result);
  if (rv != imnet::OK)
    return rv;
  // The first pass usually sees the 5-byte head and raises expected_size_, to 10 for IPv4, so the
  // next read asks for the 5 bytes left.
  const int checked =
      AfterCheck(CheckConnectReply(reply(), reply_size(), &expected_size_),
                 kStateHandshakeRead);
  if (checked != imnet::OK || reply_size() < expected_size_)
    return checked;
  // No next state is set, so the loop ends and this OK becomes the result of the connect. The flag
  // is set before the caller's callback runs, so that callback can already use the tunnel. The
  // address and port in the reply are read but not used.
  set_completed_handshake();
  return imnet::OK;
}

}  // namespace common
}  // namespace im
