#ifndef TESTS_SERVICE_CHANGE_SIGNAL_H_
#define TESTS_SERVICE_CHANGE_SIGNAL_H_

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace jov_stand_in {

// Lets test threads wait for a change of state that the service thread
// records under the owner's lock.
class ChangeSignal {
 public:
  // With the owner's lock held.
  void ChangedLocked() {
    ++version_;
    changed_.notify_all();
  }

  // Waits until |condition| holds; it is checked at once and after every
  // change. |lock| is the owner's lock, not held by the caller (the
  // condition may take it). False on the time-out.
  bool WaitUntil(std::mutex& lock,
                 const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> hold(lock);
        seen = version_;
      }
      if (condition())
        return true;
      std::unique_lock<std::mutex> hold(lock);
      if (!changed_.wait_until(hold, deadline,
                               [&] { return version_ != seen; })) {
        hold.unlock();
        return condition();
      }
    }
  }

 private:
  std::condition_variable changed_;
  uint64_t version_ = 0;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_CHANGE_SIGNAL_H_
