/*
 * Opens a tunnel through an HTTP proxy before the socket carries its own traffic. DoStep is the
 * state machine: it connects to the proxy, writes one CONNECT request and reads the reply, each
 * step naming the state that follows. Reply bytes are gathered over as many reads as needed, and
 * CheckReply judges the whole collection after each one. A status other than 200 or an oversized
 * header ends the handshake with an error.
 */
#include "core/common/proxy/http_proxy_socket.h"

#include <string.h>

#include "base/logging.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"

namespace im {
namespace common {

namespace {

constexpr int kInitialReplyCapacity = 128;
constexpr char kHeaderEnd[] = "\r\n\r\n";

// True for CR, LF and the other control characters, which would end or
// split a line of the request.
bool HasControlCharacter(const std::string& text) {
  // Read as unsigned, bytes from 0x80 up, such as UTF-8 text, are not taken for negative values
  // below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F)
      return true;
  }
  return false;
}

// True when |line| is an HTTP status line ("HTTP/" version, a space, three
// digits, then a space or nothing) with code 200.
bool IsStatus200(const std::string& line) {
  if (line.compare(0, 5, "HTTP/") != 0)
    return false;
  const size_t space = line.find(' ');
  // In "HTTP/1.1 200 OK" the space is at 8, so the line needs at least 12 characters to hold the
  // code at 9 to 11.
  if (space == std::string::npos || line.size() < space + 4)
    return false;
  if (line.compare(space + 1, 3, "200") != 0)
    return false;
  // Rejects longer digit runs such as "2000".
  return line.size() == space + 4 || line[space + 4] == ' ';
}

}  // namespace

std::string EncodeBase64(const std::string& text) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((text.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= text.size(); i += 3) {
    // The casts keep a negative char from spreading sign bits over the group, which would push the
    // index past the alphabet.
    const uint32_t group = static_cast<uint8_t>(text[i]) << 16 |
                           static_cast<uint8_t>(text[i + 1]) << 8 |
                           static_cast<uint8_t>(text[i + 2]);
    out.push_back(kAlphabet[group >> 18]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
    out.push_back(kAlphabet[group >> 6 & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const size_t rest = text.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits and "=" fills the group: "M" becomes "TQ==" and "Ma"
    // becomes "TWE=".
    uint32_t group = static_cast<uint8_t>(text[i]) << 16;
    if (rest == 2)
      group |= static_cast<uint8_t>(text[i + 1]) << 8;
    out.push_back(kAlphabet[group >> 18]);
    out.push_back(kAlphabet[group >> 12 & 0x3F]);
    out.push_back(rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

HttpProxySocket::HttpProxySocket(const std::string& destination_host,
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
                        kMaxReplySize) {}

HttpProxySocket::~HttpProxySocket() = default;

int HttpProxySocket::CheckSettings() const {
  // Line breaks would end the request line or a header early and let the
  // rest pass as headers of their own.
  if (HasControlCharacter(user_name()) || HasControlCharacter(password())) {
    JOV_LOG(kError, "invalid username or password: control character");
    return imnet::ERR_MALFORMED_IDENTITY;
  }
  // A space would split the CONNECT target in two. Credentials may hold spaces, since they enter
  // the request only as Base64.
  if (HasControlCharacter(destination_host()) ||
      destination_host().find(' ') != std::string::npos) {
    JOV_LOG(kError, "invalid destination host: control character or space");
    return imnet::ERR_INVALID_ARGUMENT;
  }
  return imnet::OK;
}

// The completion states receive the outcome of the preceding operation, errors included, while the
// states that start an operation are entered only with OK, as the CHECKs enforce.
int HttpProxySocket::DoStep(int state, int result) {
  switch (state) {
    case kStateProxyConnect:
      CHECK_EQ(imnet::OK, result);
      return DoProxyConnect(kStateProxyConnectComplete);
    case kStateProxyConnectComplete:
      return DoProxyConnectComplete(result, kStateHandshakeWrite);
    case kStateHandshakeWrite:
      CHECK_EQ(imnet::OK, result);
      // The request is built only when no message is being written; on a return to this state in
      // mid-message, an empty string is passed instead.
      return DoWriteMessage(writing_message() ? std::string() : BuildRequest(),
                            kStateHandshakeWriteComplete);
    case kStateHandshakeWriteComplete:
      return DoWriteMessageComplete(result, kStateHandshakeWrite,
                                    kStateHandshakeRead);
    case kStateHandshakeRead:
      CHECK_EQ(imnet::OK, result);
      return DoReadReply(kStateHandshakeReadComplete, kMaxReplySize);
    case kStateHandshakeReadComplete:
      return DoHandshakeReadComplete(result);
    default:
      JOV_LOG(kError, "bad state");
      return imnet::ERR_UNEXPECTED;
  }
}

std::string HttpProxySocket::BuildRequest() const {
  imnet::IPAddress address;
  const bool ipv6 =
      address.AssignFromIPLiteral(destination_host()) && address.IsIPv6();
  // Brackets keep the colons of an IPv6 address apart from the port: "::1" with port 443 becomes
  // "[::1]:443".
  const std::string host =
      ipv6 ? "[" + destination_host() + "]" : destination_host();
  std::string request = util::FormatString(
      "CONNECT %s:%hu HTTP/1.1\r\nProxy-Connection: Keep-Alive\r\n"
      "Content-Length: 0\r\n",
      host.c_str(), destination_port());
  if (has_credentials()) {
    request += "Proxy-Authorization: Basic " +
               EncodeBase64(user_name() + ":" + password()) + "\r\n";
  }
  // The blank line ends the request header, so further headers must be appended before it.
  return request + "\r\n";
}

// static
int HttpProxySocket::CheckReply(const char* data, int size, int* header_size) {
  const std::string received(data, static_cast<size_t>(size));
  const size_t end = received.find(kHeaderEnd);
  // The size limit matters only while the end is missing; a header that completes exactly at the
  // limit is still accepted.
  if (end == std::string::npos) {
    if (size >= kMaxReplySize) {
      JOV_LOG(kError,
              util::FormatString("http proxy reply too large:%d", size));
      return imnet::ERR_RESPONSE_HEADERS_TOO_BIG;
    }
    // Here this code means that more bytes are needed, and header_size is left untouched.
    return imnet::ERR_IO_PENDING;
  }
  *header_size = static_cast<int>(end + strlen(kHeaderEnd));
  const std::string header = received.substr(0, *header_size);
  if (!IsStatus200(header.substr(0, header.find("\r\n")))) {
    // The reply is the proxy's own text, so it is escaped before it goes into the log.
    JOV_LOG(kError, util::FormatString("http proxy failed:%s",
                                       util::EscapeForLog(header).c_str()));
    return imnet::ERR_SOCKS_CONNECTION_FAILED;
  }
  return imnet::OK;
}

int HttpProxySocket::DoHandshakeReadComplete(int result) {
  const int rv = AddReplyBytes(result);
  if (rv != imnet::OK)
    return rv;
  int header_size = 0;
  const int checked = CheckReply(reply(), reply_size(), &header_size);
  if (checked == imnet::ERR_IO_PENDING) {
    // An incomplete header is no error: OK with the read state set leads to another read, and the
    // next check starts again from the first byte.
    set_next_state(kStateHandshakeRead);
    return imnet::OK;
  }
  if (checked != imnet::OK)
    return checked;
  // One read may run past the header. With a 19-byte header and 24 bytes received, the last 5
  // already belong to the tunnel and would be lost if not kept.
  KeepTunnelBytes(reply() + header_size, reply_size() - header_size);
  set_completed_handshake();
  return imnet::OK;
}

}  // namespace common
}  // namespace im
