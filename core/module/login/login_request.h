#ifndef CORE_MODULE_LOGIN_LOGIN_REQUEST_H_
#define CORE_MODULE_LOGIN_LOGIN_REQUEST_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/time/tick_clock.h"

namespace im {
namespace login {

enum class RequestType : int {
  kLogin = 1,
  kLogout = 2,
  // Registers the logged-in user online again after a reconnect.
  kReOnline = 3,
};

// "Login", "Logout", "ReOnline", or "Unknown".
std::string ConvertRequestType(RequestType type);

// One operation of the login module, run to completion one at a time.
struct Request {
  using Callback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  Request();
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  RequestType type = RequestType{};
  // Logs in with a stored ticket instead of a user signature.
  bool is_auto = false;
  // Milliseconds of the module's clock.
  uint64_t append_time = 0;
  uint64_t execute_time = 0;
  std::string user_id;
  std::string user_sig;
  // Runs exactly once, when the request completes, is refused or dropped.
  Callback callback;

  // Set by the module: tells a request's replies from a later request's.
  uint64_t serial = 0;
  // Set once the request has changed the login state (status, ticket);
  // a request refused before that completes without touching it.
  bool changed_state = false;
};

// Two logins of the same user with the same signature.
bool IsSameRequest(const Request* a, const Request* b);

// The requests that wait while another runs, oldest first, and the pace at
// which they are taken: within a window of kWindowMs at most
// kRequestsPerWindow + 1 are taken; further ones wait for the window's end.
class RequestQueue {
 public:
  static constexpr uint64_t kWindowMs = 10000;
  static constexpr uint64_t kRequestsPerWindow = 10;

  // |clock| (not owned) times the window.
  RequestQueue(size_t capacity, const imbase::TickClock* clock);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Adds |request| at the back. A full queue first drops its oldest
  // request and hands it back, so that its caller can still be answered;
  // null otherwise.
  std::unique_ptr<Request> Append(std::unique_ptr<Request> request);
  // The oldest request, counted towards the window; null when empty.
  std::unique_ptr<Request> Next();
  bool IsEmpty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  // Hands every waiting request back, oldest first.
  std::deque<std::unique_ptr<Request>> TakeAll();
  // Milliseconds to wait before the next Next(); 0 for at once. Starts a
  // new window when the current one has run out.
  uint64_t DelayTimeMs();

 private:
  uint64_t NowMs() const;

  std::deque<std::unique_ptr<Request>> list_;
  const size_t capacity_;
  const imbase::TickClock* const clock_;
  uint64_t window_start_ = 0;
  uint64_t taken_count_ = 0;
};

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_LOGIN_REQUEST_H_
