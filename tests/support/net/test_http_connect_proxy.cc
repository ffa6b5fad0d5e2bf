/*
 * Plays an HTTP CONNECT proxy for one connection at a time per handler call: it reads the request
 * head, records it, settles on a status and hands the answer to AnswerAndRelay(). The script
 * returned by StartRecord() steers each step, and the index obtained with it ties later updates to
 * the same record. The destination is connected before the answer is composed, because the outcome
 * can change the status. A valid destination descriptor is passed on only when a tunnel is wanted.
 */
#include "tests/support/net/test_http_connect_proxy.h"

#include <stdlib.h>
#include <strings.h>

#include <utility>

#include "tests/support/net/loopback.h"
#include "tests/support/net/test_io_loop.h"

namespace imnet {
namespace test {

namespace {

std::string ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "Connection established";
    case 403:
      return "Forbidden";
    case 407:
      return "Proxy Authentication Required";
    case 502:
      return "Bad Gateway";
    default:
      return "Refused";
  }
}

std::string Answer(int status) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                       ReasonPhrase(status) + "\r\n";
  if (status == 407)
    answer += "Proxy-Authenticate: Basic realm=\"test\"\r\n";
  // A refusal states its empty body, so the client knows where the answer ends. A 200 has no
  // length, since tunnel bytes follow the empty line directly.
  if (status != 200)
    answer += "Content-Length: 0\r\n";
  return answer + "\r\n";
}

// Splits "host:port" or "[v6]:port"; false when malformed.
bool SplitTarget(const std::string& target, std::string* host, uint16_t* port) {
  size_t colon;
  if (!target.empty() && target[0] == '[') {
    // The brackets separate the colons of an IPv6 address from the one before the port. In
    // "[::1]:443" the bracket closes at 4, the host is the 3 characters from 1, and the port colon
    // is at 5.
    const size_t close = target.find(']');
    if (close == std::string::npos || close + 1 >= target.size() ||
        target[close + 1] != ':') {
      return false;
    }
    *host = target.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = target.rfind(':');
    if (colon == std::string::npos)
      return false;
    *host = target.substr(0, colon);
  }
  const std::string digits = target.substr(colon + 1);
  // Checking for digits first rules out the signs and blanks strtol() would accept, and five
  // digits at most keep the value below 100000, so it cannot overflow.
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long value = strtol(digits.c_str(), nullptr, 10);
  if (value > 65535)
    return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// The value of header |name| (case-insensitive), without leading blanks.
std::string HeaderValue(const std::string& head, const std::string& name) {
  // Starting at the first line break skips the request line. Each round then looks at the line
  // between two breaks, and the first match wins.
  size_t line = head.find("\r\n");
  while (line != std::string::npos && line + 2 < head.size()) {
    const size_t start = line + 2;
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos)
      break;
    const std::string text = head.substr(start, end - start);
    const size_t colon = text.find(':');
    // The colon must sit right behind the name, so a longer header that merely starts with |name|
    // does not match.
    if (colon == name.size() &&
        strncasecmp(text.data(), name.data(), name.size()) == 0) {
      const size_t value = text.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : text.substr(value);
    }
    line = end;
  }
  return std::string();
}

}  // namespace

bool DecodeBase64ForTest(const std::string& text, std::string* out) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out->clear();
  // Empty text passes this check and decodes to an empty string.
  if (text.size() % 4 != 0)
    return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t group = 0;
    int padding = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      uint32_t value = 0;
      // Padding is taken only in the last two places of the last group. It adds zero bits, and a
      // letter after it fails below, as in "QQ=A".
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
      } else {
        const size_t found = kAlphabet.find(c);
        if (found == std::string::npos || padding)
          return false;
        value = static_cast<uint32_t>(found);
      }
      group = group << 6 | value;
    }
    // Four characters give 24 bits, and each padding sign drops one output byte. "TWE=" has the
    // values 19, 22, 4 and 0, which make 0x4D6100; with one padding sign, "Ma" comes out.
    out->push_back(static_cast<char>(group >> 16));
    if (padding < 2)
      out->push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1)
      out->push_back(static_cast<char>(group & 0xFF));
  }
  return true;
}

TestHttpConnectProxy::TestHttpConnectProxy() = default;

TestHttpConnectProxy::~TestHttpConnectProxy() {
  // Called here while the object is still whole: once this destructor has finished, a virtual call
  // no longer reaches this class's HandleConnection().
  Stop();
}

void TestHttpConnectProxy::HandleConnection(int fd) {
  size_t index;
  const HttpConnectScript script = StartRecord(&index);

  std::string head;
  // Nothing behind the empty line is consumed, so early tunnel data stays in the socket. A head
  // that reaches kMaxHead without its end is dropped without an answer.
  if (!ReadUntil(fd, "\r\n\r\n", kMaxHead, &head))
    return;
  const size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  // The target lies between the first and last space: in "CONNECT a:1 HTTP/1.1" these are at 7 and
  // 11, giving "a:1". With a single space both are equal, the target stays empty and the request
  // ends in 400.
  const size_t first_space = request_line.find(' ');
  const size_t last_space = request_line.rfind(' ');
  std::string target;
  if (first_space != std::string::npos && last_space > first_space)
    target = request_line.substr(first_space + 1, last_space - first_space - 1);
  std::string credentials;
  const std::string authorization = HeaderValue(head, "Proxy-Authorization");
  if (authorization.compare(0, 6, "Basic ") == 0)
    DecodeBase64ForTest(authorization.substr(6), &credentials);
  // Recorded before the script can drop the connection, so a test can examine a request that got
  // no answer.
  UpdateRecord(index, [&](HttpConnectRecord* r) {
    r->head = head;
    r->target = target;
    r->credentials = credentials;
  });

  if (script.close_before_reply)
    return;

  std::string host;
  uint16_t port = 0;
  int status = script.status;
  ScopedFd destination;
  // The order sets the priority: a malformed request gives 400 before credentials are looked at,
  // and wrong credentials give 407 before any destination is tried. A scripted refusal makes no
  // connection unless a scripted reply asks for a tunnel.
  if (request_line.compare(0, 8, "CONNECT ") != 0 ||
      !SplitTarget(target, &host, &port)) {
    status = 400;
  } else if (!script.user.empty() &&
             credentials != script.user + ":" + script.password) {
    status = 407;
  } else if (status == 200 ||
             (!script.reply.empty() && script.tunnel_after_reply)) {
    bool allowed = false;
    destination = ConnectToLoopbackHost(host, port, &allowed);
    if (!allowed)
      status = 403;
    else if (!destination.is_valid())
      status = 502;
  }

  std::string answer;
  bool tunnel;
  // A scripted reply also replaces 403 and 502, but not 400 or 407. If the destination failed, the
  // reply is still sent and only the tunnel is left out.
  if (!script.reply.empty() && status != 400 && status != 407) {
    answer = script.reply;
    tunnel = script.tunnel_after_reply && destination.is_valid();
  } else {
    answer = Answer(status);
    tunnel = status == 200;
    if (tunnel)
      answer += script.tunnel_prefix;
  }
  if (tunnel)
    UpdateRecord(index, [](HttpConnectRecord* r) { r->tunneled = true; });
  AnswerAndRelay(fd, answer, script.split_at, script.hold_reply,
                 tunnel ? std::move(destination) : ScopedFd());
}

}  // namespace test
}  // namespace imnet
