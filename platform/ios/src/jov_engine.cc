/*
 * Carries each engine operation of the platform layer to the core's singleton im::IMEngine and
 * hands back whatever it returns. Callers reach the engine through Engine::Get, which takes it
 * from one process-wide slot with CoreEngine as the slot's type argument, and SetForTesting hands
 * a substitute to that same slot. CoreEngine has no fields, so login state, observers and pending
 * requests are not recorded here. Arguments are neither checked nor translated on the way, so
 * range checks and conversion to core values belong before the call. Values taken by value are
 * moved onward, while const references are passed through as they came.
 */
#include "platform/ios/src/jov_engine.h"

#include <utility>

#include "core/include/im_engine.h"
#include "platform/ios/compat/override.h"

namespace jov {

namespace {

// Forwards every operation to the core's facade.
class CoreEngine : public Engine {
 public:
  void Init(const im::SDKConfig& config) override { Facade()->Init(config); }
  // Nothing is reset on this side, because the forwarder keeps nothing between Init and Uninit. A
  // field added to this class would need its own cleanup here.
  void Uninit() override { Facade()->Uninit(); }
  void NotifySystemNetworkChange(const im::NetworkInfo& info) override {
    Facade()->NotifySystemNetworkChange(info);
  }

  // The weak pointer does not keep the observer alive, and neither does this layer. Whoever
  // registers an observer must hold a shared_ptr to it for as long as it should be notified; once
  // the last one goes, locking the weak pointer yields null. The same holds for the other observer
  // setters below.
  void SetLogObserver(std::weak_ptr<im::IMLogObserver> observer) override {
    Facade()->SetLogObserver(std::move(observer));
  }
  void SetConnectionObserver(
      std::weak_ptr<im::IMConnectionObserver> observer) override {
    Facade()->SetConnectionObserver(std::move(observer));
  }
  void SetUserStatusObserver(
      std::weak_ptr<im::IMUserStatusObserver> observer) override {
    Facade()->SetUserStatusObserver(std::move(observer));
  }
  void SetRelationshipObserver(
      std::weak_ptr<im::IMRelationshipObserver> observer) override {
    Facade()->SetRelationshipObserver(std::move(observer));
  }
  void SetGroupObserver(std::weak_ptr<im::IMGroupObserver> observer) override {
    Facade()->SetGroupObserver(std::move(observer));
  }
  void SetConversationObserver(
      std::weak_ptr<im::IMConversationObserver> observer) override {
    Facade()->SetConversationObserver(std::move(observer));
  }
  void SetMessageObserver(
      std::weak_ptr<im::IMMessageObserver> observer) override {
    Facade()->SetMessageObserver(std::move(observer));
  }

  // The completion arrives by value and is moved on because this is its last use, a pattern the
  // operations below repeat. Code added after such a forwarding call must not touch the moved
  // argument. The two strings are only borrowed for the length of the call.
  void Login(const std::string& user_id,
             const std::string& user_sig,
             im::IMCallback<> completion) override {
    Facade()->Login(user_id, user_sig, std::move(completion));
  }
  void Logout(im::IMCallback<> completion) override {
    Facade()->Logout(std::move(completion));
  }
  // The id comes back by value, so the caller's string stays valid whatever happens to the login
  // afterwards. It is a snapshot and does not follow a later login or logout.
  std::string GetLoginUserID() override { return Facade()->GetLoginUserID(); }
  // The result is in the core's numbering. JOVConvert's convertToOCLoginStatus makes the public
  // number from it, and there core state 4 reads as 3, so the two numberings must not be compared
  // directly.
  im::LoginStatus GetLoginStatus() override {
    return Facade()->GetLoginStatus();
  }

  // The source position is supplied by the caller as ordinary arguments. Filling it in here
  // instead would make each log line point at this forwarder.
  void WriteLog(im::LogLevel level,
                const std::string& file,
                const std::string& function,
                int line,
                const std::string& text) override {
    Facade()->WriteLog(level, file, function, line, text);
  }
  std::string GetSDKVersion() override { return Facade()->GetSDKVersion(); }
  uint64_t GetServerTime() override { return Facade()->GetServerTime(); }
  bool IsMessageSelfRead(const im::MessageKey& key) override {
    return Facade()->IsMessageSelfRead(key);
  }
  bool IsMessagePeerRead(const im::MessageKey& key) override {
    return Facade()->IsMessagePeerRead(key);
  }

  // Ownership of the message passes to the core with this call, and the caller's pointer is empty
  // afterwards, so anything still needed from the message must be read before. There are two
  // separate outcomes: the MessageResult returned directly, and the message that the completion
  // receives as its new owner.
  im::MessageResult SendMessage(
      std::unique_ptr<im::Message> message,
      im::SendMessageProgress progress,
      im::IMCallback<std::unique_ptr<im::Message>> completion) override {
    return Facade()->SendMessage(std::move(message), std::move(progress),
                                 std::move(completion));
  }
  // The message is given up here as in SendMessage, but this completion carries no message back. A
  // caller that wants to go on using its content must keep a copy.
  void UpdateLocalMessageContent(std::unique_ptr<im::Message> message,
                                 im::IMCallback<> completion) override {
    Facade()->UpdateLocalMessageContent(std::move(message),
                                        std::move(completion));
  }

  void RevokeMessage(const im::MessageKey& key,
                     im::IMCallback<> completion) override {
    Facade()->RevokeMessage(key, std::move(completion));
  }
  // One-to-one conversations are marked by a read time, groups by a read sequence in the next
  // method. Both are plain uint64_t, so the compiler does not notice if one is passed for the
  // other. The reference may bind to a temporary, which lives until the end of the calling
  // expression.
  void SetC2CMessageRead(const std::string& user_id,
                         const uint64_t& read_time,
                         im::IMCallback<> completion) override {
    Facade()->SetC2CMessageRead(user_id, read_time, std::move(completion));
  }
  // The second argument is a message sequence, not a time, and it is passed on without any
  // conversion between the two.
  void SetGroupMessageRead(const std::string& group_id,
                           const uint64_t& read_sequence,
                           im::IMCallback<> completion) override {
    Facade()->SetGroupMessageRead(group_id, read_sequence,
                                  std::move(completion));
  }
  void DeleteLocalMessage(const im::MessageKey& key,
                          im::IMCallback<> completion) override {
    Facade()->DeleteLocalMessage(key, std::move(completion));
  }
  // The list goes on exactly as given: an empty list still reaches the core, and repeated keys are
  // not merged.
  void DeleteCloudMessageList(const std::vector<im::MessageKey>& keys,
                              im::IMCallback<> completion) override {
    Facade()->DeleteCloudMessageList(keys, std::move(completion));
  }
  // Ownership follows the same course as in SendMessage, with a direct result and a message handed
  // to the completion, but there is no progress callback.
  im::MessageResult InsertLocalMessage(
      std::unique_ptr<im::Message> message,
      im::IMCallback<std::unique_ptr<im::Message>> completion) override {
    return Facade()->InsertLocalMessage(std::move(message),
                                        std::move(completion));
  }

  // Progress and completion are two independent callables and each is moved once. State they share
  // must be owned by both, for example through a shared_ptr captured in each.
  void DownloadMessageElement(const im::DownloadParam& param,
                              im::DownloadProgress progress,
                              im::IMCallback<> completion) override {
    Facade()->DownloadMessageElement(param, std::move(progress),
                                     std::move(completion));
  }
  // The completion gets the URL by reference and does not own it. A receiver that needs the text
  // after it returns has to copy it.
  void GetDownloadUrl(const im::DownloadParam& param,
                      im::IMCallback<const std::string&> completion) override {
    Facade()->GetDownloadUrl(param, std::move(completion));
  }
  // This takes the whole message rather than its key, and takes it for good. A caller that still
  // shows the merged message must pass a separate copy.
  void DownloadRelayMessageList(
      std::unique_ptr<im::Message> message,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion)
      override {
    Facade()->DownloadRelayMessageList(std::move(message),
                                       std::move(completion));
  }

  // The completion receives a vector of unique_ptr by value and so owns the messages. The vector
  // cannot be copied, only moved, and messages left in it are freed when it is destroyed.
  void GetC2CHistoryMessageList(
      const std::string& user_id,
      const im::MessageListGetOption& option,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion)
      override {
    Facade()->GetC2CHistoryMessageList(user_id, option, std::move(completion));
  }
  void GetGroupHistoryMessageList(
      const std::string& group_id,
      const im::MessageListGetOption& option,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion)
      override {
    Facade()->GetGroupHistoryMessageList(group_id, option,
                                         std::move(completion));
  }
  void QueryLocalMessageByMessageID(
      const std::vector<std::string>& message_ids,
      im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion)
      override {
    Facade()->QueryLocalMessageByMessageID(message_ids, std::move(completion));
  }
  // Unlike the message lists above, the search results come as a const reference. The receiver
  // cannot move them out and must convert or copy what it wants to keep.
  void QueryLocalMessageBySearchKey(
      const im::MessageSearchParam& param,
      im::IMCallback<const std::vector<im::MessageSearchResult>&> completion)
      override {
    Facade()->QueryLocalMessageBySearchKey(param, std::move(completion));
  }

  // The completion's values are, in order, the owned conversations, a number and a flag.
  // GetGroupMemberList further down puts its number before its list, so a handler cannot be
  // carried over from one to the other unchanged. The starting number and the count are passed on
  // as given, with no default or limit applied here.
  void GetConversationList(
      uint64_t next_seq,
      uint32_t count,
      im::IMCallback<std::vector<std::unique_ptr<im::Conversation>>,
                     const uint64_t&,
                     const bool&> completion) override {
    Facade()->GetConversationList(next_seq, count, std::move(completion));
  }
  // The bool comes before the conversation, and the conversation is a unique_ptr, a type that can
  // be null. A receiver should test the pointer before using it.
  void GetConversationInfo(
      const im::ConversationKey& key,
      im::IMCallback<bool, std::unique_ptr<im::Conversation>> completion)
      override {
    Facade()->GetConversationInfo(key, std::move(completion));
  }
  void GetConversationInfoList(
      const std::vector<im::ConversationKey>& keys,
      im::IMCallback<std::vector<std::unique_ptr<im::Conversation>>> completion)
      override {
    Facade()->GetConversationInfoList(keys, std::move(completion));
  }
  void DeleteConversation(const im::ConversationKey& key,
                          bool clear_cloud_messages,
                          im::IMCallback<> completion) override {
    Facade()->DeleteConversation(key, clear_cloud_messages,
                                 std::move(completion));
  }
  // The draft is owned by the core after the call. It is never dereferenced here, so a null draft
  // is passed on as null and its meaning is left to the core.
  void SetDraftMessage(const im::ConversationKey& key,
                       std::unique_ptr<im::DraftMessage> draft,
                       im::IMCallback<> completion) override {
    Facade()->SetDraftMessage(key, std::move(draft), std::move(completion));
  }
  // Both directions go through this one operation: the flag is forwarded as it is, and the class
  // has no separate call for unpinning.
  void PinConversation(const im::ConversationKey& key,
                       bool pin,
                       im::IMCallback<> completion) override {
    Facade()->PinConversation(key, pin, std::move(completion));
  }
  void GetTotalUnreadMessageCount(
      im::IMCallback<const uint64_t&> completion) override {
    Facade()->GetTotalUnreadMessageCount(std::move(completion));
  }

  void SetOfflinePushToken(const im::OfflinePushToken& token,
                           im::IMCallback<> completion) override {
    Facade()->SetOfflinePushToken(token, std::move(completion));
  }
  void DoEnterBackground(const im::EnterBackgroundParam& param,
                         im::IMCallback<> completion) override {
    Facade()->DoEnterBackground(param, std::move(completion));
  }
  void DoEnterForeground(const im::EnterForegroundParam& param,
                         im::IMCallback<> completion) override {
    Facade()->DoEnterForeground(param, std::move(completion));
  }

  void GetUsersInfo(
      const std::vector<std::string>& user_ids,
      const std::vector<std::string>& custom_keys,
      im::IMCallback<const std::vector<im::UserInfo>&> completion) override {
    Facade()->GetUsersInfo(user_ids, custom_keys, std::move(completion));
  }
  void SetSelfInfo(const std::vector<im::UserInfoItem>& items,
                   im::IMCallback<> completion) override {
    Facade()->SetSelfInfo(items, std::move(completion));
  }
  // The ids are a std::set, so duplicates are gone and the order is sorted before the call: b, a,
  // b arrives as a, b. The set is taken by value and moved, which avoids a second copy of the
  // strings.
  void SetUserReceiveMessageOption(std::set<std::string> user_ids,
                                   im::UserMessageReceiveOption option,
                                   im::IMCallback<> completion) override {
    Facade()->SetUserReceiveMessageOption(std::move(user_ids), option,
                                          std::move(completion));
  }
  // The answer is a map keyed by string, so it has no position matching the caller's original
  // list. Look options up by key instead of by index.
  void GetUserReceiveMessageOption(
      std::set<std::string> user_ids,
      im::IMCallback<const std::map<std::string, im::UserMessageReceiveOption>&>
          completion) override {
    Facade()->GetUserReceiveMessageOption(std::move(user_ids),
                                          std::move(completion));
  }

  void GetFriendList(
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) override {
    Facade()->GetFriendList(std::move(completion));
  }
  // Here the ids are a vector, so order and repeats are kept, unlike the sets used for receive
  // options.
  void GetFriendsInfo(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendInfoGetResult>&> completion)
      override {
    Facade()->GetFriendsInfo(user_ids, std::move(completion));
  }
  void SetFriendInfo(const std::string& user_id,
                     const std::vector<im::UserInfoItem>& items,
                     im::IMCallback<> completion) override {
    Facade()->SetFriendInfo(user_id, items, std::move(completion));
  }
  void SearchFriends(
      const im::FriendSearchParam& param,
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) override {
    Facade()->SearchFriends(param, std::move(completion));
  }
  void AddFriend(
      const im::AddFriendParam& param,
      im::IMCallback<const im::FriendOperationResult&> completion) override {
    Facade()->AddFriend(param, std::move(completion));
  }
  // The friend type is not checked here. JOVConvert's convertToNativeFriendType gives 0 for
  // anything but 1 and 2, for example for 5, and that 0 would travel on to the core, so the caller
  // has to refuse it first.
  void DeleteFriends(
      const std::vector<std::string>& user_ids,
      const im::FriendType& type,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override {
    Facade()->DeleteFriends(user_ids, type, std::move(completion));
  }
  void CheckFriends(const std::vector<std::string>& user_ids,
                    const im::FriendType& type,
                    im::IMCallback<const std::vector<im::FriendCheckResult>&>
                        completion) override {
    Facade()->CheckFriends(user_ids, type, std::move(completion));
  }
  // The completion takes a number ahead of the list, and the list is only borrowed, so it must be
  // copied or converted before the callback returns.
  void GetFriendApplicationList(
      im::IMCallback<uint64_t, const std::vector<im::FriendApplication>&>
          completion) override {
    Facade()->GetFriendApplicationList(std::move(completion));
  }
  void SetFriendApplicationListRead(im::IMCallback<> completion) override {
    Facade()->SetFriendApplicationListRead(std::move(completion));
  }
  // The method name is spelled this way in the Engine interface and in the core's facade alike.
  // Changing the spelling here alone would leave nothing to override, so the names have to change
  // together.
  void RespondFriendAppliction(
      const im::FriendResponse& response,
      im::IMCallback<const im::FriendOperationResult&> completion) override {
    Facade()->RespondFriendAppliction(response, std::move(completion));
  }
  // As with the friend types, a converted direction of 0 names no direction and is not stopped
  // here. The caller has to catch it.
  void DeleteFriendApplication(const std::string& user_id,
                               const im::FriendApplicationType& type,
                               im::IMCallback<> completion) override {
    Facade()->DeleteFriendApplication(user_id, type, std::move(completion));
  }
  void GetBlackList(
      im::IMCallback<const std::vector<im::FriendInfo>&> completion) override {
    Facade()->GetBlackList(std::move(completion));
  }
  void AddToBlackList(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override {
    Facade()->AddToBlackList(user_ids, std::move(completion));
  }
  void DeleteFromBlackList(
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override {
    Facade()->DeleteFromBlackList(user_ids, std::move(completion));
  }
  void GetFriendGroups(
      const std::vector<std::string>& group_names,
      im::IMCallback<const std::vector<im::FriendGroup>&> completion) override {
    Facade()->GetFriendGroups(group_names, std::move(completion));
  }
  void CreateFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override {
    Facade()->CreateFriendGroup(group_name, user_ids, std::move(completion));
  }
  void DeleteFriendGroup(const std::vector<std::string>& group_names,
                         im::IMCallback<> completion) override {
    Facade()->DeleteFriendGroup(group_names, std::move(completion));
  }
  // Old name first, new name second. Both are strings, so swapping them still compiles and asks
  // for the opposite rename.
  void RenameFriendGroup(const std::string& old_name,
                         const std::string& new_name,
                         im::IMCallback<> completion) override {
    Facade()->RenameFriendGroup(old_name, new_name, std::move(completion));
  }
  // The group name and the ids are separate arguments, and an empty id list is forwarded like any
  // other. The outcome comes as a list of results, so one completion can report different outcomes
  // for different entries.
  void AddFriendsToFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override {
    Facade()->AddFriendsToFriendGroup(group_name, user_ids,
                                      std::move(completion));
  }
  void DeleteFriendsFromFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::FriendOperationResult>&> completion)
      override {
    Facade()->DeleteFriendsFromFriendGroup(group_name, user_ids,
                                           std::move(completion));
  }

  void CreateGroup(const im::GroupInfo& info,
                   const std::vector<im::GroupMemberInfo>& members,
                   im::IMCallback<const std::string&> completion) override {
    Facade()->CreateGroup(info, members, std::move(completion));
  }
  // This completion takes a bool, while quitting and deleting a group complete without a value, so
  // the handlers are not interchangeable.
  void JoinGroup(const std::string& group_id,
                 const std::string& message,
                 im::IMCallback<bool> completion) override {
    Facade()->JoinGroup(group_id, message, std::move(completion));
  }
  void QuitGroup(const std::string& group_id,
                 im::IMCallback<> completion) override {
    Facade()->QuitGroup(group_id, std::move(completion));
  }
  void DeleteGroup(const std::string& group_id,
                   im::IMCallback<> completion) override {
    Facade()->DeleteGroup(group_id, std::move(completion));
  }

  void GetJoinedGroupList(
      im::IMCallback<const std::vector<im::GroupInfo>&> completion) override {
    Facade()->GetJoinedGroupList(std::move(completion));
  }
  void GetGroupsInfo(const std::vector<std::string>& group_ids,
                     im::IMCallback<const std::vector<im::GroupInfoGetResult>&>
                         completion) override {
    Facade()->GetGroupsInfo(group_ids, std::move(completion));
  }
  void SearchGroups(
      const im::GroupSearchParam& param,
      im::IMCallback<const std::vector<im::GroupInfo>&> completion) override {
    Facade()->SearchGroups(param, std::move(completion));
  }
  void SetGroupInfo(const im::GroupInfoModifyParam& param,
                    im::IMCallback<> completion) override {
    Facade()->SetGroupInfo(param, std::move(completion));
  }
  // The group id comes before the user id. Both are plain strings, so the compiler does not catch
  // them in the wrong order.
  void SetGroupOwner(const std::string& group_id,
                     const std::string& user_id,
                     im::IMCallback<> completion) override {
    Facade()->SetGroupOwner(group_id, user_id, std::move(completion));
  }
  // The completion receives the number first and the members second. The next_seq argument is
  // passed through by reference and is not updated here, so a caller reading in several steps has
  // to carry the number from one completion into its next call itself.
  void GetGroupMemberList(
      const std::string& group_id,
      const im::GroupMemberFilterFlag& filter,
      const uint64_t& next_seq,
      im::IMCallback<const uint64_t&, const std::vector<im::GroupMemberInfo>&>
          completion) override {
    Facade()->GetGroupMemberList(group_id, filter, next_seq,
                                 std::move(completion));
  }
  void GetGroupMembersInfo(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      im::IMCallback<const std::vector<im::GroupMemberInfo>&> completion)
      override {
    Facade()->GetGroupMembersInfo(group_id, user_ids, std::move(completion));
  }
  void SetGroupMemberInfo(const im::GroupMemberInfoModifyParam& param,
                          im::IMCallback<> completion) override {
    Facade()->SetGroupMemberInfo(param, std::move(completion));
  }
  // The result groups members in a map from a string to a list, all borrowed by reference.
  // Converting it takes two nested loops, and both have to finish before the completion returns.
  void SearchGroupMembers(
      const im::GroupMemberSearchParam& param,
      im::IMCallback<
          const std::map<std::string, std::vector<im::GroupMemberInfo>>&>
          completion) override {
    Facade()->SearchGroupMembers(param, std::move(completion));
  }
  // Inviting and deleting members have identical parameter and completion types, so calling one in
  // place of the other compiles without complaint. The results are handed on in the core's form,
  // not in the public numbering.
  void InviteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      im::IMCallback<const std::vector<im::GroupMemberOperationResult>&>
          completion) override {
    Facade()->InviteGroupMembers(group_id, user_ids, message,
                                 std::move(completion));
  }
  void DeleteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      im::IMCallback<const std::vector<im::GroupMemberOperationResult>&>
          completion) override {
    Facade()->DeleteGroupMembers(group_id, user_ids, message,
                                 std::move(completion));
  }
  void GetGroupOnlineMemberCount(const std::string& group_id,
                                 im::IMCallback<uint32_t> completion) override {
    Facade()->GetGroupOnlineMemberCount(group_id, std::move(completion));
  }
  // Two numbers of the same type precede the list. Only their position tells them apart, so a
  // handler that swaps them still compiles.
  void GetGroupApplicationList(
      im::IMCallback<uint64_t,
                     uint64_t,
                     const std::vector<im::GroupApplication>&> completion)
      override {
    Facade()->GetGroupApplicationList(std::move(completion));
  }
  void SetGroupApplicationListRead(im::IMCallback<> completion) override {
    Facade()->SetGroupApplicationListRead(std::move(completion));
  }
  // The application is passed as a whole record, and this layer does not look at its contents.
  // Whatever the answer needs must be set in it before the call.
  void ResponseGroupApplication(const im::GroupApplication& application,
                                im::IMCallback<> completion) override {
    Facade()->ResponseGroupApplication(application, std::move(completion));
  }
  // InitGroupAttributes and UpdateGroupAttributes take the same arguments, and the difference
  // between them lies wholly in the core. A std::map holds one value per key, so a key set twice
  // has already been reduced to one value by the time it gets here.
  void InitGroupAttributes(const std::string& group_id,
                           const std::map<std::string, std::string>& attributes,
                           im::IMCallback<> completion) override {
    Facade()->InitGroupAttributes(group_id, attributes, std::move(completion));
  }
  void UpdateGroupAttributes(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes,
      im::IMCallback<> completion) override {
    Facade()->UpdateGroupAttributes(group_id, attributes,
                                    std::move(completion));
  }
  void DeleteGroupAttributes(const std::string& group_id,
                             const std::vector<std::string>& keys,
                             im::IMCallback<> completion) override {
    Facade()->DeleteGroupAttributes(group_id, keys, std::move(completion));
  }
  // The attributes are lent to the completion as a const map. An absent key has to be looked up
  // with find or at, because operator[] does not compile on a const map.
  void GetGroupAttributes(
      const std::string& group_id,
      const std::vector<std::string>& keys,
      im::IMCallback<const std::map<std::string, std::string>&> completion)
      override {
    Facade()->GetGroupAttributes(group_id, keys, std::move(completion));
  }

 private:
  // The instance is asked for again on each operation instead of being stored, so this class never
  // holds a pointer of its own that could go stale. The forwarders dereference the result
  // directly, which requires GetInstance to return a non-null pointer.
  static im::IMEngine* Facade() { return im::IMEngine::GetInstance(); }
};

// The slot is a local static, built on the first call, so it is ready even when another file's
// static initialiser asks for the engine. C++11 and later make that first construction safe
// between threads. Get and SetForTesting must both go through this function, or a substitute would
// land in a different slot from the one being read.
compat::ServiceSlot<Engine>& Slot() {
  static compat::ServiceSlot<Engine> slot;
  return slot;
}

}  // namespace

// static
Engine* Engine::Get() {
  // CoreEngine sits in the unnamed namespace, so it can be named as the slot's type only in this
  // file. Other code sees just the Engine interface, which is what allows a substitute to stand in
  // for it.
  return Slot().Get<CoreEngine>();
}

// static
void Engine::SetForTesting(Engine* engine) {
  // The pointer is passed on raw, and this function neither copies nor frees the object. A pointer
  // obtained from Get earlier is a plain value and does not change with this call, so tests should
  // install their engine before the code under test fetches one.
  Slot().SetForTesting(engine);
}

}  // namespace jov
