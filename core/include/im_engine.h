#ifndef CORE_INCLUDE_IM_ENGINE_H_
#define CORE_INCLUDE_IM_ENGINE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/include/im_callback.h"
#include "core/include/im_config.h"
#include "core/include/im_conversation.h"
#include "core/include/im_def.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/im_observer.h"
#include "core/include/im_relationship.h"

namespace im {

class IMEngineImpl;

// The door from a host into the core. Process-wide, made on first use (which
// starts the core's logic thread "im_logic_thread" and makes every module)
// and never destroyed.
//
// Any thread may call any operation. An asynchronous operation copies its
// arguments (owned messages and drafts are moved), continues on the logic
// thread and answers its completion exactly once there, with a code (0 is
// success), a message and its results. A success comes with "OK" unless the
// operation says otherwise below; those that do are login, automatic login
// and logout, sending and cancelling a message, the two read reports, the
// downloads and the receive options. Operations that need a
// logged-in user answer 6014 "not login" with empty results while nobody is
// logged in; login, automatic login and logout answer 6013 "not
// initialized" before Init. Results passed by reference are valid only
// during the call. An empty completion is never called. Moving answers to
// the host's own thread is the host's work.
class IMEngine {
 public:
  static IMEngine* GetInstance();

  IMEngine(const IMEngine&) = delete;
  IMEngine& operator=(const IMEngine&) = delete;

  // ---- Lifecycle and settings ----
  // A host calls, in this order: Init, NotifySystemNetworkChange (the
  // network is connected), then Login.
  //
  // Init brings the core up on the logic thread and has no answer. It opens
  // the long connection but does not connect it: the first
  // NotifySystemNetworkChange after Init starts the first connect, whatever
  // status it reports. A login asked before that waits for a connection
  // that never comes and fails after 30 s with 9523 "waiting for send
  // timeout". |config.network_info| does not stand in for that report: it
  // only records the network (its status picks 9519 over 9523 for that
  // failure, its id keys the learnt server addresses). A data directory
  // (|config.sdk_init_path|, whose last level is made at the first login)
  // that cannot be written fails every login with 7010; Init says so at
  // once in an error line of the log ("data directory cannot be written").
  void Init(const SDKConfig& config);
  // Returns once the shutdown has run on the logic thread (the logged-in
  // user's local writes are committed, the user's databases closed and the
  // settings file written by then), or after 5 s, so a host may end the
  // process right after it. Called from the log observer's callback on
  // another thread, it returns at once and the shutdown follows: the
  // shutdown waits for that callback to end. Called again while it runs
  // (from a completion it answers, say), it does nothing more.
  void Uninit();
  void SetUserPreference(const UserPreference& preference);
  // The system network as the host sees it. Ignored before Init; the first
  // report after Init starts the first connect, each later one has the
  // connection reconnect.
  void NotifySystemNetworkChange(const NetworkInfo& info);

  // ---- Observers ----
  void SetLogObserver(std::weak_ptr<IMLogObserver> observer);
  void SetConnectionObserver(std::weak_ptr<IMConnectionObserver> observer);
  void SetUserStatusObserver(std::weak_ptr<IMUserStatusObserver> observer);
  void SetRelationshipObserver(std::weak_ptr<IMRelationshipObserver> observer);
  void SetGroupObserver(std::weak_ptr<IMGroupObserver> observer);
  void SetConversationObserver(std::weak_ptr<IMConversationObserver> observer);
  void SetMessageObserver(std::weak_ptr<IMMessageObserver> observer);

  // ---- Login ----
  // A login the service refuses because the user was kicked off by another
  // login (6208) is tried once more; the caller hears one answer. A
  // successful login, automatic or not, answers 0 with the text the service
  // gave its online registration reply (the stand-in service gives none: an
  // empty text). A logout answers the text of the service's reply to the
  // offline registration, and 0 with an empty text when nobody was logged
  // in. When a login's success is answered, the user is the logged-in user
  // and everything done in the user's name from then on (from inside the
  // completion too) works; the synchronisation of the user's data starts
  // after the completion.
  void Login(const std::string& user_id,
             const std::string& user_sig,
             IMCallback<> completion);
  void AutoLogin(const std::string& user_id, IMCallback<> completion);
  void Logout(IMCallback<> completion);
  // Any thread: the logged-in user, or empty.
  std::string GetLoginUserID();
  // Any thread.
  LoginStatus GetLoginStatus();

  // ---- Synchronous services, on the caller's thread ----
  void WriteLog(LogLevel level,
                const std::string& file,
                const std::string& function,
                int line,
                const std::string& text);
  std::string GetSDKVersion();
  uint64_t GetServerTime();
  bool IsMessageSelfRead(const MessageKey& key);
  bool IsMessagePeerRead(const MessageKey& key);

  // ---- Offline push and background ----
  void SetOfflinePushToken(const OfflinePushToken& token,
                           IMCallback<> completion);
  void SetOfflinePushConfig(const OfflinePushConfig& config,
                            IMCallback<> completion);
  void GetOfflinePushConfig(IMCallback<const OfflinePushConfig&> completion);
  void DoEnterBackground(const EnterBackgroundParam& param,
                         IMCallback<> completion);
  void DoEnterForeground(const EnterForegroundParam& param,
                         IMCallback<> completion);

  // ---- Conversations ----
  void GetConversationList(
      const uint64_t& next_seq,
      const uint32_t& count,
      IMCallback<std::vector<std::unique_ptr<Conversation>>,
                 const uint64_t&,
                 const bool&> completion);
  void GetConversationInfoList(
      const std::vector<ConversationKey>& keys,
      IMCallback<std::vector<std::unique_ptr<Conversation>>> completion);
  void GetConversationInfo(
      const ConversationKey& key,
      IMCallback<bool, std::unique_ptr<Conversation>> completion);
  void SetDraftMessage(const ConversationKey& key,
                       std::unique_ptr<DraftMessage> draft,
                       IMCallback<> completion);
  void PinConversation(const ConversationKey& key,
                       bool is_place_head,
                       IMCallback<> completion);
  // Marks the conversation read, clears its local messages and deletes it.
  void DeleteConversation(const ConversationKey& key,
                          bool clear_cloud_message,
                          IMCallback<> completion);
  void GetTotalUnreadMessageCount(IMCallback<const uint64_t&> completion);

  // ---- Relationships ----
  void GetFriendList(IMCallback<const std::vector<FriendInfo>&> completion);
  void GetFriendsInfo(
      const std::vector<std::string>& user_ids,
      IMCallback<const std::vector<FriendInfoGetResult>&> completion);
  void SetFriendInfo(const std::string& user_id,
                     const std::vector<UserInfoItem>& items,
                     IMCallback<> completion);
  void SearchFriends(const FriendSearchParam& param,
                     IMCallback<const std::vector<FriendInfo>&> completion);
  void GetUsersInfo(const std::vector<std::string>& user_ids,
                    const std::vector<std::string>& custom_keys,
                    IMCallback<const std::vector<UserInfo>&> completion);
  void SetSelfInfo(const std::vector<UserInfoItem>& items,
                   IMCallback<> completion);
  void AddFriend(const AddFriendParam& param,
                 IMCallback<const FriendOperationResult&> completion);
  void DeleteFriends(
      const std::vector<std::string>& user_ids,
      const FriendType& type,
      IMCallback<const std::vector<FriendOperationResult>&> completion);
  void CheckFriends(
      const std::vector<std::string>& user_ids,
      const FriendType& type,
      IMCallback<const std::vector<FriendCheckResult>&> completion);
  void GetFriendApplicationList(
      IMCallback<uint64_t, const std::vector<FriendApplication>&> completion);
  void SetFriendApplicationListRead(IMCallback<> completion);
  void RespondFriendAppliction(
      const FriendResponse& response,
      IMCallback<const FriendOperationResult&> completion);
  void DeleteFriendApplication(const std::string& user_id,
                               const FriendApplicationType& type,
                               IMCallback<> completion);
  void GetBlackList(IMCallback<const std::vector<FriendInfo>&> completion);
  void AddToBlackList(
      const std::vector<std::string>& user_ids,
      IMCallback<const std::vector<FriendOperationResult>&> completion);
  void DeleteFromBlackList(
      const std::vector<std::string>& user_ids,
      IMCallback<const std::vector<FriendOperationResult>&> completion);
  void GetFriendGroups(const std::vector<std::string>& group_names,
                       IMCallback<const std::vector<FriendGroup>&> completion);
  void CreateFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      IMCallback<const std::vector<FriendOperationResult>&> completion);
  void DeleteFriendGroup(const std::vector<std::string>& group_names,
                         IMCallback<> completion);
  void RenameFriendGroup(const std::string& old_name,
                         const std::string& new_name,
                         IMCallback<> completion);
  void AddFriendsToFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      IMCallback<const std::vector<FriendOperationResult>&> completion);
  void DeleteFriendsFromFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      IMCallback<const std::vector<FriendOperationResult>&> completion);
  void SetUserReceiveMessageOption(std::set<std::string> user_ids,
                                   UserMessageReceiveOption option,
                                   IMCallback<> completion);
  // Answers 0 with an empty message and the options, at once.
  void GetUserReceiveMessageOption(
      std::set<std::string> user_ids,
      IMCallback<const std::map<std::string, UserMessageReceiveOption>&>
          completion);

  // ---- Groups ----
  void CreateGroup(const GroupInfo& info,
                   const std::vector<GroupMemberInfo>& members,
                   IMCallback<const std::string&> completion);
  void DeleteGroup(const std::string& group_id, IMCallback<> completion);
  void JoinGroup(const std::string& group_id,
                 const std::string& message,
                 IMCallback<bool> completion);
  void QuitGroup(const std::string& group_id, IMCallback<> completion);
  void InviteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      IMCallback<const std::vector<GroupMemberOperationResult>&> completion);
  void DeleteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      IMCallback<const std::vector<GroupMemberOperationResult>&> completion);
  // Never forces a fetch from the service.
  void GetJoinedGroupList(IMCallback<const std::vector<GroupInfo>&> completion);
  void GetGroupsInfo(
      const std::vector<std::string>& group_ids,
      IMCallback<const std::vector<GroupInfoGetResult>&> completion);
  void SearchGroups(const GroupSearchParam& param,
                    IMCallback<const std::vector<GroupInfo>&> completion);
  void SetGroupInfo(const GroupInfoModifyParam& param, IMCallback<> completion);
  void SetGroupOwner(const std::string& group_id,
                     const std::string& user_id,
                     IMCallback<> completion);
  void GetGroupMemberList(
      const std::string& group_id,
      const GroupMemberFilterFlag& filter,
      const uint64_t& next_seq,
      IMCallback<const uint64_t&, const std::vector<GroupMemberInfo>&>
          completion);
  void GetGroupMembersInfo(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      IMCallback<const std::vector<GroupMemberInfo>&> completion);
  void SetGroupMemberInfo(const GroupMemberInfoModifyParam& param,
                          IMCallback<> completion);
  void SearchGroupMembers(
      const GroupMemberSearchParam& param,
      IMCallback<const std::map<std::string, std::vector<GroupMemberInfo>>&>
          completion);
  void GetGroupOnlineMemberCount(const std::string& group_id,
                                 IMCallback<uint32_t> completion);
  void GetGroupApplicationList(
      IMCallback<uint64_t, uint64_t, const std::vector<GroupApplication>&>
          completion);
  void SetGroupApplicationListRead(IMCallback<> completion);
  void ResponseGroupApplication(const GroupApplication& application,
                                IMCallback<> completion);
  void InitGroupAttributes(const std::string& group_id,
                           const std::map<std::string, std::string>& attributes,
                           IMCallback<> completion);
  void UpdateGroupAttributes(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes,
      IMCallback<> completion);
  void DeleteGroupAttributes(const std::string& group_id,
                             const std::vector<std::string>& keys,
                             IMCallback<> completion);
  void GetGroupAttributes(
      const std::string& group_id,
      const std::vector<std::string>& keys,
      IMCallback<const std::map<std::string, std::string>&> completion);

  // ---- Messages ----
  // Stamps the message on the caller's thread and returns its key at once;
  // the send continues on the logic thread. The sender is the logged-in
  // user, whatever the caller put there; a message stamped while nobody
  // was logged in has no sender and answers 6014 "not login" with the
  // message, unsent and unstored, also when a login has completed
  // meanwhile.
  // A sent message answers 0 with "Success".
  MessageResult SendMessage(std::unique_ptr<Message> message,
                            SendMessageProgress progress,
                            IMCallback<std::unique_ptr<Message>> completion);
  // A cancelled send answers its own completion 8021 "message was
  // cancelled"; this completion then hears 0 with an empty text.
  void CancelSendingMessage(const std::string& message_id,
                            IMCallback<std::unique_ptr<Message>> completion);
  void RevokeMessage(const MessageKey& key, IMCallback<> completion);
  // The read reports answer 0 with an empty text.
  void SetC2CMessageRead(const std::string& user_id,
                         const uint64_t& read_time,
                         IMCallback<> completion);
  void SetGroupMessageRead(const std::string& group_id,
                           const uint64_t& read_sequence,
                           IMCallback<> completion);
  void GetC2CHistoryMessageList(
      const std::string& user_id,
      const MessageListGetOption& option,
      IMCallback<std::vector<std::unique_ptr<Message>>> completion);
  void GetGroupHistoryMessageList(
      const std::string& group_id,
      const MessageListGetOption& option,
      IMCallback<std::vector<std::unique_ptr<Message>>> completion);
  void QueryLocalMessageByMessageKey(
      const std::vector<MessageKey>& keys,
      IMCallback<std::vector<std::unique_ptr<Message>>> completion);
  void QueryLocalMessageByMessageID(
      const std::vector<std::string>& message_ids,
      IMCallback<std::vector<std::unique_ptr<Message>>> completion);
  void QueryLocalMessageBySearchKey(
      const MessageSearchParam& param,
      IMCallback<const std::vector<MessageSearchResult>&> completion);
  // Stamps the message as locally imported on the caller's thread and
  // returns its key at once; the insert continues on the logic thread.
  MessageResult InsertLocalMessage(
      std::unique_ptr<Message> message,
      IMCallback<std::unique_ptr<Message>> completion);
  void UpdateLocalMessageContent(std::unique_ptr<Message> message,
                                 IMCallback<> completion);
  void DeleteLocalMessage(const MessageKey& key, IMCallback<> completion);
  void DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                              IMCallback<> completion);
  void ClearC2CLocalMessage(const std::string& user_id,
                            IMCallback<> completion);
  void ClearGroupLocalMessage(const std::string& group_id,
                              IMCallback<> completion);
  // Downloads answer 0 with an empty text, as do merged lists that the
  // message already holds (a list fetched from the service answers with
  // the service's text).
  void DownloadMessageElement(const DownloadParam& param,
                              DownloadProgress progress,
                              IMCallback<> completion);
  void DownloadRelayMessageList(
      std::unique_ptr<Message> message,
      IMCallback<std::vector<std::unique_ptr<Message>>> completion);
  void GetDownloadUrl(const DownloadParam& param,
                      IMCallback<const std::string&> completion);

 private:
  IMEngine();
  ~IMEngine();

  const std::unique_ptr<IMEngineImpl> impl_;
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_ENGINE_H_
