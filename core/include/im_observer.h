#ifndef CORE_INCLUDE_IM_OBSERVER_H_
#define CORE_INCLUDE_IM_OBSERVER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/include/im_conversation.h"
#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/im_relationship.h"

// The seven interfaces through which events leave the core. The host
// registers them with the engine by weak reference; every event locks the
// reference first and is dropped when the observer is gone. Every call
// happens on the engine's logic thread, except OnLogCallback, which runs on
// the thread that wrote the log line. Owned values passed by unique_ptr (or
// in a list of them) become the observer's.

namespace im {

// Called by the engine.
class IMLogObserver {
 public:
  virtual ~IMLogObserver() = default;

  // One line of the library's log at |level| (a LogLevel number, 0 to 7).
  virtual void OnLogCallback(const int& level, const std::string& text) = 0;
};

// Called by the engine.
class IMConnectionObserver {
 public:
  virtual ~IMConnectionObserver() = default;

  virtual void OnConnecting() = 0;
  virtual void OnConnected() = 0;
  // A negative code of the connection reaches the observer as the same bits
  // read as unsigned.
  virtual void OnConnectFailed(unsigned int code,
                               const std::string& message) = 0;
  virtual void OnDisconnected() = 0;
};

// Called by the engine.
class IMUserStatusObserver {
 public:
  virtual ~IMUserStatusObserver() = default;

  // Another login replaced this one; the user's modules are already down.
  virtual void OnForceOffline() = 0;
  // The service rejected the user signature as expired.
  virtual void OnUserSigExpired() = 0;
};

// Called by the relationship module.
class IMRelationshipObserver {
 public:
  virtual ~IMRelationshipObserver() = default;

  virtual void OnSelfInfoUpdated(const UserInfo& info) = 0;
  virtual void OnFriendInfoChanged(const std::vector<FriendInfo>& infos) = 0;
  virtual void OnFriendListAdded(const std::vector<FriendInfo>& infos) = 0;
  virtual void OnFriendListDeleted(
      const std::vector<std::string>& user_ids) = 0;
  virtual void OnBlackListAdded(const std::vector<FriendInfo>& infos) = 0;
  virtual void OnBlackListDeleted(const std::vector<std::string>& user_ids) = 0;
  virtual void OnFriendApplicationListAdded(
      const std::vector<FriendApplication>& applications) = 0;
  virtual void OnFriendApplicationListDeleted(
      const std::vector<std::string>& user_ids) = 0;
  virtual void OnFriendApplicationListRead() = 0;
};

// Called by the group module; the first argument is always the group id.
// OnReceiveGroupInviteRequest, OnReceiveGroupInviteResponse and
// OnReceiveGroupTipsNotify belong to the interface but the core calls none
// of them.
class IMGroupObserver {
 public:
  virtual ~IMGroupObserver() = default;

  virtual void OnMemberEnter(const std::string& group_id,
                             const std::vector<GroupMemberInfo>& members) = 0;
  virtual void OnMemberLeave(const std::string& group_id,
                             const std::vector<GroupMemberInfo>& members) = 0;
  virtual void OnMemberInvited(const std::string& group_id,
                               const GroupMemberInfo& op_user,
                               const std::vector<GroupMemberInfo>& members) = 0;
  virtual void OnMemberKicked(const std::string& group_id,
                              const GroupMemberInfo& op_user,
                              const std::vector<GroupMemberInfo>& members) = 0;
  virtual void OnGroupInfoChanged(
      const std::string& group_id,
      const std::vector<GroupInfoChangeItem>& items) = 0;
  virtual void OnGroupAttributeChanged(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes) = 0;
  virtual void OnGroupMemberInfoChanged(
      const std::string& group_id,
      const std::vector<GroupMemberInfoChangeItem>& items) = 0;
  virtual void OnReceiveGroupJoinRequest(const std::string& group_id,
                                         const GroupMemberInfo& member,
                                         const std::string& reason) = 0;
  virtual void OnReceiveGroupJoinResponse(const std::string& group_id,
                                          const GroupMemberInfo& op_user,
                                          const GroupResponseType& type,
                                          const std::string& reason) = 0;
  virtual void OnReceiveGroupInviteRequest(const std::string& group_id,
                                           const GroupMemberInfo& op_user,
                                           const std::string& reason) = 0;
  virtual void OnReceiveGroupInviteResponse(const std::string& group_id,
                                            const GroupMemberInfo& op_user,
                                            const GroupResponseType& type,
                                            const std::string& reason) = 0;
  virtual void OnGrantGroupAdministrator(
      const std::string& group_id,
      const GroupMemberInfo& op_user,
      const std::vector<GroupMemberInfo>& members) = 0;
  virtual void OnRevokeGroupAdministrator(
      const std::string& group_id,
      const GroupMemberInfo& op_user,
      const std::vector<GroupMemberInfo>& members) = 0;
  virtual void OnNewGroupCreated(const std::string& group_id) = 0;
  virtual void OnQuitFromGroup(const std::string& group_id) = 0;
  virtual void OnGroupDismissed(const std::string& group_id,
                                const GroupMemberInfo& op_user) = 0;
  virtual void OnGroupRecycled(const std::string& group_id,
                               const GroupMemberInfo& op_user) = 0;
  virtual void OnReceiveCustomData(const std::string& group_id,
                                   const std::string& data) = 0;
  virtual void OnReceiveGroupTipsNotify(std::unique_ptr<Message> message) = 0;
};

// Called by the conversation module.
class IMConversationObserver {
 public:
  virtual ~IMConversationObserver() = default;

  virtual void OnSyncConversationListStart() = 0;
  virtual void OnSyncConversationListFinished(const int& code,
                                              const std::string& message) = 0;
  virtual void OnNewConversation(
      const std::vector<std::unique_ptr<Conversation>>& conversations) = 0;
  virtual void OnConversationChanged(
      const std::vector<std::unique_ptr<Conversation>>& conversations) = 0;
  virtual void OnDeleteConversation(const ConversationKey& key) = 0;
  virtual void OnTotalUnreadMessageCountChanged(
      const unsigned long long& count) = 0;
};

// Called by the message module. OnReceiveMessageModified belongs to the
// interface but the core does not call it.
class IMMessageObserver {
 public:
  virtual ~IMMessageObserver() = default;

  virtual void OnReceiveNewMessage(
      std::vector<std::unique_ptr<Message>> messages) = 0;
  virtual void OnReceiveMessageReceipt(
      const std::vector<ReceiptInfo>& receipts) = 0;
  virtual void OnReceiveMessageRevoked(const std::vector<MessageKey>& keys) = 0;
  virtual void OnReceiveMessageModified(
      std::vector<std::unique_ptr<Message>> messages) = 0;
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_OBSERVER_H_
