#ifndef TESTS_SUPPORT_NET_LOOPBACK_H_
#define TESTS_SUPPORT_NET_LOOPBACK_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

// Plain blocking POSIX helpers for the far end of a test connection on the
// loopback interface. They share no code with the library's sockets, so a
// test checks the library against independent code.

namespace imnet {
namespace test {

// A descriptor that closes itself.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other);
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { reset(); }

  int get() const { return fd_; }
  bool is_valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// "127.0.0.1" or "::1".
std::string LoopbackHost(bool ipv6);

// A socket listening on the loopback address with a port the system chose.
ScopedFd ListenOnLoopback(bool ipv6, uint16_t* port);

// A bound socket that never listens: a connect to its port is refused, and
// nothing else can take the port while it is open.
ScopedFd ReserveRefusingPort(bool ipv6, uint16_t* port);

// A loopback listener whose accept queue is kept full: a connect to it stays
// pending (its SYNs are dropped) until Unstall() makes room, after which
// the connect completes on the next SYN retransmission (about a second).
class StalledListener {
 public:
  // False when the queue could not be filled.
  bool Start(bool ipv6 = false);
  // Accepts the connection that fills the queue.
  bool Unstall();

  uint16_t port() const { return port_; }
  int listener() const { return listener_.get(); }

 private:
  uint16_t port_ = 0;
  ScopedFd listener_;
  ScopedFd filler_;
  ScopedFd accepted_;
};

// A blocking connection to the loopback address; invalid on failure.
ScopedFd ConnectToLoopback(bool ipv6, uint16_t port);

// A blocking connection to |host| (a literal or "localhost") when it names a
// loopback address; |*allowed| is false, and nothing is tried, for any
// other host: the test servers never reach beyond this machine.
ScopedFd ConnectToLoopbackHost(const std::string& host,
                               uint16_t port,
                               bool* allowed);

// Waits at most |timeout_ms| (< 0: for ever) until |fd| can be read.
bool WaitReadable(int fd, int timeout_ms);

// Accepts one connection, waiting at most the test time-out.
ScopedFd AcceptWithTimeout(int listener);

// Writes everything; false on an error.
bool WriteAll(int fd, const std::string& data);

// Reads exactly |size| bytes; false on an error, an early end of the stream
// or, with |timeout_ms| >= 0, a pause longer than that.
bool ReadExactly(int fd, size_t size, std::string* out, int timeout_ms = -1);

// Reads until the peer closes or resets the connection; false on another
// error or the test time-out.
bool ReadToEnd(int fd, std::string* out);

// Reads and appends to |*out| until it holds |terminator|, taking at most
// |limit| bytes in all; false on an error, an early end or the limit.
bool ReadUntil(int fd,
               const std::string& terminator,
               size_t limit,
               std::string* out);

// The test time-out in milliseconds, for blocking waits on the test thread.
int TestTimeoutMs();

}  // namespace test
}  // namespace imnet

#endif  // TESTS_SUPPORT_NET_LOOPBACK_H_
