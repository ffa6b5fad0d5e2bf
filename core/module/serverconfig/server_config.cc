/*
 * Keeps the server-delivered settings in SystemConfig up to date, by request and by push. Init
 * subscribes OnReceiveS2CPacket to the notification center, and that method sorts pushes by
 * command: a pushed record goes to HandleServerConfigResponse, which also completes a fetch, and a
 * control push goes to HandleServerConfigPushed. RequestServerConfig sends the stored version
 * along and returns early while the stored record has not expired. The module holds no
 * configuration itself; it reads and writes the SystemConfig singleton, and a failed reply or push
 * leaves that untouched.
 */
#include "core/module/serverconfig/server_config.h"

#include <stdint.h>

#include <memory>
#include <optional>
#include <utility>

#include "base/bind.h"
#include "base/values.h"
#include "core/basic/time_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/notification_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "core/module/serverconfig/codec/server_config_codec.h"
#include "core/module/utility/module_util.h"

namespace im {

namespace {

namespace k = server_config_key;
using common::util::FormatString;

std::string Hex(const basic::YRCopyOnWriteBuffer& body) {
  return common::util::Binary2String(body.cdata(), body.size());
}

// The version travels as one 64-bit number but is logged as two: 0x0000000200000005 shows as
// common_version 2 and specified_version 5.
uint32_t High(uint64_t version) {
  return static_cast<uint32_t>(version >> 32);
}

uint32_t Low(uint64_t version) {
  return static_cast<uint32_t>(version);
}

}  // namespace

ServerConfig::ServerConfig() {
  // Binds the checker to the sequence of the first checked call instead of the constructing one,
  // so the module may be built on a different thread from the one that uses it.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

ServerConfig::~ServerConfig() {
  // Destroyed without Uninit (on the logic thread, where the engine destroys
  // its modules), the module still leaves no registration, and so no weak
  // reference, behind.
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveS2CPacket, this);
}

void ServerConfig::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  // A second Init keeps one registration.
  center->RemoveObserver(common::kNotifyReceiveS2CPacket, this);
  // The callback holds a weak pointer, so a notification that arrives after destruction does
  // nothing.
  center->AddObserver(
      common::kNotifyReceiveS2CPacket, this,
      imbase::BindRepeating(&ServerConfig::OnReceiveS2CPacket, AsWeakPtr()));
}

// Ends the pushes only. A fetch already sent keeps its callback, so its reply can still change
// SystemConfig afterwards.
void ServerConfig::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveS2CPacket, this);
}

void ServerConfig::OnReceiveS2CPacket(const std::string& command,
                                      const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command == kControlPushCommand) {
    HandleServerConfigPushed(body);
  } else if (command == kPushCommand) {
    JOV_LOG(kInfo, FormatString("receive push command:%s", kPushCommand));
    // A push has no request result, so success is filled in; the body then passes the first check
    // and is decoded exactly like a fetched one.
    HandleServerConfigResponse(0, "OK", body);
  }
}

void ServerConfig::RequestServerConfig() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  // The expiry moment itself counts as expired: with an expiry of 1000, a call at 999 returns and
  // a call at 1000 sends.
  if (basic::time::GetSyncTime() < config->GetServerConfigExpiredTime())
    return;
  const uint32_t app_id = config->GetSdkAppID();
  const uint64_t version = config->GetServerConfigVersion();
  JOV_LOG(kInfo,
          FormatString("sdk_app_id:%u|common_version:%u|specified_version:%u",
                       app_id, High(version), Low(version)));
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      ServerConfigCodec().EncodeServerConfigRequest(app_id, version);
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(kFetchCommand);
  // Without an encoded body the packet still goes out, carrying the command alone.
  if (body)
    packet->SetData(std::move(*body));
  common::LongConnection::GetInstance()->Send(
      std::move(packet),
      imbase::BindOnce(&ServerConfig::HandleServerConfigResponse, AsWeakPtr()));
}

void ServerConfig::HandleServerConfigResponse(
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The request itself failed, so the body is not decoded. The stored expiry stays as it was and
  // does not hold back the next RequestServerConfig.
  if (code != 0) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()));
    return;
  }
  JOV_LOG(kTest, FormatString("pb:%s", Hex(body).c_str()));
  std::unique_ptr<imbase::Value> record =
      ServerConfigCodec().DecodeServerConfigResponse(body);
  // Two codes are checked in turn: this one tells whether the body could be decoded, the later
  // kErrorCode is the one carried inside the decoded record. Each has its own message key.
  const uint32_t decode_code = record->FindUint32Key(k::kCode).value_or(0);
  if (decode_code != 0) {
    JOV_LOG(kError,
            FormatString("error_code:%d|error_message:%s",
                         static_cast<int>(decode_code),
                         record->FindStringKey(k::kErrorMessage)->c_str()));
    return;
  }
  const int error_code = record->FindIntKey(k::kErrorCode).value_or(0);
  if (error_code != 0) {
    JOV_LOG(kError,
            FormatString("error_code:%d|error_message:%s", error_code,
                         record->FindStringKey(k::kRecordMessage)->c_str()));
    return;
  }
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  const uint64_t version = record->FindUint64Key(k::kVersion).value_or(0);
  const uint32_t seconds = record->FindUint32Key(k::kExpiredTime).value_or(0);
  // The same version keeps the text stored with it.
  const std::string json = version == config->GetServerConfigVersion()
                               ? config->GetServerConfigJson()
                               : *record->FindStringKey(k::kJsonConfig);
  JOV_LOG(kInfo,
          FormatString("common_version:%u|specified_version:%u|"
                       "expired_time:%u|json_config:%s",
                       High(version), Low(version), seconds, json.c_str()));
  // Runs for an unchanged version too, because the expiry that came with this record has to be
  // stored even when the text stays the same.
  config->SetServerConfig(version, json, seconds);
}

void ServerConfig::HandleServerConfigPushed(
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  JOV_LOG(kTest, FormatString("command:%s|pb:%s", kControlPushCommand,
                              Hex(body).c_str()));
  std::unique_ptr<imbase::Value> control =
      ServerConfigCodec().DecodeServerConfigPushed(body);
  // Checked before the first setter, so a push that fails to decode changes no setting.
  const uint32_t code = control->FindUint32Key(k::kCode).value_or(0);
  if (code != 0) {
    JOV_LOG(
        kError,
        FormatString("error code:%d|error message:%s", static_cast<int>(code),
                     control->FindStringKey(k::kErrorMessage)->c_str()));
    return;
  }
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  // Both lookups answer an optional, which keeps an item sent as 0 or false apart from one that
  // was not sent.
  auto number = [&control](const char* key) {
    return control->FindUint32Key(key);
  };
  auto flag = [&control](const char* key) { return control->FindBoolKey(key); };

  if (std::optional<bool> upload = flag(k::kLogAutoUpload)) {
    config->SetLogAutoUpload(*upload);
    // Asks for an upload on each push that turns the flag on, even if it was on before; a push
    // without the item asks for none.
    if (config->IsLogAutoUpload())
      common::Logger::GetInstance()->UploadLogFile();
  }
  // Items the push leaves out keep their settings.
  const std::optional<uint32_t> first_report = number(k::kFirstReportTime);
  const std::optional<uint32_t> report_interval = number(k::kReportInterval);
  // The setter takes both timings at once, so a missing one is filled with its current value: a
  // push with just an interval of 60 stores 60 and writes the present first delay back.
  if (first_report || report_interval) {
    config->SetDataReportConfig(
        first_report.value_or(config->GetNetQualityFirstReportDelay()),
        report_interval.value_or(config->GetNetQualityReportInterval()));
  }
  if (std::optional<bool> anycast = flag(k::kUseAnycast))
    config->SetAnycastEnabled(*anycast);
  if (std::optional<bool> prior = flag(k::kFirstPushIPPrior))
    config->SetFirstPushIPPrior(*prior);
  const std::optional<uint32_t> group = number(k::kGroupInfoExpired);
  const std::optional<uint32_t> member = number(k::kGroupMemberInfoExpired);
  const std::optional<uint32_t> chat_room = number(k::kChatRoomInfoExpired);
  // Same filling for three values behind one setter. Without the outer test, a push naming none of
  // them would still rewrite all three.
  if (group || member || chat_room) {
    config->SetGroupConfig(
        group.value_or(config->GetGroupInfoExpiredSeconds()),
        member.value_or(config->GetGroupMemberInfoExpiredSeconds()),
        chat_room.value_or(config->GetAvChatRoomInfoExpiredSeconds()));
  }
  if (std::optional<uint32_t> user = number(k::kUserInfoExpired))
    config->SetUserInfoExpiredSeconds(*user);
  if (std::optional<uint32_t> friends = number(k::kFriendInfoExpired))
    config->SetFriendInfoExpiredSeconds(*friends);
}

}  // namespace im
