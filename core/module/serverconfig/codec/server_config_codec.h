#ifndef CORE_MODULE_SERVERCONFIG_CODEC_SERVER_CONFIG_CODEC_H_
#define CORE_MODULE_SERVERCONFIG_CODEC_SERVER_CONFIG_CODEC_H_

#include <stdint.h>

#include <memory>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {

// Keys of the decoded server configuration and control configuration.
namespace server_config_key {
constexpr char kCode[] = "uint32_code";
constexpr char kErrorMessage[] = "bytes_err_msg";
// The server configuration record.
constexpr char kErrorCode[] = "RspServerConfig::int32_error_code";          // 1
constexpr char kRecordMessage[] = "RspServerConfig::string_error_message";  // 2
constexpr char kSdkAppID[] = "RspServerConfig::uint32_sdk_app_id";          // 3
constexpr char kVersion[] = "RspServerConfig::uint64_version";              // 4
constexpr char kJsonConfig[] = "RspServerConfig::string_json_config";       // 5
constexpr char kExpiredTime[] = "RspServerConfig::uint32_expired_time";     // 6
// The control configuration: record 1, report.
constexpr char kLogAutoUpload[] = "ReportConfig::bool_sdk_log_auto_upload";
constexpr char kFirstReportTime[] =
    "ReportConfig::uint32_net_quality_first_report_time";
constexpr char kReportInterval[] =
    "ReportConfig::uint32_net_quality_report_interval";
// Record 2, login.
constexpr char kUseAnycast[] = "LoginConfig::bool_use_anycast_interface";
constexpr char kAnycastTimeout[] = "LoginConfig::uint32_anycast_timeout";
constexpr char kHttpDnsTimeout[] = "LoginConfig::uint32_httpdns_timeout";
constexpr char kFirstPushIPPrior[] = "LoginConfig::bool_first_push_ip_prior";
// Record 3, group.
constexpr char kGroupInfoExpired[] =
    "GroupConfig::uint32_group_info_expired_seconds";
constexpr char kGroupMemberInfoExpired[] =
    "GroupConfig::uint32_group_member_info_expired_seconds";
constexpr char kChatRoomInfoExpired[] =
    "GroupConfig::uint32_avchatroom_info_expired_seconds";
// Record 4, relationship.
constexpr char kUserInfoExpired[] =
    "RelationshipConfig::uint32_user_info_expired_seconds";
constexpr char kFriendInfoExpired[] =
    "RelationshipConfig::uint32_friend_info_expired_seconds";
}  // namespace server_config_key

// The bodies of the server configuration:
// - fetch request ("pelix_config_mgr.fetch_configv2"): 1: sdk app id,
//   2: stored version;
// - fetch reply and push ("pelix_config_mgr.push_config"): 1: int32 error
//   code, 2: error message, 3: sdk app id, 4: version (high 32 bits common,
//   low 32 bits the application's), 5: configuration text, 6: seconds the
//   record stays valid;
// - control push ("ConfigPushSvc.SvrControlConf"): four optional records,
//   1 report {1: bool log auto upload, 2: first report delay, 3: report
//   interval}, 2 login {1: bool use anycast, 2: anycast time-out, 3: HTTP-DNS
//   time-out, 4: bool first pushed address first}, 3 group {1: group, 2:
//   member, 3: chat room freshness}, 4 relationship {1: user, 2: friend
//   freshness}.
//
// Decoded dictionaries hold "uint32_code" and "bytes_err_msg" (0 and empty,
// or 6001 "decode pb failed" for a body that is empty or does not parse).
// The reply puts all six fields, missing ones as 0 or empty. The control
// push puts only the sub-fields it carries: a value the service left out is
// no value, and must not replace a setting.
//
// Stateless.
class ServerConfigCodec {
 public:
  ServerConfigCodec();
  virtual ~ServerConfigCodec();

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeServerConfigRequest(
      uint32_t sdk_app_id,
      uint64_t version);
  std::unique_ptr<imbase::Value> DecodeServerConfigResponse(
      const basic::YRCopyOnWriteBuffer& body);
  std::unique_ptr<imbase::Value> DecodeServerConfigPushed(
      const basic::YRCopyOnWriteBuffer& body);
};

}  // namespace im

#endif  // CORE_MODULE_SERVERCONFIG_CODEC_SERVER_CONFIG_CODEC_H_
