#import "tests/platform/ios/support/fake_reachability_backend.h"

#include <netinet/in.h>
#include <string.h>

#include <vector>

#include "base/bind.h"
#include "platform/ios/compat/main_queue.h"

namespace jov {
namespace testing {

class FakeReachabilityBackend::Target : public compat::ReachabilityTarget {
 public:
  explicit Target(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~Target() override { Unschedule(); }

  bool SetCallback(Callback callback, void* info) override {
    if (state_->refuse_callback)
      return false;
    callback_ = callback;
    info_ = info;
    return true;
  }
  bool Schedule() override {
    if (state_->refuse_schedule)
      return false;
    state_->scheduled.insert(this);
    return true;
  }
  bool Unschedule() override {
    state_->scheduled.erase(this);
    return true;
  }
  bool GetFlags(uint32_t* flags) override {
    if (!state_->flags)
      return false;
    *flags = *state_->flags;
    return true;
  }

  void Report(void* info) {
    uint32_t flags = 0;
    GetFlags(&flags);
    if (callback_)
      callback_(this, flags, info);
  }
  void* info() const { return info_; }

 private:
  std::shared_ptr<State> state_;
  Callback callback_ = nullptr;
  void* info_ = nullptr;
};

FakeReachabilityBackend::FakeReachabilityBackend()
    : state_(std::make_shared<State>()) {
  compat::ReachabilityBackend::SetForTesting(this);
}

FakeReachabilityBackend::~FakeReachabilityBackend() {
  compat::ReachabilityBackend::SetForTesting(nullptr);
}

std::unique_ptr<compat::ReachabilityTarget>
FakeReachabilityBackend::CreateWithName(const char* host_name) {
  last_host_name_ = host_name ? host_name : "";
  state_->refuse_callback = refuse_callback;
  state_->refuse_schedule = refuse_schedule;
  return refuse_create ? nullptr : std::make_unique<Target>(state_);
}

std::unique_ptr<compat::ReachabilityTarget>
FakeReachabilityBackend::CreateWithAddress(const sockaddr* address) {
  memset(&last_address_, 0, sizeof(last_address_));
  if (address) {
    memcpy(&last_address_, address,
           address->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                          : sizeof(sockaddr_in));
  }
  state_->refuse_callback = refuse_callback;
  state_->refuse_schedule = refuse_schedule;
  return refuse_create ? nullptr : std::make_unique<Target>(state_);
}

void FakeReachabilityBackend::FireChange() {
  // A target unscheduled before the report runs is not called.
  compat::MainQueue::GetInstance()->Post(imbase::BindOnce(
      [](const std::shared_ptr<State>& state) {
        const std::vector<Target*> targets(state->scheduled.begin(),
                                           state->scheduled.end());
        for (Target* target : targets) {
          if (state->scheduled.count(target))
            target->Report(target->info());
        }
      },
      state_));
}

void FakeReachabilityBackend::CallCallbacksWithInfo(void* info) {
  const std::vector<Target*> targets(state_->scheduled.begin(),
                                     state_->scheduled.end());
  for (Target* target : targets)
    target->Report(info);
}

}  // namespace testing
}  // namespace jov
