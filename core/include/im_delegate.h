#ifndef CORE_INCLUDE_IM_DELEGATE_H_
#define CORE_INCLUDE_IM_DELEGATE_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "core/include/im_conversation.h"
#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_relationship.h"
#include "core/include/module_def.h"

// The interfaces through which one module asks another for data. No module
// holds another: the engine implements these by forwarding to the module
// that owns the data. Every call happens on the logic thread.

namespace im {

// Held by the group, conversation and message modules.
class IRelationshipDelegate {
 public:
  using BriefUserInfoCallback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefUserInfo>& infos)>;
  using FriendInfoListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<FriendInfo>& infos)>;

  virtual ~IRelationshipDelegate() = default;

  // Answers at once from what the relationship module holds.
  virtual std::map<std::string, BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids) = 0;
  // With |is_friend| the answer comes from the friend records.
  virtual void AsynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids,
      bool is_friend,
      BriefUserInfoCallback callback) = 0;
  virtual void QueryFriendInfoBySearchKey(const FriendSearchParam& param,
                                          FriendInfoListCallback callback) = 0;
  // Answers at once; a user without a stored option gets 1 (receive).
  virtual std::map<std::string, UserMessageReceiveOption>
  QueryUserReceiveMessageOption(const std::set<std::string>& user_ids) = 0;
};

// Held by the conversation and message modules.
class IGroupDelegate {
 public:
  using BriefGroupInfoCallback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefGroupInfo>& infos)>;
  using GroupInfoListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<GroupInfo>& infos)>;

  virtual ~IGroupDelegate() = default;

  // What |flag| selects is the group module's business.
  virtual void GetBriefGroupInfo(const std::vector<std::string>& group_ids,
                                 bool flag,
                                 BriefGroupInfoCallback callback) = 0;
  virtual void QueryGroupInfoBySearchKey(const GroupSearchParam& param,
                                         GroupInfoListCallback callback) = 0;
  // Whether |user_id| is the owner or an administrator of |group_id| by the
  // member roles the group module stored: false when no role is stored or
  // it cannot be read. |callback| runs exactly once.
  virtual void IsGroupOwnerOrAdministrator(
      const std::string& group_id,
      const std::string& user_id,
      imbase::OnceCallback<void(bool)> callback) = 0;
};

// Held by the message module.
class IConversationDelegate {
 public:
  using ConversationCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                bool found,
                                std::unique_ptr<Conversation> conversation)>;

  virtual ~IConversationDelegate() = default;

  virtual void GetBriefConversationInfo(const ConversationKey& key,
                                        ConversationCallback callback) = 0;
};

// Held by the conversation module.
class IMessageDelegate {
 public:
  using LastMessageCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                std::shared_ptr<Message> last_message)>;

  virtual ~IMessageDelegate() = default;

  virtual void GetC2CLastLocalMessage(const std::string& user_id,
                                      LastMessageCallback callback) = 0;
  virtual void GetGroupLastLocalMessage(const std::string& group_id,
                                        LastMessageCallback callback) = 0;
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_DELEGATE_H_
