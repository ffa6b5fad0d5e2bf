/*
 * Declares the settings file's codec together with the dictionary keys that it shares with
 * SystemConfig. Protobuf stores field numbers and not names, so a key may be renamed without
 * changing the layout of existing files, whereas a changed or reused number makes them read
 * wrongly. The names of the ticket secrets are an exception, because SystemConfig also binds them
 * into the sealed values.
 */
#ifndef CORE_COMMON_SYSTEMCONFIG_CONFIG_CODEC_H_
#define CORE_COMMON_SYSTEMCONFIG_CONFIG_CODEC_H_

#include <memory>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/codec_interface.h"

namespace im {
namespace common {

// Keys of the settings file's dictionary form. The file is a protobuf
// message whose field numbers are given beside each key.
namespace config_key {
// Top-level message.
constexpr char kPushAddresses[] = "rpt_tcp_sso_addr";                 // 1
constexpr char kTickets[] = "rpt_ticket_info";                        // 2
constexpr char kLogLastUploadTime[] = "uint32_log_last_upload_time";  // 3
constexpr char kLogAutoUpload[] = "bool_sdk_log_auto_upload";         // 4
constexpr char kFirstReportDelay[] =
    "uint32_net_quality_first_report_delay";                              // 5
constexpr char kReportInterval[] = "uint32_net_quality_report_interval";  // 6
constexpr char kAnycastAddresses[] = "rpt_anycast_sso_addr";              // 7
constexpr char kAnycastEnabled[] = "bool_is_anycast_enabled";             // 8
// Holds a point in time and not a duration: SystemConfig::SetAnycastIPList stores the current sync
// time plus the cache seconds.
constexpr char kAnycastCacheTimeout[] = "uint32_anycast_cache_timeout";   // 9
constexpr char kFirstPushIPPrior[] = "bool_first_push_ip_prior";          // 10
constexpr char kServerConfig[] = "server_config";                         // 11
// Address record.
constexpr char kIP[] = "string_ip";             // 1
// Stored with 32 bits although a port has 16; SystemConfig keeps the low 16 bits when it loads.
constexpr char kPort[] = "uint32_port";         // 2
constexpr char kNetType[] = "string_net_type";  // 3
// Ticket record.
constexpr char kSdkAppID[] = "uint32_sdk_app_id";  // 1
constexpr char kUserID[] = "string_user_id";       // 2
constexpr char kTinyID[] = "uint64_tiny_id";       // 3
// This and the next two hold sealed bytes, plain text from an older file, or nothing when the
// secret could not be sealed.
constexpr char kA2[] = "string_a2";                // 4
constexpr char kD2[] = "string_d2";                // 5
constexpr char kD2Key[] = "string_d2_key";         // 6
// Server configuration record.
constexpr char kVersion[] = "uint64_version";           // 1
constexpr char kJsonConfig[] = "string_json_config";    // 2
// A point in time too, set from the sync time plus the server's number of seconds.
constexpr char kExpiredTime[] = "uint32_expired_time";  // 3
}  // namespace config_key

// The settings file's codec: dictionary to protobuf bytes and back. Holds no
// state.
class ConfigCodec : public basic::ICodec {
 public:
  ConfigCodec();
  ~ConfigCodec() override;

  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(
      const imbase::Value& value) override;
  // Null when no decoder can be made from |buffer|.
  std::unique_ptr<imbase::Value> Decode(
      const basic::YRCopyOnWriteBuffer& buffer) override;

  // The record helpers are static, so they can be bound as callbacks without keeping a codec
  // alive.
  static bool EncodeSsoAddr(const imbase::Value& value,
                            basic::CPBMessageEncoder* encoder);
  static bool EncodeTicketInfo(const imbase::Value& value,
                               basic::CPBMessageEncoder* encoder);
  static bool EncodeServerConfig(const imbase::Value& value,
                                 basic::CPBMessageEncoder* encoder);
  static imbase::Value DecodeSsoAddr(const basic::CPBMessageDecoder* decoder);
  static imbase::Value DecodeTicketInfo(
      const basic::CPBMessageDecoder* decoder);
  static imbase::Value DecodeServerConfig(
      const basic::CPBMessageDecoder* decoder);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_SYSTEMCONFIG_CONFIG_CODEC_H_
