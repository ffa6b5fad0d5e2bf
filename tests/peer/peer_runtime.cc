/*
 * Runs the bookkeeping between a command and its answer, and puts its lines on stdout. Commands
 * enter a process-wide registry and are looked up there by name. NewReply makes a shared state for
 * one command, and the Reply copies handed around own it, while a global list holds just weak
 * pointers. An atomic counter in the state lets one answer line through. A state that is still
 * unanswered when its last owner goes, or when AnswerOwedReplies runs, answers itself with
 * kNeverAnswered, so a dropped callback still leaves a line for its command.
 */
#include "tests/peer/peer_runtime.h"

#include <stdio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "core/include/im_message_param.h"

namespace jov_peer {

using jov_test::JsonObject;
using jov_test::JsonQuote;

// The length is passed to fwrite, so a NUL byte inside the line does not cut it short. A newline
// inside |line| would split it in two for a reader, so callers pass text that has none. The flush
// hands the line over at once even when stdout is a pipe.
void PrintLine(const std::string& line) {
  // Allocated and never deleted, so a thread still printing while the process exits finds a live
  // mutex.
  static std::mutex* const mutex = new std::mutex;
  std::lock_guard<std::mutex> lock(*mutex);
  fwrite(line.data(), 1, line.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

void PrintEvent(const std::string& name, const std::string& details_json) {
  PrintLine("event " + name + " " + details_json);
}

// ---- Registry ----

namespace {

struct Registry {
  std::map<std::string, CommandEntry> commands;
  std::vector<std::string> duplicates;
};

// Filled by static initialisers of every command file, before main.
Registry& TheRegistry() {
  // Built on first call, so a static initialiser in another file can register before this file's
  // own globals are set up.
  static Registry* const registry = new Registry;
  return *registry;
}

}  // namespace

// A repeated name keeps the first entry: emplace changes nothing, the name goes to |duplicates|,
// and false is returned. Takes no lock, so registration must not overlap with other registry
// calls.
bool RegisterCommand(const char* name, const char* usage, CommandFunction run) {
  Registry& registry = TheRegistry();
  if (!registry.commands.emplace(name, CommandEntry{usage, run}).second) {
    registry.duplicates.push_back(name);
    return false;
  }
  return true;
}

// The pointer aims into a map node. Later insertions do not move nodes and no entry is erased, so
// it stays valid.
const CommandEntry* FindCommand(const std::string& name) {
  const Registry& registry = TheRegistry();
  const auto found = registry.commands.find(name);
  return found == registry.commands.end() ? nullptr : &found->second;
}

std::vector<std::string> DuplicateCommandNames() {
  return TheRegistry().duplicates;
}

// ---- Args ----

Args::Args(std::vector<std::string> values) : values_(std::move(values)) {}

// An index past the end yields a reference to a static empty string, so Uint, Int and Json hand a
// missing argument to their parsers as empty text instead of reading out of bounds.
const std::string& Args::operator[](size_t index) const {
  static const std::string kEmpty;
  return index < values_.size() ? values_[index] : kEmpty;
}

std::optional<uint64_t> Args::Uint(size_t index) const {
  return jov_test::DecimalUint((*this)[index]);
}

std::optional<int64_t> Args::Int(size_t index) const {
  return jov_test::DecimalInt((*this)[index]);
}

std::optional<jov_test::JsonValue> Args::Json(size_t index) const {
  return jov_test::ParseJson((*this)[index]);
}

std::vector<std::string> Args::From(size_t index) const {
  // Without this check, begin() + index could pass the end of the vector, which is undefined.
  if (index >= values_.size())
    return {};
  return std::vector<std::string>(values_.begin() + index, values_.end());
}

// ---- Replies ----

struct Reply::State {
  std::string id;
  std::string name;
  std::string usage;
  // Counts answer attempts, not just printed answers; any value but 0 means the reply is no longer
  // owed.
  std::atomic<int> answers{0};

  // The first answer prints the line; later ones are reported.
  void Answer(int code, const std::string& message, const std::string& result) {
    // fetch_add returns the old value, so of two racing threads exactly one sees 0 and prints; the
    // other sees 1 and reports the event.
    if (answers.fetch_add(1) != 0) {
      PrintEvent("peer.AnsweredTwice", JsonObject()
                                           .String("id", id)
                                           .String("name", name)
                                           .Int("code", code)
                                           .String("message", message)
                                           .Text());
      return;
    }
    // With id 7, code 0, message ok and result {"n":1} the line is: answer 7 0 "ok" {"n":1}. The
    // message is quoted because it may hold spaces; the result is appended as it is and must
    // already be JSON.
    std::string line =
        "answer " + id + " " + std::to_string(code) + " " + JsonQuote(message);
    if (!result.empty())
      line += " " + result;
    PrintLine(line);
  }

  void NeverAnswered(const std::string& why) {
    if (answers.load() != 0)
      return;
    PrintEvent("peer.NeverAnswered", JsonObject()
                                         .String("id", id)
                                         .String("name", name)
                                         .String("why", why)
                                         .Text());
    // Going through Answer raises the counter, so the destructor stays silent later and a late
    // real answer is reported as a second one.
    Answer(kNeverAnswered, why, std::string());
  }

  // Runs when the last Reply copy is gone, for instance when a callback holding one is destroyed
  // uncalled.
  ~State() { NeverAnswered("completion dropped without running"); }
};

namespace {

struct OwedReplies {
  std::mutex mutex;
  std::vector<std::weak_ptr<Reply::State>> states;
};

OwedReplies& TheOwedReplies() {
  static OwedReplies* const owed = new OwedReplies;
  return *owed;
}

}  // namespace

Reply::Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

void Reply::operator()(int code,
                       const std::string& message,
                       const std::string& result_json) const {
  state_->Answer(code, message, result_json);
}

void Reply::Usage() const {
  (*this)(kBadArguments, "usage: " + state_->name +
                             (state_->usage.empty() ? "" : " ") +
                             state_->usage);
}

const std::string& Reply::id() const {
  return state_->id;
}

Reply NewReply(const std::string& id,
               const std::string& name,
               const std::string& usage) {
  auto state = std::make_shared<Reply::State>();
  state->id = id;
  state->name = name;
  state->usage = usage;
  OwedReplies& owed = TheOwedReplies();
  std::lock_guard<std::mutex> lock(owed.mutex);
  // Prunes expired and answered states on each new command, which keeps the list from growing. The
  // lock() here can briefly become the last owner, so ~State may run with owed.mutex held;
  // answering must therefore not take that mutex.
  std::erase_if(owed.states, [](const std::weak_ptr<Reply::State>& weak) {
    const std::shared_ptr<Reply::State> state = weak.lock();
    return !state || state->answers.load() != 0;
  });
  owed.states.push_back(state);
  return Reply(state);
}

void AnswerOwedReplies(const std::string& why) {
  // Strong pointers are collected under the lock and answered after it is released, so printing
  // does not block NewReply. A state whose lock() fails has lost its last owner, and its
  // destructor answers for it.
  std::vector<std::shared_ptr<Reply::State>> states;
  {
    OwedReplies& owed = TheOwedReplies();
    std::lock_guard<std::mutex> lock(owed.mutex);
    for (const auto& weak : owed.states) {
      if (auto state = weak.lock())
        states.push_back(std::move(state));
    }
    owed.states.clear();
  }
  for (const auto& state : states)
    state->NeverAnswered(why);
}

// The callback holds its own Reply copy, which keeps the state alive until the callback is
// destroyed.
im::IMCallback<> Answer(const Reply& reply) {
  return [reply](const int& code, const std::string& message) {
    reply(code, message);
  };
}

// Ties the command's id to the message's unique id in an event. The reply stays owed: the caller
// still has to answer it.
void TellAccepted(Peer& peer,
                  const Reply& reply,
                  const char* name,
                  const im::MessageResult& accepted) {
  peer.Event(name, JsonObject()
                       .String("command", reply.id())
                       .String("id", accepted.message_key.GetMessageUniqueID())
                       .Text());
}

}  // namespace jov_peer
