// The SOCKS5 proxy's replies (method choice, authorization answer, connect
// reply) fed as the socket reads them: in pieces of arbitrary sizes, never
// more than the reply is known to still need. The first byte picks the reply
// and the method offered, the second the piece sizes, the rest is what the
// proxy sent. A reply is judged the same whatever the pieces, a complete one
// holds exactly the bytes it announced, and no check reads past what came.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "core/common/proxy/socks5_proxy_socket.h"
#include "net/base/net_errors.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::common::Socks5ProxySocket;

// The longest reply: a connect reply naming a 255-byte address.
constexpr int kLongestReply = 4 + 1 + 255 + 2;

int Check(int kind, const std::string& reply, int* expected) {
  // A copy of its own, so a read past the bytes given is a sanitizer report.
  const std::string bytes = reply;
  const int size = static_cast<int>(bytes.size());
  switch (kind) {
    case 0:
      return Socks5ProxySocket::CheckMethodReply(bytes.data(), size, 0x00,
                                                 expected);
    case 1:
      return Socks5ProxySocket::CheckMethodReply(bytes.data(), size, 0x02,
                                                 expected);
    case 2:
      return Socks5ProxySocket::CheckAuthorizationReply(bytes.data(), size,
                                                        expected);
    default:
      return Socks5ProxySocket::CheckConnectReply(bytes.data(), size, expected);
  }
}

// Feeds |input| in pieces drawn from |seed|; the result, and the bytes
// taken into |*taken|.
int Feed(int kind,
         const std::string& input,
         uint32_t seed,
         std::string* taken) {
  size_t at = 0;
  taken->clear();
  for (;;) {
    int expected = 0;
    const int rv = Check(kind, *taken, &expected);
    if (rv != imnet::ERR_IO_PENDING) {
      if (rv == imnet::OK && expected != static_cast<int>(taken->size()))
        abort();
      return rv;
    }
    if (expected <= static_cast<int>(taken->size()) ||
        expected > kLongestReply) {
      abort();
    }
    if (at == input.size())
      return rv;
    // The socket asks for what the reply still needs; the proxy may send
    // less.
    seed = seed * 1103515245u + 12345u;
    const size_t wanted = static_cast<size_t>(expected) - taken->size();
    const size_t piece = seed == 0 ? wanted : 1 + (seed >> 16) % wanted;
    const size_t count = std::min(piece, input.size() - at);
    taken->append(input, at, count);
    at += count;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  const int kind = data[0] % 4;
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string in_pieces;
  const int pieces_rv = Feed(kind, input, data[1], &in_pieces);
  // The same bytes in the largest pieces the socket would take.
  std::string whole;
  const int whole_rv = Feed(kind, input, 0, &whole);
  if (pieces_rv != whole_rv || in_pieces != whole)
    abort();
  return 0;
}
