#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_INFO_SUPPLEMENT_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_INFO_SUPPLEMENT_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_delegate.h"
#include "core/include/module_def.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace conversation {

// Completes conversation records before the manager hands them out, asking
// the other modules through the engine's delegates: one-to-one records get
// the peer's tiny id, nickname, face, friend remark and the user's receive
// option for the peer; group records the group's name, type, face and
// receive option and, for records not yet stored, its sequences and unread
// count; every record its newest local message. It writes into the shared
// records in place and answers once every last message has been answered,
// whatever the order of the answers. It keeps nothing of its own but the
// delegates. Logic thread only.
class ConversationInfoSupplement
    : public imbase::SupportsWeakPtr<ConversationInfoSupplement> {
 public:
  // The records that were completed (those with a valid key).
  using SupplyCallback = imbase::OnceCallback<void(ConversationList)>;

  ConversationInfoSupplement();
  ConversationInfoSupplement(const ConversationInfoSupplement&) = delete;
  ConversationInfoSupplement& operator=(const ConversationInfoSupplement&) =
      delete;
  virtual ~ConversationInfoSupplement();

  // Not owned; null detaches.
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  void SetGroupDelegate(IGroupDelegate* delegate);
  void SetMessageDelegate(IMessageDelegate* delegate);

  // |from_storage|: the records are stored, and keep their own sequences
  // and unread counts. An empty list, missing delegates or a list without a
  // valid record answer at once with the list as given.
  void SupplyConversationInfo(const ConversationList& conversations,
                              bool from_storage,
                              SupplyCallback callback);

 private:
  // One supply run, shared by its pending steps.
  struct RequestTask {
    RequestTask();
    ~RequestTask();

    ConversationList conversation_list;
    bool from_storage = false;
    uint64_t supply_complete_count = 0;
    // A look-up of the run was cut short (by a logout, a kick-out, a switch
    // or Uninit) and logged; the others that the same stop ends are not.
    bool cut_short_logged = false;
    SupplyCallback callback;
  };
  using TaskPtr = std::shared_ptr<RequestTask>;

  void SupplyC2CUserInfo(TaskPtr task);
  void SupplyGroupInfo(TaskPtr task);
  void HandleC2CUserInfoResponse(
      TaskPtr task,
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefUserInfo>& infos);
  void HandleGroupInfoResponse(
      TaskPtr task,
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefGroupInfo>& infos);
  void SupplyLastMessage(TaskPtr task,
                         std::shared_ptr<Conversation> conversation);
  void HandleLastMessageResponse(TaskPtr task,
                                 std::shared_ptr<Conversation> conversation,
                                 const int& code,
                                 const std::string& message,
                                 std::shared_ptr<Message> last_message);
  void NotifyResult(TaskPtr task);

  IRelationshipDelegate* relationship_delegate_ = nullptr;
  IGroupDelegate* group_delegate_ = nullptr;
  IMessageDelegate* message_delegate_ = nullptr;

  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_INFO_SUPPLEMENT_H_
