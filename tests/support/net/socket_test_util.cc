/*
 * Lets a test use a StreamSocket as if its calls blocked: a pending Read or Write is waited for by
 * running the test loop through TestCompletionCallback. A TestIOLoop must therefore exist whenever
 * a call may return pending.
 */
#include "tests/support/net/socket_test_util.h"

#include <string.h>

#include <gtest/gtest.h>

#include "base/bind.h"
#include "net/base/io_buffer.h"
#include "net/base/ip_address.h"
#include "net/socket/stream_socket.h"
#include "tests/support/net/test_io_loop.h"

namespace imnet {
namespace test {

IPEndPoint LoopbackEndPoint(bool ipv6, uint16_t port) {
  IPAddress address;
  EXPECT_TRUE(address.AssignFromIPLiteral(ipv6 ? "::1" : "127.0.0.1"));
  return IPEndPoint(address, port);
}

scoped_refptr<IOBuffer> BufferWith(const std::string& text) {
  auto buffer = imbase::MakeRefCounted<IOBuffer>(text.size());
  memcpy(buffer->data(), text.data(), text.size());
  return buffer;
}

CompletionOnceCallback MustNotRun(const char* what) {
  // Only the pointer is bound, so |what| must stay valid for as long as the callback may run; a
  // string literal does.
  return imbase::BindOnce(
      [](const char* what, int rv) {
        ADD_FAILURE() << what << " ran with " << rv;
      },
      what);
}

std::string RoundTrip(StreamSocket* socket, const std::string& text) {
  auto out = BufferWith(text);
  int written = 0;
  while (written < static_cast<int>(text.size())) {
    // A write may be partial, so each round wraps the same bytes and skips those already sent:
    // with 4 of 10 written, the offset is 4 and 6 remain.
    auto rest = imbase::MakeRefCounted<DrainableIOBuffer>(out, text.size());
    rest->SetOffset(written);
    TestCompletionCallback write;
    const int rv = write.GetResult(
        socket->Write(rest.get(), rest->BytesRemaining(), write.callback()));
    if (rv <= 0) {
      ADD_FAILURE() << "write failed with " << rv;
      return std::string();
    }
    written += rv;
  }
  std::string got;
  // The echo may arrive in pieces. An empty chunk means an error or the end, and the short text
  // returned then shows up in the caller's comparison.
  while (got.size() < text.size()) {
    const std::string chunk = ReadOnce(socket);
    if (chunk.empty())
      break;
    got += chunk;
  }
  return got;
}

std::string ReadOnce(StreamSocket* socket, int max_bytes) {
  auto in = imbase::MakeRefCounted<IOBuffer>(max_bytes);
  TestCompletionCallback read;
  const int rv =
      read.GetResult(socket->Read(in.get(), max_bytes, read.callback()));
  return rv > 0 ? std::string(in->data(), rv) : std::string();
}

}  // namespace test
}  // namespace imnet
