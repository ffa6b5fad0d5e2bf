#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_NOTIFY_HANDLER_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_NOTIFY_HANDLER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_conversation.h"
#include "core/include/im_message.h"
#include "core/include/module_def.h"
#include "core/module/conversation/conversation_delegate.h"
#include "core/module/conversation/conversation_services.h"

namespace im {
namespace conversation {

// Keeps conversation records current from the events other modules post on
// the notification center: candidate last messages (10004) and their status
// (10005), one-to-one unread counts, ignored messages and receipt times
// (10006, 10019, 10007), group unread sequences and revoke times (10008,
// 10009), receive options (10018, 10020) and removals of group at-mentions
// (10013), and two notices (10003): conversations pinned, unpinned or
// deleted on another device (sub type 55, obeyed only from the user's own
// account or the service) and group at-mentions (sub type 97, obeyed only
// from the service and for the group the notice came in). It changes
// the manager's shared records in place and has them stored and reported
// through ConversationObserver. Removing at-mentions once read also
// removes their notices on the service ("im_open_msg.msg_remove").
//
// Nothing of one login reaches the next: events and answers that arrive
// after Uninit change nothing. Logic thread only.
class ConversationNotifyHandler
    : public imbase::SupportsWeakPtr<ConversationNotifyHandler> {
 public:
  static constexpr char kRemoveCommand[] = "im_open_msg.msg_remove";
  // At-mentions kept per conversation; the oldest go first.
  static constexpr size_t kMaxGroupAtInfoCount = 1000;

  explicit ConversationNotifyHandler(ConversationServices* services);
  ConversationNotifyHandler(const ConversationNotifyHandler&) = delete;
  ConversationNotifyHandler& operator=(const ConversationNotifyHandler&) =
      delete;
  virtual ~ConversationNotifyHandler();

  // Not owned; null detaches.
  void SetObserver(ConversationObserver* observer);
  void SetDelegate(ConversationDelegate* delegate);

  // Registers for the events, and removes the registrations.
  void Init();
  void Uninit();

 private:
  // Runs with a record and whether it is stored.
  using RecordContinuation =
      imbase::OnceCallback<void(std::shared_ptr<Conversation>, bool)>;

  void RemoveRegistrations();

  // Fetches the record of |key| and continues with it, unless the fetch
  // failed or a logout came in between.
  void InternaleGetConversation(const ConversationKey& key,
                                RecordContinuation continuation);
  void OnInternaleGetConversation(uint64_t generation,
                                  RecordContinuation continuation,
                                  const int& code,
                                  const std::string& message,
                                  std::shared_ptr<Conversation> conversation,
                                  bool exists);

  // ---- Event entry points ----
  void OnReceiveConverstionNotifyMessage(MessageSource source,
                                         std::shared_ptr<Message> message);
  void OnUpdateLastMessage(ConversationKey key,
                           MessageSource source,
                           std::shared_ptr<Message> message);
  void OnUpdateLastMessageStatus(const MessageKey& key, MessageStatus status);
  void OnUpdateC2CUnreadInfo(bool keep_others,
                             const std::vector<C2CUnreadInfo>& infos);
  void OnUpdateC2CIgnoredUnreadMessage(const std::string& user_id,
                                       const std::vector<MessageKey>& keys);
  void OnUpdateC2CReceiptTime(const std::string& user_id, uint64_t time);
  void OnUpdateGroupUnreadInfo(const std::vector<GroupUnreadInfo>& infos);
  void OnUpdateGroupRevokeTime(const std::map<std::string, uint64_t>& times);
  void OnUpdateGroupReceiveOption(const std::string& group_id,
                                  GroupMessageReceiveOption option);
  void OnDeleteGroupAtInfo(const std::string& group_id,
                           bool all,
                           const std::vector<MessageKey>& keys);
  void OnUpdateUserReceiveMessageOption(
      const std::map<std::string, UserMessageReceiveOption>& options);

  // ---- Continuations ----
  void HandleUpdateLastMessage(MessageSource source,
                               std::shared_ptr<Message> message,
                               std::shared_ptr<Conversation> conversation,
                               bool exists);
  void HandleUpdateLastMessageStatus(const MessageKey& key,
                                     MessageStatus status,
                                     std::shared_ptr<Conversation> conversation,
                                     bool exists);
  void HandleUpdateC2CUnreadInfo(uint64_t read_timestamp,
                                 uint64_t unread_count,
                                 std::shared_ptr<Conversation> conversation,
                                 bool exists);
  void HandleUpdateC2CIgnoredUnreadMessage(
      const std::vector<MessageKey>& keys,
      std::shared_ptr<Conversation> conversation,
      bool exists);
  void HandleUpdateC2CReceiptTime(uint64_t time,
                                  std::shared_ptr<Conversation> conversation,
                                  bool exists);
  void HandleUpdateGroupUnreadInfo(uint64_t latest_sequence,
                                   uint64_t read_sequence,
                                   uint64_t ignored_count,
                                   std::shared_ptr<Conversation> conversation,
                                   bool exists);
  void HandleUpdateGroupRevokeTime(uint64_t time,
                                   std::shared_ptr<Conversation> conversation,
                                   bool exists);
  void HandleUpdateGroupReceiveOption(
      GroupMessageReceiveOption option,
      std::shared_ptr<Conversation> conversation,
      bool exists);
  void HandleUpdateUserReceiveMessageOption(
      UserMessageReceiveOption option,
      std::shared_ptr<Conversation> conversation,
      bool exists);
  void OnReceiveConversationDeleteNotify(
      const std::vector<ConversationItem>& items);
  void OnReceiveConversationPlaceHeadNotify(
      bool place_head,
      const std::vector<ConversationItem>& items);
  void HandleConversationPlaceHeadNotify(
      bool place_head,
      std::shared_ptr<Conversation> conversation,
      bool exists);
  void HandleUpdateGroupAtInfo(ConversationGroupAtInfo at_info,
                               std::shared_ptr<Conversation> conversation,
                               bool exists);
  void CheckLocalGroupAtInfo(bool all,
                             const std::vector<MessageKey>& keys,
                             std::shared_ptr<Conversation> conversation,
                             bool exists);
  void SendRemoveGroupAtMessageRequest(
      std::shared_ptr<Conversation> conversation,
      const std::vector<MessageKey>& keys,
      const std::set<uint64_t>& sequences);
  void HandleRemoveGroupAtMessageResponse(
      uint64_t generation,
      const ConversationKey& key,
      const std::set<uint64_t>& sequences,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  void DeleteLocalGroupAtInfo(const std::set<uint64_t>& sequences,
                              std::shared_ptr<Conversation> conversation,
                              bool exists);

  // The report of a record that was changed: stored (and reported) when it
  // exists, else stored as a new conversation.
  void ReportChangedOrNew(std::shared_ptr<Conversation> conversation,
                          bool exists,
                          bool renew_order_key);

  ConversationServices* const services_;
  ConversationObserver* observer_ = nullptr;
  ConversationDelegate* delegate_ = nullptr;
  // Tells the answers of this login from those of earlier ones.
  uint64_t generation_ = 0;
  bool registered_ = false;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_NOTIFY_HANDLER_H_
