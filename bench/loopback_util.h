#ifndef BENCH_LOOPBACK_UTIL_H_
#define BENCH_LOOPBACK_UTIL_H_

// What the benchmarks that talk over loopback share: a connected pair of
// blocking TCP sockets with whole writes and length-prefixed frame reads for
// the raw side, the observer that tells the library's connection is up, and
// running work on the library's logic thread and waiting for it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "core/common/longconnection/long_connection_observer.h"

namespace jov_bench {

inline void CheckLoopback(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "benchmark setup failed: %s\n", what);
    abort();
  }
}

inline bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

inline bool ReadExactly(int fd, char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = recv(fd, out + done, count - done, 0);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One frame whose first four bytes give its whole length, big-endian.
inline bool ReadFrame(int fd, std::string* frame) {
  char head[4];
  if (!ReadExactly(fd, head, 4))
    return false;
  const uint32_t length = (static_cast<uint8_t>(head[0]) << 24) |
                          (static_cast<uint8_t>(head[1]) << 16) |
                          (static_cast<uint8_t>(head[2]) << 8) |
                          static_cast<uint8_t>(head[3]);
  if (length < 4)
    return false;
  frame->assign(head, 4);
  frame->resize(length);
  return ReadExactly(fd, frame->data() + 4, length - 4);
}

// Two ends of one loopback TCP connection, without Nagle's delay.
struct SocketPair {
  int client = -1;
  int server = -1;
};

inline SocketPair ConnectLoopbackPair() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  CheckLoopback(bind(listener, reinterpret_cast<sockaddr*>(&address),
                     sizeof(address)) == 0 &&
                    listen(listener, 1) == 0 &&
                    getsockname(listener, reinterpret_cast<sockaddr*>(&address),
                                &length) == 0,
                "no listener");
  SocketPair pair;
  pair.client = socket(AF_INET, SOCK_STREAM, 0);
  CheckLoopback(connect(pair.client, reinterpret_cast<sockaddr*>(&address),
                        sizeof(address)) == 0,
                "no connection");
  pair.server = accept(listener, nullptr, nullptr);
  close(listener);
  const int on = 1;
  setsockopt(pair.client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  setsockopt(pair.server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return pair;
}

// Signals |connected| when the library's connection is up.
class ConnectedObserver : public im::common::ILongConnectionObserver {
 public:
  explicit ConnectedObserver(imbase::WaitableEvent* connected)
      : connected_(connected) {}
  void OnConnected() override { connected_->Signal(); }

 private:
  imbase::WaitableEvent* connected_;
};

// Runs |task| on |thread| and waits for it.
template <typename Task>
void RunOn(imbase::Thread* thread, Task task) {
  imbase::WaitableEvent done;
  thread->task_runner()->PostTask(
      FROM_HERE, imbase::BindOnce(
                     [](Task* task, imbase::WaitableEvent* done) {
                       (*task)();
                       done->Signal();
                     },
                     imbase::Unretained(&task), imbase::Unretained(&done)));
  done.Wait();
}

}  // namespace jov_bench

#endif  // BENCH_LOOPBACK_UTIL_H_
