#ifndef PLATFORM_IOS_COMPAT_ONCE_GUARD_H_
#define PLATFORM_IOS_COMPAT_ONCE_GUARD_H_

#include <atomic>
#include <mutex>
#include <utility>

// Runs a piece of work once per process, like dispatch_once: the first
// caller runs it, callers that arrive meanwhile wait until it is done, later
// callers return at once. Works with blocks and C++ callables alike.

namespace jov {
namespace compat {

class OnceGuard {
 public:
  OnceGuard() = default;
  OnceGuard(const OnceGuard&) = delete;
  OnceGuard& operator=(const OnceGuard&) = delete;

  template <typename Work>
  void Run(Work&& work) {
    if (done_.load(std::memory_order_acquire))
      return;
    std::lock_guard<std::mutex> hold(lock_);
    if (done_.load(std::memory_order_relaxed))
      return;
    std::forward<Work>(work)();
    done_.store(true, std::memory_order_release);
  }

  bool done() const { return done_.load(std::memory_order_acquire); }

  // Lets the work run again, so one test process can check both sides.
  void ResetForTesting() {
    std::lock_guard<std::mutex> hold(lock_);
    done_.store(false, std::memory_order_release);
  }

 private:
  std::mutex lock_;
  std::atomic<bool> done_{false};
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_ONCE_GUARD_H_
