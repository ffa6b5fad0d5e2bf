#ifndef TESTS_SERVICE_PUSH_REGISTRATION_SERVICE_H_
#define TESTS_SERVICE_PUSH_REGISTRATION_SERVICE_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/login_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kSetTokenCommand[] = "im_open_status.stat_settoken";
inline constexpr char kSetPushSoundCommand[] =
    "im_open_status.stat_set_pushsound";
inline constexpr char kGetPushSoundCommand[] =
    "im_open_status.stat_get_pushsound";
inline constexpr char kBackgroundCommand[] = "im_open_status.stat_background";
inline constexpr char kForegroundCommand[] = "im_open_status.stat_foreground";

// The push settings record; each value only when it was on the wire.
struct PushSettings {
  std::optional<uint32_t> open_flag;
  std::optional<std::string> sound_1;
  std::optional<std::string> sound_2;
  std::optional<std::string> sound_3;
};

// The offline push side of the stand-in service. Made over a
// StandInService, it serves five commands under a ticket LoginService
// issued, records each request as received (fields absent on the wire stay
// empty) and answers {1: {1: 0, 2: "OK"}}:
//
// "im_open_status.stat_settoken": the device token;
// "im_open_status.stat_set_pushsound": the push settings, kept for the
//   ticket's user;
// "im_open_status.stat_get_pushsound": answers, in field 3, the settings
//   last set for the ticket's user (none before any);
// "im_open_status.stat_background", "im_open_status.stat_foreground": the
//   application's state.
class PushRegistrationService {
 public:
  struct TokenRegistration {
    std::string user_id;
    std::optional<std::string> first;
    std::optional<uint32_t> third;
    std::optional<uint32_t> sdk_app_id;
    std::optional<uint32_t> business_id;
    std::optional<uint32_t> device_brand;
    std::optional<std::string> device_token;
  };
  struct SoundSetting {
    std::string user_id;
    std::optional<uint32_t> platform;
    // Absent when field 2 was left out.
    std::optional<PushSettings> settings;
  };
  struct SoundQuery {
    std::string user_id;
    std::optional<uint64_t> tiny_id;
    std::optional<uint32_t> platform;
  };
  struct StateReport {
    std::string command;
    std::string user_id;
    // Background: 1 unread count, 2 third value, 5 first value;
    // foreground: 1 the value.
    std::map<uint32_t, uint32_t> fields;
  };

  PushRegistrationService(StandInService* service, LoginService* login);
  ~PushRegistrationService();
  PushRegistrationService(const PushRegistrationService&) = delete;
  PushRegistrationService& operator=(const PushRegistrationService&) = delete;

  // The next |count| requests of |command| get |answer| instead.
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);

  std::vector<TokenRegistration> tokens() const;
  std::vector<SoundSetting> sound_settings() const;
  std::vector<SoundQuery> sound_queries() const;
  std::vector<StateReport> state_reports() const;
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_PUSH_REGISTRATION_SERVICE_H_
