/*
 * Serves the push commands of the service and keeps what each request carried, so that a test can
 * compare it with what a client meant to send. For each command, Core registers one function that
 * parses and records the request and another that writes the reply. The lists and the stored
 * settings are shared between those handlers and the test's accessors, under the lock Core gets
 * from ScriptedHandlers. The outer class only forwards to Core.
 */
#include "tests/service/push_registration_service.h"

#include <mutex>
#include <utility>

#include "offline_push.pb.h"

namespace jov_stand_in {

namespace {

// The value of an optional field, when the wire held it.
#define JOV_FIELD(type, message, name)                            \
  ((message).has_##name() ? std::optional<type>((message).name()) \
                          : std::optional<type>())

// Keeps "absent" apart from "present with a default value": open_flag sent as 0 becomes an
// optional holding 0, while one left out becomes an empty optional.
PushSettings ReadSettings(const jov::standin::PushSettings& wire) {
  PushSettings settings;
  settings.open_flag = JOV_FIELD(uint32_t, wire, open_flag);
  settings.sound_1 = JOV_FIELD(std::string, wire, sound_1);
  settings.sound_2 = JOV_FIELD(std::string, wire, sound_2);
  settings.sound_3 = JOV_FIELD(std::string, wire, sound_3);
  return settings;
}

// The reverse of ReadSettings: a value the client left out is not set, so a get returns the same
// set of fields that the last set carried.
void WriteSettings(const PushSettings& settings,
                   jov::standin::PushSettings* wire) {
  if (settings.open_flag)
    wire->set_open_flag(*settings.open_flag);
  if (settings.sound_1)
    wire->set_sound_1(*settings.sound_1);
  if (settings.sound_2)
    wire->set_sound_2(*settings.sound_2);
  if (settings.sound_3)
    wire->set_sound_3(*settings.sound_3);
}

// A template because PushReply and GetPushSoundReply are separate types that both have a head with
// a code and a message.
template <typename Reply>
void SetOk(Reply* reply) {
  reply->mutable_head()->set_code(0);
  reply->mutable_head()->set_message("OK");
}

}  // namespace

// Holds the state and handlers behind the public class. The records only grow; they keep the order
// in which the requests took the lock.
class PushRegistrationService::Core : public ScriptedHandlers {
 public:
  using ScriptedHandlers::ScriptedHandlers;

  // Called after Core is built, since most handlers capture this. Each recording function returns
  // false for a body that does not parse, before it has stored anything.
  void Install() {
    // Captures nothing, so the four commands that answer with a bare result can share it.
    auto ok = [](const Request&, Responder& responder,
                 const LoginService::TicketHolder&) {
      jov::standin::PushReply reply;
      SetOk(&reply);
      responder.Reply(reply.SerializeAsString());
    };
    Register(
        kSetTokenCommand,
        [this](const Request& request,
               const LoginService::TicketHolder& holder) {
          jov::standin::SetTokenRequest body;
          if (!body.ParseFromString(request.body))
            return false;
          TokenRegistration token;
          // The user comes from the ticket's holder; the request body is not asked who sent it.
          token.user_id = holder.user_id;
          token.first = JOV_FIELD(std::string, body, first);
          token.third = JOV_FIELD(uint32_t, body, third);
          token.sdk_app_id = JOV_FIELD(uint32_t, body, sdk_app_id);
          token.business_id = JOV_FIELD(uint32_t, body, business_id);
          token.device_brand = JOV_FIELD(uint32_t, body, device_brand);
          token.device_token = JOV_FIELD(std::string, body, device_token);
          // Taken only after parsing, so the lock covers just the append and the change signal,
          // which must both happen under it.
          std::lock_guard<std::mutex> hold(lock());
          tokens_.push_back(std::move(token));
          ChangedLocked();
          return true;
        },
        ok);
    Register(
        kSetPushSoundCommand,
        [this](const Request& request,
               const LoginService::TicketHolder& holder) {
          jov::standin::SetPushSoundRequest body;
          if (!body.ParseFromString(request.body))
            return false;
          SoundSetting setting;
          setting.user_id = holder.user_id;
          setting.platform = JOV_FIELD(uint32_t, body, platform);
          // Without settings in the request the record keeps an empty optional, while stored_ gets
          // a blank PushSettings. Either way the user's earlier settings are replaced as a whole:
          // a request with only sound_1 drops a stored open_flag.
          if (body.has_settings())
            setting.settings = ReadSettings(body.settings());
          std::lock_guard<std::mutex> hold(lock());
          // What a get answers: the last setting of the user.
          stored_[holder.user_id] = setting.settings.value_or(PushSettings());
          // Has to follow the copy into stored_, because the move empties setting.
          sound_settings_.push_back(std::move(setting));
          ChangedLocked();
          return true;
        },
        ok);
    Register(
        kGetPushSoundCommand,
        [this](const Request& request,
               const LoginService::TicketHolder& holder) {
          jov::standin::GetPushSoundRequest body;
          if (!body.ParseFromString(request.body))
            return false;
          SoundQuery query;
          query.user_id = holder.user_id;
          query.tiny_id = JOV_FIELD(uint64_t, body, tiny_id);
          query.platform = JOV_FIELD(uint32_t, body, platform);
          std::lock_guard<std::mutex> hold(lock());
          sound_queries_.push_back(std::move(query));
          ChangedLocked();
          return true;
        },
        [this](const Request&, Responder& responder,
               const LoginService::TicketHolder& holder) {
          jov::standin::GetPushSoundReply reply;
          SetOk(&reply);
          {
            // The lock covers only the lookup and is released before Reply sends the answer.
            std::lock_guard<std::mutex> hold(lock());
            auto it = stored_.find(holder.user_id);
            // A user who has set nothing gets no settings field at all. One whose last request
            // left the settings out gets the field with nothing in it, because mutable_settings
            // marks it as present.
            if (it != stored_.end())
              WriteSettings(it->second, reply.mutable_settings());
          }
          responder.Reply(reply.SerializeAsString());
        });
    Register(
        kBackgroundCommand,
        [this](const Request& request,
               const LoginService::TicketHolder& holder) {
          jov::standin::BackgroundRequest body;
          if (!body.ParseFromString(request.body))
            return false;
          StateReport report{request.command, holder.user_id};
          // The keys are the field numbers noted at StateReport::fields. An unread count of 0 that
          // was sent is recorded as {1: 0}; one that was not sent leaves no key.
          if (body.has_unread_count())
            report.fields[1] = body.unread_count();
          if (body.has_third())
            report.fields[2] = body.third();
          if (body.has_first())
            report.fields[5] = body.first();
          // AddReport takes the lock itself, so the handler must not hold it here.
          AddReport(std::move(report));
          return true;
        },
        ok);
    Register(
        kForegroundCommand,
        [this](const Request& request,
               const LoginService::TicketHolder& holder) {
          jov::standin::ForegroundRequest body;
          if (!body.ParseFromString(request.body))
            return false;
          StateReport report{request.command, holder.user_id};
          if (body.has_value())
            report.fields[1] = body.value();
          AddReport(std::move(report));
          return true;
        },
        ok);
  }

  // This and the next three accessors return copies made under the lock, so a test can walk
  // through one while new requests come in.
  std::vector<TokenRegistration> tokens() const {
    std::lock_guard<std::mutex> hold(lock());
    return tokens_;
  }
  std::vector<SoundSetting> sound_settings() const {
    std::lock_guard<std::mutex> hold(lock());
    return sound_settings_;
  }
  std::vector<SoundQuery> sound_queries() const {
    std::lock_guard<std::mutex> hold(lock());
    return sound_queries_;
  }
  std::vector<StateReport> state_reports() const {
    std::lock_guard<std::mutex> hold(lock());
    return state_reports_;
  }

 private:
  // Gives the same reply type for each command, so a sound query answered this way has a head and
  // no settings. A negative code wraps: -1 becomes 4294967295.
  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    jov::standin::PushReply reply;
    reply.mutable_head()->set_code(static_cast<uint32_t>(code));
    reply.mutable_head()->set_message(text);
    return reply.SerializeAsString();
  }

  void AddReport(StateReport report) {
    std::lock_guard<std::mutex> hold(lock());
    state_reports_.push_back(std::move(report));
    ChangedLocked();
  }

  std::vector<TokenRegistration> tokens_;
  std::vector<SoundSetting> sound_settings_;
  std::vector<SoundQuery> sound_queries_;
  std::vector<StateReport> state_reports_;
  // The last settings by user id, apart from the history in sound_settings_, which keeps earlier
  // requests too.
  std::map<std::string, PushSettings> stored_;
};

#undef JOV_FIELD

PushRegistrationService::PushRegistrationService(StandInService* service,
                                                 LoginService* login)
    : core_(std::make_shared<Core>(service, login)) {
  // Kept out of Core's constructor so that the handlers are registered on a finished object.
  core_->Install();
}

PushRegistrationService::~PushRegistrationService() = default;

void PushRegistrationService::Script(const std::string& command,
                                     const ScriptedAnswer& answer,
                                     int count) {
  core_->Script(command, answer, count);
}

std::vector<PushRegistrationService::TokenRegistration>
PushRegistrationService::tokens() const {
  return core_->tokens();
}

std::vector<PushRegistrationService::SoundSetting>
PushRegistrationService::sound_settings() const {
  return core_->sound_settings();
}

std::vector<PushRegistrationService::SoundQuery>
PushRegistrationService::sound_queries() const {
  return core_->sound_queries();
}

std::vector<PushRegistrationService::StateReport>
PushRegistrationService::state_reports() const {
  return core_->state_reports();
}

bool PushRegistrationService::WaitUntil(const std::function<bool()>& condition,
                                        std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
