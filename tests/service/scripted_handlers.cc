/*
 * Puts checks and canned answers in front of command handlers: a request passes the ticket check,
 * then the parse step, then the lookup of a scripted answer, and reaches the registered handler
 * only when no scripted answer takes its place. Counted answers wait in a queue per command, timed
 * ones as a single entry per command, and the counted ones go first. Queues, timed entries and
 * counts share one mutex, which is also the one waiters are woken under.
 */
#include "tests/service/scripted_handlers.h"

#include <optional>
#include <utility>

namespace jov_stand_in {

ScriptedHandlers::ScriptedHandlers(StandInService* service, LoginService* login)
    : service_(service), login_(login) {}

ScriptedHandlers::~ScriptedHandlers() = default;

void ScriptedHandlers::Script(const std::string& command,
                              const ScriptedAnswer& answer,
                              int count) {
  std::lock_guard<std::mutex> hold(lock_);
  // Answers line up behind those already queued: two of A and then one of B go out as A, A, B. A
  // count of zero or less adds nothing.
  for (int i = 0; i < count; ++i)
    scripted_[command].push_back(answer);
}

void ScriptedHandlers::ScriptUntil(
    const std::string& command,
    const ScriptedAnswer& answer,
    std::chrono::steady_clock::time_point until) {
  std::lock_guard<std::mutex> hold(lock_);
  // Replaces an earlier timed answer for the command, even one that has not run out yet.
  scripted_until_[command] = std::make_pair(answer, until);
}

bool ScriptedHandlers::WaitUntil(const std::function<bool()>& condition,
                                 std::chrono::milliseconds timeout) {
  return signal_.WaitUntil(lock_, condition, timeout);
}

void ScriptedHandlers::ChangedLocked() {
  signal_.ChangedLocked();
}

size_t ScriptedHandlers::ScriptedAnswerCount(
    const std::string& command) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = scripted_answers_.find(command);
  return it == scripted_answers_.end() ? 0 : it->second;
}

bool ScriptedHandlers::TakeScripted(const std::string& command,
                                    ScriptedAnswer* answer) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = scripted_.find(command);
  // A queue stays in the map after its last answer is taken, so an empty one has to count as none.
  if (it == scripted_.end() || it->second.empty()) {
    auto until = scripted_until_.find(command);
    if (until == scripted_until_.end() ||
        std::chrono::steady_clock::now() >= until->second.second) {
      return false;
    }
    *answer = until->second.first;
  } else {
    *answer = std::move(it->second.front());
    it->second.pop_front();
  }
  ++scripted_answers_[command];
  // Wakes waiters before the answer is sent, so a condition on the count can hold while the reply
  // is still to leave.
  ChangedLocked();
  return true;
}

void ScriptedHandlers::Register(
    const std::string& command,
    std::function<bool(const Request&, const LoginService::TicketHolder&)>
        parse,
    CheckedHandler handler) {
  // The handler keeps the state alive.
  std::shared_ptr<ScriptedHandlers> self = shared_from_this();
  service_->RegisterHandler(command, [self, command, parse = std::move(parse),
                                      handler = std::move(handler)](
                                         const Request& request,
                                         Responder& responder) {
    const std::optional<LoginService::TicketHolder> holder =
        self->login_->HolderOf(request);
    if (!holder) {
      responder.ReplyError(LoginService::kTicketRefusedCode, "no valid ticket");
      return;
    }
    if (!parse(request, *holder)) {
      responder.ReplyError(LoginService::kBadRequestCode,
                           "bad body of " + command);
      return;
    }
    ScriptedAnswer answer;
    // A request refused above uses up no scripted answer. The lock is free again once this
    // returns, so the handler below can take it itself.
    if (self->TakeScripted(command, &answer)) {
      switch (answer.kind) {
        case ScriptedAnswer::kResultHead:
          responder.Reply(
              self->ResultHeadBody(command, answer.code, answer.text));
          break;
        case ScriptedAnswer::kTransport:
          responder.ReplyError(answer.code, answer.text);
          break;
        case ScriptedAnswer::kRawBody:
          responder.Reply(answer.body);
          break;
      }
      return;
    }
    handler(request, responder, *holder);
  });
}

}  // namespace jov_stand_in
