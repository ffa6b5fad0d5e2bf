#ifndef TESTS_SUPPORT_NET_THREADED_SERVER_H_
#define TESTS_SUPPORT_NET_THREADED_SERVER_H_

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace imnet {
namespace test {

// A barrier a server thread passes only when the test lets it: each Pass()
// is one arrival, and each Release() lets one arrival through, in order.
// Made and driven on the test thread, passed on server threads.
class Gate {
 public:
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Server thread: arrives, wakes the test loop and waits to be let through.
  void Pass();

  // Test thread: runs the test loop until |count| arrivals in all have come.
  bool RunUntilArrived(int count);
  // Lets the next arrival through (one that came or one still to come).
  void Release();
  // Lets every arrival through from now on.
  void OpenForGood();

  int arrivals() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable released_cv_;
  int arrivals_ = 0;
  int released_ = 0;
  bool open_ = false;
};

// A loopback TCP server that serves each connection on a thread of its own
// with blocking calls. Stop() (which every derived destructor must call
// first) unblocks and joins every thread.
class ThreadedServer {
 public:
  ThreadedServer();
  ThreadedServer(const ThreadedServer&) = delete;
  ThreadedServer& operator=(const ThreadedServer&) = delete;
  virtual ~ThreadedServer();

  // Listens on 127.0.0.1 (or ::1) on a port the system chooses.
  bool Start(bool ipv6 = false);
  void Stop();

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

  // Where connection threads wait when a test scripts a pause; Stop() opens
  // it for good.
  Gate& gate() { return gate_; }

 protected:
  // Serves one connection on its own thread; |fd| is closed afterwards.
  virtual void HandleConnection(int fd) = 0;

  // Makes Stop() unblock calls on |fd| (the far end of a tunnel, say).
  // Returns false, closing |fd|, once stopping.
  bool Track(int fd);
  // Forgets and closes a tracked descriptor.
  void CloseTracked(int fd);

  // Copies bytes both ways between two tracked descriptors until either
  // side ends.
  static void Relay(int a, int b);

  bool stopping() const { return stopping_.load(); }

 private:
  void AcceptLoop();

  std::string host_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  Gate gate_;

  std::mutex lock_;
  // Open descriptors of every connection; shut down by Stop().
  std::set<int> fds_;
  std::vector<std::thread> threads_;
};

// Echoes every byte back until the peer closes.
class TestEchoServer : public ThreadedServer {
 public:
  ~TestEchoServer() override;

 protected:
  void HandleConnection(int fd) override;
};

}  // namespace test
}  // namespace imnet

#endif  // TESTS_SUPPORT_NET_THREADED_SERVER_H_
