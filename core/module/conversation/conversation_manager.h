#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_MANAGER_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_MANAGER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "core/include/im_conversation.h"
#include "core/include/im_delegate.h"
#include "core/include/im_message.h"
#include "core/include/im_observer.h"

namespace im {
namespace conversation {

// The conversation module: the conversation list with its unread counts,
// pins, drafts and deletion. The engine owns one and calls it on the logic
// thread, except the two read queries, which any thread may call; every
// operation with a callback answers it exactly once, on the logic thread.
//
// The module is not part of the library yet: every such operation answers
// 7013 "feature not available" with empty results, and the read queries
// answer as they do for a conversation without read information. The
// operations are virtual so that tests can stand in for the module.
class ConversationManager {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;

  ConversationManager();
  ConversationManager(const ConversationManager&) = delete;
  ConversationManager& operator=(const ConversationManager&) = delete;
  virtual ~ConversationManager();

  // Set up and tear down the module for the logged-in user.
  virtual void Init();
  virtual void Uninit();
  virtual void SetObserver(std::weak_ptr<IMConversationObserver> observer);
  // Not owned; null detaches them.
  virtual void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  virtual void SetGroupDelegate(IGroupDelegate* delegate);
  virtual void SetMessageDelegate(IMessageDelegate* delegate);

  // Brings the list up to date with the service; the callback runs when
  // the synchronisation ends.
  virtual void SynchronizeConversationList(Callback<> callback);

  // A page of at most |count| conversations after |order_key| (0: the
  // first page): the page, the order key of the next page, finished.
  virtual void GetConversationList(
      uint64_t order_key,
      uint32_t count,
      Callback<std::vector<std::unique_ptr<Conversation>>,
               const uint64_t&,
               const bool&> callback);
  // Found, and the conversation.
  virtual void GetConversation(
      const ConversationKey& key,
      Callback<bool, std::unique_ptr<Conversation>> callback);
  virtual void GetConversations(
      const std::vector<ConversationKey>& keys,
      Callback<std::vector<std::unique_ptr<Conversation>>> callback);
  virtual void PinConversation(const ConversationKey& key,
                               bool pin,
                               Callback<> callback);
  virtual void DeleteConversation(const ConversationKey& key,
                                  bool clear_cloud_message,
                                  Callback<> callback);
  // A null draft clears the conversation's draft.
  virtual void SetDraftMessage(const ConversationKey& key,
                               std::unique_ptr<DraftMessage> draft,
                               Callback<> callback);
  virtual void GetTotalUnreadMessageCount(Callback<const uint64_t&> callback);

  // Any thread.
  virtual bool IsMessageSelfRead(const MessageKey& key);
  virtual bool IsMessagePeerRead(const MessageKey& key);

 private:
  std::weak_ptr<IMConversationObserver> observer_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  IGroupDelegate* group_delegate_ = nullptr;
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_MANAGER_H_
