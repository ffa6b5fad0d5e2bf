/*
 * Hands each request of the message module to the process-wide service that does the work, mostly
 * as a plain forward with callbacks moved through untouched. Send does more: it logs the request,
 * packs it, and puts LogResponse between the long connection and the caller so that the answer is
 * logged on its way back. The two report calls narrow their numbers to 32 bits. The object keeps
 * no state of its own, so calls need no order among themselves, and a subclass can replace them
 * one at a time.
 */
#include "core/module/message/message_services.h"

#include <memory>
#include <utility>

#include "core/basic/sequence_generator.h"
#include "core/basic/time_helper.h"
#include "core/common/datareport/data_report.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection.h"
#include "core/common/longconnection/packet.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

// Bound in front of the caller's completion by Send: the long connection runs this with the
// answer, and it passes code, text and body on unchanged after logging them. The completion is a
// once callback, so it is moved before it runs.
void LogResponse(common::SendPacketCallback completion,
                 int code,
                 const std::string& message,
                 const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest, FormatString("response|error code:%d|error message:%s|pb:%s",
                              code, message.c_str(), common::util::Binary2String(body.cdata(), body.size()).c_str()));
  std::move(completion).Run(code, message, body);
}

}  // namespace

MessageServices::MessageServices() = default;
MessageServices::~MessageServices() = default;

void MessageServices::Send(const std::string& command,
                           basic::YRCopyOnWriteBuffer body,
                           common::SendPacketCallback completion) {
  // The log line comes before the packet is built because SetData takes the body by move; reading
  // the body after that would log whatever the move left in it.
  JOV_LOG(kTest, FormatString("request|command:%s|pb:%s", command.c_str(),
                              common::util::Binary2String(body.cdata(), body.size()).c_str()));
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  packet->SetData(std::move(body));
  // A null completion is left null. Wrapped, it would become a callable that looks valid, and
  // LogResponse would then run the null callback inside it. The price is that the answer to such a
  // request gets no log line from here.
  if (!completion.is_null())
    completion = imbase::BindOnce(&LogResponse, std::move(completion));
  common::LongConnection::GetInstance()->Send(std::move(packet),
                                              std::move(completion));
}

bool MessageServices::IsLongConnectionAvailable() {
  // The namespace must be written out: inside the class the bare name finds this very method,
  // which would then call itself without end. The same holds for the other methods that forward to
  // an im function of their own name, such as GetSelfTinyID and GetLoginStatus.
  return ::im::IsLongConnectionAvailable();
}

uint64_t MessageServices::UploadFile(
    const std::string& path,
    FileType type,
    common::VardoHelper::ProgressCallback progress,
    common::VardoHelper::UploadCompletionCallback completion) {
  return common::VardoHelper::GetInstance()->UploadFile(
      path, type, std::move(progress), std::move(completion));
}

void MessageServices::CancelUpload(uint64_t task_id) {
  // One helper serves uploads and downloads alike, and the id is passed on as given: it has to be
  // one that this same helper handed out.
  common::VardoHelper::GetInstance()->Cancel(task_id);
}

uint64_t MessageServices::DownloadFile(
    const std::string& url,
    const std::string& save_path,
    common::VardoHelper::ProgressCallback progress,
    common::VardoHelper::DownloadCompletionCallback completion) {
  return common::VardoHelper::GetInstance()->DownloadFile(
      url, save_path, std::move(progress), std::move(completion));
}

void MessageServices::DownloadBigDataFile(
    const DownloadParam& param,
    common::BigDataChannel::ProgressCallback progress,
    common::BigDataChannel::ResultCallback completion) {
  common::BigDataChannel::GetInstance()->DownloadFile(
      param, std::move(progress), std::move(completion));
}

void MessageServices::GetTinyIDByUserID(
    std::set<std::string> user_ids,
    IDConvertor::GetTinyIDCallback callback) {
  IDConvertor::GetInstance()->GetTinyIDByUserID(std::move(user_ids),
                                                std::move(callback));
}

void MessageServices::GetUserIDByTinyID(
    std::set<uint64_t> tiny_ids,
    IDConvertor::GetUserIDCallback callback) {
  IDConvertor::GetInstance()->GetUserIDByTinyID(std::move(tiny_ids),
                                                std::move(callback));
}

void MessageServices::ConvertMessageTinyIDToUserID(
    MessageList messages,
    ConvertMessageCallback completion) {
  im::ConvertMessageTinyIDToUserID(std::move(messages), std::move(completion));
}

void MessageServices::GetUserIDByTinyIDReportingUnknown(
    std::set<uint64_t> tiny_ids,
    IDConvertor::GetUserIDReportingUnknownCallback callback) {
  IDConvertor::GetInstance()->GetUserIDByTinyIDReportingUnknown(
      std::move(tiny_ids), std::move(callback));
}

void MessageServices::ConvertMessageHeadTinyIDToUserID(
    MessageList messages,
    ConvertMessageReportingUnknownCallback completion) {
  im::ConvertMessageHeadTinyIDToUserID(std::move(messages),
                                       std::move(completion));
}

bool MessageServices::IsIDServiceUnavailable() {
  return IDConvertor::GetInstance()->IsServiceUnavailable();
}

uint64_t MessageServices::GetSelfTinyID() {
  return im::GetSelfTinyID();
}

std::string MessageServices::GetSelfUserID() {
  return im::GetSelfUserID();
}

LoginStatus MessageServices::GetLoginStatus() {
  return im::GetLoginStatus();
}

uint32_t MessageServices::GetSdkAppID() {
  return common::SystemConfig::GetInstance()->GetSdkAppID();
}

bool MessageServices::IsReadReportEnabled() {
  return common::UserConfig::GetInstance()->IsReadReportEnabled();
}

void MessageServices::GetUserConfigString(
    const std::string& key,
    common::UserConfig::StringCallback callback) {
  common::UserConfig::GetInstance()->GetStringValue(key, std::move(callback));
}

void MessageServices::SetUserConfigString(const std::string& key,
                                          const std::string& value) {
  common::UserConfig::GetInstance()->SetStringValue(key, value);
}

void MessageServices::ReportIMEvent(common::EventType type,
                                    int code,
                                    const std::string& message,
                                    const std::string& more_message) {
  // The report takes an unsigned code, so a negative one wraps around: -1 is reported as
  // 4294967295.
  common::DataReport::GetInstance()->ReportIMEvent(
      type, static_cast<uint32_t>(code), message, more_message, 0);
}

void MessageServices::ReportQuality(common::QualityType type,
                                    int code,
                                    uint64_t value) {
  // The value is cut to its low 32 bits: 4294967295 is still reported whole, 4294967296 becomes 0.
  // A caller has to pick a unit that stays within that range.
  common::DataReport::GetInstance()->ReportQuality(
      type, static_cast<uint32_t>(code), static_cast<uint32_t>(value));
}

void MessageServices::UploadLogFile() {
  common::Logger::GetInstance()->UploadLogFile();
}

void MessageServices::ReportOnlineLog(const std::string& text) {
  common::DataReport::GetInstance()->ReportOnlineLog(text);
}

uint32_t MessageServices::NextSequence() {
  return basic::SequenceGenerator::GetInstance()->Generate();
}

uint64_t MessageServices::GetSyncTime() {
  return basic::time::GetSyncTime();
}

}  // namespace message
}  // namespace im
