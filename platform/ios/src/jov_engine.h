/*
 * Declares an abstract interface that puts a replaceable seam between the iOS layer and the
 * messaging core. A caller fetches the current implementation with the static Get() and invokes
 * its virtual methods, so swapping that one pointer redirects calls made through it. Cheap queries
 * return their answer directly, while most other operations report through an im::IMCallback whose
 * template arguments are the values delivered. Ownership shows in the signatures: a
 * std::unique_ptr hands an object over, a const reference only lends it, and a std::weak_ptr
 * leaves the observer's lifetime with its owner. Nothing here promises which thread runs a
 * completion.
 */
#ifndef PLATFORM_IOS_SRC_JOV_ENGINE_H_
#define PLATFORM_IOS_SRC_JOV_ENGINE_H_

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

// The core's facade as the Objective-C layer calls it: the operations of
// im::IMEngine that the layer uses, with the same signatures and meaning.
// Every call of the layer into the core goes through Engine::Get(), which
// is the core's own facade unless a test installed a stand-in.

namespace jov {

class Engine {
 public:
  // Virtual so that deleting an implementation through an Engine pointer runs the derived
  // destructor. The pointer from Get() is still not the caller's to delete.
  virtual ~Engine() = default;

  // The engine in use: the one set for testing, else one that forwards to
  // im::IMEngine::GetInstance() (made, with the core's logic thread, on the
  // first call that reaches it).
  static Engine* Get();
  // |engine| is not owned; nullptr restores the core's facade.
  static void SetForTesting(Engine* engine);

  // ---- Lifecycle and settings ----
  virtual void Init(const im::SDKConfig& config) = 0;
  // Takes no completion, so unlike Logout() it gives the caller no later signal through this
  // interface.
  virtual void Uninit() = 0;
  virtual void NotifySystemNetworkChange(const im::NetworkInfo& info) = 0;

  // ---- Observers ----
  virtual void SetLogObserver(std::weak_ptr<im::IMLogObserver> observer) = 0;
  // Registration through a weak_ptr does not keep the observer alive. The caller has to hold a
  // shared_ptr for as long as it wants events; if it passes a temporary shared_ptr and keeps no
  // other, the observer is destroyed at once and the weak_ptr can no longer be locked. The same
  // holds for the other observer setters here.
  virtual void SetConnectionObserver(
      std::weak_ptr<im::IMConnectionObserver> observer) = 0;
  virtual void SetUserStatusObserver(
      std::weak_ptr<im::IMUserStatusObserver> observer) = 0;
  virtual void SetRelationshipObserver(
      std::weak_ptr<im::IMRelationshipObserver> observer) = 0;
  virtual void SetGroupObserver(
      std::weak_ptr<im::IMGroupObserver> observer) = 0;
  virtual void SetConversationObserver(
      std::weak_ptr<im::IMConversationObserver> observer) = 0;
  virtual void SetMessageObserver(
      std::weak_ptr<im::IMMessageObserver> observer) = 0;

  // ---- Login ----
  virtual void Login(const std::string& user_id,
                     const std::string& user_sig,
                     im::IMCallback<> completion) = 0;
  // The empty argument list of IMCallback<> means that the completion delivers no result value.
  // Code that needs the user's ID afterwards should read GetLoginUserID() before calling this.
  virtual void Logout(im::IMCallback<> completion) = 0;
  // Returned by value, so the string stays valid for the caller whatever the login state does
  // next.
  virtual std::string GetLoginUserID() = 0;
  virtual im::LoginStatus GetLoginStatus() = 0;

  // ---- Synchronous services, on the caller's thread ----
  virtual void WriteLog(im::LogLevel level,
                        const std::string& file,
                        const std::string& function,
                        int line,
                        const std::string& text) = 0;
  virtual std::string GetSDKVersion() = 0;
  virtual uint64_t GetServerTime() = 0;
  // A plain bool has no third answer: from the result alone the caller cannot tell an unread
  // message from one the core does not know.
  virtual bool IsMessageSelfRead(const im::MessageKey& key) = 0;
  virtual bool IsMessagePeerRead(const im::MessageKey& key) = 0;

  // ---- Messages ----
  // Stamps the message on the caller's thread and returns its key and the
  // sender's profile at once; progress and the completion come later.
  virtual im::MessageResult SendMessage(
      std::unique_ptr<im::Message> message,
      im::SendMessageProgress progress,
      im::IMCallback<std::unique_ptr<im::Message>> completion) = 0;
  // The message is moved in and, unlike with SendMessage(), the completion does not hand one back.
  // Read or copy whatever is needed from it before the call, since the caller's unique_ptr is null
  // after the move.
  virtual void UpdateLocalMessageContent(std::unique_ptr<im::Message> message,
                                         im::IMCallback<> completion) = 0;

  // ---- Changing messages ----
  virtual void RevokeMessage(const im::MessageKey& key,
                             im::IMCallback<> completion) = 0;
  // The position is a time here but a sequence number in SetGroupMessageRead(). Both are uint64_t,
  // so the compiler will not notice if one is passed for the other.
  virtual void SetC2CMessageRead(const std::string& user_id,
                                 const uint64_t& read_time,
                                 im::IMCallback<> completion) = 0;
  virtual void SetGroupMessageRead(const std::string& group_id,
                                   const uint64_t& read_sequence,
                                   im::IMCallback<> completion) = 0;
  // Takes a single key, while DeleteCloudMessageList() takes a list. Removing three messages this
  // way needs three calls, with three completions to gather.
  virtual void DeleteLocalMessage(const im::MessageKey& key,
                                  im::IMCallback<> completion) = 0;
  virtual void DeleteCloudMessageList(const std::vector<im::MessageKey>& keys,
                                      im::IMCallback<> completion) = 0;
  // Stamps the message as imported on the caller's thread and returns its
  // key at once; the completion comes later.
  virtual im::MessageResult InsertLocalMessage(
      std::unique_ptr<im::Message> message,
      im::IMCallback<std::unique_ptr<im::Message>> completion) = 0;

  // ---- Media of messages ----
  virtual void DownloadMessageElement(const im::DownloadParam& param,
                                      im::DownloadProgress progress,
                                      im::IMCallback<> completion) = 0;
  // The URL is lent to the completion as a const reference. Copy the string inside the callback if
  // it has to outlive it, for example when passing it on to another queue.
  virtual void GetDownloadUrl(
      const im::DownloadParam& param,
      im::IMCallback<const std::string&> completion) = 0;
  // Consumes the message passed in and delivers a separate list whose elements the completion
  // owns, so they can be moved out of the vector and kept.
  virtual void DownloadRelayMessageList(
      std::unique_ptr<im::Message> message,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion) = 0;

  // ---- History, lookup and search ----
  virtual void GetC2CHistoryMessageList(
      const std::string& user_id,
      const im::MessageListGetOption& option,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion) = 0;
  virtual void GetGroupHistoryMessageList(
      const std::string& group_id,
      const im::MessageListGetOption& option,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion) = 0;
  // Looks messages up by string ID rather than by im::MessageKey. The result is a bare list with
  // nothing that ties an entry to a requested ID, so match entries by the messages' own data and
  // not by position.
  virtual void QueryLocalMessageByMessageID(
      const std::vector<std::string>& message_ids,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion) = 0;
  // Unlike the history calls, which give the messages away, this one lends its results by const
  // reference, so they must be converted or copied before the completion returns.
  virtual void QueryLocalMessageBySearchKey(
      const im::MessageSearchParam& param,
      im::IMCallback<const std::vector<im::MessageSearchResult>&>
          completion) = 0;

  // ---- Conversations ----
  virtual void GetConversationList(
      uint64_t next_seq,
      uint32_t count,
      im::IMCallback<std::vector<std::unique_ptr<im::Conversation>>,
                     const uint64_t&,
                     const bool&> completion) = 0;
  // The completion receives a bool ahead of the conversation. GetConversationInfoList() has no
  // such flag, so the two completions cannot share a signature even for a single key.
  virtual void GetConversationInfo(
      const im::ConversationKey& key,
      im::IMCallback<bool, std::unique_ptr<im::Conversation>> completion) = 0;
  virtual void GetConversationInfoList(
      const std::vector<im::ConversationKey>& keys,
      im::IMCallback<std::vector<std::unique_ptr<im::Conversation>>>
          completion) = 0;
  virtual void DeleteConversation(const im::ConversationKey& key,
                                  bool clear_cloud_messages,
                                  im::IMCallback<> completion) = 0;
  // A null draft clears the conversation's draft.
  virtual void SetDraftMessage(const im::ConversationKey& key,
                               std::unique_ptr<im::DraftMessage> draft,
                               im::IMCallback<> completion) = 0;
  virtual void PinConversation(const im::ConversationKey& key,
                               bool pin,
                               im::IMCallback<> completion) = 0;
  // The count arrives as a reference. Copy the number into a local before deferring any work that
  // uses it, since capturing the reference would not extend the life of what it refers to.
  virtual void GetTotalUnreadMessageCount(
      im::IMCallback<const uint64_t&> completion) = 0;

  // ---- Offline push and the application's state ----
  virtual void SetOfflinePushToken(const im::OfflinePushToken& token,
                                   im::IMCallback<> completion) = 0;
  virtual void DoEnterBackground(const im::EnterBackgroundParam& param,
                                 im::IMCallback<> completion) = 0;
  virtual void DoEnterForeground(const im::EnterForegroundParam& param,
                                 im::IMCallback<> completion) = 0;

  // ---- Users ----
  virtual void GetUsersInfo(
      const std::vector<std::string>& user_ids,
      const std::vector<std::string>& custom_keys,
      im::IMCallback<const std::vector<im::UserInfo>&> completion) = 0;
  virtual void SetSelfInfo(const std::vector<im::UserInfoItem>& items,
                           im::IMCallback<> completion) = 0;
  // The IDs travel as a std::set, so building the argument sorts them and drops duplicates: "b",
  // "a", "b" becomes "a", "b". Do not rely on the original order or count. The set is taken by
  // value, so a caller that is done with it can move it in.
  virtual void SetUserReceiveMessageOption(std::set<std::string> user_ids,
                                           im::UserMessageReceiveOption option,
                                           im::IMCallback<> completion) = 0;
  // The answer is a const map keyed by string, which has no operator[]. Use find() and handle a
  // missing key, so that an absent entry is not taken for a real option.
  virtual void GetUserReceiveMessageOption(
      std::set<std::string> user_ids,
      im::IMCallback<const std::map<std::string, im::UserMessageReceiveOption>&>
          completion) = 0;

  // ---- Relationships ----
  virtual void GetFriendList(
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) = 0;
  virtual void GetFriendsInfo(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendInfoGetResult>&>
          completion) = 0;
  virtual void SetFriendInfo(const std::string& user_id,
                             const std::vector<im::UserInfoItem>& items,
                             im::IMCallback<> completion) = 0;
  virtual void SearchFriends(
      const im::FriendSearchParam& param,
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) = 0;
  virtual void AddFriend(
      const im::AddFriendParam& param,
      im::IMCallback<const im::FriendOperationResult&> completion) = 0;
  // The completion delivers a list of operation results rather than one verdict, so the entries
  // have to be inspected to learn how individual users fared.
  virtual void DeleteFriends(
      const std::vector<std::string>& user_ids,
      const im::FriendType& type,
      im::IMCallback<const std::vector<im::FriendOperationResult>&>
          completion) = 0;
  virtual void CheckFriends(
      const std::vector<std::string>& user_ids,
      const im::FriendType& type,
      im::IMCallback<const std::vector<im::FriendCheckResult>&> completion) = 0;
  // A uint64_t comes by value before the list. The value may be kept, but the applications are
  // only lent for the duration of the callback.
  virtual void GetFriendApplicationList(
      im::IMCallback<uint64_t, const std::vector<im::FriendApplication>&>
          completion) = 0;
  virtual void SetFriendApplicationListRead(im::IMCallback<> completion) = 0;
  virtual void RespondFriendAppliction(
      const im::FriendResponse& response,
      im::IMCallback<const im::FriendOperationResult&> completion) = 0;
  virtual void DeleteFriendApplication(const std::string& user_id,
                                       const im::FriendApplicationType& type,
                                       im::IMCallback<> completion) = 0;
  virtual void GetBlackList(
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) = 0;
  virtual void AddToBlackList(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&>
          completion) = 0;
  virtual void DeleteFromBlackList(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&>
          completion) = 0;
  virtual void GetFriendGroups(
      const std::vector<std::string>& group_names,
      im::IMCallback<const std::vector<im::FriendGroup>&> completion) = 0;
  // The results are of the same type that AddFriendsToFriendGroup() delivers, so one conversion
  // routine can serve both calls.
  virtual void CreateFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&>
          completion) = 0;
  virtual void DeleteFriendGroup(const std::vector<std::string>& group_names,
                                 im::IMCallback<> completion) = 0;
  // Both names are plain strings, with the old one first; swapping them still compiles.
  virtual void RenameFriendGroup(const std::string& old_name,
                                 const std::string& new_name,
                                 im::IMCallback<> completion) = 0;
  virtual void AddFriendsToFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&>
          completion) = 0;
  virtual void DeleteFriendsFromFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&>
          completion) = 0;

  // ---- Groups ----
  virtual void CreateGroup(const im::GroupInfo& info,
                           const std::vector<im::GroupMemberInfo>& members,
                           im::IMCallback<const std::string&> completion) = 0;
  virtual void JoinGroup(const std::string& group_id,
                         const std::string& message,
                         im::IMCallback<bool> completion) = 0;
  virtual void QuitGroup(const std::string& group_id,
                         im::IMCallback<> completion) = 0;
  virtual void DeleteGroup(const std::string& group_id,
                           im::IMCallback<> completion) = 0;
  virtual void GetJoinedGroupList(
      im::IMCallback<const std::vector<im::GroupInfo>&> completion) = 0;
  virtual void GetGroupsInfo(
      const std::vector<std::string>& group_ids,
      im::IMCallback<const std::vector<im::GroupInfoGetResult>&>
          completion) = 0;
  virtual void SearchGroups(
      const im::GroupSearchParam& param,
      im::IMCallback<const std::vector<im::GroupInfo>&> completion) = 0;
  // Changes go through their own parameter type, not the im::GroupInfo that CreateGroup() takes,
  // so a caller has to fill in a modify parameter rather than pass a group description back.
  virtual void SetGroupInfo(const im::GroupInfoModifyParam& param,
                            im::IMCallback<> completion) = 0;
  virtual void SetGroupOwner(const std::string& group_id,
                             const std::string& user_id,
                             im::IMCallback<> completion) = 0;
  // The completion's uint64_t precedes the members, the reverse of GetConversationList(), where
  // the list comes first and the number second. Code copied from one paging loop to the other must
  // swap its parameters.
  virtual void GetGroupMemberList(
      const std::string& group_id,
      const im::GroupMemberFilterFlag& filter,
      const uint64_t& next_seq,
      im::IMCallback<const uint64_t&, const std::vector<im::GroupMemberInfo>&>
          completion) = 0;
  virtual void GetGroupMembersInfo(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::GroupMemberInfo>&> completion) = 0;
  virtual void SetGroupMemberInfo(const im::GroupMemberInfoModifyParam& param,
                                  im::IMCallback<> completion) = 0;
  // Hits are grouped in lists under string keys, so the map's size is not the number of members
  // found: two keys holding lists of 2 and 3 members make five hits.
  virtual void SearchGroupMembers(
      const im::GroupMemberSearchParam& param,
      im::IMCallback<
          const std::map<std::string, std::vector<im::GroupMemberInfo>>&>
          completion) = 0;
  // As with DeleteGroupMembers(), the outcome is a list of per-member results, so a completed call
  // does not by itself show that every user was handled alike.
  virtual void InviteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      im::IMCallback<const std::vector<im::GroupMemberOperationResult>&>
          completion) = 0;
  virtual void DeleteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      im::IMCallback<const std::vector<im::GroupMemberOperationResult>&>
          completion) = 0;
  virtual void GetGroupOnlineMemberCount(
      const std::string& group_id,
      im::IMCallback<uint32_t> completion) = 0;
  // Two uint64_t values precede the list, where GetFriendApplicationList() has one. Having the
  // same type, they can be swapped in a callback without a compile error.
  virtual void GetGroupApplicationList(
      im::IMCallback<uint64_t,
                     uint64_t,
                     const std::vector<im::GroupApplication>&> completion) = 0;
  virtual void SetGroupApplicationListRead(im::IMCallback<> completion) = 0;
  // Takes a whole im::GroupApplication and reports no result value, while the friend counterpart
  // takes a separate response object and delivers an operation result.
  virtual void ResponseGroupApplication(const im::GroupApplication& application,
                                        im::IMCallback<> completion) = 0;
  virtual void InitGroupAttributes(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes,
      im::IMCallback<> completion) = 0;
  // Has the same signature as InitGroupAttributes(), so only the method name separates the two
  // operations and a mix-up compiles. The map form allows one value per attribute key.
  virtual void UpdateGroupAttributes(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes,
      im::IMCallback<> completion) = 0;
  virtual void DeleteGroupAttributes(const std::string& group_id,
                                     const std::vector<std::string>& keys,
                                     im::IMCallback<> completion) = 0;
  // Keys go in as a vector, but the answer is a map ordered by key, so look values up by key
  // instead of pairing them with the request by index.
  virtual void GetGroupAttributes(
      const std::string& group_id,
      const std::vector<std::string>& keys,
      im::IMCallback<const std::map<std::string, std::string>&> completion) = 0;
};

}  // namespace jov

#endif  // PLATFORM_IOS_SRC_JOV_ENGINE_H_
