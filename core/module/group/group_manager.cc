#include "core/module/group/group_manager.h"

#include <utility>

#include "core/common/util/feature_not_available.h"

namespace im {
namespace group {

GroupManager::GroupManager() = default;

GroupManager::~GroupManager() = default;

void GroupManager::SetObserver(std::weak_ptr<IMGroupObserver> observer) {
  observer_ = std::move(observer);
}

void GroupManager::SetRelationshipDelegate(IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void GroupManager::Init() {}

void GroupManager::Uninit() {}

void GroupManager::GetBriefGroupInfo(
    const std::vector<std::string>& group_ids,
    bool flag,
    Callback<const std::map<std::string, BriefGroupInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::CreateGroup(const GroupInfo& info,
                               const std::vector<GroupMemberInfo>& members,
                               Callback<const std::string&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::DeleteGroup(const std::string& group_id,
                               Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::JoinGroup(const std::string& group_id,
                             const std::string& message,
                             Callback<bool> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::QuitGroup(const std::string& group_id, Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::InviteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    Callback<const std::vector<GroupMemberOperationResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::DeleteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    Callback<const std::vector<GroupMemberOperationResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::GetJoinedGroupList(
    bool force_update,
    Callback<const std::vector<GroupInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::GetGroupsInfo(
    const std::vector<std::string>& group_ids,
    Callback<const std::vector<GroupInfoGetResult>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::SearchGroups(
    const GroupSearchParam& param,
    Callback<const std::vector<GroupInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::SetGroupInfo(const GroupInfoModifyParam& param,
                                Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::SetGroupOwner(const std::string& group_id,
                                 const std::string& user_id,
                                 Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::GetGroupMemberList(
    const std::string& group_id,
    const GroupMemberFilterFlag& filter,
    const uint64_t& next_sequence,
    Callback<const uint64_t&, const std::vector<GroupMemberInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::GetGroupMembersInfo(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<GroupMemberInfo>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::SetGroupMemberInfo(const GroupMemberInfoModifyParam& param,
                                      Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::SearchGroupMembers(
    const GroupMemberSearchParam& param,
    Callback<const std::map<std::string, std::vector<GroupMemberInfo>>&>
        callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::GetGroupOnlineMemberCount(const std::string& group_id,
                                             Callback<uint32_t> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::GetGroupApplicationList(
    Callback<uint64_t, uint64_t, const std::vector<GroupApplication>&>
        callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::SetGroupApplicationListRead(Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::ResponseGroupApplication(const GroupApplication& application,
                                            Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::InitGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::UpdateGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::DeleteGroupAttributes(const std::string& group_id,
                                         const std::vector<std::string>& keys,
                                         Callback<> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

void GroupManager::GetGroupAttributes(
    const std::string& group_id,
    const std::vector<std::string>& keys,
    Callback<const std::map<std::string, std::string>&> callback) {
  common::AnswerFeatureNotAvailable(std::move(callback));
}

}  // namespace group
}  // namespace im
