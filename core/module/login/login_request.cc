/*
 * Keeps waiting requests in order and paces how fast they are handed out. Next counts what it
 * takes, and DelayTimeMs turns that count and the window's age into a wait. The queue itself never
 * blocks or sets a timer, so the caller must ask DelayTimeMs before Next and do the waiting.
 */
#include "core/module/login/login_request.h"

#include <utility>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace login {

std::string ConvertRequestType(RequestType type) {
  switch (type) {
    case RequestType::kLogin:
      return "Login";
    case RequestType::kLogout:
      return "Logout";
    case RequestType::kReOnline:
      return "ReOnline";
  }
  return "Unknown";
}

Request::Request() = default;
Request::~Request() = default;

bool IsSameRequest(const Request* a, const Request* b) {
  return a && b && a->type == RequestType::kLogin &&
         b->type == RequestType::kLogin && a->user_id == b->user_id &&
         a->user_sig == b->user_sig;
}

// clock_ must stay declared before window_start_, because NowMs() already reads it while the
// members are being initialized.
RequestQueue::RequestQueue(size_t capacity, const imbase::TickClock* clock)
    : capacity_(capacity), clock_(clock), window_start_(NowMs()) {}

RequestQueue::~RequestQueue() = default;

uint64_t RequestQueue::NowMs() const {
  return static_cast<uint64_t>(clock_->NowMs());
}

std::unique_ptr<Request> RequestQueue::Append(
    std::unique_ptr<Request> request) {
  std::unique_ptr<Request> dropped;
  // The empty check matters for a capacity of 0, where front() would have no element; such a queue
  // still holds one request.
  if (list_.size() >= capacity_ && !list_.empty()) {
    JOV_LOG(kWarn, common::util::FormatString("the FIFO queue is full(%d)",
                                              static_cast<int>(list_.size())));
    dropped = std::move(list_.front());
    list_.pop_front();
  }
  list_.push_back(std::move(request));
  return dropped;
}

std::unique_ptr<Request> RequestQueue::Next() {
  if (list_.empty())
    return nullptr;
  std::unique_ptr<Request> next = std::move(list_.front());
  list_.pop_front();
  ++taken_count_;
  return next;
}

std::deque<std::unique_ptr<Request>> RequestQueue::TakeAll() {
  std::deque<std::unique_ptr<Request>> all;
  all.swap(list_);
  return all;
}

uint64_t RequestQueue::DelayTimeMs() {
  const uint64_t now = NowMs();
  const uint64_t span = now - window_start_;
  if (span >= kWindowMs) {
    taken_count_ = 0;
    window_start_ = now;
    JOV_LOG(kInfo, common::util::FormatString("time %dms is up",
                                              static_cast<int>(kWindowMs)));
    return 0;
  }
  // Tested before the next take: with 10 taken an 11th still goes at once, while with 11 taken and
  // 4000 ms gone the wait is 6000 ms.
  if (taken_count_ <= kRequestsPerWindow)
    return 0;
  const uint64_t delay = kWindowMs - span;
  JOV_LOG(kWarn, common::util::FormatString("too frequence delay %d ms",
                                            static_cast<int>(delay)));
  return delay;
}

}  // namespace login
}  // namespace im
