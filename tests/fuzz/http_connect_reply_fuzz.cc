// The HTTP CONNECT proxy's reply fed as the socket reads it: in pieces of
// arbitrary sizes into a buffer of at most HttpProxySocket::kMaxReplySize
// bytes. The first byte picks the piece sizes, the rest is what the proxy
// sent. The reply is judged the same whatever the pieces, and a tunnel
// opens only behind a complete header block.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "core/common/proxy/http_proxy_socket.h"
#include "net/base/net_errors.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::common::HttpProxySocket;

struct Outcome {
  int rv = imnet::ERR_IO_PENDING;
  int header_size = 0;
};

Outcome Feed(const std::string& input, uint32_t seed) {
  std::string taken;
  size_t at = 0;
  Outcome outcome;
  while (at < input.size()) {
    const size_t room =
        static_cast<size_t>(HttpProxySocket::kMaxReplySize) - taken.size();
    seed = seed * 1103515245u + 12345u;
    const size_t piece = seed == 0 ? room : 1 + (seed >> 16) % room;
    const size_t count = std::min(piece, input.size() - at);
    taken.append(input, at, count);
    at += count;
    // A copy of its own, so a read past the bytes given is a sanitizer
    // report.
    const std::string bytes = taken;
    outcome.rv = HttpProxySocket::CheckReply(
        bytes.data(), static_cast<int>(bytes.size()), &outcome.header_size);
    if (outcome.rv == imnet::OK) {
      if (outcome.header_size < 4 ||
          outcome.header_size > static_cast<int>(bytes.size()) ||
          bytes.compare(outcome.header_size - 4, 4, "\r\n\r\n") != 0 ||
          bytes.find("\r\n\r\n") !=
              static_cast<size_t>(outcome.header_size) - 4) {
        abort();
      }
    }
    if (outcome.rv != imnet::ERR_IO_PENDING)
      return outcome;
    if (taken.size() >= static_cast<size_t>(HttpProxySocket::kMaxReplySize))
      abort();  // A full buffer must have been judged.
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Outcome in_pieces = Feed(input, data[0]);
  const Outcome whole = Feed(input, 0);
  if (in_pieces.rv != whole.rv ||
      (whole.rv == imnet::OK && in_pieces.header_size != whole.header_size)) {
    abort();
  }
  return 0;
}
