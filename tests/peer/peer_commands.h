#ifndef TESTS_PEER_PEER_COMMANDS_H_
#define TESTS_PEER_PEER_COMMANDS_H_

// jov_peer: one user of the library in a process of its own, for end-to-end
// tests with several users (the engine is one per process). Tests drive it
// through tests/support/peer_process.h.
//
//   jov_peer <server ip:port> <settings directory> <server public key hex>
//
// It makes the settings directory (0700) when missing, initialises the
// engine with it under the application id 1400000001 (log file "<dir>/log";
// every line the engine's log observer hears also goes to stderr), with the
// server as its only address, registers an observer of all seven interfaces,
// tells the engine that the network is up, prints "event peer.Ready {...}"
// and then reads commands from stdin. At the end of stdin (or after "quit")
// it logs out whoever is logged in, shuts the engine down, answers what is
// still waiting, and exits with status 0.
//
// ---- Line protocol ----
// One line per command, answer and event, each ended by "\n"; stdout is
// flushed after every line, and lines never interleave.
//
// Command (stdin):  <id> <name> <arg>...
//   Tokens are separated by blanks. <id> is any token without blanks,
//   chosen by the driver and echoed in the answer. An argument is a bare
//   token (no blanks, not starting with '"'), or a JSON string literal for
//   anything else: "two words", "" (empty), "tab\there". Empty lines are
//   ignored.
//
// Answer (stdout):  answer <id> <code> <message> [<result>]
//   Exactly one per command, printed when its completion runs (so answers
//   of commands that run side by side may come in any order). <code> is the
//   engine's code (0 success) or one of the peer's own below; <message> is a
//   JSON string literal; <result>, when the command has one, is one JSON
//   value (an object, an array, ...) running to the end of the line.
//
// Event (stdout):   event <interface>.<method> <details>
//   <interface> is one of log, connection, user, relationship, group,
//   conversation, message (the engine's observers, methods named as in
//   core/include/im_observer.h, e.g. "event user.OnForceOffline {}",
//   "event message.OnReceiveNewMessage {"messages":[...]}"), or peer for
//   the peer's own:
//     peer.Ready {"version":...}            the engine is initialised
//     peer.AnsweredTwice {"id":...,...}     a completion ran a second time
//     peer.NeverAnswered {"id":...,...}     a completion was dropped unrun,
//                                           or had not run at the end
//     peer.LoggedOut {"code":...,...}       the logout at the end
//     peer.Stopped {}                       the last line
//   <details> is one JSON object; record fields are named as in the
//   engine's classes (see peer_values.h). Only log lines at warning level
//   and above become events ("log.OnLogCallback {"level":5,"text":...}").
//
// Peer codes (never the engine's): kUnknownCommand, kBadArguments,
// kNeverAnswered below.
//
// ---- Core commands (peer_core_commands.cc) ----
//   login <user> <signature>   the engine's Login
//   logout                     the engine's Logout
//   self                       {"user_id":...,"status":...} once the work
//                              queued on the engine's thread has run;
//                              status: "logged in", "logging in",
//                              "not logged in", "logging out"
//   wait-connected             answers 0 once the long connection is up
//   reinit                     the engine's Uninit, without a logout, then
//                              its Init as at the start
//   quit                       answers 0, then ends as at the end of stdin
//
// ---- Message commands (peer_message_commands.cc) ----
//   send-text <c2c|group> <user or group> <text>
//                              the engine's SendMessage of one text element;
//                              the result is the message as sent, and the
//                              event peer.SendAccepted {"command":...,"id":...}
//                              names it as soon as the engine took it
//   cancel-send <message id>   the engine's CancelSendingMessage
//   read-c2c <user> <read time>
//                              the engine's SetC2CMessageRead
//   read-group <group> <read sequence>
//                              the engine's SetGroupMessageRead
//   revoke <message json>      the engine's RevokeMessage of the message
//                              as send-text answered it
//   find-messages <message id>...
//                              the engine's QueryLocalMessageByMessageID;
//                              the result is the array of stored messages
//   search-text <keyword>      the engine's QueryLocalMessageBySearchKey of
//                              one keyword in the texts; the result is an
//                              array of {"conversation_type",
//                              "conversation_id","message_id_list"}
//   delete-cloud <message id>...
//                              the engine's DeleteCloudMessageList of the
//                              keys of the stored messages of the ids
//
// ---- Lifecycle commands (peer_lifecycle_commands.cc) ----
//   insert-local-text <user> <text>
//                              the engine's InsertLocalMessage of a text
//                              from the logged-in user to <user>; the
//                              result is the stored message, and the event
//                              peer.InsertAccepted {"command":...,"id":...}
//                              names it as soon as the engine took it
//   uninit-exit                the engine's Uninit; once it returns, the
//                              answer, then the process ends at once with
//                              status 0 (no logout, nothing else runs)
//
// ---- Raw requests (peer_raw_commands.cc) ----
//   send-raw <command> <body hex>
//                              sends the body as it is under the command on
//                              the long connection, as a hostile client
//                              would; answers the service's code and text
//                              and {"body_size":...} of its answer
//
// ---- Conversation commands (peer_conversation_commands.cc) ----
//   conversation-list <order key> <count>
//                              {"conversations":[...],"next":...,
//                              "finished":...}
//   conversation <c2c|group> <id>
//                              {"found":...,"conversation":{...}|null}
//   conversation-pin <c2c|group> <id> <1|0>
//   conversation-delete <c2c|group> <id> [clear]
//   conversation-draft <c2c|group> <id> [text]   without text: clears it
//   conversation-unread-total  {"total":...}
//
// ---- Adding commands ----
// Each area has its own file in tests/peer (peer_message_commands.cc,
// peer_group_commands.cc, ...); the build picks up every .cc file here.
//
//   #include "tests/peer/peer_commands.h"
//   #include "tests/peer/peer_values.h"
//
//   namespace jov_peer {
//   namespace {
//
//   JOV_PEER_COMMAND("friend-list", "") {
//     if (!args.Between(0, 0))
//       return reply.Usage();
//     peer.engine()->GetFriendList(
//         AnswerWith<const std::vector<im::FriendInfo>&>(
//             reply, [](const std::vector<im::FriendInfo>& friends) {
//               return jov_test::JsonArrayOf(friends, FriendJson);
//             }));
//   }
//
//   }  // namespace
//   }  // namespace jov_peer
//
// Inside the body, `peer` (Peer&), `args` (const Args&) and `reply`
// (const Reply&) are in scope. A command runs on the peer's command thread
// and must see to it that `reply` is answered exactly once, now or later
// (from any thread): by the engine's completion, through Answer or
// AnswerWith, or by calling it. A name registered twice stops the peer at
// its start.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/include/im_callback.h"
#include "tests/support/test_json.h"

namespace im {
class IMEngine;
class MessageResult;
}  // namespace im

namespace jov_peer {

// The peer's own answer codes.
inline constexpr int kUnknownCommand = -90001;
inline constexpr int kBadArguments = -90002;
// The completion was dropped without running, or had not run when the peer
// stopped.
inline constexpr int kNeverAnswered = -90003;

// The arguments of one command, decoded.
class Args {
 public:
  explicit Args(std::vector<std::string> values);

  size_t size() const { return values_.size(); }
  // Empty when out of range.
  const std::string& operator[](size_t index) const;
  bool Between(size_t min, size_t max) const {
    return size() >= min && size() <= max;
  }
  // The argument as a decimal number; nothing when it is not one.
  std::optional<uint64_t> Uint(size_t index) const;
  std::optional<int64_t> Int(size_t index) const;
  // The argument's text read as JSON (e.g. "[\"bob\",\"carol\"]").
  std::optional<jov_test::JsonValue> Json(size_t index) const;
  // The arguments from |index| on.
  std::vector<std::string> From(size_t index) const;

 private:
  std::vector<std::string> values_;
};

// The one answer of one command. Copies share it: the first call of any copy
// prints the answer line; a later call prints peer.AnsweredTwice instead.
// When the last copy goes without an answer, peer.NeverAnswered is printed
// and the command is answered kNeverAnswered.
class Reply {
 public:
  struct State;

  explicit Reply(std::shared_ptr<State> state);

  // |result_json| is one JSON value, or empty for none.
  void operator()(int code,
                  const std::string& message,
                  const std::string& result_json = std::string()) const;
  void Ok(const std::string& result_json = std::string()) const {
    (*this)(0, "OK", result_json);
  }
  // kBadArguments with the command's usage.
  void Usage() const;
  const std::string& id() const;

 private:
  std::shared_ptr<State> state_;
};

// A completion that answers with the engine's code and message.
im::IMCallback<> Answer(const Reply& reply);

// A completion that answers with the engine's code and message and, as the
// result, the JSON |describe| makes of the results (for every code; it gets
// each result as an lvalue).
template <typename... Results, typename Describe>
im::IMCallback<Results...> AnswerWith(const Reply& reply, Describe describe) {
  return [reply, describe = std::move(describe)](
             const int& code, const std::string& message, Results... results) {
    reply(code, message, describe(results...));
  };
}

// What commands reach of the peer.
class Peer {
 public:
  virtual ~Peer() = default;

  virtual im::IMEngine* engine() = 0;
  // Prints "event <name> <details_json>" and re-checks the waits.
  virtual void Event(const std::string& name,
                     const std::string& details_json) = 0;
  // Runs |task| on the engine's logic thread after everything queued there
  // so far (an answer that was printed from there, and whatever its task
  // did after it). From the command thread only. It rides on an operation
  // that needs a logged-in user: without one the engine refuses it and logs
  // the refusal at error level (a log event), and |task| still runs.
  virtual void AfterQueuedWork(std::function<void()> task) = 0;
  // Calls |answer| with |reply| once |condition| holds: checked now and
  // after every event, on the thread that printed it, under a lock (it must
  // be quick, and neither print nor add waits). A wait still pending
  // when the peer stops is answered kNeverAnswered.
  virtual void AnswerWhen(std::function<bool()> condition,
                          const Reply& reply,
                          std::function<void(const Reply&)> answer) = 0;
  // Whether the long connection is up: set by OnConnected, cleared by
  // OnConnecting, OnConnectFailed and OnDisconnected. Any thread.
  virtual bool connected() const = 0;
  // Shuts the engine down without a logout (its Uninit) and sets it up
  // again as at the start: a host that ends its session and starts another
  // in the same process. From the command thread only.
  virtual void Reinit() = 0;
  // Ends the command loop after the current command, as at the end of
  // stdin.
  virtual void Quit() = 0;
};

// Prints the event |name| {"command":<the reply's id>,"id":<the message id
// of |accepted|>}: the engine took the message the command handed it.
void TellAccepted(Peer& peer,
                  const Reply& reply,
                  const char* name,
                  const im::MessageResult& accepted);

using CommandFunction = void (*)(Peer& peer,
                                 const Args& args,
                                 const Reply& reply);

// Registers a command under |name| (used through JOV_PEER_COMMAND);
// |usage| lists its arguments for the usage answer.
bool RegisterCommand(const char* name, const char* usage, CommandFunction run);

}  // namespace jov_peer

#define JOV_PEER_CONCAT_INNER(a, b) a##b
#define JOV_PEER_CONCAT(a, b) JOV_PEER_CONCAT_INNER(a, b)
#define JOV_PEER_FUNCTION JOV_PEER_CONCAT(JovPeerCommand, __LINE__)

// Defines and registers a command; the braces that follow are its body.
#define JOV_PEER_COMMAND(name, usage)                                         \
  static void JOV_PEER_FUNCTION(::jov_peer::Peer& peer,                       \
                                const ::jov_peer::Args& args,                 \
                                const ::jov_peer::Reply& reply);              \
  [[maybe_unused]] const bool JOV_PEER_CONCAT(kJovPeerRegistered, __LINE__) = \
      ::jov_peer::RegisterCommand(name, usage, &JOV_PEER_FUNCTION);           \
  static void JOV_PEER_FUNCTION(::jov_peer::Peer& peer,                       \
                                const ::jov_peer::Args& args,                 \
                                const ::jov_peer::Reply& reply)

#endif  // TESTS_PEER_PEER_COMMANDS_H_
