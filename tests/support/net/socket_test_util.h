#ifndef TESTS_SUPPORT_NET_SOCKET_TEST_UTIL_H_
#define TESTS_SUPPORT_NET_SOCKET_TEST_UTIL_H_

#include <stdint.h>

#include <string>

#include "base/memory/scoped_refptr.h"
#include "net/base/completion_once_callback.h"
#include "net/base/ip_endpoint.h"

namespace imnet {

class IOBuffer;
class StreamSocket;

namespace test {

// The loopback endpoint 127.0.0.1 (or ::1) with |port|.
IPEndPoint LoopbackEndPoint(bool ipv6, uint16_t port);

// A buffer holding |text|.
scoped_refptr<IOBuffer> BufferWith(const std::string& text);

// A callback that fails the running test if it ever runs.
CompletionOnceCallback MustNotRun(const char* what);

// Writes all of |text| to |socket| and reads until as many bytes came back
// (from an echoing peer) or the stream ends; returns what was read.
std::string RoundTrip(StreamSocket* socket, const std::string& text);

// Reads once from |socket| (waiting when it must); the bytes, or "" on an
// error or the end of the stream.
std::string ReadOnce(StreamSocket* socket, int max_bytes = 4096);

}  // namespace test
}  // namespace imnet

#endif  // TESTS_SUPPORT_NET_SOCKET_TEST_UTIL_H_
