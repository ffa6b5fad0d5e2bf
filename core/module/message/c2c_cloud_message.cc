#include "core/module/message/c2c_cloud_message.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/c2c_cloud_message_codec.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

}  // namespace

struct C2CCloudMessage::Parameter {
  explicit Parameter(CloudMessageCallback callback)
      : completion(std::move(callback)) {}

  std::string self_user_id;
  uint64_t self_tiny_id = 0;
  std::string peer_user_id;
  uint64_t peer_tiny_id = 0;
  MessageListGetOption option;
  // Newest first.
  MessageList collected;
  FetchCompletion completion;
};

C2CCloudMessage::C2CCloudMessage(MessageServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

C2CCloudMessage::~C2CCloudMessage() = default;

void C2CCloudMessage::SetConversationDelegate(IConversationDelegate* delegate) {
  conversation_delegate_ = delegate;
}

void C2CCloudMessage::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
}

void C2CCloudMessage::GetCloudMessage(const std::string& user_id,
                                      const MessageListGetOption& option,
                                      CloudMessageCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!completion.is_null());
  auto parameter = std::make_unique<Parameter>(std::move(completion));
  if (user_id.empty()) {
    JOV_LOG(kError, "empty userID");
    parameter->completion.Run(common::ERR_INVALID_PARAMETERS, "userID empty",
                              {});
    return;
  }
  if (option.count == 0) {
    JOV_LOG(kWarn, "count is 0");
    parameter->completion.Run(common::ERR_SUCC, std::string(), {});
    return;
  }
  parameter->self_user_id = services_->GetSelfUserID();
  parameter->self_tiny_id = services_->GetSelfTinyID();
  parameter->peer_user_id = user_id;
  parameter->option = option;
  services_->GetTinyIDByUserID(
      {user_id},
      imbase::BindOnce(&C2CCloudMessage::OnGetTinyIDFromUserID,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void C2CCloudMessage::OnGetTinyIDFromUserID(
    ParameterPtr parameter,
    const std::map<std::string, uint64_t>& ids) {
  auto it = ids.find(parameter->peer_user_id);
  if (it == ids.end()) {
    JOV_LOG(kError, FormatString("get tinyid by userid:%s failed",
                                 parameter->peer_user_id.c_str()));
    parameter->completion.Run(common::ERR_GET_TINY_ID_FAILED,
                              "get tinyid by userid failed", {});
    return;
  }
  parameter->peer_tiny_id = it->second;
  RequestCloudMessage(std::move(parameter));
}

void C2CCloudMessage::RequestCloudMessage(ParameterPtr parameter) {
  MessageListGetOption page_option = parameter->option;
  page_option.count =
      parameter->option.count - static_cast<uint32_t>(parameter->collected.size());
  C2CCloudMessageCodec::Identity identity;
  identity.self_tiny_id = parameter->self_tiny_id;
  identity.peer_tiny_id = parameter->peer_tiny_id;
  identity.sdk_app_id = services_->GetSdkAppID();
  identity.now = services_->GetSyncTime();
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      C2CCloudMessageCodec().Encode(identity, page_option);
  if (!body) {
    JOV_LOG(kError, "pb encode failed");
    parameter->completion.Run(common::ERR_ENCODE_REQUEST_FAILED,
                              std::string(), {});
    return;
  }
  services_->Send(
      kCommand, std::move(*body),
      imbase::BindOnce(&C2CCloudMessage::HandleCloudMessageResponse,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void C2CCloudMessage::HandleCloudMessageResponse(
    ParameterPtr parameter,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", code,
                                 message.c_str()));
    parameter->completion.Run(code, message, {});
    return;
  }
  bool complete = false;
  MessageList page;
  if (!C2CCloudMessageCodec().Decode(body, parameter->self_tiny_id, &complete,
                                     &page)) {
    JOV_LOG(kError, FormatString("error code:%d|error message:%s",
                                 common::ERR_DECODE_RESPONSE_FAILED,
                                 "pb decode failed"));
    parameter->completion.Run(common::ERR_DECODE_RESPONSE_FAILED,
                              "pb decode failed", {});
    return;
  }
  if (TakeCloudPage(std::move(page), complete, &parameter->option,
                    &parameter->collected)) {
    RequestCloudMessage(std::move(parameter));
    return;
  }
  GetConversationInfo(std::move(parameter));
}

void C2CCloudMessage::GetConversationInfo(ParameterPtr parameter) {
  if (!conversation_delegate_ || parameter->collected.empty()) {
    GetMessageUserIDByTinyID(std::move(parameter));
    return;
  }
  const ConversationKey key(ConversationType::kC2C, parameter->peer_user_id);
  conversation_delegate_->GetBriefConversationInfo(
      key, imbase::BindOnce(&C2CCloudMessage::OnGetConversationInfo,
                            weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void C2CCloudMessage::OnGetConversationInfo(
    ParameterPtr parameter,
    const int& code,
    const std::string& message,
    bool found,
    std::unique_ptr<Conversation> conversation) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC) {
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", code,
                                 message.c_str()));
    parameter->completion.Run(code, message, {});
    return;
  }
  const uint64_t read_time = conversation ? conversation->c2c_read_timestamp : 0;
  const uint64_t receipt_time =
      conversation ? conversation->c2c_receipt_timestamp : 0;
  for (const std::shared_ptr<Message>& item : parameter->collected) {
    const uint64_t time = GetMessageTime(item.get());
    if (item->is_message_sender) {
      item->is_self_read = true;
      item->is_peer_read = time <= receipt_time;
    } else {
      item->is_self_read = time <= read_time;
      item->is_peer_read = true;
    }
  }
  GetMessageUserIDByTinyID(std::move(parameter));
}

void C2CCloudMessage::GetMessageUserIDByTinyID(ParameterPtr parameter) {
  MessageList messages = parameter->collected;
  services_->ConvertMessageTinyIDToUserID(
      std::move(messages),
      imbase::BindOnce(&C2CCloudMessage::OnGetMessageUserIDByTinyID,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void C2CCloudMessage::OnGetMessageUserIDByTinyID(ParameterPtr parameter,
                                                 MessageList messages,
                                                 bool all_converted) {
  parameter->completion.Run(common::ERR_SUCC, std::string(),
                            std::move(parameter->collected));
}

}  // namespace message
}  // namespace im
