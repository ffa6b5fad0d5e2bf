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

#include "tests/support/net/loopback.h"
#include "tests/support/net/test_io_loop.h"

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

  // Sends |answer| in the pieces |split_at| cuts, passing the gate before
  // the first piece when |hold| and before every later piece; then, with a
  // |destination|, copies bytes both ways between it and |fd| until either
  // side ends.
  void AnswerAndRelay(int fd,
                      const std::string& answer,
                      const std::vector<size_t>& split_at,
                      bool hold,
                      ScopedFd destination);

 private:
  void AcceptLoop();
  // Makes Stop() unblock calls on |fd| (the far end of a tunnel, say).
  // Returns false, closing |fd|, once stopping.
  bool Track(int fd);
  // Forgets and closes a tracked descriptor.
  void CloseTracked(int fd);
  // Copies bytes both ways between two tracked descriptors until either
  // side ends.
  static void Relay(int a, int b);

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

// A server that answers each connection after the Script the test set last,
// and keeps a Record of what each connection sent.
template <typename Script, typename Record>
class ScriptedServer : public ThreadedServer {
 public:
  // For connections accepted from now on.
  void set_script(const Script& script) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = script;
  }

  // One record per accepted connection, in order of arrival.
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> hold(lock_);
    return records_;
  }

 protected:
  // The script of a new connection; |*index| is its new record's.
  Script StartRecord(size_t* index) {
    std::lock_guard<std::mutex> hold(lock_);
    records_.emplace_back();
    *index = records_.size() - 1;
    return script_;
  }

  // Changes record |index| and wakes the test loop.
  template <typename Update>
  void UpdateRecord(size_t index, Update update) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      update(&records_[index]);
    }
    TestIOLoop::Wake();
  }

 private:
  mutable std::mutex lock_;
  Script script_;
  std::vector<Record> records_;
};

}  // namespace test
}  // namespace imnet

#endif  // TESTS_SUPPORT_NET_THREADED_SERVER_H_
