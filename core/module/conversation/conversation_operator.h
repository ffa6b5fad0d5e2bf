#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_OPERATOR_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_OPERATOR_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_conversation.h"
#include "core/module/conversation/conversation_content_codec.h"
#include "core/module/conversation/conversation_delegate.h"
#include "core/module/conversation/conversation_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace conversation {

// The changes a user makes to one conversation: pin or unpin it on the
// service ("Recentcontact.Top_PB"), delete it there ("Recentcontact.Delete_PB")
// and set or clear its draft (local only). Records come from the manager
// through ConversationDelegate and are stored and reported through
// ConversationObserver.
//
// A pin changes the local record once the service agreed. A delete removes
// the conversation locally at once and puts it back when the service (or
// the conversion of the peer's id) fails. Every operation answers exactly
// once: at Uninit the waiting ones answer 6222 and their late answers
// change nothing. A key without a type of 1 or 2 or without an id answers
// 6017. Logic thread only.
class ConversationOperator
    : public imbase::SupportsWeakPtr<ConversationOperator> {
 public:
  static constexpr char kPinCommand[] = "Recentcontact.Top_PB";
  static constexpr char kDeleteCommand[] = "Recentcontact.Delete_PB";

  explicit ConversationOperator(ConversationServices* services);
  ConversationOperator(const ConversationOperator&) = delete;
  ConversationOperator& operator=(const ConversationOperator&) = delete;
  virtual ~ConversationOperator();

  // Not owned; null detaches.
  void SetObserver(ConversationObserver* observer);
  void SetDelegate(ConversationDelegate* delegate);

  void Init();
  void Uninit();

  void PinConversation(const ConversationKey& key,
                       bool pin,
                       Completion<> callback);
  void DeleteConversation(const ConversationKey& key,
                          bool clear_cloud_message,
                          Completion<> callback);
  // A null draft clears the conversation's draft.
  void SetDraftMessage(const ConversationKey& key,
                       std::unique_ptr<DraftMessage> draft,
                       Completion<> callback);

 private:
  // Fetches the record of |key| for the operation |id|; |continuation|
  // runs with it unless a logout came in between.
  void InternaleGetConversation(
      const ConversationKey& key,
      CompletionId<> id,
      ConversationDelegate::GetConversationCallback continuation);

  void HandlePinConversation(uint64_t generation,
                             CompletionId<> id,
                             bool pin,
                             const int& code,
                             const std::string& message,
                             std::shared_ptr<Conversation> conversation,
                             bool exists);
  void OnConvertPeerForPin(uint64_t generation,
                           CompletionId<> id,
                           bool pin,
                           std::shared_ptr<Conversation> conversation,
                           const std::map<std::string, uint64_t>& ids);
  void RequestPinConversation(CompletionId<> id,
                              bool pin,
                              std::shared_ptr<Conversation> conversation,
                              uint64_t peer_tiny_id);
  void OnPinConversationResponse(uint64_t generation,
                                 CompletionId<> id,
                                 bool pin,
                                 std::shared_ptr<Conversation> conversation,
                                 int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& body);

  void HandleDeleteConversation(uint64_t generation,
                                CompletionId<> id,
                                ConversationKey key,
                                bool clear_cloud_message,
                                const int& code,
                                const std::string& message,
                                std::shared_ptr<Conversation> conversation,
                                bool exists);
  void HandleDeleteC2CConversation(uint64_t generation,
                                   CompletionId<> id,
                                   bool clear_cloud_message,
                                   std::shared_ptr<Conversation> saved,
                                   const std::string& user_id,
                                   const std::map<std::string, uint64_t>& ids);
  void RequestDeleteConversation(CompletionId<> id,
                                 ConversationType type,
                                 uint64_t peer_tiny_id,
                                 const std::string& group_id,
                                 bool clear_cloud_message,
                                 std::shared_ptr<Conversation> saved);
  void OnDeleteConversationResponse(uint64_t generation,
                                    CompletionId<> id,
                                    std::shared_ptr<Conversation> saved,
                                    int code,
                                    const std::string& message,
                                    const basic::YRCopyOnWriteBuffer& body);
  // Fails the delete |id|, putting back what was removed.
  void FailDelete(CompletionId<> id,
                  std::shared_ptr<Conversation> saved,
                  int code,
                  const std::string& message);

  void HandleSetDraftMessage(uint64_t generation,
                             CompletionId<> id,
                             std::unique_ptr<DraftMessage> draft,
                             const int& code,
                             const std::string& message,
                             std::shared_ptr<Conversation> conversation,
                             bool exists);

  ConversationServices* const services_;
  ConversationContentCodec content_codec_;
  ConversationObserver* observer_ = nullptr;
  ConversationDelegate* delegate_ = nullptr;
  PendingCompletions completions_;
  // Tells the answers of this login from those of earlier ones.
  uint64_t generation_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_OPERATOR_H_
