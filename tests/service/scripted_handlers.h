#ifndef TESTS_SERVICE_SCRIPTED_HANDLERS_H_
#define TESTS_SERVICE_SCRIPTED_HANDLERS_H_

#include <stdint.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "tests/service/change_signal.h"
#include "tests/service/login_service.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

// What a scripted answer puts in place of the handler's.
struct ScriptedAnswer {
  enum Kind {
    // A reply whose result head carries the code and text.
    kResultHead,
    // The code and text in the transport head, without a body.
    kTransport,
    // The body as it is (empty, malformed, ...).
    kRawBody,
  };
  Kind kind = kResultHead;
  int32_t code = 0;
  std::string text;
  std::string body;
};

// The common ground of the stand-in's handlers for commands made under a
// login ticket: each request is checked against the tickets LoginService
// issued (a request without one is answered with the transport code
// LoginService::kTicketRefusedCode), a body that does not parse is answered
// with LoginService::kBadRequestCode, and scripted answers go out in place
// of the handler's (the request is still recorded by the handler's parse
// step). State is shared with the registered handlers, which keep it alive;
// |login| must outlive the service's thread.
class ScriptedHandlers : public std::enable_shared_from_this<ScriptedHandlers> {
 public:
  // A handler past the checks: the ticket's holder is known.
  using CheckedHandler =
      std::function<void(const Request& request,
                         Responder& responder,
                         const LoginService::TicketHolder& holder)>;

  ScriptedHandlers(StandInService* service, LoginService* login);
  virtual ~ScriptedHandlers();
  ScriptedHandlers(const ScriptedHandlers&) = delete;
  ScriptedHandlers& operator=(const ScriptedHandlers&) = delete;

  // The next |count| requests of |command| get |answer|.
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);
  // Every request of |command| that comes before |until| (and finds no
  // counted answer above left) gets |answer|: a service down for a while.
  void ScriptUntil(const std::string& command,
                   const ScriptedAnswer& answer,
                   std::chrono::steady_clock::time_point until);

  // How many requests of |command| got a scripted answer so far.
  size_t ScriptedAnswerCount(const std::string& command) const;

  // Waits until |condition| holds; it is checked at once and after every
  // change the handlers record (a scripted answer among them). False on
  // the time-out.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

  StandInService* service() const { return service_; }
  LoginService* login() const { return login_; }

 protected:
  // Registers |handler| for |command| behind the checks. |parse| reads and
  // records the body (lock not held); false answers kBadRequestCode.
  void Register(const std::string& command,
                std::function<bool(const Request&,
                                   const LoginService::TicketHolder&)> parse,
                CheckedHandler handler);

  // The reply body of |command| that carries only a result head.
  virtual std::string ResultHeadBody(const std::string& command,
                                     int32_t code,
                                     const std::string& text) const = 0;

  // Guards what subclasses record; ChangedLocked() wakes WaitUntil().
  std::mutex& lock() const { return lock_; }
  void ChangedLocked();

 private:
  bool TakeScripted(const std::string& command, ScriptedAnswer* answer);

  StandInService* const service_;
  LoginService* const login_;
  mutable std::mutex lock_;
  ChangeSignal signal_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripted_;
  std::map<std::string, size_t> scripted_answers_;
  std::map<std::string,
           std::pair<ScriptedAnswer, std::chrono::steady_clock::time_point>>
      scripted_until_;
};

// The parse step of a command whose body must read as |Body|.
template <typename Body>
bool Parses(const Request& request, const LoginService::TicketHolder&) {
  Body body;
  return body.ParseFromString(request.body);
}

// The body of a |Reply| holding only its result record (`result`: code and
// message).
template <typename Reply>
std::string ResultBody(int32_t code, const std::string& text) {
  Reply reply;
  reply.mutable_result()->set_code(static_cast<uint32_t>(code));
  reply.mutable_result()->set_message(text);
  return reply.SerializeAsString();
}

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_SCRIPTED_HANDLERS_H_
