/*
 * Answers two id conversion commands, tiny id to user id and back, from the user directory
 * LoginService keeps. For each command, Install registers a pair of callbacks: the first parses
 * the body and records what was asked for, the second looks the ids up and builds the reply. Both
 * replies end in Answer, which adds the scripted extra pairs and the success head. The recorded
 * lookups and the extra pairs are shared between handlers and test calls under the lock inherited
 * from ScriptedHandlers. IdService itself forwards each call to the shared Core.
 */
#include "tests/service/id_service.h"

#include <mutex>

#include "ids.pb.h"

namespace jov_stand_in {

class IdService::Core : public ScriptedHandlers {
 public:
  using ScriptedHandlers::ScriptedHandlers;

  void Install() {
    Register(
        kTinyIdToUserIdCommand,
        [this](const Request& request,
               const LoginService::TicketHolder& holder) {
          // A body that does not parse returns false before anything is recorded, so lookups()
          // holds well-formed requests only.
          jov::standin::TinyIdToUserIdRequest body;
          if (!body.ParseFromString(request.body))
            return false;
          // The braces fill the command, user and application id; the two id lists start empty and
          // this handler fills just the tiny ids.
          Lookup lookup{request.command, holder.user_id,
                        body.head().sdk_app_id()};
          lookup.tiny_ids.assign(body.tiny_ids().begin(),
                                 body.tiny_ids().end());
          Record(std::move(lookup));
          return true;
        },
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder&) {
          jov::standin::TinyIdToUserIdRequest body;
          // The parse result is not tested here because the recording callback above is the one
          // that reports a malformed body.
          body.ParseFromString(request.body);
          jov::standin::IdReply reply;
          // Pairs follow the order asked for, and a tiny id asked for twice is answered twice. An
          // empty user id is the directory's sign for an unknown one.
          for (uint64_t tiny_id : body.tiny_ids()) {
            const std::string user_id = login()->UserIdOf(tiny_id);
            if (!user_id.empty())
              AddPair(&reply, user_id, tiny_id);
          }
          Answer(&reply, responder);
        });
    Register(
        kUserIdToTinyIdCommand,
        [this](const Request& request,
               const LoginService::TicketHolder& holder) {
          jov::standin::UserIdToTinyIdRequest body;
          if (!body.ParseFromString(request.body))
            return false;
          Lookup lookup{request.command, holder.user_id,
                        body.head().sdk_app_id()};
          for (const auto& entry : body.users())
            lookup.user_ids.push_back(entry.user_id());
          Record(std::move(lookup));
          return true;
        },
        [this](const Request& request, Responder& responder,
               const LoginService::TicketHolder&) {
          jov::standin::UserIdToTinyIdRequest body;
          body.ParseFromString(request.body);
          jov::standin::IdReply reply;
          for (const auto& entry : body.users()) {
            // KnownTinyIdOf and not TinyIdOf: the latter would add an unknown user to the
            // directory, and the lookup would then never miss.
            const uint64_t tiny_id = login()->KnownTinyIdOf(entry.user_id());
            if (tiny_id != 0)
              AddPair(&reply, entry.user_id(), tiny_id);
          }
          Answer(&reply, responder);
        });
  }

  // Replaces the earlier pairs; an empty list ends the additions. Both commands share the one
  // list.
  void SetExtraPairs(std::vector<std::pair<std::string, uint64_t>> pairs) {
    std::lock_guard<std::mutex> hold(lock());
    extra_pairs_ = std::move(pairs);
  }

  std::vector<Lookup> lookups() const {
    std::lock_guard<std::mutex> hold(lock());
    return lookups_;
  }

 private:
  // A refusal uses the same IdReply type as a success, with the code in the head and no pairs.
  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    jov::standin::IdReply reply;
    reply.mutable_head()->set_code(static_cast<uint32_t>(code));
    reply.mutable_head()->set_message(text);
    return reply.SerializeAsString();
  }

  // Signals the change while still holding the lock, so a waiting test sees the new lookup
  // together with the signal.
  void Record(Lookup lookup) {
    std::lock_guard<std::mutex> hold(lock());
    lookups_.push_back(std::move(lookup));
    ChangedLocked();
  }

  static void AddPair(jov::standin::IdReply* reply,
                      const std::string& user_id,
                      uint64_t tiny_id) {
    jov::standin::IdPair* pair = reply->add_pairs();
    pair->set_user_id(user_id);
    pair->set_tiny_id(tiny_id);
  }

  void Answer(jov::standin::IdReply* reply, Responder& responder) {
    {
      // Extra pairs come after the looked-up ones: two ids asked for, one of them known, and one
      // extra pair give a reply of two pairs. The block ends the lock before the reply is sent.
      std::lock_guard<std::mutex> hold(lock());
      for (const auto& [user_id, tiny_id] : extra_pairs_)
        AddPair(reply, user_id, tiny_id);
    }
    reply->mutable_head()->set_code(0);
    reply->mutable_head()->set_message("OK");
    responder.Reply(reply->SerializeAsString());
  }

  std::vector<Lookup> lookups_;
  std::vector<std::pair<std::string, uint64_t>> extra_pairs_;
};

IdService::IdService(StandInService* service, LoginService* login)
    : core_(std::make_shared<Core>(service, login)) {
  core_->Install();
}

IdService::~IdService() = default;

void IdService::Script(const std::string& command,
                       const ScriptedAnswer& answer,
                       int count) {
  core_->Script(command, answer, count);
}

void IdService::ScriptUntil(const std::string& command,
                            const ScriptedAnswer& answer,
                            std::chrono::steady_clock::time_point until) {
  core_->ScriptUntil(command, answer, until);
}

void IdService::SetExtraPairs(
    std::vector<std::pair<std::string, uint64_t>> pairs) {
  core_->SetExtraPairs(std::move(pairs));
}

std::vector<IdService::Lookup> IdService::lookups() const {
  return core_->lookups();
}

size_t IdService::ScriptedAnswerCount(const std::string& command) const {
  return core_->ScriptedAnswerCount(command);
}

bool IdService::WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
