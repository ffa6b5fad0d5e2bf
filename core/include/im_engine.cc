/*
 * Forwards a host's calls to the engine implementation. GetInstance hands out one process-wide
 * object, and each operation on it passes its arguments to the IMEngineImpl method of the same
 * name, so state, checks and thread switching live below this layer. Arguments taken by const
 * reference go down as references, while completions, observers, owned messages, drafts and sets
 * are moved and are spent here afterwards. Nothing here checks arguments or login state. A new
 * operation needs its declaration in the class, a forward here and a method of the same name in
 * IMEngineImpl.
 */
#include "core/include/im_engine.h"

#include <utility>

#include "core/module/engine/im_engine_impl.h"

namespace im {

// static
IMEngine* IMEngine::GetInstance() {
  // Made once, under the thread-safe initialisation of a local static, and
  // never deleted.
  static IMEngine* const instance = new IMEngine();
  // Callers share this one pointer and own nothing. The destructor is private, so a host that
  // tries to delete it does not compile. Because the object is never destroyed, calls made while
  // other statics are being torn down at process exit still find it alive.
  return instance;
}

// Builds the implementation before any host can hold the pointer. impl_ is a const unique_ptr, so
// it is never null or replaced afterwards and threads may read the pointer without a lock.
// Guarding what it points to is the implementation's task.
IMEngine::IMEngine() : impl_(std::make_unique<IMEngineImpl>()) {}

// Defined here and not in the header because unique_ptr needs the complete IMEngineImpl to delete
// it, and the header only forward-declares that class. Defaulting it in the header would break the
// build of files that include only the header.
IMEngine::~IMEngine() = default;

void IMEngine::Init(const SDKConfig& config) {
  impl_->Init(config);
}

// impl_ stays in place after the shutdown, so a call that arrives later still reaches a live
// implementation object and not a null pointer. The waiting takes place inside the
// implementation's call, which holds the calling thread until it returns.
void IMEngine::Uninit() {
  impl_->Uninit();
}

// Like Init and NotifySystemNetworkChange, this has no completion and returns nothing, so the
// caller gets no direct sign of how the setting was taken.
void IMEngine::SetUserPreference(const UserPreference& preference) {
  impl_->SetUserPreference(preference);
}

void IMEngine::NotifySystemNetworkChange(const NetworkInfo& info) {
  impl_->NotifySystemNetworkChange(info);
}

// A weak_ptr does not keep its observer alive, so the host must hold a shared_ptr for as long as
// it wants events. Passing the result of std::make_shared directly, for example, leaves an
// observer that has already expired when the statement ends. The same holds for the other observer
// setters below.
void IMEngine::SetLogObserver(std::weak_ptr<IMLogObserver> observer) {
  impl_->SetLogObserver(std::move(observer));
}

// The observer types differ from setter to setter, so forwarding to the wrong setter fails to
// compile unless one interface converts to the other. Moving the weak_ptr saves a second update of
// its reference count.
void IMEngine::SetConnectionObserver(
    std::weak_ptr<IMConnectionObserver> observer) {
  impl_->SetConnectionObserver(std::move(observer));
}

void IMEngine::SetUserStatusObserver(
    std::weak_ptr<IMUserStatusObserver> observer) {
  impl_->SetUserStatusObserver(std::move(observer));
}

void IMEngine::SetRelationshipObserver(
    std::weak_ptr<IMRelationshipObserver> observer) {
  impl_->SetRelationshipObserver(std::move(observer));
}

void IMEngine::SetGroupObserver(std::weak_ptr<IMGroupObserver> observer) {
  impl_->SetGroupObserver(std::move(observer));
}

void IMEngine::SetConversationObserver(
    std::weak_ptr<IMConversationObserver> observer) {
  impl_->SetConversationObserver(std::move(observer));
}

void IMEngine::SetMessageObserver(std::weak_ptr<IMMessageObserver> observer) {
  impl_->SetMessageObserver(std::move(observer));
}

void IMEngine::Login(const std::string& user_id,
                     const std::string& user_sig,
                     IMCallback<> completion) {
  // The fixed false is the one argument here that does not come from the host. IMEngine::Login has
  // no parameter for it, so a host cannot choose another value through this class.
  impl_->Login(user_id, user_sig, std::move(completion), false);
}

// Takes no user_sig, unlike Login, so anything beyond the user id that the login needs has to be
// found below this class.
void IMEngine::AutoLogin(const std::string& user_id, IMCallback<> completion) {
  impl_->AutoLogin(user_id, std::move(completion));
}

void IMEngine::Logout(IMCallback<> completion) {
  impl_->Logout(std::move(completion));
}

// Returns a copy, so the string stays valid if a logout follows on another thread, though it may
// then be out of date.
std::string IMEngine::GetLoginUserID() {
  return impl_->GetLoginUserID();
}

// This and GetLoginUserID are two separate reads. A login or logout can complete on the logic
// thread between them, so a caller should not assume that the status and the id describe the same
// moment.
LoginStatus IMEngine::GetLoginStatus() {
  return impl_->GetLoginStatus();
}

// The file, function and line are the caller's own values; this layer adds no location of its own.
// There is no result, so the caller is not told whether the line was written.
void IMEngine::WriteLog(LogLevel level,
                        const std::string& file,
                        const std::string& function,
                        int line,
                        const std::string& text) {
  impl_->WriteLog(level, file, function, line, text);
}

std::string IMEngine::GetSDKVersion() {
  return impl_->GetSDKVersion();
}

uint64_t IMEngine::GetServerTime() {
  return impl_->GetServerTime();
}

// A bool carries no code or message. Unlike the operations with a completion, this one cannot tell
// the caller why the answer is false.
bool IMEngine::IsMessageSelfRead(const MessageKey& key) {
  return impl_->IsMessageSelfRead(key);
}

bool IMEngine::IsMessagePeerRead(const MessageKey& key) {
  return impl_->IsMessagePeerRead(key);
}

void IMEngine::SetOfflinePushToken(const OfflinePushToken& token,
                                   IMCallback<> completion) {
  impl_->SetOfflinePushToken(token, std::move(completion));
}

void IMEngine::SetOfflinePushConfig(const OfflinePushConfig& config,
                                    IMCallback<> completion) {
  impl_->SetOfflinePushConfig(config, std::move(completion));
}

void IMEngine::GetOfflinePushConfig(
    IMCallback<const OfflinePushConfig&> completion) {
  impl_->GetOfflinePushConfig(std::move(completion));
}

void IMEngine::DoEnterBackground(const EnterBackgroundParam& param,
                                 IMCallback<> completion) {
  impl_->DoEnterBackground(param, std::move(completion));
}

void IMEngine::DoEnterForeground(const EnterForegroundParam& param,
                                 IMCallback<> completion) {
  impl_->DoEnterForeground(param, std::move(completion));
}

// The integers are taken by reference, so a host may pass literals, as in a call with 0 and 100.
// Those temporaries die when the caller's statement ends, and the request works later only because
// the values are copied before work moves to the logic thread. In the answer the conversations are
// owned and can be kept, while the uint64_t and the bool are references to copy.
void IMEngine::GetConversationList(
    const uint64_t& next_seq,
    const uint32_t& count,
    IMCallback<std::vector<std::unique_ptr<Conversation>>,
               const uint64_t&,
               const bool&> completion) {
  impl_->GetConversationList(next_seq, count, std::move(completion));
}

void IMEngine::GetConversationInfoList(
    const std::vector<ConversationKey>& keys,
    IMCallback<std::vector<std::unique_ptr<Conversation>>> completion) {
  impl_->GetConversationInfoList(keys, std::move(completion));
}

void IMEngine::GetConversationInfo(
    const ConversationKey& key,
    IMCallback<bool, std::unique_ptr<Conversation>> completion) {
  impl_->GetConversationInfo(key, std::move(completion));
}

// The draft is taken over: the unique_ptr the host moved in is empty after the call, whatever the
// completion later answers. A null draft is forwarded as it is, so its meaning is settled in the
// implementation.
void IMEngine::SetDraftMessage(const ConversationKey& key,
                               std::unique_ptr<DraftMessage> draft,
                               IMCallback<> completion) {
  impl_->SetDraftMessage(key, std::move(draft), std::move(completion));
}

void IMEngine::PinConversation(const ConversationKey& key,
                               bool is_place_head,
                               IMCallback<> completion) {
  impl_->PinConversation(key, is_place_head, std::move(completion));
}

void IMEngine::DeleteConversation(const ConversationKey& key,
                                  bool clear_cloud_message,
                                  IMCallback<> completion) {
  impl_->DeleteConversation(key, clear_cloud_message, std::move(completion));
}

void IMEngine::GetTotalUnreadMessageCount(
    IMCallback<const uint64_t&> completion) {
  impl_->GetTotalUnreadMessageCount(std::move(completion));
}

void IMEngine::GetFriendList(
    IMCallback<const std::vector<FriendInfo>&> completion) {
  impl_->GetFriendList(std::move(completion));
}

void IMEngine::GetFriendsInfo(
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendInfoGetResult>&> completion) {
  impl_->GetFriendsInfo(user_ids, std::move(completion));
}

void IMEngine::SetFriendInfo(const std::string& user_id,
                             const std::vector<UserInfoItem>& items,
                             IMCallback<> completion) {
  impl_->SetFriendInfo(user_id, items, std::move(completion));
}

void IMEngine::SearchFriends(
    const FriendSearchParam& param,
    IMCallback<const std::vector<FriendInfo>&> completion) {
  impl_->SearchFriends(param, std::move(completion));
}

void IMEngine::GetUsersInfo(
    const std::vector<std::string>& user_ids,
    const std::vector<std::string>& custom_keys,
    IMCallback<const std::vector<UserInfo>&> completion) {
  impl_->GetUsersInfo(user_ids, custom_keys, std::move(completion));
}

void IMEngine::SetSelfInfo(const std::vector<UserInfoItem>& items,
                           IMCallback<> completion) {
  impl_->SetSelfInfo(items, std::move(completion));
}

void IMEngine::AddFriend(const AddFriendParam& param,
                         IMCallback<const FriendOperationResult&> completion) {
  impl_->AddFriend(param, std::move(completion));
}

void IMEngine::DeleteFriends(
    const std::vector<std::string>& user_ids,
    const FriendType& type,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  impl_->DeleteFriends(user_ids, type, std::move(completion));
}

void IMEngine::CheckFriends(
    const std::vector<std::string>& user_ids,
    const FriendType& type,
    IMCallback<const std::vector<FriendCheckResult>&> completion) {
  impl_->CheckFriends(user_ids, type, std::move(completion));
}

void IMEngine::GetFriendApplicationList(
    IMCallback<uint64_t, const std::vector<FriendApplication>&> completion) {
  impl_->GetFriendApplicationList(std::move(completion));
}

void IMEngine::SetFriendApplicationListRead(IMCallback<> completion) {
  impl_->SetFriendApplicationListRead(std::move(completion));
}

void IMEngine::RespondFriendAppliction(
    const FriendResponse& response,
    IMCallback<const FriendOperationResult&> completion) {
  impl_->RespondFriendAppliction(response, std::move(completion));
}

void IMEngine::DeleteFriendApplication(const std::string& user_id,
                                       const FriendApplicationType& type,
                                       IMCallback<> completion) {
  impl_->DeleteFriendApplication(user_id, type, std::move(completion));
}

void IMEngine::GetBlackList(
    IMCallback<const std::vector<FriendInfo>&> completion) {
  impl_->GetBlackList(std::move(completion));
}

// AddToBlackList and DeleteFromBlackList have identical parameter lists. Forwarding one to the
// other would compile without complaint and do the opposite, so check the name when copying such a
// pair.
void IMEngine::AddToBlackList(
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  impl_->AddToBlackList(user_ids, std::move(completion));
}

void IMEngine::DeleteFromBlackList(
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  impl_->DeleteFromBlackList(user_ids, std::move(completion));
}

void IMEngine::GetFriendGroups(
    const std::vector<std::string>& group_names,
    IMCallback<const std::vector<FriendGroup>&> completion) {
  impl_->GetFriendGroups(group_names, std::move(completion));
}

void IMEngine::CreateFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  impl_->CreateFriendGroup(group_name, user_ids, std::move(completion));
}

void IMEngine::DeleteFriendGroup(const std::vector<std::string>& group_names,
                                 IMCallback<> completion) {
  impl_->DeleteFriendGroup(group_names, std::move(completion));
}

// Both names are plain strings, so the compiler does not notice a swap. Renaming "a" to "b" must
// reach the implementation as "a" first and "b" second.
void IMEngine::RenameFriendGroup(const std::string& old_name,
                                 const std::string& new_name,
                                 IMCallback<> completion) {
  impl_->RenameFriendGroup(old_name, new_name, std::move(completion));
}

// Has the same parameter list as DeleteFriendsFromFriendGroup, so the method name alone decides
// whether the users are added or removed.
void IMEngine::AddFriendsToFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  impl_->AddFriendsToFriendGroup(group_name, user_ids, std::move(completion));
}

void IMEngine::DeleteFriendsFromFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  impl_->DeleteFriendsFromFriendGroup(group_name, user_ids,
                                      std::move(completion));
}

// The set has already dropped duplicates and sorted the ids when it gets here: "b", "a", "b"
// arrives as "a", "b". Operations that take a vector pass repeats and order down unchanged. The
// set is a by-value parameter, so moving it hands on its contents without copying the strings
// again.
void IMEngine::SetUserReceiveMessageOption(std::set<std::string> user_ids,
                                           UserMessageReceiveOption option,
                                           IMCallback<> completion) {
  impl_->SetUserReceiveMessageOption(std::move(user_ids), option,
                                     std::move(completion));
}

// The completion gets a const map, so a host reads it with find or at; operator[] does not compile
// on it. The user_ids set is given up here, as in SetUserReceiveMessageOption.
void IMEngine::GetUserReceiveMessageOption(
    std::set<std::string> user_ids,
    IMCallback<const std::map<std::string, UserMessageReceiveOption>&>
        completion) {
  impl_->GetUserReceiveMessageOption(std::move(user_ids),
                                     std::move(completion));
}

// The answered string is a reference, so a host that needs it later copies it inside the
// completion.
void IMEngine::CreateGroup(const GroupInfo& info,
                           const std::vector<GroupMemberInfo>& members,
                           IMCallback<const std::string&> completion) {
  impl_->CreateGroup(info, members, std::move(completion));
}

void IMEngine::DeleteGroup(const std::string& group_id,
                           IMCallback<> completion) {
  impl_->DeleteGroup(group_id, std::move(completion));
}

void IMEngine::JoinGroup(const std::string& group_id,
                         const std::string& message,
                         IMCallback<bool> completion) {
  impl_->JoinGroup(group_id, message, std::move(completion));
}

void IMEngine::QuitGroup(const std::string& group_id, IMCallback<> completion) {
  impl_->QuitGroup(group_id, std::move(completion));
}

void IMEngine::InviteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    IMCallback<const std::vector<GroupMemberOperationResult>&> completion) {
  impl_->InviteGroupMembers(group_id, user_ids, message, std::move(completion));
}

// Shares its parameter list with InviteGroupMembers, and message sits beside group_id as another
// plain string. Neither a crossed method name nor swapped strings would be caught by the compiler.
void IMEngine::DeleteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    IMCallback<const std::vector<GroupMemberOperationResult>&> completion) {
  impl_->DeleteGroupMembers(group_id, user_ids, message, std::move(completion));
}

void IMEngine::GetJoinedGroupList(
    IMCallback<const std::vector<GroupInfo>&> completion) {
  impl_->GetJoinedGroupList(std::move(completion));
}

void IMEngine::GetGroupsInfo(
    const std::vector<std::string>& group_ids,
    IMCallback<const std::vector<GroupInfoGetResult>&> completion) {
  impl_->GetGroupsInfo(group_ids, std::move(completion));
}

void IMEngine::SearchGroups(
    const GroupSearchParam& param,
    IMCallback<const std::vector<GroupInfo>&> completion) {
  impl_->SearchGroups(param, std::move(completion));
}

void IMEngine::SetGroupInfo(const GroupInfoModifyParam& param,
                            IMCallback<> completion) {
  impl_->SetGroupInfo(param, std::move(completion));
}

// The group comes first and the user second. Both are strings, so a reversed order would still
// compile and would name the wrong group and user.
void IMEngine::SetGroupOwner(const std::string& group_id,
                             const std::string& user_id,
                             IMCallback<> completion) {
  impl_->SetGroupOwner(group_id, user_id, std::move(completion));
}

void IMEngine::GetGroupMemberList(
    const std::string& group_id,
    const GroupMemberFilterFlag& filter,
    const uint64_t& next_seq,
    IMCallback<const uint64_t&, const std::vector<GroupMemberInfo>&>
        completion) {
  impl_->GetGroupMemberList(group_id, filter, next_seq, std::move(completion));
}

void IMEngine::GetGroupMembersInfo(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<GroupMemberInfo>&> completion) {
  impl_->GetGroupMembersInfo(group_id, user_ids, std::move(completion));
}

void IMEngine::SetGroupMemberInfo(const GroupMemberInfoModifyParam& param,
                                  IMCallback<> completion) {
  impl_->SetGroupMemberInfo(param, std::move(completion));
}

void IMEngine::SearchGroupMembers(
    const GroupMemberSearchParam& param,
    IMCallback<const std::map<std::string, std::vector<GroupMemberInfo>>&>
        completion) {
  impl_->SearchGroupMembers(param, std::move(completion));
}

// The count is passed by value, so the host may keep it after the completion returns, unlike the
// results answered by reference.
void IMEngine::GetGroupOnlineMemberCount(const std::string& group_id,
                                         IMCallback<uint32_t> completion) {
  impl_->GetGroupOnlineMemberCount(group_id, std::move(completion));
}

// The completion starts with two uint64_t values of the same type. Their order is part of the
// contract with hosts, since swapping them would compile at both ends and silently exchange their
// meaning.
void IMEngine::GetGroupApplicationList(
    IMCallback<uint64_t, uint64_t, const std::vector<GroupApplication>&>
        completion) {
  impl_->GetGroupApplicationList(std::move(completion));
}

void IMEngine::SetGroupApplicationListRead(IMCallback<> completion) {
  impl_->SetGroupApplicationListRead(std::move(completion));
}

// Takes the same type that GetGroupApplicationList answers with. That list is valid only during
// its completion, so a host that responds later, after asking its user for instance, must have
// copied the entry.
void IMEngine::ResponseGroupApplication(const GroupApplication& application,
                                        IMCallback<> completion) {
  impl_->ResponseGroupApplication(application, std::move(completion));
}

// InitGroupAttributes and UpdateGroupAttributes take the same arguments, so only the method name
// keeps the two operations apart. The map allows one value per key.
void IMEngine::InitGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    IMCallback<> completion) {
  impl_->InitGroupAttributes(group_id, attributes, std::move(completion));
}

void IMEngine::UpdateGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    IMCallback<> completion) {
  impl_->UpdateGroupAttributes(group_id, attributes, std::move(completion));
}

void IMEngine::DeleteGroupAttributes(const std::string& group_id,
                                     const std::vector<std::string>& keys,
                                     IMCallback<> completion) {
  impl_->DeleteGroupAttributes(group_id, keys, std::move(completion));
}

// An empty key list is passed down unchanged, here and in DeleteGroupAttributes; what it selects
// is decided in the implementation.
void IMEngine::GetGroupAttributes(
    const std::string& group_id,
    const std::vector<std::string>& keys,
    IMCallback<const std::map<std::string, std::string>&> completion) {
  impl_->GetGroupAttributes(group_id, keys, std::move(completion));
}

// The host gives up the message here and gets it back only through the completion, so until then
// the returned key is what it has to name the message by. The send goes on in another thread, so
// the completion may run before the caller has stored the returned value. Code in the completion
// must not rely on that value being in place.
MessageResult IMEngine::SendMessage(
    std::unique_ptr<Message> message,
    SendMessageProgress progress,
    IMCallback<std::unique_ptr<Message>> completion) {
  return impl_->SendMessage(std::move(message), std::move(progress),
                            std::move(completion));
}

// Names the send by id because the message object itself was moved away in SendMessage. The
// completion here is separate from the one given to that send.
void IMEngine::CancelSendingMessage(
    const std::string& message_id,
    IMCallback<std::unique_ptr<Message>> completion) {
  impl_->CancelSendingMessage(message_id, std::move(completion));
}

void IMEngine::RevokeMessage(const MessageKey& key, IMCallback<> completion) {
  impl_->RevokeMessage(key, std::move(completion));
}

// Progress in a one-to-one chat is given as a time, and in SetGroupMessageRead as a sequence. Both
// are uint64_t, so a value meant for one is accepted by the other without a compile error.
void IMEngine::SetC2CMessageRead(const std::string& user_id,
                                 const uint64_t& read_time,
                                 IMCallback<> completion) {
  impl_->SetC2CMessageRead(user_id, read_time, std::move(completion));
}

void IMEngine::SetGroupMessageRead(const std::string& group_id,
                                   const uint64_t& read_sequence,
                                   IMCallback<> completion) {
  impl_->SetGroupMessageRead(group_id, read_sequence, std::move(completion));
}

void IMEngine::GetC2CHistoryMessageList(
    const std::string& user_id,
    const MessageListGetOption& option,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  impl_->GetC2CHistoryMessageList(user_id, option, std::move(completion));
}

// Differs from GetC2CHistoryMessageList only in whose id the string holds. A user id passed here
// is looked up as a group id, and the types give no warning.
void IMEngine::GetGroupHistoryMessageList(
    const std::string& group_id,
    const MessageListGetOption& option,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  impl_->GetGroupHistoryMessageList(group_id, option, std::move(completion));
}

void IMEngine::QueryLocalMessageByMessageKey(
    const std::vector<MessageKey>& keys,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  impl_->QueryLocalMessageByMessageKey(keys, std::move(completion));
}

void IMEngine::QueryLocalMessageByMessageID(
    const std::vector<std::string>& message_ids,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  impl_->QueryLocalMessageByMessageID(message_ids, std::move(completion));
}

// The result list is lent by reference, whereas the two queries above hand over owned messages. A
// host has to read what it needs before the completion returns.
void IMEngine::QueryLocalMessageBySearchKey(
    const MessageSearchParam& param,
    IMCallback<const std::vector<MessageSearchResult>&> completion) {
  impl_->QueryLocalMessageBySearchKey(param, std::move(completion));
}

// Ownership works as in SendMessage: the message goes in by unique_ptr, the key comes back
// directly and the message returns through the completion, which may run before the caller has
// looked at the key.
MessageResult IMEngine::InsertLocalMessage(
    std::unique_ptr<Message> message,
    IMCallback<std::unique_ptr<Message>> completion) {
  return impl_->InsertLocalMessage(std::move(message), std::move(completion));
}

// The message is consumed and the completion carries only a code and a text, so it does not come
// back. A host that still needs the object keeps its own copy before calling.
void IMEngine::UpdateLocalMessageContent(std::unique_ptr<Message> message,
                                         IMCallback<> completion) {
  impl_->UpdateLocalMessageContent(std::move(message), std::move(completion));
}

void IMEngine::DeleteLocalMessage(const MessageKey& key,
                                  IMCallback<> completion) {
  impl_->DeleteLocalMessage(key, std::move(completion));
}

// Takes a list of keys, while DeleteLocalMessage takes a single key. The two are separate
// requests, and this layer does not chain one to the other.
void IMEngine::DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                                      IMCallback<> completion) {
  impl_->DeleteCloudMessageList(keys, std::move(completion));
}

void IMEngine::ClearC2CLocalMessage(const std::string& user_id,
                                    IMCallback<> completion) {
  impl_->ClearC2CLocalMessage(user_id, std::move(completion));
}

void IMEngine::ClearGroupLocalMessage(const std::string& group_id,
                                      IMCallback<> completion) {
  impl_->ClearGroupLocalMessage(group_id, std::move(completion));
}

// Both callbacks are moved down and outlive this call. What they capture must therefore stay valid
// until the completion has answered and must be usable from the logic thread, where that answer is
// given.
void IMEngine::DownloadMessageElement(const DownloadParam& param,
                                      DownloadProgress progress,
                                      IMCallback<> completion) {
  impl_->DownloadMessageElement(param, std::move(progress),
                                std::move(completion));
}

// The message passed in is used up, and the completion returns the messages of the merged list and
// not the message itself. A host that still shows the original needs its own copy.
void IMEngine::DownloadRelayMessageList(
    std::unique_ptr<Message> message,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  impl_->DownloadRelayMessageList(std::move(message), std::move(completion));
}

// The URL is answered as a reference to a string, so it has to be copied inside the completion if
// it is used afterwards.
void IMEngine::GetDownloadUrl(const DownloadParam& param,
                              IMCallback<const std::string&> completion) {
  impl_->GetDownloadUrl(param, std::move(completion));
}
}  // namespace im
