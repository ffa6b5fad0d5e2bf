/*
 * Provides the far end of a test connection from plain blocking sockets: binding, listening and
 * connecting on the loopback interface, then moving whole messages. A function that makes a socket
 * returns it in a ScopedFd, so an early return closes it, and an invalid ScopedFd reports failure.
 * The read helpers turn the byte stream into exact counts or delimited blocks and repeat calls
 * that a signal interrupted. StalledListener needs Start() before Unstall(), because the first
 * makes the connection that the second accepts.
 */
#include "tests/support/net/loopback.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/net/test_io_loop.h"

namespace imnet {
namespace test {

namespace {

// The loopback socket address with |port|.
socklen_t LoopbackAddress(bool ipv6, uint16_t port, sockaddr_storage* out) {
  // Clears the fields that are not set below, such as the IPv6 scope, and the unused rest of the
  // storage.
  memset(out, 0, sizeof(*out));
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    in6->sin6_addr = in6addr_loopback;
    return sizeof(sockaddr_in6);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(out);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(port);
  in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof(sockaddr_in);
}

ScopedFd BindLoopback(bool ipv6, uint16_t* port) {
  ScopedFd fd(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_valid())
    return ScopedFd();
  sockaddr_storage address;
  // Port 0 lets the kernel pick a free port; getsockname() below finds out which one it was.
  socklen_t length = LoopbackAddress(ipv6, 0, &address);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
    return ScopedFd();
  // getsockname() takes the buffer size in |length| and writes the real size back, so it must
  // start from the full storage again.
  length = sizeof(address);
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length))
    return ScopedFd();
  *port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

}  // namespace

ScopedFd& ScopedFd::operator=(ScopedFd&& other) {
  // Releasing first makes self-move harmless: holding 5, release() returns 5 and leaves -1, then
  // reset(5) closes nothing and stores 5 again.
  reset(other.release());
  return *this;
}

int ScopedFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void ScopedFd::reset(int fd) {
  // 0 is a valid descriptor, so only negative values mean empty. The held descriptor is closed
  // before the new one is stored, so |fd| must not be the one already held.
  if (fd_ >= 0)
    close(fd_);
  fd_ = fd;
}

std::string LoopbackHost(bool ipv6) {
  return ipv6 ? "::1" : "127.0.0.1";
}

ScopedFd ListenOnLoopback(bool ipv6, uint16_t* port) {
  ScopedFd fd = BindLoopback(ipv6, port);
  if (!fd.is_valid() || listen(fd.get(), 64) != 0)
    return ScopedFd();
  return fd;
}

ScopedFd ReserveRefusingPort(bool ipv6, uint16_t* port) {
  return BindLoopback(ipv6, port);
}

bool StalledListener::Start(bool ipv6) {
  listener_ = BindLoopback(ipv6, &port_);
  // A backlog of 0 holds one established connection; later SYNs are dropped
  // while it waits.
  if (!listener_.is_valid() || listen(listener_.get(), 0) != 0)
    return false;
  // This blocking connect returns although nobody has called accept: the kernel completes the
  // handshake and leaves the connection in the queue, which it then fills.
  filler_ = ConnectToLoopback(ipv6, port_);
  return filler_.is_valid();
}

bool StalledListener::Unstall() {
  // Taking the filler connection off the queue makes the room. It is kept in |accepted_| so that
  // it stays open as long as this object does.
  accepted_ = AcceptWithTimeout(listener_.get());
  return accepted_.is_valid();
}

ScopedFd ConnectToLoopback(bool ipv6, uint16_t port) {
  ScopedFd fd(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_valid())
    return ScopedFd();
  sockaddr_storage address;
  const socklen_t length = LoopbackAddress(ipv6, port, &address);
  int rv;
  do {
    rv = connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length);
  } while (rv != 0 && errno == EINTR);
  if (rv != 0)
    return ScopedFd();
  return fd;
}

ScopedFd ConnectToLoopbackHost(const std::string& host,
                               uint16_t port,
                               bool* allowed) {
  in_addr v4;
  in6_addr v6;
  if (host == "localhost") {
    *allowed = true;
    return ConnectToLoopback(false, port);
  }
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    *allowed = (ntohl(v4.s_addr) >> 24) == 127;
    if (!*allowed)
      return ScopedFd();
    ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = v4;
    if (!fd.is_valid() ||
        connect(fd.get(), reinterpret_cast<sockaddr*>(&address),
                sizeof(address)) != 0) {
      return ScopedFd();
    }
    return fd;
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    *allowed = memcmp(&v6, &in6addr_loopback, sizeof(v6)) == 0;
    return *allowed ? ConnectToLoopback(true, port) : ScopedFd();
  }
  *allowed = false;
  return ScopedFd();
}

bool WaitReadable(int fd, int timeout_ms) {
  pollfd entry = {fd, POLLIN, 0};
  int rv;
  do {
    // An interrupted wait starts again with the full time-out. A hang-up or socket error also
    // gives a positive result, so true means that a read will not block, not that data is there.
    rv = poll(&entry, 1, timeout_ms);
  } while (rv < 0 && errno == EINTR);
  return rv > 0;
}

int TestTimeoutMs() {
  return kTestTimeoutSeconds * 1000;
}

ScopedFd AcceptWithTimeout(int listener) {
  if (!WaitReadable(listener, TestTimeoutMs()))
    return ScopedFd();
  return ScopedFd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t rv =
        send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (rv < 0 && errno == EINTR)
      continue;
    if (rv <= 0)
      return false;
    done += static_cast<size_t>(rv);
  }
  return true;
}

bool ReadExactly(int fd, size_t size, std::string* out, int timeout_ms) {
  out->clear();
  char chunk[4096];
  while (out->size() < size) {
    // The time-out limits each wait for more data, not the whole read. A |size| of 0 never gets
    // here and succeeds at once.
    if (timeout_ms >= 0 && !WaitReadable(fd, timeout_ms))
      return false;
    // Never asks for more than is missing, so later bytes stay in the socket. For 5000 bytes the
    // first request is 4096 and, once that is filled, the next is 904.
    const size_t want = std::min(sizeof(chunk), size - out->size());
    const ssize_t rv = read(fd, chunk, want);
    if (rv < 0 && errno == EINTR)
      continue;
    if (rv <= 0)
      return false;
    out->append(chunk, static_cast<size_t>(rv));
  }
  return true;
}

bool ReadToEnd(int fd, std::string* out) {
  out->clear();
  char chunk[4096];
  for (;;) {
    if (!WaitReadable(fd, TestTimeoutMs()))
      return false;
    const ssize_t rv = read(fd, chunk, sizeof(chunk));
    if (rv < 0 && errno == EINTR)
      continue;
    // A reset counts as an end of the stream, because a peer that closes with unread data may send
    // one. |*out| keeps what came before it.
    if (rv < 0)
      return errno == ECONNRESET;
    if (rv == 0)
      return true;
    out->append(chunk, static_cast<size_t>(rv));
  }
}

bool ReadUntil(int fd,
               const std::string& terminator,
               size_t limit,
               std::string* out) {
  char c;
  // The search covers what |*out| held on entry, so a terminator already there succeeds without a
  // read.
  while (out->find(terminator) == std::string::npos) {
    // Checked after the search, so a terminator that ends exactly at |limit| is still accepted.
    if (out->size() >= limit)
      return false;
    // One byte at a time: nothing past the terminator is taken.
    const ssize_t rv = read(fd, &c, 1);
    if (rv < 0 && errno == EINTR)
      continue;
    if (rv <= 0)
      return false;
    out->push_back(c);
  }
  return true;
}

}  // namespace test
}  // namespace imnet
