/*
 * Declares the one object that listens to the engine for the peer and reports what it hears. It
 * implements seven observer interfaces at once, so a single instance can be registered for all of
 * them. The callbacks share no data beyond the peer pointer and the connection setter, both fixed
 * at construction. The signatures must match the engine's interfaces exactly, and override makes
 * the compiler reject one that has drifted.
 */
#ifndef TESTS_PEER_PEER_EVENTS_H_
#define TESTS_PEER_PEER_EVENTS_H_

#include "core/include/im_observer.h"
#include "tests/peer/peer_commands.h"

namespace jov_peer {

// Every observer interface of the engine: each call becomes one event line
// through Peer::Event ("event connection.OnConnected {}"). Every log line
// goes to stderr; those at warning level and above are events as well.
class EventPrinter : public im::IMLogObserver,
                     public im::IMConnectionObserver,
                     public im::IMUserStatusObserver,
                     public im::IMRelationshipObserver,
                     public im::IMGroupObserver,
                     public im::IMConversationObserver,
                     public im::IMMessageObserver {
 public:
  // |set_connected| records the state of the long connection before its
  // event is printed.
  EventPrinter(Peer* peer, std::function<void(bool)> set_connected);

  // Text may end in newlines; they are removed before the line is printed.
  void OnLogCallback(const int& level, const std::string& text) override;

  // These four drive the recorded connection state: OnConnected sets it to true, the other three
  // to false.
  void OnConnecting() override;
  void OnConnected() override;
  void OnConnectFailed(unsigned int code, const std::string& message) override;
  void OnDisconnected() override;

  // The two login events carry empty details and do not change the recorded connection state.
  void OnForceOffline() override;
  void OnUserSigExpired() override;

  // In this group, added and changed entries are reported with their full records, deleted ones by
  // user id alone.
  void OnSelfInfoUpdated(const im::UserInfo& info) override;
  void OnFriendInfoChanged(const std::vector<im::FriendInfo>& infos) override;
  void OnFriendListAdded(const std::vector<im::FriendInfo>& infos) override;
  void OnFriendListDeleted(const std::vector<std::string>& user_ids) override;
  void OnBlackListAdded(const std::vector<im::FriendInfo>& infos) override;
  void OnBlackListDeleted(const std::vector<std::string>& user_ids) override;
  void OnFriendApplicationListAdded(
      const std::vector<im::FriendApplication>& applications) override;
  void OnFriendApplicationListDeleted(
      const std::vector<std::string>& user_ids) override;
  void OnFriendApplicationListRead() override;

  // Every group event puts group_id first in its details, apart from OnReceiveGroupTipsNotify,
  // which carries just a message.
  void OnMemberEnter(const std::string& group_id,
                     const std::vector<im::GroupMemberInfo>& members) override;
  void OnMemberLeave(const std::string& group_id,
                     const std::vector<im::GroupMemberInfo>& members) override;
  // Where a callback has an op_user, that member is printed right after the group id and before
  // the members affected.
  void OnMemberInvited(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override;
  void OnMemberKicked(const std::string& group_id,
                      const im::GroupMemberInfo& op_user,
                      const std::vector<im::GroupMemberInfo>& members) override;
  void OnGroupInfoChanged(
      const std::string& group_id,
      const std::vector<im::GroupInfoChangeItem>& items) override;
  void OnGroupAttributeChanged(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes) override;
  void OnGroupMemberInfoChanged(
      const std::string& group_id,
      const std::vector<im::GroupMemberInfoChangeItem>& items) override;
  void OnReceiveGroupJoinRequest(const std::string& group_id,
                                 const im::GroupMemberInfo& member,
                                 const std::string& reason) override;
  // The response type reaches the output as a number, here and in OnReceiveGroupInviteResponse.
  void OnReceiveGroupJoinResponse(const std::string& group_id,
                                  const im::GroupMemberInfo& op_user,
                                  const im::GroupResponseType& type,
                                  const std::string& reason) override;
  void OnReceiveGroupInviteRequest(const std::string& group_id,
                                   const im::GroupMemberInfo& op_user,
                                   const std::string& reason) override;
  void OnReceiveGroupInviteResponse(const std::string& group_id,
                                    const im::GroupMemberInfo& op_user,
                                    const im::GroupResponseType& type,
                                    const std::string& reason) override;
  void OnGrantGroupAdministrator(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override;
  void OnRevokeGroupAdministrator(
      const std::string& group_id,
      const im::GroupMemberInfo& op_user,
      const std::vector<im::GroupMemberInfo>& members) override;
  void OnNewGroupCreated(const std::string& group_id) override;
  void OnQuitFromGroup(const std::string& group_id) override;
  void OnGroupDismissed(const std::string& group_id,
                        const im::GroupMemberInfo& op_user) override;
  void OnGroupRecycled(const std::string& group_id,
                       const im::GroupMemberInfo& op_user) override;
  void OnReceiveCustomData(const std::string& group_id,
                           const std::string& data) override;
  // Takes ownership of the message, which is freed once its event is built. A null message is
  // allowed and printed as null.
  void OnReceiveGroupTipsNotify(std::unique_ptr<im::Message> message) override;

  void OnSyncConversationListStart() override;
  void OnSyncConversationListFinished(const int& code,
                                      const std::string& message) override;
  // The list stays the engine's: it is read during the call and nothing from it is kept. Null
  // entries are printed as null.
  void OnNewConversation(const std::vector<std::unique_ptr<im::Conversation>>&
                             conversations) override;
  void OnConversationChanged(
      const std::vector<std::unique_ptr<im::Conversation>>& conversations)
      override;
  void OnDeleteConversation(const im::ConversationKey& key) override;
  void OnTotalUnreadMessageCountChanged(
      const unsigned long long& count) override;

  // Takes the messages by value, so they are destroyed on return, as in OnReceiveMessageModified.
  // Code that needs a message later has to move it out inside the handler.
  void OnReceiveNewMessage(
      std::vector<std::unique_ptr<im::Message>> messages) override;
  void OnReceiveMessageReceipt(
      const std::vector<im::ReceiptInfo>& receipts) override;
  void OnReceiveMessageRevoked(
      const std::vector<im::MessageKey>& keys) override;
  void OnReceiveMessageModified(
      std::vector<std::unique_ptr<im::Message>> messages) override;

 private:
  // Common path of the four connection callbacks. It stores |up|, then sends the event
  // connection.<method>; |details| must already be JSON text, "{}" when there is nothing to say.
  void Connection(const char* method, bool up, const std::string& details);

  // Not owned. The peer has to outlive this object, because the callbacks other than the log one
  // use the pointer without a check.
  Peer* const peer_;
  // Called on each connection callback, also when the state does not change. It must not be empty,
  // since calling an empty std::function throws.
  const std::function<void(bool)> set_connected_;
};

}  // namespace jov_peer

#endif  // TESTS_PEER_PEER_EVENTS_H_
