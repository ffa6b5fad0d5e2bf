/*
 * Runs blocking socket servers for tests, with one thread that accepts and one more for each
 * connection. AcceptLoop() sleeps in poll() until a client or a byte in the wake pipe arrives, and
 * gives each accepted descriptor to HandleConnection() on a new thread. lock_ guards the open
 * descriptors and the thread list, which Stop() needs to unblock and join them. A Gate holds a
 * connection thread at a scripted point until the test thread releases it.
 */
#include "tests/support/net/threaded_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/net/loopback.h"
#include "tests/support/net/test_io_loop.h"

namespace imnet {
namespace test {

namespace {

// Sends |bytes| in the pieces |split_at| cuts, passing |gate| before the
// first piece when |hold| and before every later piece. False when a write
// fails.
bool SendScripted(int fd,
                  const std::string& bytes,
                  const std::vector<size_t>& split_at,
                  bool hold,
                  Gate* gate) {
  // With 10 bytes, the cuts {4, 7} give the pieces 0-4, 4-7 and 7-10, and the gate is passed
  // before the second and the third. A cut past the end is clamped; its piece may be empty, but
  // its turn at the gate remains.
  size_t from = 0;
  std::vector<size_t> cuts = split_at;
  cuts.push_back(bytes.size());
  for (size_t i = 0; i < cuts.size(); ++i) {
    const size_t to = std::min(cuts[i], bytes.size());
    if (i > 0 || hold)
      gate->Pass();
    if (to > from && !WriteAll(fd, bytes.substr(from, to - from)))
      return false;
    from = std::max(from, to);
  }
  return true;
}

}  // namespace

ThreadedServer::ThreadedServer() = default;

ThreadedServer::~ThreadedServer() {
  // The derived destructor stopped the server while its members still lived.
  Stop();
}

bool ThreadedServer::Start(bool ipv6) {
  if (listen_fd_ >= 0)
    return false;
  ScopedFd listener = ListenOnLoopback(ipv6, &port_);
  if (!listener.is_valid() || pipe2(wake_pipe_, O_CLOEXEC) != 0)
    return false;
  host_ = LoopbackHost(ipv6);
  // Set before the thread starts, because AcceptLoop() reads it. It also marks the server as
  // running for Start() and Stop().
  listen_fd_ = listener.release();
  accept_thread_ = std::thread(&ThreadedServer::AcceptLoop, this);
  return true;
}

void ThreadedServer::Stop() {
  if (listen_fd_ < 0)
    return;
  stopping_ = true;
  char byte = 0;
  while (write(wake_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  // Joined before the threads are collected below, so that no connection thread can be added after
  // the swap.
  accept_thread_.join();
  gate_.OpenForGood();

  // Swapped out and joined without the lock, since each connection thread takes it in
  // CloseTracked() before it ends.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Unblocks every read, write and poll of the connections.
    for (int fd : fds_)
      shutdown(fd, SHUT_RDWR);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads)
    thread.join();

  close(listen_fd_);
  close(wake_pipe_[0]);
  close(wake_pipe_[1]);
  listen_fd_ = -1;
}

bool ThreadedServer::Track(int fd) {
  std::lock_guard<std::mutex> hold(lock_);
  // Checked under the lock: a descriptor is either in fds_ before Stop() walks the set, or it
  // comes later and sees stopping_ here.
  if (stopping_) {
    close(fd);
    return false;
  }
  fds_.insert(fd);
  return true;
}

void ThreadedServer::CloseTracked(int fd) {
  // Under the lock, so Stop() never shuts down a number reused meanwhile.
  std::lock_guard<std::mutex> hold(lock_);
  fds_.erase(fd);
  close(fd);
}

void ThreadedServer::AcceptLoop() {
  for (;;) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int rv = poll(entries, 2, -1);
    if (rv < 0 && errno == EINTR)
      continue;
    if (rv < 0 || entries[1].revents || stopping_)
      return;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) {
      close(fd);
      return;
    }
    fds_.insert(fd);
    // Counted before the connection is served, so that a client that has
    // heard from the server always finds its connection counted.
    ++accepted_;
    threads_.emplace_back([this, fd] {
      HandleConnection(fd);
      CloseTracked(fd);
    });
    TestIOLoop::Wake();
  }
}

void ThreadedServer::AnswerAndRelay(int fd,
                                    const std::string& answer,
                                    const std::vector<size_t>& split_at,
                                    bool hold,
                                    ScopedFd destination) {
  if (!SendScripted(fd, answer, split_at, hold, &gate_) ||
      !destination.is_valid()) {
    return;
  }
  // Released first because Track() takes over the descriptor and closes it itself when it returns
  // false.
  const int far = destination.release();
  if (!Track(far))
    return;
  Relay(fd, far);
  CloseTracked(far);
}

// static
void ThreadedServer::Relay(int a, int b) {
  char chunk[16384];
  for (;;) {
    pollfd entries[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    const int rv = poll(entries, 2, -1);
    if (rv < 0 && errno == EINTR)
      continue;
    if (rv < 0)
      return;
    for (int i = 0; i < 2; ++i) {
      // A hangup or an error counts too, not just POLLIN: read() then returns 0 or -1, which ends
      // both directions.
      if (!entries[i].revents)
        continue;
      const int from = i == 0 ? a : b;
      const int to = i == 0 ? b : a;
      const ssize_t got = read(from, chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0 || !WriteAll(to, std::string(chunk, got)))
        return;
    }
  }
}

// TestEchoServer ------------------------------------------------------------

TestEchoServer::~TestEchoServer() {
  // Must happen here: once this destructor is done, a late thread would call the pure virtual
  // HandleConnection().
  Stop();
}

void TestEchoServer::HandleConnection(int fd) {
  char chunk[16384];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0 || !WriteAll(fd, std::string(chunk, got)))
      return;
  }
}

// Gate ----------------------------------------------------------------------

void Gate::Pass() {
  std::unique_lock<std::mutex> hold(lock_);
  // Arrivals are numbered from 1 and number n waits for the n-th release. After two early
  // releases, arrivals 1 and 2 pass at once and 3 waits.
  const int number = ++arrivals_;
  TestIOLoop::Wake();
  released_cv_.wait(hold, [&] { return open_ || released_ >= number; });
}

bool Gate::RunUntilArrived(int count) {
  TestIOLoop* loop = TestIOLoop::Current();
  return loop && loop->RunUntil([&] { return arrivals() >= count; });
}

void Gate::Release() {
  std::lock_guard<std::mutex> hold(lock_);
  ++released_;
  // Wakes all waiters, since each waits for a different number and a single wakeup could reach the
  // wrong one.
  released_cv_.notify_all();
}

void Gate::OpenForGood() {
  std::lock_guard<std::mutex> hold(lock_);
  open_ = true;
  released_cv_.notify_all();
}

int Gate::arrivals() const {
  std::lock_guard<std::mutex> hold(lock_);
  return arrivals_;
}

}  // namespace test
}  // namespace imnet
