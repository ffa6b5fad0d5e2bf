#ifndef TESTS_SERVICE_CONFIG_SERVICE_H_
#define TESTS_SERVICE_CONFIG_SERVICE_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/service/login_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kFetchConfigCommand[] = "pelix_config_mgr.fetch_configv2";
inline constexpr char kPushConfigCommand[] = "pelix_config_mgr.push_config";
inline constexpr char kControlConfigCommand[] = "ConfigPushSvc.SvrControlConf";

// The versioned server configuration record.
struct ConfigRecord {
  int32_t error_code = 0;
  std::string error_message;
  uint32_t sdk_app_id = 0;
  uint64_t version = 0;
  std::string json;
  uint32_t expired_seconds = 0;
};

// The control configuration; a record is written when one of its values
// is set, a value only when set.
struct ControlConfig {
  std::optional<bool> log_auto_upload;
  std::optional<uint32_t> first_report_time;
  std::optional<uint32_t> report_interval;
  std::optional<bool> use_anycast;
  std::optional<uint32_t> anycast_timeout;
  std::optional<uint32_t> httpdns_timeout;
  std::optional<bool> first_push_ip_prior;
  std::optional<uint32_t> group_info_expired;
  std::optional<uint32_t> group_member_info_expired;
  std::optional<uint32_t> avchatroom_info_expired;
  std::optional<uint32_t> user_info_expired;
  std::optional<uint32_t> friend_info_expired;
};

// The server configuration side of the stand-in service. Made over a
// StandInService, it serves "pelix_config_mgr.fetch_configv2" under a
// ticket LoginService issued, answering its current record (the request's
// application id, version 0, no text and 0 seconds until one is set), and
// pushes the record ("pelix_config_mgr.push_config") and control
// configurations ("ConfigPushSvc.SvrControlConf") to every connection.
class ConfigService {
 public:
  // One fetch as received.
  struct Fetch {
    std::string user_id;
    uint32_t sdk_app_id = 0;
    uint64_t version = 0;
  };

  // The bodies, as the field tables lay them out.
  static std::string RecordBody(const ConfigRecord& record);
  static std::string ControlBody(const ControlConfig& control);

  ConfigService(StandInService* service, LoginService* login);
  ~ConfigService();
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // ---- Scripting ----
  // What fetches are answered from now on; its application id 0 answers
  // the request's.
  void SetRecord(const ConfigRecord& record);
  void Script(const ScriptedAnswer& answer, int count = 1);
  void PushRecord(const ConfigRecord& record);
  void PushControl(const ControlConfig& control);

  // ---- Observation ----
  std::vector<Fetch> fetches() const;
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_CONFIG_SERVICE_H_
