#include "core/module/relationship/relationship_manager.h"

#include <utility>

#include "core/common/util/feature_not_available.h"

namespace im {
namespace relationship {

RelationshipManager::RelationshipManager() = default;

RelationshipManager::~RelationshipManager() = default;

void RelationshipManager::SetObserver(
    std::weak_ptr<IMRelationshipObserver> observer) {
  observer_ = std::move(observer);
}

std::map<std::string, BriefUserInfo>
RelationshipManager::SynchronizeGetBriefUserInfo(
    const std::vector<std::string>& user_ids) {
  return {};
}

std::map<std::string, UserMessageReceiveOption>
RelationshipManager::QueryUserReceiveMessageOption(
    const std::set<std::string>& user_ids) {
  std::map<std::string, UserMessageReceiveOption> options;
  for (const std::string& user_id : user_ids)
    options[user_id] = UserMessageReceiveOption::kAutoReceive;
  return options;
}

void RelationshipManager::Init() {}

void RelationshipManager::Uninit() {}

void RelationshipManager::AsynchronizeGetBriefUserInfo(
    const std::vector<std::string>& user_ids,
    bool is_friend,
    Callback<const std::map<std::string, BriefUserInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::SynchronizeUserReceiveMessageOption() {}

void RelationshipManager::SetUserReceiveMessageOption(
    const std::set<std::string>& user_ids,
    UserMessageReceiveOption option,
    Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::GetFriendList(
    Callback<const std::vector<FriendInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::GetFriendsInfo(
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendInfoGetResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::SetFriendInfo(const std::string& user_id,
                                        const std::vector<UserInfoItem>& items,
                                        Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::SearchFriends(
    const FriendSearchParam& param,
    Callback<const std::vector<FriendInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::AddFriend(
    const AddFriendParam& param,
    Callback<const FriendOperationResult&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::DeleteFriends(
    const std::vector<std::string>& user_ids,
    FriendType type,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::CheckFriends(
    const std::vector<std::string>& user_ids,
    FriendType type,
    Callback<const std::vector<FriendCheckResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::RespondFriendAppliction(
    const FriendResponse& response,
    Callback<const FriendOperationResult&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::GetUsersInfo(
    const std::vector<std::string>& user_ids,
    const std::vector<std::string>& custom_keys,
    bool force_update,
    Callback<const std::vector<UserInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::SetSelfInfo(const std::vector<UserInfoItem>& items,
                                      Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::GetFriendApplicationList(
    Callback<uint64_t, const std::vector<FriendApplication>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::SetFriendApplicationListRead(Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::DeleteFriendApplication(const std::string& user_id,
                                                  FriendApplicationType type,
                                                  Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::GetBlackList(
    Callback<const std::vector<FriendInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::AddToBlackList(
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::DeleteFromBlackList(
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::GetFriendGroups(
    const std::vector<std::string>& group_names,
    Callback<const std::vector<FriendGroup>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::CreateFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::DeleteFriendGroup(
    const std::vector<std::string>& group_names,
    Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::RenameFriendGroup(const std::string& old_name,
                                            const std::string& new_name,
                                            Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::AddFriendsToFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void RelationshipManager::DeleteFriendsFromFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

}  // namespace relationship
}  // namespace im
