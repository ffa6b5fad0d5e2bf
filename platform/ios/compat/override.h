#ifndef PLATFORM_IOS_COMPAT_OVERRIDE_H_
#define PLATFORM_IOS_COMPAT_OVERRIDE_H_

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "base/no_destructor.h"

// What a platform stand-in answers in place of reading the system, set by a
// test (or by a host that knows better). Safe to use from any thread.

namespace jov {
namespace compat {

template <typename T>
class Override {
 public:
  void Set(T value) {
    std::lock_guard<std::mutex> hold(lock_);
    value_ = std::move(value);
  }
  void Clear() {
    std::optional<T> old;
    std::lock_guard<std::mutex> hold(lock_);
    old.swap(value_);
  }
  // A copy of the value; nullopt when none is set.
  std::optional<T> Get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<T> value_;
};

// A process-wide platform service behind an interface: the instance a test
// set, else the system's one, made on first use and never destroyed.
template <typename Interface>
class ServiceSlot {
 public:
  template <typename SystemService>
  Interface* Get() {
    if (Interface* set = for_testing_.load(std::memory_order_acquire))
      return set;
    static imbase::NoDestructor<SystemService> system_service;
    return system_service.get();
  }
  // |service| is not owned; nullptr restores the system's service.
  void SetForTesting(Interface* service) {
    for_testing_.store(service, std::memory_order_release);
  }

 private:
  std::atomic<Interface*> for_testing_{nullptr};
};

}  // namespace compat
}  // namespace jov

#endif  // PLATFORM_IOS_COMPAT_OVERRIDE_H_
