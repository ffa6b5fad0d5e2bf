#include "core/module/conversation/conversation_manager.h"

#include <utility>

#include "core/common/util/feature_not_available.h"

namespace im {
namespace conversation {

ConversationManager::ConversationManager() = default;

ConversationManager::~ConversationManager() = default;

void ConversationManager::SetObserver(
    std::weak_ptr<IMConversationObserver> observer) {
  observer_ = std::move(observer);
}

void ConversationManager::SetRelationshipDelegate(
    IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void ConversationManager::SetGroupDelegate(IGroupDelegate* delegate) {
  group_delegate_ = delegate;
}

void ConversationManager::SetMessageDelegate(IMessageDelegate* delegate) {}

// Without read information a message the user sent counts as read by the
// user, and a received one as read by the peer.
bool ConversationManager::IsMessageSelfRead(const MessageKey& key) {
  return key.is_message_sender;
}

bool ConversationManager::IsMessagePeerRead(const MessageKey& key) {
  return !key.is_message_sender;
}

void ConversationManager::Init() {}

void ConversationManager::Uninit() {}

void ConversationManager::SynchronizeConversationList(Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void ConversationManager::GetConversationList(
    uint64_t order_key,
    uint32_t count,
    Callback<std::vector<std::unique_ptr<Conversation>>,
             const uint64_t&,
             const bool&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void ConversationManager::GetConversation(
    const ConversationKey& key,
    Callback<bool, std::unique_ptr<Conversation>> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void ConversationManager::GetConversations(
    const std::vector<ConversationKey>& keys,
    Callback<std::vector<std::unique_ptr<Conversation>>> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void ConversationManager::PinConversation(const ConversationKey& key,
                                          bool pin,
                                          Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void ConversationManager::DeleteConversation(const ConversationKey& key,
                                             bool clear_cloud_message,
                                             Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void ConversationManager::SetDraftMessage(const ConversationKey& key,
                                          std::unique_ptr<DraftMessage> draft,
                                          Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void ConversationManager::GetTotalUnreadMessageCount(
    Callback<const uint64_t&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

}  // namespace conversation
}  // namespace im
