/*
 * Opens a loopback TCP connection and moves whole frames over it with blocking calls. Connect
 * comes first; the other calls then work on the one descriptor in fd_, which Close, the destructor
 * and a new Connect release. A failed read may have consumed part of a frame, so the stream cannot
 * be resumed after it.
 */
#include "tests/service/blocking_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace jov_stand_in {

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test process.
    const ssize_t n =
        send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

BlockingClient::BlockingClient() = default;

BlockingClient::~BlockingClient() {
  Close();
}

bool BlockingClient::Connect(uint16_t port) {
  Close();
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return false;
  // The limit applies to each socket call, so a frame arriving in pieces may take longer overall.
  timeval timeout = {10, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) !=
      0) {
    Close();
    return false;
  }
  return true;
}

bool BlockingClient::Send(const std::string& bytes) {
  return SendAll(fd_, bytes);
}

bool BlockingClient::ReadExactly(char* out, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = recv(fd_, out + got, count - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool BlockingClient::ReadFrame(std::string* frame) {
  char head[4];
  if (fd_ < 0 || !ReadExactly(head, sizeof(head)))
    return false;
  const uint32_t length =
      (static_cast<uint32_t>(static_cast<uint8_t>(head[0])) << 24) |
      (static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 16) |
      (static_cast<uint32_t>(static_cast<uint8_t>(head[2])) << 8) |
      static_cast<uint32_t>(static_cast<uint8_t>(head[3]));
  // The length counts its own four bytes: a 3-byte body is announced as 7, and 4 means an empty
  // body.
  if (length < 4 || length > (64u << 20))
    return false;
  frame->assign(head, sizeof(head));
  frame->resize(length);
  return ReadExactly(frame->data() + 4, length - 4);
}

bool BlockingClient::WaitForClose() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n == 0)
      return true;
    if (n < 0 && errno == EINTR)
      continue;
    // A reset counts as closed; the time-out, reported as EAGAIN, does not.
    if (n < 0)
      return errno == ECONNRESET;
  }
}

void BlockingClient::Close() {
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

}  // namespace jov_stand_in
