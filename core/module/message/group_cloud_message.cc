#include "core/module/message/group_cloud_message.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/group_cloud_message_codec.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

}  // namespace

struct GroupCloudMessage::Parameter {
  explicit Parameter(CloudMessageCallback callback)
      : completion(std::move(callback)) {}

  std::string group_id;
  MessageListGetOption option;
  // Newest first.
  MessageList collected;
  FetchCompletion completion;
};

GroupCloudMessage::GroupCloudMessage(MessageServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupCloudMessage::~GroupCloudMessage() = default;

void GroupCloudMessage::SetConversationDelegate(
    IConversationDelegate* delegate) {
  conversation_delegate_ = delegate;
}

void GroupCloudMessage::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
}

void GroupCloudMessage::GetCloudMessage(const std::string& group_id,
                                        const MessageListGetOption& option,
                                        CloudMessageCallback completion) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  CHECK(!completion.is_null());
  auto parameter = std::make_unique<Parameter>(std::move(completion));
  if (group_id.empty()) {
    JOV_LOG(kError, "empty groupID");
    parameter->completion.Run(common::ERR_INVALID_PARAMETERS, "groupID empty",
                              {});
    return;
  }
  if (option.count == 0) {
    JOV_LOG(kWarn, "count is 0");
    parameter->completion.Run(common::ERR_SUCC, std::string(), {});
    return;
  }
  parameter->group_id = group_id;
  parameter->option = option;
  RequestCloudMessage(std::move(parameter));
}

void GroupCloudMessage::RequestCloudMessage(ParameterPtr parameter) {
  const MessageListGetOption& option = parameter->option;
  CHECK_LT(parameter->collected.size(), option.count);
  uint64_t count = option.count - parameter->collected.size();
  uint64_t end_sequence = 0;
  if (option.from_position) {
    if (option.to_older_message) {
      // The page ends at the position itself, which the filter drops.
      end_sequence = option.from_position->sequence;
      ++count;
    } else {
      end_sequence = option.from_position->sequence + count;
    }
  } else if (!option.to_older_message) {
    parameter->completion.Run(common::ERR_SUCC, std::string(), {});
    return;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      GroupCloudMessageCodec().Encode(parameter->group_id, end_sequence, count);
  if (!body) {
    JOV_LOG(kError, "pb encode failed");
    parameter->completion.Run(common::ERR_ENCODE_REQUEST_FAILED,
                              std::string(), {});
    return;
  }
  services_->Send(
      kCommand, std::move(*body),
      imbase::BindOnce(&GroupCloudMessage::OnCloudMessageResponse,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void GroupCloudMessage::OnCloudMessageResponse(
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
  MessageList page;
  bool complete = false;
  std::unique_ptr<imbase::Value> reply = GroupCloudMessageCodec().Decode(
      body, services_->GetSelfTinyID(), &page, &complete);
  const uint32_t reply_code =
      reply->FindUint32Key(group_fetch_key::kCode).value_or(0);
  if (reply_code != 0) {
    const std::string* text =
        reply->FindStringKey(group_fetch_key::kErrorMessage);
    const std::string reason = text ? *text : std::string();
    const std::string line =
        FormatString("error code:%u|error message:%s", reply_code,
                     reason.c_str());
    JOV_LOG(kError, line);
    services_->ReportOnlineLog(line);
    parameter->completion.Run(static_cast<int>(reply_code), reason, {});
    return;
  }
  if (const MessageKey* position = parameter->option.from_position.get()) {
    const bool older = parameter->option.to_older_message;
    const uint64_t from = position->sequence;
    page.erase(std::remove_if(page.begin(), page.end(),
                              [older, from](const std::shared_ptr<Message>& m) {
                                return older ? m->sequence >= from
                                             : m->sequence <= from;
                              }),
               page.end());
  }
  if (TakeCloudPage(std::move(page), complete, &parameter->option,
                    &parameter->collected)) {
    RequestCloudMessage(std::move(parameter));
    return;
  }
  GetConversationInfo(std::move(parameter));
}

void GroupCloudMessage::GetConversationInfo(ParameterPtr parameter) {
  for (const std::shared_ptr<Message>& item : parameter->collected) {
    if (item->group_id.empty())
      item->group_id = parameter->group_id;
  }
  if (!conversation_delegate_ || parameter->collected.empty()) {
    GetMessageUserIDByTinyID(std::move(parameter));
    return;
  }
  const ConversationKey key(ConversationType::kGroup, parameter->group_id);
  conversation_delegate_->GetBriefConversationInfo(
      key, imbase::BindOnce(&GroupCloudMessage::OnGetConversationInfo,
                            weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void GroupCloudMessage::OnGetConversationInfo(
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
  const uint64_t read_sequence =
      conversation ? conversation->group_read_sequence : 0;
  for (const std::shared_ptr<Message>& item : parameter->collected) {
    item->is_self_read =
        item->is_message_sender || item->sequence <= read_sequence;
  }
  GetMessageUserIDByTinyID(std::move(parameter));
}

void GroupCloudMessage::GetMessageUserIDByTinyID(ParameterPtr parameter) {
  MessageList messages = parameter->collected;
  services_->ConvertMessageTinyIDToUserID(
      std::move(messages),
      imbase::BindOnce(&GroupCloudMessage::OnGetMessageUserIDByTinyID,
                       weak_factory_.GetWeakPtr(), std::move(parameter)));
}

void GroupCloudMessage::OnGetMessageUserIDByTinyID(ParameterPtr parameter,
                                                   MessageList messages,
                                                   bool all_converted) {
  parameter->completion.Run(common::ERR_SUCC, std::string(),
                            std::move(parameter->collected));
}

}  // namespace message
}  // namespace im
