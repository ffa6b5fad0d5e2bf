#ifndef TESTS_PLATFORM_IOS_SUPPORT_FAKE_REACHABILITY_BACKEND_H_
#define TESTS_PLATFORM_IOS_SUPPORT_FAKE_REACHABILITY_BACKEND_H_

#include <stdint.h>
#include <sys/socket.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ios/compat/reachability_backend.h"

namespace jov {
namespace testing {

// A reachability backend whose flags the test sets, and which reports a
// change when the test fires one. Installs itself for its lifetime.
class FakeReachabilityBackend : public compat::ReachabilityBackend {
 public:
  FakeReachabilityBackend();
  ~FakeReachabilityBackend() override;

  std::unique_ptr<compat::ReachabilityTarget> CreateWithName(
      const char* host_name) override;
  std::unique_ptr<compat::ReachabilityTarget> CreateWithAddress(
      const sockaddr* address) override;

  // The flags every target reads; nullopt makes them unreadable.
  void SetFlags(std::optional<uint32_t> flags) { state_->flags = flags; }
  // Queues, on the main queue, one report of the current flags to every
  // scheduled target, as the platform does on a change.
  void FireChange();
  // Calls every scheduled target's callback now with |info| in place of its
  // context.
  void CallCallbacksWithInfo(void* info);

  size_t scheduled_count() const { return state_->scheduled.size(); }
  const std::string& last_host_name() const { return last_host_name_; }
  const sockaddr_storage& last_address() const { return last_address_; }

  bool refuse_create = false;
  bool refuse_callback = false;
  bool refuse_schedule = false;

  class Target;
  struct State {
    std::optional<uint32_t> flags;
    std::set<Target*> scheduled;
    bool refuse_callback = false;
    bool refuse_schedule = false;
  };

 private:
  std::shared_ptr<State> state_;
  std::string last_host_name_;
  sockaddr_storage last_address_{};
};

}  // namespace testing
}  // namespace jov

#endif  // TESTS_PLATFORM_IOS_SUPPORT_FAKE_REACHABILITY_BACKEND_H_
