#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_DELEGATE_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_DELEGATE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "core/include/im_conversation.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/pending_completions.h"

// The two interfaces through which the conversation module's components
// reach its manager, which implements both: ConversationDelegate to obtain
// the shared records the manager holds, ConversationObserver to have them
// stored and reported. Logic thread only.

namespace im {
namespace conversation {

// The completion of the module's operations: a code (0 success), a message,
// then the results.
template <typename... Results>
using Completion = ModuleCompletion<Results...>;

class ConversationDelegate {
 public:
  // 0 with the manager's shared record and whether it is stored (a record
  // that is not stored holds the key and what could be filled in); a read
  // that failed answers its code and null, and the conversation must then
  // be taken as unknown, not as missing.
  using GetConversationCallback =
      Completion<std::shared_ptr<Conversation>, bool>;

  virtual ~ConversationDelegate() = default;

  virtual void GetConversation(const ConversationKey& key,
                               GetConversationCallback callback) = 0;
  // The manager's shared records of the stored pinned conversations.
  virtual void GetPinConversations(Completion<ConversationList> callback) = 0;
  // Has the last message of each record stored and takes it over into the
  // records the manager holds, when it is newer.
  virtual void UpdateConversationLastMessage(
      const ConversationList& conversations) = 0;
  virtual void ResetC2CConversationUnreadCount() = 0;
};

class ConversationObserver {
 public:
  virtual ~ConversationObserver() = default;

  // Stores the record as a new conversation (with a new order key) and
  // reports it.
  virtual void OnNewConversation(
      std::shared_ptr<Conversation> conversation) = 0;
  // |store|: write the record; |renew_order_key|: with a new order key,
  // which moves it to the top of the list; |report|: in the next change
  // batch.
  virtual void OnConversationChanged(std::shared_ptr<Conversation> conversation,
                                     bool store,
                                     bool renew_order_key,
                                     bool report) = 0;
  virtual void OnDeleteConversation(
      const std::vector<ConversationKey>& keys) = 0;
  // Puts back a conversation removed before (its order key kept) unless it
  // has been stored again since, and reports it as new.
  virtual void OnRestoreConversation(
      std::shared_ptr<Conversation> conversation) = 0;
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_DELEGATE_H_
