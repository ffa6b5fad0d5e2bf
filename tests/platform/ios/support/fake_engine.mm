#include "tests/platform/ios/support/fake_engine.h"

#include <algorithm>

namespace jov {
namespace testing {

FakeEngine::FakeEngine() {
  Engine::SetForTesting(this);
}

FakeEngine::~FakeEngine() {
  Engine::SetForTesting(nullptr);
}

void FakeEngine::Note(const char* name) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back(name);
}

std::vector<std::string> FakeEngine::calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

size_t FakeEngine::CountCalls(const std::string& name) const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::count(calls_.begin(), calls_.end(), name);
}

std::vector<im::SDKConfig> FakeEngine::init_configs() const {
  std::lock_guard<std::mutex> hold(lock_);
  return init_configs_;
}

std::vector<im::NetworkInfo> FakeEngine::network_changes() const {
  std::lock_guard<std::mutex> hold(lock_);
  return network_changes_;
}

std::vector<FakeEngine::LogLine> FakeEngine::log_lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_lines_;
}

std::vector<std::string> FakeEngine::LogTexts(im::LogLevel level) const {
  std::vector<std::string> texts;
  for (const LogLine& line : log_lines()) {
    if (line.level == level)
      texts.push_back(line.text);
  }
  return texts;
}

void FakeEngine::set_login_user_id(const std::string& user_id) {
  std::lock_guard<std::mutex> hold(lock_);
  login_user_id_ = user_id;
}

void FakeEngine::set_login_status(im::LoginStatus status) {
  std::lock_guard<std::mutex> hold(lock_);
  login_status_ = status;
}

void FakeEngine::set_sdk_version(const std::string& version) {
  std::lock_guard<std::mutex> hold(lock_);
  sdk_version_ = version;
}

void FakeEngine::set_server_time(uint64_t time) {
  std::lock_guard<std::mutex> hold(lock_);
  server_time_ = time;
}

void FakeEngine::set_login_tiny_id(uint64_t tiny_id) {
  std::lock_guard<std::mutex> hold(lock_);
  login_tiny_id_ = tiny_id;
}

void FakeEngine::set_login_profile(const im::UserInfo& profile) {
  std::lock_guard<std::mutex> hold(lock_);
  login_profile_ = profile;
}

void FakeEngine::set_self_read(bool read) {
  std::lock_guard<std::mutex> hold(lock_);
  self_read_ = read;
}

void FakeEngine::set_peer_read(bool read) {
  std::lock_guard<std::mutex> hold(lock_);
  peer_read_ = read;
}

std::vector<im::MessageKey> FakeEngine::self_read_queries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return self_read_queries_;
}

std::vector<im::MessageKey> FakeEngine::peer_read_queries() const {
  std::lock_guard<std::mutex> hold(lock_);
  return peer_read_queries_;
}

std::shared_ptr<im::IMLogObserver> FakeEngine::log_observer() const {
  std::lock_guard<std::mutex> hold(lock_);
  return log_observer_.lock();
}

std::shared_ptr<im::IMConnectionObserver> FakeEngine::connection_observer()
    const {
  std::lock_guard<std::mutex> hold(lock_);
  return connection_observer_.lock();
}

std::shared_ptr<im::IMUserStatusObserver> FakeEngine::user_status_observer()
    const {
  std::lock_guard<std::mutex> hold(lock_);
  return user_status_observer_.lock();
}

std::shared_ptr<im::IMRelationshipObserver> FakeEngine::relationship_observer()
    const {
  std::lock_guard<std::mutex> hold(lock_);
  return relationship_observer_.lock();
}

std::shared_ptr<im::IMGroupObserver> FakeEngine::group_observer() const {
  std::lock_guard<std::mutex> hold(lock_);
  return group_observer_.lock();
}

std::shared_ptr<im::IMConversationObserver> FakeEngine::conversation_observer()
    const {
  std::lock_guard<std::mutex> hold(lock_);
  return conversation_observer_.lock();
}

std::shared_ptr<im::IMMessageObserver> FakeEngine::message_observer() const {
  std::lock_guard<std::mutex> hold(lock_);
  return message_observer_.lock();
}

void FakeEngine::Init(const im::SDKConfig& config) {
  Note("Init");
  std::lock_guard<std::mutex> hold(lock_);
  init_configs_.push_back(config);
}

void FakeEngine::Uninit() {
  Note("Uninit");
}

void FakeEngine::NotifySystemNetworkChange(const im::NetworkInfo& info) {
  Note("NotifySystemNetworkChange");
  std::lock_guard<std::mutex> hold(lock_);
  network_changes_.push_back(info);
}

void FakeEngine::SetLogObserver(std::weak_ptr<im::IMLogObserver> observer) {
  Note("SetLogObserver");
  std::lock_guard<std::mutex> hold(lock_);
  log_observer_ = std::move(observer);
}

void FakeEngine::SetConnectionObserver(
    std::weak_ptr<im::IMConnectionObserver> observer) {
  Note("SetConnectionObserver");
  std::lock_guard<std::mutex> hold(lock_);
  connection_observer_ = std::move(observer);
}

void FakeEngine::SetUserStatusObserver(
    std::weak_ptr<im::IMUserStatusObserver> observer) {
  Note("SetUserStatusObserver");
  std::lock_guard<std::mutex> hold(lock_);
  user_status_observer_ = std::move(observer);
}

void FakeEngine::SetRelationshipObserver(
    std::weak_ptr<im::IMRelationshipObserver> observer) {
  Note("SetRelationshipObserver");
  std::lock_guard<std::mutex> hold(lock_);
  relationship_observer_ = std::move(observer);
}

void FakeEngine::SetGroupObserver(std::weak_ptr<im::IMGroupObserver> observer) {
  Note("SetGroupObserver");
  std::lock_guard<std::mutex> hold(lock_);
  group_observer_ = std::move(observer);
}

void FakeEngine::SetConversationObserver(
    std::weak_ptr<im::IMConversationObserver> observer) {
  Note("SetConversationObserver");
  std::lock_guard<std::mutex> hold(lock_);
  conversation_observer_ = std::move(observer);
}

void FakeEngine::SetMessageObserver(
    std::weak_ptr<im::IMMessageObserver> observer) {
  Note("SetMessageObserver");
  std::lock_guard<std::mutex> hold(lock_);
  message_observer_ = std::move(observer);
}

void FakeEngine::Login(const std::string& user_id,
                       const std::string& user_sig,
                       im::IMCallback<> completion) {
  Note("Login");
  login.Record({user_id, user_sig}, std::move(completion));
}

void FakeEngine::Logout(im::IMCallback<> completion) {
  Note("Logout");
  logout.Record({}, std::move(completion));
}

std::string FakeEngine::GetLoginUserID() {
  std::lock_guard<std::mutex> hold(lock_);
  return login_user_id_;
}

im::LoginStatus FakeEngine::GetLoginStatus() {
  std::lock_guard<std::mutex> hold(lock_);
  return login_status_;
}

void FakeEngine::WriteLog(im::LogLevel level,
                          const std::string& file,
                          const std::string& function,
                          int line,
                          const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  log_lines_.push_back({level, file, function, line, text});
}

std::string FakeEngine::GetSDKVersion() {
  std::lock_guard<std::mutex> hold(lock_);
  return sdk_version_;
}

uint64_t FakeEngine::GetServerTime() {
  std::lock_guard<std::mutex> hold(lock_);
  return server_time_;
}

bool FakeEngine::IsMessageSelfRead(const im::MessageKey& key) {
  std::lock_guard<std::mutex> hold(lock_);
  self_read_queries_.push_back(key);
  return self_read_;
}

bool FakeEngine::IsMessagePeerRead(const im::MessageKey& key) {
  std::lock_guard<std::mutex> hold(lock_);
  peer_read_queries_.push_back(key);
  return peer_read_;
}

im::MessageResult FakeEngine::SendMessage(
    std::unique_ptr<im::Message> message,
    im::SendMessageProgress progress,
    im::IMCallback<std::unique_ptr<im::Message>> completion) {
  Note("SendMessage");
  im::MessageResult result;
  if (message) {
    std::lock_guard<std::mutex> hold(lock_);
    message->client_time = server_time_;
    message->random = next_random_++;
    message->platform = im::Platform::kIOS;
    message->sender_user_id = login_user_id_;
    message->sender_tiny_id = login_tiny_id_;
    result.message_key = message->GetMessageKey();
    result.sender_user_info = login_profile_;
  }
  send_message.Record({std::shared_ptr<const im::Message>(std::move(message)),
                       std::move(progress)},
                      std::move(completion));
  return result;
}

void FakeEngine::UpdateLocalMessageContent(std::unique_ptr<im::Message> message,
                                           im::IMCallback<> completion) {
  Note("UpdateLocalMessageContent");
  update_local_message_content.Record(
      std::shared_ptr<const im::Message>(std::move(message)),
      std::move(completion));
}

void FakeEngine::RevokeMessage(const im::MessageKey& key,
                               im::IMCallback<> completion) {
  Note("RevokeMessage");
  revoke_message.Record(key, std::move(completion));
}

void FakeEngine::SetC2CMessageRead(const std::string& user_id,
                                   const uint64_t& read_time,
                                   im::IMCallback<> completion) {
  Note("SetC2CMessageRead");
  set_c2c_message_read.Record({user_id, read_time}, std::move(completion));
}

void FakeEngine::SetGroupMessageRead(const std::string& group_id,
                                     const uint64_t& read_sequence,
                                     im::IMCallback<> completion) {
  Note("SetGroupMessageRead");
  set_group_message_read.Record({group_id, read_sequence},
                                std::move(completion));
}

void FakeEngine::DeleteLocalMessage(const im::MessageKey& key,
                                    im::IMCallback<> completion) {
  Note("DeleteLocalMessage");
  delete_local_message.Record(key, std::move(completion));
}

void FakeEngine::DeleteCloudMessageList(const std::vector<im::MessageKey>& keys,
                                        im::IMCallback<> completion) {
  Note("DeleteCloudMessageList");
  delete_cloud_message_list.Record(keys, std::move(completion));
}

im::MessageResult FakeEngine::InsertLocalMessage(
    std::unique_ptr<im::Message> message,
    im::IMCallback<std::unique_ptr<im::Message>> completion) {
  Note("InsertLocalMessage");
  im::MessageResult result;
  if (message) {
    std::lock_guard<std::mutex> hold(lock_);
    message->client_time = server_time_;
    message->server_time = server_time_;
    message->random = next_random_++;
    message->message_status = im::MessageStatus::kLocalImported;
    message->is_message_sender = message->sender_user_id == login_user_id_;
    result.message_key = message->GetMessageKey();
  }
  insert_local_message.Record(
      std::shared_ptr<const im::Message>(std::move(message)),
      std::move(completion));
  return result;
}

void FakeEngine::DownloadMessageElement(const im::DownloadParam& param,
                                        im::DownloadProgress progress,
                                        im::IMCallback<> completion) {
  Note("DownloadMessageElement");
  download_message_element.Record({param, std::move(progress)},
                                  std::move(completion));
}

void FakeEngine::GetDownloadUrl(const im::DownloadParam& param,
                                im::IMCallback<const std::string&> completion) {
  Note("GetDownloadUrl");
  get_download_url.Record(param, std::move(completion));
}

void FakeEngine::DownloadRelayMessageList(
    std::unique_ptr<im::Message> message,
    im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion) {
  Note("DownloadRelayMessageList");
  download_relay_message_list.Record(
      std::shared_ptr<const im::Message>(std::move(message)),
      std::move(completion));
}

void FakeEngine::GetC2CHistoryMessageList(
    const std::string& user_id,
    const im::MessageListGetOption& option,
    im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion) {
  Note("GetC2CHistoryMessageList");
  get_c2c_history_message_list.Record({user_id, option}, std::move(completion));
}

void FakeEngine::GetGroupHistoryMessageList(
    const std::string& group_id,
    const im::MessageListGetOption& option,
    im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion) {
  Note("GetGroupHistoryMessageList");
  get_group_history_message_list.Record({group_id, option},
                                        std::move(completion));
}

void FakeEngine::QueryLocalMessageByMessageID(
    const std::vector<std::string>& message_ids,
    im::IMCallback<std::vector<std::unique_ptr<im::Message>>> completion) {
  Note("QueryLocalMessageByMessageID");
  query_local_message_by_message_id.Record(message_ids, std::move(completion));
}

void FakeEngine::QueryLocalMessageBySearchKey(
    const im::MessageSearchParam& param,
    im::IMCallback<const std::vector<im::MessageSearchResult>&> completion) {
  Note("QueryLocalMessageBySearchKey");
  query_local_message_by_search_key.Record(param, std::move(completion));
}

void FakeEngine::GetConversationList(
    uint64_t next_seq,
    uint32_t count,
    im::IMCallback<std::vector<std::unique_ptr<im::Conversation>>,
                   const uint64_t&,
                   const bool&> completion) {
  Note("GetConversationList");
  get_conversation_list.Record({next_seq, count}, std::move(completion));
}

void FakeEngine::GetConversationInfo(
    const im::ConversationKey& key,
    im::IMCallback<bool, std::unique_ptr<im::Conversation>> completion) {
  Note("GetConversationInfo");
  get_conversation_info.Record(key, std::move(completion));
}

void FakeEngine::GetConversationInfoList(
    const std::vector<im::ConversationKey>& keys,
    im::IMCallback<std::vector<std::unique_ptr<im::Conversation>>> completion) {
  Note("GetConversationInfoList");
  get_conversation_info_list.Record(keys, std::move(completion));
}

void FakeEngine::DeleteConversation(const im::ConversationKey& key,
                                    bool clear_cloud_messages,
                                    im::IMCallback<> completion) {
  Note("DeleteConversation");
  delete_conversation.Record({key, clear_cloud_messages},
                             std::move(completion));
}

void FakeEngine::SetDraftMessage(const im::ConversationKey& key,
                                 std::unique_ptr<im::DraftMessage> draft,
                                 im::IMCallback<> completion) {
  Note("SetDraftMessage");
  set_draft_message.Record(
      {key, std::shared_ptr<const im::DraftMessage>(std::move(draft))},
      std::move(completion));
}

void FakeEngine::PinConversation(const im::ConversationKey& key,
                                 bool pin,
                                 im::IMCallback<> completion) {
  Note("PinConversation");
  pin_conversation.Record({key, pin}, std::move(completion));
}

void FakeEngine::GetTotalUnreadMessageCount(
    im::IMCallback<const uint64_t&> completion) {
  Note("GetTotalUnreadMessageCount");
  get_total_unread_message_count.Record({}, std::move(completion));
}

void FakeEngine::SetOfflinePushToken(const im::OfflinePushToken& token,
                                     im::IMCallback<> completion) {
  Note("SetOfflinePushToken");
  set_offline_push_token.Record(token, std::move(completion));
}

void FakeEngine::DoEnterBackground(const im::EnterBackgroundParam& param,
                                   im::IMCallback<> completion) {
  Note("DoEnterBackground");
  do_enter_background.Record(param, std::move(completion));
}

void FakeEngine::DoEnterForeground(const im::EnterForegroundParam& param,
                                   im::IMCallback<> completion) {
  Note("DoEnterForeground");
  do_enter_foreground.Record(param, std::move(completion));
}

void FakeEngine::GetUsersInfo(
    const std::vector<std::string>& user_ids,
    const std::vector<std::string>& custom_keys,
    im::IMCallback<const std::vector<im::UserInfo>&> completion) {
  Note("GetUsersInfo");
  get_users_info.Record({user_ids, custom_keys}, std::move(completion));
}

void FakeEngine::SetSelfInfo(const std::vector<im::UserInfoItem>& items,
                             im::IMCallback<> completion) {
  Note("SetSelfInfo");
  set_self_info.Record(items, std::move(completion));
}

void FakeEngine::SetUserReceiveMessageOption(
    std::set<std::string> user_ids,
    im::UserMessageReceiveOption option,
    im::IMCallback<> completion) {
  Note("SetUserReceiveMessageOption");
  set_user_receive_message_option.Record({std::move(user_ids), option},
                                         std::move(completion));
}

void FakeEngine::GetUserReceiveMessageOption(
    std::set<std::string> user_ids,
    im::IMCallback<const std::map<std::string, im::UserMessageReceiveOption>&>
        completion) {
  Note("GetUserReceiveMessageOption");
  get_user_receive_message_option.Record(std::move(user_ids),
                                         std::move(completion));
}

void FakeEngine::CreateGroup(const im::GroupInfo& info,
                             const std::vector<im::GroupMemberInfo>& members,
                             im::IMCallback<const std::string&> completion) {
  Note("CreateGroup");
  create_group.Record({info, members}, std::move(completion));
}

void FakeEngine::JoinGroup(const std::string& group_id,
                           const std::string& message,
                           im::IMCallback<bool> completion) {
  Note("JoinGroup");
  join_group.Record({group_id, message}, std::move(completion));
}

void FakeEngine::QuitGroup(const std::string& group_id,
                           im::IMCallback<> completion) {
  Note("QuitGroup");
  quit_group.Record(group_id, std::move(completion));
}

void FakeEngine::DeleteGroup(const std::string& group_id,
                             im::IMCallback<> completion) {
  Note("DeleteGroup");
  delete_group.Record(group_id, std::move(completion));
}

void FakeEngine::GetFriendList(
    im::IMCallback<const std::vector<im::FriendInfo>&> completion) {
  Note("GetFriendList");
  get_friend_list.Record({}, std::move(completion));
}

void FakeEngine::GetFriendsInfo(
    const std::vector<std::string>& user_ids,
    im::IMCallback<const std::vector<im::FriendInfoGetResult>&> completion) {
  Note("GetFriendsInfo");
  get_friends_info.Record(user_ids, std::move(completion));
}

void FakeEngine::SetFriendInfo(const std::string& user_id,
                               const std::vector<im::UserInfoItem>& items,
                               im::IMCallback<> completion) {
  Note("SetFriendInfo");
  set_friend_info.Record({user_id, items}, std::move(completion));
}

void FakeEngine::SearchFriends(
    const im::FriendSearchParam& param,
    im::IMCallback<const std::vector<im::FriendInfo>&> completion) {
  Note("SearchFriends");
  search_friends.Record(param, std::move(completion));
}

void FakeEngine::AddFriend(
    const im::AddFriendParam& param,
    im::IMCallback<const im::FriendOperationResult&> completion) {
  Note("AddFriend");
  add_friend.Record(param, std::move(completion));
}

void FakeEngine::DeleteFriends(
    const std::vector<std::string>& user_ids,
    const im::FriendType& type,
    im::IMCallback<const std::vector<im::FriendOperationResult>&> completion) {
  Note("DeleteFriends");
  delete_friends.Record({user_ids, type}, std::move(completion));
}

void FakeEngine::CheckFriends(
    const std::vector<std::string>& user_ids,
    const im::FriendType& type,
    im::IMCallback<const std::vector<im::FriendCheckResult>&> completion) {
  Note("CheckFriends");
  check_friends.Record({user_ids, type}, std::move(completion));
}

void FakeEngine::GetFriendApplicationList(
    im::IMCallback<uint64_t, const std::vector<im::FriendApplication>&>
        completion) {
  Note("GetFriendApplicationList");
  get_friend_application_list.Record({}, std::move(completion));
}

void FakeEngine::SetFriendApplicationListRead(im::IMCallback<> completion) {
  Note("SetFriendApplicationListRead");
  set_friend_application_list_read.Record({}, std::move(completion));
}

void FakeEngine::RespondFriendAppliction(
    const im::FriendResponse& response,
    im::IMCallback<const im::FriendOperationResult&> completion) {
  Note("RespondFriendAppliction");
  respond_friend_application.Record(response, std::move(completion));
}

void FakeEngine::DeleteFriendApplication(const std::string& user_id,
                                         const im::FriendApplicationType& type,
                                         im::IMCallback<> completion) {
  Note("DeleteFriendApplication");
  delete_friend_application.Record({user_id, type}, std::move(completion));
}

void FakeEngine::GetBlackList(
    im::IMCallback<const std::vector<im::FriendInfo>&> completion) {
  Note("GetBlackList");
  get_black_list.Record({}, std::move(completion));
}

void FakeEngine::AddToBlackList(
    const std::vector<std::string>& user_ids,
    im::IMCallback<const std::vector<im::FriendOperationResult>&> completion) {
  Note("AddToBlackList");
  add_to_black_list.Record(user_ids, std::move(completion));
}

void FakeEngine::DeleteFromBlackList(
    const std::vector<std::string>& user_ids,
    im::IMCallback<const std::vector<im::FriendOperationResult>&> completion) {
  Note("DeleteFromBlackList");
  delete_from_black_list.Record(user_ids, std::move(completion));
}

void FakeEngine::GetFriendGroups(
    const std::vector<std::string>& group_names,
    im::IMCallback<const std::vector<im::FriendGroup>&> completion) {
  Note("GetFriendGroups");
  get_friend_groups.Record(group_names, std::move(completion));
}

void FakeEngine::CreateFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    im::IMCallback<const std::vector<im::FriendOperationResult>&> completion) {
  Note("CreateFriendGroup");
  create_friend_group.Record({group_name, user_ids}, std::move(completion));
}

void FakeEngine::DeleteFriendGroup(const std::vector<std::string>& group_names,
                                   im::IMCallback<> completion) {
  Note("DeleteFriendGroup");
  delete_friend_group.Record(group_names, std::move(completion));
}

void FakeEngine::RenameFriendGroup(const std::string& old_name,
                                   const std::string& new_name,
                                   im::IMCallback<> completion) {
  Note("RenameFriendGroup");
  rename_friend_group.Record({old_name, new_name}, std::move(completion));
}

void FakeEngine::AddFriendsToFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    im::IMCallback<const std::vector<im::FriendOperationResult>&> completion) {
  Note("AddFriendsToFriendGroup");
  add_friends_to_friend_group.Record({group_name, user_ids},
                                     std::move(completion));
}

void FakeEngine::DeleteFriendsFromFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    im::IMCallback<const std::vector<im::FriendOperationResult>&> completion) {
  Note("DeleteFriendsFromFriendGroup");
  delete_friends_from_friend_group.Record({group_name, user_ids},
                                          std::move(completion));
}

void FakeEngine::GetJoinedGroupList(
    im::IMCallback<const std::vector<im::GroupInfo>&> completion) {
  Note("GetJoinedGroupList");
  get_joined_group_list.Record({}, std::move(completion));
}

void FakeEngine::GetGroupsInfo(
    const std::vector<std::string>& group_ids,
    im::IMCallback<const std::vector<im::GroupInfoGetResult>&> completion) {
  Note("GetGroupsInfo");
  get_groups_info.Record(group_ids, std::move(completion));
}

void FakeEngine::SearchGroups(
    const im::GroupSearchParam& param,
    im::IMCallback<const std::vector<im::GroupInfo>&> completion) {
  Note("SearchGroups");
  search_groups.Record(param, std::move(completion));
}

void FakeEngine::SetGroupInfo(const im::GroupInfoModifyParam& param,
                              im::IMCallback<> completion) {
  Note("SetGroupInfo");
  set_group_info.Record(param, std::move(completion));
}

void FakeEngine::SetGroupOwner(const std::string& group_id,
                               const std::string& user_id,
                               im::IMCallback<> completion) {
  Note("SetGroupOwner");
  set_group_owner.Record({group_id, user_id}, std::move(completion));
}

void FakeEngine::GetGroupMemberList(
    const std::string& group_id,
    const im::GroupMemberFilterFlag& filter,
    const uint64_t& next_seq,
    im::IMCallback<const uint64_t&, const std::vector<im::GroupMemberInfo>&>
        completion) {
  Note("GetGroupMemberList");
  get_group_member_list.Record({group_id, filter, next_seq},
                               std::move(completion));
}

void FakeEngine::GetGroupMembersInfo(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    im::IMCallback<const std::vector<im::GroupMemberInfo>&> completion) {
  Note("GetGroupMembersInfo");
  get_group_members_info.Record({group_id, user_ids}, std::move(completion));
}

void FakeEngine::SetGroupMemberInfo(const im::GroupMemberInfoModifyParam& param,
                                    im::IMCallback<> completion) {
  Note("SetGroupMemberInfo");
  set_group_member_info.Record(param, std::move(completion));
}

void FakeEngine::SearchGroupMembers(
    const im::GroupMemberSearchParam& param,
    im::IMCallback<
        const std::map<std::string, std::vector<im::GroupMemberInfo>>&>
        completion) {
  Note("SearchGroupMembers");
  search_group_members.Record(param, std::move(completion));
}

void FakeEngine::InviteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    im::IMCallback<const std::vector<im::GroupMemberOperationResult>&>
        completion) {
  Note("InviteGroupMembers");
  invite_group_members.Record({group_id, user_ids, message},
                              std::move(completion));
}

void FakeEngine::DeleteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    im::IMCallback<const std::vector<im::GroupMemberOperationResult>&>
        completion) {
  Note("DeleteGroupMembers");
  delete_group_members.Record({group_id, user_ids, message},
                              std::move(completion));
}

void FakeEngine::GetGroupOnlineMemberCount(
    const std::string& group_id,
    im::IMCallback<uint32_t> completion) {
  Note("GetGroupOnlineMemberCount");
  get_group_online_member_count.Record(group_id, std::move(completion));
}

void FakeEngine::GetGroupApplicationList(
    im::IMCallback<uint64_t, uint64_t, const std::vector<im::GroupApplication>&>
        completion) {
  Note("GetGroupApplicationList");
  get_group_application_list.Record({}, std::move(completion));
}

void FakeEngine::SetGroupApplicationListRead(im::IMCallback<> completion) {
  Note("SetGroupApplicationListRead");
  set_group_application_list_read.Record({}, std::move(completion));
}

void FakeEngine::ResponseGroupApplication(
    const im::GroupApplication& application,
    im::IMCallback<> completion) {
  Note("ResponseGroupApplication");
  response_group_application.Record(application, std::move(completion));
}

void FakeEngine::InitGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    im::IMCallback<> completion) {
  Note("InitGroupAttributes");
  init_group_attributes.Record({group_id, attributes}, std::move(completion));
}

void FakeEngine::UpdateGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    im::IMCallback<> completion) {
  Note("UpdateGroupAttributes");
  update_group_attributes.Record({group_id, attributes}, std::move(completion));
}

void FakeEngine::DeleteGroupAttributes(const std::string& group_id,
                                       const std::vector<std::string>& keys,
                                       im::IMCallback<> completion) {
  Note("DeleteGroupAttributes");
  delete_group_attributes.Record({group_id, keys}, std::move(completion));
}

void FakeEngine::GetGroupAttributes(
    const std::string& group_id,
    const std::vector<std::string>& keys,
    im::IMCallback<const std::map<std::string, std::string>&> completion) {
  Note("GetGroupAttributes");
  get_group_attributes.Record({group_id, keys}, std::move(completion));
}

}  // namespace testing
}  // namespace jov
