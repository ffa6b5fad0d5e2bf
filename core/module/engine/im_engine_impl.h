#ifndef CORE_MODULE_ENGINE_IM_ENGINE_IMPL_H_
#define CORE_MODULE_ENGINE_IM_ENGINE_IMPL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "base/single_thread_task_runner.h"
#include "base/threading/thread.h"
#include "core/basic/sequence_generator.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/long_connection_observer.h"
#include "core/common/ticket.h"
#include "core/include/im_callback.h"
#include "core/include/im_config.h"
#include "core/include/im_conversation.h"
#include "core/include/im_def.h"
#include "core/include/im_delegate.h"
#include "core/include/im_group.h"
#include "core/include/im_message.h"
#include "core/include/im_message_param.h"
#include "core/include/im_observer.h"
#include "core/include/im_relationship.h"
#include "core/module/engine/engine_services.h"
#include "core/module/login/im_login.h"

namespace im {

namespace conversation {
class ConversationManager;
}
namespace group {
class GroupManager;
}
namespace message {
class MessageCenter;
}
namespace offlinepush {
class OfflinePushManager;
}
namespace relationship {
class RelationshipManager;
}
class ServerConfig;

// The engine's log text of a login status: "logined", "logining", "logout",
// "logouting", or empty for any other value.
std::string ConvertLoginStatus(LoginStatus status);

// The seven modules the engine owns. The library makes its own; tests hand
// in stand-ins.
struct IMEngineModules {
  IMEngineModules();
  IMEngineModules(IMEngineModules&& other);
  IMEngineModules& operator=(IMEngineModules&& other);
  ~IMEngineModules();

  // The library's modules, made in the engine's order.
  static IMEngineModules CreateDefault();

  std::unique_ptr<login::IMLogin> login;
  std::unique_ptr<relationship::RelationshipManager> relationship_manager;
  std::unique_ptr<group::GroupManager> group_manager;
  std::unique_ptr<conversation::ConversationManager> conversation_manager;
  std::unique_ptr<message::MessageCenter> message_center;
  std::unique_ptr<offlinepush::OfflinePushManager> offline_push_manager;
  std::unique_ptr<ServerConfig> server_config;
};

// The engine behind the IMEngine facade. It owns the logic thread
// "im_logic_thread" and the modules, and every asynchronous operation
// follows one pattern: called off the logic thread, the operation binds
// copies of its arguments (owned messages and drafts are moved) and posts
// itself there; on the logic thread it applies its guard (none, initialised
// or logged in), logs its parameters where it has a log line, and hands the
// work to its module with the completion adapted to a once-callback. The
// module answers once, on the logic thread. A call made on the logic thread
// (from inside a completion, say) runs at once, ahead of calls still queued
// from other threads; calls from one thread run in the order they were
// made.
//
// Guard failures answer the completion directly, when it is not empty:
// 6013 "not initialized" for login, automatic login and logout before Init;
// 6014 "not login" with default results for the operations that need a
// logged-in user. Completions run on the logic thread, except the immediate
// 6017 "invalid message" answers of SendMessage and InsertLocalMessage.
class IMEngineImpl : public common::Logger::Observer,
                     public common::ILongConnectionObserver,
                     public login::IMLogin::Observer,
                     public IRelationshipDelegate,
                     public IGroupDelegate,
                     public IConversationDelegate,
                     public IMessageDelegate {
 public:
  // The library's modules and services.
  IMEngineImpl();
  IMEngineImpl(IMEngineModules modules,
               std::unique_ptr<EngineServices> services);
  IMEngineImpl(const IMEngineImpl&) = delete;
  IMEngineImpl& operator=(const IMEngineImpl&) = delete;
  // Stops the logic thread, detaches the engine from the modules and
  // releases them in the reverse order of their creation.
  ~IMEngineImpl() override;

  // ---- Lifecycle and settings ----
  void Init(const SDKConfig& config);
  void Uninit();
  void SetUserPreference(const UserPreference& preference);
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
  // |is_retry|: the automatic second attempt after a 6208 refusal.
  void Login(const std::string& user_id,
             const std::string& user_sig,
             IMCallback<> completion,
             bool is_retry);
  void AutoLogin(const std::string& user_id, IMCallback<> completion);
  void Logout(IMCallback<> completion);
  // Any thread: the user of the engine's ticket copy, or empty.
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
  // the send continues on the logic thread. A message whose stamped sender
  // is not the logged-in user there (nobody was current when it was
  // stamped), or that comes while the user's work is stopped (from a
  // completion that a logout or Uninit runs), is answered 6014 "not login"
  // and handed back, not stored; a failed message's row stays then.
  MessageResult SendMessage(std::unique_ptr<Message> message,
                            SendMessageProgress progress,
                            IMCallback<std::unique_ptr<Message>> completion);
  void CancelSendingMessage(const std::string& message_id,
                            IMCallback<std::unique_ptr<Message>> completion);
  void RevokeMessage(const MessageKey& key, IMCallback<> completion);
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
  void DownloadMessageElement(const DownloadParam& param,
                              DownloadProgress progress,
                              IMCallback<> completion);
  void DownloadRelayMessageList(
      std::unique_ptr<Message> message,
      IMCallback<std::vector<std::unique_ptr<Message>>> completion);
  void GetDownloadUrl(const DownloadParam& param,
                      IMCallback<const std::string&> completion);

  // common::ILongConnectionObserver (logic thread):
  void OnConnecting() override;
  void OnConnected() override;
  void OnConnectFailed(int code, const std::string& message) override;
  void OnDisconnected() override;
  void OnUserSigExpired() override;
  void OnRecvS2CPacket(const std::string& command,
                       const basic::YRCopyOnWriteBuffer& body) override;

  // common::Logger::Observer: any thread.
  void OnLog(const LogLevel& level, const std::string& text) override;

  // login::IMLogin::Observer:
  void OnKickout() override;
  void OnLoginCompleted(int code, const std::string& message) override;
  void OnLoginAnswered(int code, const std::string& message) override;
  void OnLogoutStarted() override;
  void OnLogoutCompleted() override;
  void OnRegisterOnlineAfterReconnect() override;

  // IRelationshipDelegate:
  std::map<std::string, BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids) override;
  void AsynchronizeGetBriefUserInfo(const std::vector<std::string>& user_ids,
                                    bool is_friend,
                                    BriefUserInfoCallback callback) override;
  void QueryFriendInfoBySearchKey(const FriendSearchParam& param,
                                  FriendInfoListCallback callback) override;
  std::map<std::string, UserMessageReceiveOption> QueryUserReceiveMessageOption(
      const std::set<std::string>& user_ids) override;

  // IGroupDelegate:
  void GetBriefGroupInfo(const std::vector<std::string>& group_ids,
                         bool flag,
                         BriefGroupInfoCallback callback) override;
  void QueryGroupInfoBySearchKey(const GroupSearchParam& param,
                                 GroupInfoListCallback callback) override;
  void IsGroupOwnerOrAdministrator(
      const std::string& group_id,
      const std::string& user_id,
      imbase::OnceCallback<void(bool)> callback) override;

  // IConversationDelegate:
  void GetBriefConversationInfo(const ConversationKey& key,
                                ConversationCallback callback) override;

  // IMessageDelegate:
  void GetC2CLastLocalMessage(const std::string& user_id,
                              LastMessageCallback callback) override;
  void GetGroupLastLocalMessage(const std::string& group_id,
                                LastMessageCallback callback) override;

  // Whether the calling thread is the logic thread.
  bool IsOnLogicThread() const;
  const scoped_refptr<imbase::SingleThreadTaskRunner>& logic_task_runner()
      const {
    return logic_task_runner_;
  }

 private:
  // The logic thread's last work, after its loop has ended: detaches the
  // engine from its modules and destroys them there.
  void DestroyModulesOnLogicThread();

  // ---- Guards ----
  // The failure is logged under the calling operation.
  bool CheckInited(const IMCallback<>& completion,
                   const char* file = __builtin_FILE(),
                   const char* function = __builtin_FUNCTION(),
                   int line = __builtin_LINE());
  template <typename... Results>
  bool CheckLogin(const IMCallback<Results...>& completion,
                  const char* file = __builtin_FILE(),
                  const char* function = __builtin_FUNCTION(),
                  int line = __builtin_LINE());
  // As CheckLogin, but the message goes back to the caller with the failure
  // rather than being lost.
  bool CheckLoginHandingBack(
      std::unique_ptr<Message>& message,
      const IMCallback<std::unique_ptr<Message>>& completion,
      const char* file = __builtin_FILE(),
      const char* function = __builtin_FUNCTION(),
      int line = __builtin_LINE());
  // Both guards above: without a login, logs the failure under |function|
  // and answers |completion| with |values|.
  template <typename... Results, typename... Values>
  bool CheckLoginAnswering(const IMCallback<Results...>& completion,
                           const char* file,
                           const char* function,
                           int line,
                           Values&&... values);
  bool IsLoggedIn() const;

  // ---- Login and the synchronisation chain ----
  void OnLoginCallback(const std::string& user_id,
                       const std::string& user_sig,
                       IMCallback<> completion,
                       bool is_retry,
                       const int& code,
                       const std::string& message);
  // Whether the service's current ticket names a user.
  bool HasValidLoginTicket();
  void UpdateCurrentLoginTicket(bool logged_in);
  void InitUserModules();
  // Publishes whether the logged-in user's work is stopped
  // (kStatusUserWorkStopped).
  void SetUserWorkStopped(bool stopped);
  bool IsUserWorkStopped() const;
  void UninitUserModules();
  void SynchronizeServerInfo(bool is_login);
  void OnSynchronizeConversationList(uint64_t generation,
                                     bool is_login,
                                     const int& code,
                                     const std::string& message);
  static void LogSyncFailure(LogLevel level,
                             const char* function,
                             int line,
                             int code,
                             const std::string& message);
  void OnGetJoinedGroupList(bool is_login,
                            const int& code,
                            const std::string& message,
                            const std::vector<GroupInfo>& groups);
  void OnGetConversationInfo(bool is_login,
                             const GroupInfo& group,
                             const int& code,
                             const std::string& message,
                             bool found,
                             std::unique_ptr<Conversation> conversation);
  // Forgets a synchronisation in progress and any waiting one; a late answer
  // of the forgotten one is ignored.
  void ResetSynchronization();

  // ---- Conversations ----
  void InternalDeleteConversation(const ConversationKey& key,
                                  bool clear_cloud_message,
                                  IMCallback<> completion,
                                  const int& code,
                                  const std::string& message);

  // ---- Messages ----
  void InternalSendMessage(std::unique_ptr<Message> message,
                           std::optional<MessageKey> old_key,
                           SendMessageProgress progress,
                           IMCallback<std::unique_ptr<Message>> completion);
  void InternalInsertLocalMessage(
      std::unique_ptr<Message> message,
      IMCallback<std::unique_ptr<Message>> completion);
  void UpdateLocalMessageSequence(
      std::unique_ptr<Message> message,
      IMCallback<std::unique_ptr<Message>> completion);
  void OnUpdateLocalMessageSequence(
      std::unique_ptr<Message> message,
      IMCallback<std::unique_ptr<Message>> completion,
      const int& code,
      const std::string& text,
      bool found,
      std::unique_ptr<Conversation> conversation);
  // The random of the next message of |type|.
  uint64_t NextMessageRandom(MessageType type);

  // Posts |task| to the logic thread.
  void PostToLogicThread(const imbase::Location& from_here,
                         imbase::OnceClosure task);

  // True between a completed Init and the next Uninit; logic thread.
  bool inited_ = false;
  // True while Uninit runs; logic thread. An Uninit called from inside it
  // (from a completion it answers, or from the log callback) does nothing.
  bool uninit_running_ = false;
  std::unique_ptr<imbase::Thread> logic_thread_;
  scoped_refptr<imbase::SingleThreadTaskRunner> logic_task_runner_;
  imbase::PlatformThreadId logic_thread_id_ = imbase::kInvalidThreadId;

  // Read on the writing thread of every log line.
  std::mutex log_observer_mutex_;
  std::weak_ptr<IMLogObserver> log_observer_;
  std::weak_ptr<IMConnectionObserver> connection_observer_;
  std::weak_ptr<IMUserStatusObserver> user_status_observer_;

  std::unique_ptr<EngineServices> services_;
  std::unique_ptr<login::IMLogin> login_;
  std::unique_ptr<relationship::RelationshipManager> relationship_manager_;
  std::unique_ptr<group::GroupManager> group_manager_;
  std::unique_ptr<conversation::ConversationManager> conversation_manager_;
  std::unique_ptr<message::MessageCenter> message_center_;
  std::unique_ptr<offlinepush::OfflinePushManager> offline_push_manager_;
  std::unique_ptr<ServerConfig> server_config_;

  // Guards the ticket copy, which callers' threads read.
  std::mutex ticket_mutex_;
  scoped_refptr<common::Ticket> current_ticket_;
  // Advanced on callers' threads, once per one-to-one message. It counts in
  // 32 bits, as the service does: the stored key of a message must equal the
  // one the service echoes, which carries the low 32 bits only.
  basic::SequenceGenerator c2c_message_random_;

  // Whether the user modules were initialised for a login and not yet taken
  // down again; logic thread.
  bool user_modules_inited_ = false;
  // The synchronisation chain; logic thread. One conversation list
  // synchronisation runs at a time; a request that comes meanwhile waits
  // (with is_login false winning when several wait) and runs after it.
  bool sync_running_ = false;
  uint64_t sync_generation_ = 0;
  std::optional<bool> pending_sync_is_login_;
};

}  // namespace im

#endif  // CORE_MODULE_ENGINE_IM_ENGINE_IMPL_H_
