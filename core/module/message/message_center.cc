#include "core/module/message/message_center.h"

#include <utility>

#include "core/common/util/feature_not_available.h"

namespace im {
namespace message {

namespace {

// The not-available answer that hands the caller's message back.
void AnswerWithMessage(std::unique_ptr<Message> message,
                       MessageCenter::MessageCallback callback) {
  if (callback.is_null())
    return;
  imbase::SequencedTaskRunnerHandle::Get()->PostTask(
      FROM_HERE,
      imbase::BindOnce(std::move(callback), common::ERR_FEATURE_NOT_AVAILABLE,
                       std::string(common::kFeatureNotAvailableMessage),
                       std::move(message)));
}

}  // namespace

MessageCenter::MessageCenter() = default;

MessageCenter::~MessageCenter() = default;

void MessageCenter::SetObserver(std::weak_ptr<IMMessageObserver> observer) {
  observer_ = std::move(observer);
}

void MessageCenter::SetRelationshipDelegate(IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void MessageCenter::SetGroupDelegate(IGroupDelegate* delegate) {
  group_delegate_ = delegate;
}

void MessageCenter::SetConversationDelegate(IConversationDelegate* delegate) {
  conversation_delegate_ = delegate;
}

void MessageCenter::SendMessage(std::unique_ptr<Message> message,
                                SendMessageProgress progress,
                                MessageCallback callback) {
  AnswerWithMessage(std::move(message), std::move(callback));
}

void MessageCenter::CancelSendingMessage(const std::string& message_id,
                                         MessageCallback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::InsertLocalMessage(std::unique_ptr<Message> message,
                                       MessageCallback callback) {
  AnswerWithMessage(std::move(message), std::move(callback));
}

void MessageCenter::UpdateLocalMessageContent(std::unique_ptr<Message> message,
                                              Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::DownloadRelayMessageList(std::unique_ptr<Message> message,
                                             MessageListCallback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::Init() {}

void MessageCenter::Uninit() {}

void MessageCenter::ClearC2CLocalMessage(const std::string& user_id,
                                         Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::ClearGroupLocalMessage(const std::string& group_id,
                                           Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::GetC2CLastLocalMessage(const std::string& user_id,
                                           LastMessageCallback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::GetGroupLastLocalMessage(const std::string& group_id,
                                             LastMessageCallback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::SynchronizeC2CMessage(bool is_reconnect) {}

void MessageCenter::SynchronizeGroupMessage(const std::string& group_id,
                                            uint32_t count) {}

void MessageCenter::SynchronizeGroupRevokeMessage(const std::string& group_id,
                                                  uint64_t from_time,
                                                  uint64_t to_time) {}

void MessageCenter::GetC2CHistoryMessageList(const std::string& user_id,
                                             const MessageListGetOption& option,
                                             MessageListCallback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::GetGroupHistoryMessageList(
    const std::string& group_id,
    const MessageListGetOption& option,
    MessageListCallback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::SetC2CMessageRead(const std::string& user_id,
                                      uint64_t read_time,
                                      Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::SetGroupMessageRead(const std::string& group_id,
                                        uint64_t read_sequence,
                                        Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::RevokeMessage(const MessageKey& key, Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::QueryLocalMessageByMessageKey(
    const std::vector<MessageKey>& keys,
    MessageListCallback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::QueryLocalMessageByMessageID(
    const std::vector<std::string>& message_ids,
    MessageListCallback callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::QueryLocalMessageBySearchKey(
    const MessageSearchParam& param,
    Callback<const std::vector<MessageSearchResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::DeleteLocalMessage(const MessageKey& key) {}

void MessageCenter::DeleteLocalMessage(const MessageKey& key,
                                       Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                                           Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void MessageCenter::DownloadMessageElement(const DownloadParam& param,
                                           DownloadProgressCallback progress,
                                           Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

}  // namespace message
}  // namespace im
