#include "core/module/group/group_manager.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/database/database_table.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/group/group_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

namespace {

using common::util::FormatString;

constexpr char kGetGroupTypeFailed[] = "get group type failed";

// The brief record of a looked-up group.
BriefGroupInfo MakeBrief(const GroupInfoGetResult& result) {
  const GroupInfo& info = result.group_info;
  BriefGroupInfo brief;
  brief.group_id = result.group_id;
  brief.group_name = info.group_name;
  brief.group_type = info.group_type;
  brief.face_url = info.face_url;
  brief.next_message_sequence = info.next_message_sequence;
  brief.message_revoke_timestamp = info.message_revoke_timestamp;
  brief.read_sequence = info.group_self_info.message_read_sequence;
  brief.message_receive_option =
      static_cast<uint32_t>(info.group_self_info.message_receive_option);
  return brief;
}

// Logs why the unread bookkeeping of a group ends: the lookup found
// nothing, or failed for the group. True when it found the group.
bool CheckUnreadLookup(const std::string& group_id,
                       const int& code,
                       const std::string& message,
                       const std::vector<GroupInfoGetResult>& results) {
  if (results.empty()) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()),
        LogLevel::kWarn);
    return false;
  }
  const GroupInfoGetResult& first = results.front();
  if (first.result_code != 0) {
    JOV_LOG(kWarn, FormatString("group_id:%s|error_code:%d|error_message:%s",
                                group_id.c_str(), first.result_code,
                                first.result_info.c_str()));
    return false;
  }
  return true;
}

void PostGroupUnreadInfo(const std::string& group_id,
                         uint64_t read_sequence,
                         uint64_t ignored_count) {
  GroupUnreadInfo info;
  info.group_id = group_id;
  info.group_latest_sequence = 0;
  info.group_read_sequence = read_sequence;
  info.excluded_unread_count = ignored_count;
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateGroupUnreadInfo, std::vector<GroupUnreadInfo>{info});
}

}  // namespace

GroupManager::GroupManager(std::unique_ptr<GroupServices> services)
    : services_(services ? std::move(services)
                         : std::make_unique<GroupServices>()),
      common_logic_(services_.get()),
      info_logic_(services_.get()),
      member_logic_(services_.get()),
      room_logic_(services_.get()),
      attribute_logic_(services_.get()),
      application_logic_(services_.get()),
      notify_handler_(services_.get()),
      info_storage_(std::make_shared<GroupInfoStorage>(services_.get())),
      member_storage_(std::make_shared<GroupMemberStorage>(services_.get())) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
  common_logic_.SetObserver(this);
  info_logic_.SetGroupInfoStorage(info_storage_);
  member_logic_.SetObserver(this);
  member_logic_.SetGroupMemberStorage(member_storage_);
  room_logic_.SetDelegate(this);
  attribute_logic_.SetDelegate(this);
  notify_handler_.SetObserver(this);
  notify_handler_.SetDelegate(this);
}

GroupManager::~GroupManager() {
  common_logic_.SetObserver(nullptr);
  member_logic_.SetObserver(nullptr);
  room_logic_.SetDelegate(nullptr);
  attribute_logic_.SetDelegate(nullptr);
  notify_handler_.SetObserver(nullptr);
  notify_handler_.SetDelegate(nullptr);
  if (registered_) {
    common::NotificationCenter* center =
        common::NotificationCenter::GetInstance();
    center->RemoveObserver(common::kNotifyGroupIgnoredUnreadSequenceChange,
                           this);
    center->RemoveObserver(common::kNotifyGroupReadSequenceChange, this);
  }
}

void GroupManager::SetObserver(std::weak_ptr<IMGroupObserver> observer) {
  observer_ = observer;
  attribute_logic_.SetGroupObserver(observer);
  notify_handler_.SetGroupObserver(std::move(observer));
}

void GroupManager::SetRelationshipDelegate(IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
  member_logic_.SetRelationshipDelegate(delegate);
  application_logic_.SetRelationshipDelegate(delegate);
}

void GroupManager::Reset() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  // The notices still waiting for their group's type are dropped before
  // the lookups are answered, so that none is applied on the way out.
  notify_handler_.Uninit();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
  common_logic_.Uninit();
  info_logic_.Uninit();
  member_logic_.Uninit();
  room_logic_.Uninit();
  attribute_logic_.Uninit();
  application_logic_.Uninit();
  info_storage_->Uninit();
  member_storage_->Uninit();
  if (registered_) {
    common::NotificationCenter* center =
        common::NotificationCenter::GetInstance();
    center->RemoveObserver(common::kNotifyGroupIgnoredUnreadSequenceChange,
                           this);
    center->RemoveObserver(common::kNotifyGroupReadSequenceChange, this);
    registered_ = false;
  }
  brief_cache_.clear();
  info_changes_.clear();
}

void GroupManager::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reset();
  common_logic_.Init();
  info_logic_.Init();
  member_logic_.Init();
  room_logic_.Init();
  attribute_logic_.Init();
  notify_handler_.Init();
  info_storage_->Init();
  member_storage_->Init();
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  center->AddObserver(
      common::kNotifyGroupIgnoredUnreadSequenceChange, this,
      imbase::BindRepeating(&GroupManager::OnGroupIgnoredUnreadSequenceChange,
                            weak_factory_.GetWeakPtr()));
  center->AddObserver(
      common::kNotifyGroupReadSequenceChange, this,
      imbase::BindRepeating(&GroupManager::OnGroupReadSequenceChange,
                            weak_factory_.GetWeakPtr()));
  registered_ = true;
}

void GroupManager::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Reset();
}

// ---- Brief group information ----

void GroupManager::GetBriefGroupInfo(
    const std::vector<std::string>& group_ids,
    bool flag,
    Callback<const BriefGroupInfoMap&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const uint64_t now = services_->GetSyncTimeInMS();
  BriefGroupInfoMap hits;
  std::vector<std::string> misses;
  for (const std::string& group_id : group_ids) {
    auto it = brief_cache_.find(group_id);
    if (it == brief_cache_.end()) {
      misses.push_back(group_id);
      continue;
    }
    it->second.last_access = now;
    hits[group_id] = it->second.info;
  }
  if (misses.empty()) {
    std::move(callback).Run(0, kOKMessage, hits);
    return;
  }
  const auto completion = completions_.Hold(std::move(callback));
  info_logic_.GetGroupsInfo(
      misses, imbase::BindOnce(&GroupManager::InternalGetBriefGroupInfo,
                               weak_factory_.GetWeakPtr(), completion,
                               std::move(hits), flag));
}

void GroupManager::InternalGetBriefGroupInfo(
    CompletionId<const BriefGroupInfoMap&> completion,
    BriefGroupInfoMap hits,
    bool enter,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& results) {
  BriefGroupInfoMap found;
  for (const GroupInfoGetResult& result : results) {
    if (result.result_code == 0 && !result.group_id.empty())
      found[result.group_id] = MakeBrief(result);
  }
  BriefGroupInfoMap answer = std::move(hits);
  for (const auto& [group_id, brief] : found)
    answer[group_id] = brief;
  if (Callback<const BriefGroupInfoMap&> callback =
          completions_.Take<const BriefGroupInfoMap&>(completion)) {
    if (code != 0)
      std::move(callback).Run(code, message, answer);
    else
      std::move(callback).Run(0, kOKMessage, answer);
  }
  const uint64_t now = services_->GetSyncTimeInMS();
  for (const auto& [group_id, brief] : found)
    brief_cache_[group_id] = BriefEntry{now, brief};
  TrimBriefCache();
  if (enter) {
    for (const GroupInfoGetResult& result : results)
      InternalEnterGroup(result.group_id, std::string(), std::string());
  }
}

void GroupManager::TrimBriefCache() {
  if (brief_cache_.size() <= kMaxBriefCacheSize)
    return;
  std::vector<std::pair<uint64_t, std::string>> order;
  order.reserve(brief_cache_.size());
  for (const auto& [group_id, entry] : brief_cache_)
    order.emplace_back(entry.last_access, group_id);
  // Oldest first; equal times in ascending group id.
  std::sort(order.begin(), order.end());
  for (size_t i = 0; brief_cache_.size() > kBriefCacheSizeAfterTrim; ++i)
    brief_cache_.erase(order[i].second);
}

// ---- Group type and member queries ----

void GroupManager::GetGroupType(const std::string& group_id,
                                Callback<const std::string&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto completion = completions_.Hold(std::move(callback));
  GetBriefGroupInfo({group_id}, false,
                    imbase::BindOnce(&GroupManager::HandleGroupType,
                                     weak_factory_.GetWeakPtr(), completion));
}

void GroupManager::HandleGroupType(CompletionId<const std::string&> completion,
                                   const int& code,
                                   const std::string& message,
                                   const BriefGroupInfoMap& infos) {
  Callback<const std::string&> callback =
      completions_.Take<const std::string&>(completion);
  if (callback.is_null())
    return;
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, message, std::string());
    return;
  }
  if (infos.empty()) {
    // The group does not exist (any more): dismissed, or the user has left
    // it, before a notice of it came. The caller judges what that means.
    JOV_LOG(kInfo, FormatString("group type lookup found no group|"
                                "error_code:%d|error_message:internal error",
                                common::ERR_INTERNAL_ERROR));
    std::move(callback).Run(common::ERR_INTERNAL_ERROR, "internal error",
                            std::string());
    return;
  }
  std::move(callback).Run(code, message, infos.begin()->second.group_type);
}

void GroupManager::GetGroupMemberList(
    const std::string& group_id,
    const GroupMemberFilterFlag& filter,
    const uint64_t& next_sequence,
    Callback<const uint64_t&, const std::vector<GroupMemberInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto completion = completions_.Hold(std::move(callback));
  GetGroupType(group_id,
               imbase::BindOnce(&GroupManager::HandleGroupTypeForMemberList,
                                weak_factory_.GetWeakPtr(), completion,
                                group_id, filter, next_sequence));
}

void GroupManager::HandleGroupTypeForMemberList(
    CompletionId<const uint64_t&, const std::vector<GroupMemberInfo>&>
        completion,
    std::string group_id,
    GroupMemberFilterFlag filter,
    uint64_t next_sequence,
    const int& code,
    const std::string& message,
    const std::string& group_type) {
  Callback<const uint64_t&, const std::vector<GroupMemberInfo>&> callback =
      completions_.Take<const uint64_t&, const std::vector<GroupMemberInfo>&>(
          completion);
  if (callback.is_null())
    return;
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, kGetGroupTypeFailed, 0,
                            std::vector<GroupMemberInfo>());
    return;
  }
  // Live-broadcast rooms list their recent members, other groups a page of
  // their members.
  if (group_type == kGroupTypeAVChatRoom) {
    room_logic_.GetRecentMemberList(group_id, filter, std::move(callback));
    return;
  }
  member_logic_.GetGroupMemberList(group_id, filter, next_sequence,
                                   std::move(callback));
}

void GroupManager::GetGroupMembersInfo(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<GroupMemberInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto completion = completions_.Hold(std::move(callback));
  GetGroupType(group_id,
               imbase::BindOnce(&GroupManager::HandleGroupTypeForMembersInfo,
                                weak_factory_.GetWeakPtr(), completion,
                                group_id, user_ids));
}

void GroupManager::HandleGroupTypeForMembersInfo(
    CompletionId<const std::vector<GroupMemberInfo>&> completion,
    std::string group_id,
    std::vector<std::string> user_ids,
    const int& code,
    const std::string& message,
    const std::string& group_type) {
  Callback<const std::vector<GroupMemberInfo>&> callback =
      completions_.Take<const std::vector<GroupMemberInfo>&>(completion);
  if (callback.is_null())
    return;
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, kGetGroupTypeFailed,
                            std::vector<GroupMemberInfo>());
    return;
  }
  if (group_type == kGroupTypeAVChatRoom) {
    room_logic_.GetRecentMembersInfo(group_id, user_ids, std::move(callback));
    return;
  }
  member_logic_.GetGroupMembersInfo(group_id, user_ids, std::move(callback),
                                    true);
}

void GroupManager::SetGroupMemberInfo(const GroupMemberInfoModifyParam& param,
                                      Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  member_logic_.SetGroupMemberInfo(param, std::move(callback));
}

void GroupManager::SearchGroupMembers(
    const GroupMemberSearchParam& param,
    Callback<const std::map<std::string, std::vector<GroupMemberInfo>>&>
        callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  member_logic_.SearchGroupMembers(param, std::move(callback));
}

void GroupManager::IsGroupOwnerOrAdministrator(
    const std::string& group_id,
    const std::string& user_id,
    imbase::OnceCallback<void(bool)> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    return;
  if (group_id.empty() || user_id.empty()) {
    std::move(callback).Run(false);
    return;
  }
  member_storage_->GetGroupMemberList(
      group_id, {user_id},
      imbase::BindOnce(
          [](std::string user_id, imbase::OnceCallback<void(bool)> callback,
             const int& code, const std::string& message,
             const std::vector<GroupMemberInfo>& members) {
            bool privileged = false;
            for (const GroupMemberInfo& member : members) {
              privileged |= code == 0 && member.user_id == user_id &&
                            (member.role == GroupMemberRole::kOwner ||
                             member.role == GroupMemberRole::kAdministrator);
            }
            std::move(callback).Run(privileged);
          },
          user_id, std::move(callback)));
}

void GroupManager::GetGroupOnlineMemberCount(const std::string& group_id,
                                             Callback<uint32_t> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto completion = completions_.Hold(std::move(callback));
  info_logic_.GetGroupsInfo(
      {group_id}, imbase::BindOnce(&GroupManager::HandleGroupInfoForOnlineCount,
                                   weak_factory_.GetWeakPtr(), completion));
}

void GroupManager::HandleGroupInfoForOnlineCount(
    CompletionId<uint32_t> completion,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& results) {
  Callback<uint32_t> callback = completions_.Take<uint32_t>(completion);
  if (callback.is_null())
    return;
  if (code != 0) {
    LogGroupError(code, message);
    std::move(callback).Run(code, "get group info failed", 0);
    return;
  }
  if (results.empty()) {
    LogGroupError(common::ERR_INTERNAL_ERROR, "get groupinfo failed");
    std::move(callback).Run(common::ERR_INTERNAL_ERROR, "get groupinfo failed",
                            0);
    return;
  }
  const GroupInfoGetResult& first = results.front();
  if (first.result_code != 0) {
    LogGroupError(first.result_code, first.result_info);
    std::move(callback).Run(first.result_code, first.result_info, 0);
    return;
  }
  if (first.group_info.group_type == kGroupTypeAVChatRoom) {
    room_logic_.GetOnlineMemberCount(first.group_id, std::move(callback));
    return;
  }
  std::move(callback).Run(0, kOKMessage, first.group_info.member_online_count);
}

// ---- Forwarded operations ----

void GroupManager::CreateGroup(const GroupInfo& info,
                               const std::vector<GroupMemberInfo>& members,
                               Callback<const std::string&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common_logic_.CreateGroup(info, members, std::move(callback));
}

void GroupManager::DeleteGroup(const std::string& group_id,
                               Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common_logic_.DeleteGroup(group_id, std::move(callback));
}

void GroupManager::JoinGroup(const std::string& group_id,
                             const std::string& message,
                             Callback<bool> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common_logic_.JoinGroup(group_id, message, std::move(callback));
}

void GroupManager::QuitGroup(const std::string& group_id, Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common_logic_.QuitGroup(group_id, std::move(callback));
}

void GroupManager::InviteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    Callback<const std::vector<GroupMemberOperationResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common_logic_.InviteGroupMembers(group_id, user_ids, message,
                                   std::move(callback));
}

void GroupManager::DeleteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    Callback<const std::vector<GroupMemberOperationResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common_logic_.DeleteGroupMembers(group_id, user_ids, message,
                                   std::move(callback));
}

void GroupManager::GetJoinedGroupList(
    bool force_update,
    Callback<const std::vector<GroupInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  info_logic_.GetJoinedGroupList(force_update, std::move(callback));
}

void GroupManager::GetGroupsInfo(
    const std::vector<std::string>& group_ids,
    Callback<const std::vector<GroupInfoGetResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  info_logic_.GetGroupsInfo(group_ids, std::move(callback));
}

void GroupManager::SearchGroups(
    const GroupSearchParam& param,
    Callback<const std::vector<GroupInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  info_logic_.SearchGroups(param, std::move(callback));
}

void GroupManager::SetGroupInfo(const GroupInfoModifyParam& param,
                                Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  info_logic_.SetGroupInfo(param, std::move(callback));
}

void GroupManager::SetGroupOwner(const std::string& group_id,
                                 const std::string& user_id,
                                 Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  info_logic_.SetGroupOwner(group_id, user_id, std::move(callback));
}

// ---- Join applications ----

void GroupManager::GetGroupApplicationList(
    Callback<uint64_t, uint64_t, const std::vector<GroupApplication>&>
        callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  application_logic_.GetGroupApplicationList(std::move(callback));
}

void GroupManager::SetGroupApplicationListRead(Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  application_logic_.SetGroupApplicationListRead(std::move(callback));
}

void GroupManager::ResponseGroupApplication(const GroupApplication& application,
                                            Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  application_logic_.ResponseGroupApplication(application,
                                              std::move(callback));
}

// ---- Attributes of live-broadcast rooms ----

void GroupManager::InitGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  attribute_logic_.InitGroupAttributes(group_id, attributes,
                                       std::move(callback));
}

void GroupManager::UpdateGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  attribute_logic_.UpdateGroupAttributes(group_id, attributes,
                                         std::move(callback));
}

void GroupManager::DeleteGroupAttributes(const std::string& group_id,
                                         const std::vector<std::string>& keys,
                                         Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  attribute_logic_.DeleteGroupAttributes(group_id, keys, std::move(callback));
}

void GroupManager::GetGroupAttributes(
    const std::string& group_id,
    const std::vector<std::string>& keys,
    Callback<const std::map<std::string, std::string>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  attribute_logic_.GetGroupAttributes(group_id, keys, std::move(callback));
}

bool GroupManager::GetRecentMemberKey(const std::string& group_id,
                                      std::string* key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  return room_logic_.GetRecentMemberKey(group_id, key);
}

// ---- The owner of a live-broadcast room ----

void GroupManager::GetGroupOwnerMemberInfo(
    const std::string& group_id,
    Callback<const GroupMemberInfo&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto completion = completions_.Hold(std::move(callback));
  info_logic_.GetGroupsInfo(
      {group_id}, imbase::BindOnce(&GroupManager::HandleGroupInfoForOwner,
                                   weak_factory_.GetWeakPtr(), completion));
}

void GroupManager::HandleGroupInfoForOwner(
    CompletionId<const GroupMemberInfo&> completion,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& results) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  int failure = code;
  std::string text = message;
  if (failure == 0 && results.empty()) {
    failure = common::ERR_INTERNAL_ERROR;
    text = "get avchatroom owner userid failed";
  } else if (failure == 0 && results.front().result_code != 0) {
    failure = results.front().result_code;
    text = results.front().result_info;
  }
  if (failure != 0) {
    LogGroupError(failure, text);
    completions_.Answer<const GroupMemberInfo&>(completion, failure, text,
                                                GroupMemberInfo());
    return;
  }
  const GroupInfoGetResult& first = results.front();
  member_logic_.GetGroupMembersInfo(
      first.group_id, {first.group_info.owner_user_id},
      imbase::BindOnce(&GroupManager::HandleOwnerMemberInfo,
                       weak_factory_.GetWeakPtr(), completion),
      true);
}

void GroupManager::HandleOwnerMemberInfo(
    CompletionId<const GroupMemberInfo&> completion,
    const int& code,
    const std::string& message,
    const std::vector<GroupMemberInfo>& members) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != 0) {
    LogGroupError(code, message);
    completions_.Answer<const GroupMemberInfo&>(completion, code, message,
                                                GroupMemberInfo());
    return;
  }
  if (members.empty()) {
    constexpr char kText[] = "get avchatroom owner member info failed";
    LogGroupError(common::ERR_INTERNAL_ERROR, kText);
    completions_.Answer<const GroupMemberInfo&>(
        completion, common::ERR_INTERNAL_ERROR, kText, GroupMemberInfo());
    return;
  }
  completions_.Answer<const GroupMemberInfo&>(completion, code, message,
                                              members.front());
}

// ---- Entering and leaving ----

void GroupManager::OnCreateGroup(const std::string& group_id,
                                 const std::string& long_polling_key,
                                 const std::string& recent_member_key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternalEnterGroup(group_id, long_polling_key, recent_member_key);
}

void GroupManager::OnJoinGroup(const std::string& group_id,
                               const std::string& long_polling_key,
                               const std::string& recent_member_key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternalEnterGroup(group_id, long_polling_key, recent_member_key);
}

void GroupManager::OnDeleteGroup(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternalLeaveGroup(group_id);
}

void GroupManager::OnQuitGroup(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternalLeaveGroup(group_id);
}

void GroupManager::OnEnterGroup(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternalEnterGroup(group_id, std::string(), std::string());
}

void GroupManager::OnLeaveGroup(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  InternalLeaveGroup(group_id);
}

void GroupManager::InternalEnterGroup(const std::string& group_id,
                                      const std::string& long_polling_key,
                                      const std::string& recent_member_key) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty())
    return;
  info_logic_.NotifyEnterGroupEvent(group_id);
  if (!long_polling_key.empty()) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyStartMessageLongPolling, group_id, long_polling_key);
  }
  if (!recent_member_key.empty())
    room_logic_.AddAVChatRoomInfo(group_id, recent_member_key);
}

void GroupManager::InternalLeaveGroup(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty())
    return;
  brief_cache_.erase(group_id);
  info_logic_.NotifyLeaveGroupEvent(group_id);
  member_storage_->DeleteGroupMemberList(group_id);
  room_logic_.DeleteAVChatRoomInfo(group_id);
  attribute_logic_.DeleteGroupAttributes(group_id);
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyStopMessageLongPolling, group_id);
}

// ---- Group notices ----

void GroupManager::OnGroupMemberEnter(
    const std::string& group_id,
    const std::string& group_type,
    const std::vector<GroupMemberInfo>& members) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_type == kGroupTypeAVChatRoom) {
    room_logic_.AddRecentMember(group_id, members);
    return;
  }
  member_storage_->InsertGroupMemberList(members);
  const std::string self = services_->GetSelfUserID();
  const int others = static_cast<int>(std::count_if(
      members.begin(), members.end(), [&self](const GroupMemberInfo& member) {
        return member.user_id != self;
      }));
  info_storage_->UpdateGroupMemberCount(group_id, others);
}

void GroupManager::OnGroupMemberLeave(
    const std::string& group_id,
    const std::string& group_type,
    const std::vector<GroupMemberInfo>& members) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_type == kGroupTypeAVChatRoom) {
    room_logic_.DeleteRecentMember(group_id, members);
    return;
  }
  std::vector<std::string> user_ids;
  for (const GroupMemberInfo& member : members)
    user_ids.push_back(member.user_id);
  member_storage_->DeleteGroupMemberList(group_id, user_ids);
  info_storage_->UpdateGroupMemberCount(group_id,
                                        -static_cast<int>(members.size()));
}

void GroupManager::OnGroupInfoChanged(const std::string& group_id,
                                      const std::string& group_type,
                                      const GroupInfoModifyParam& param) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  GroupInfoModifyParam change = param;
  change.group_info.group_id = group_id;
  ApplyGroupInfoChange(change);
}

void GroupManager::ApplyGroupInfoChange(const GroupInfoModifyParam& param) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string& group_id = param.group_info.group_id;
  auto waiting = info_changes_.find(group_id);
  if (waiting != info_changes_.end()) {
    waiting->second.push_back(param);
    return;
  }
  if (!(param.modify_flag & GroupInfoModifyParam::kModifyCustomInfo)) {
    HandleGroupInfoChangedNotify(group_id, param);
    return;
  }
  info_changes_[group_id];
  StartGroupCustomInfoMerge(param);
}

void GroupManager::StartGroupCustomInfoMerge(GroupInfoModifyParam param) {
  const std::string group_id = param.group_info.group_id;
  info_storage_->GetGroupsInfo(
      {group_id},
      imbase::BindOnce(&GroupManager::MergeGroupCustomInfo,
                       weak_factory_.GetWeakPtr(), std::move(param)));
}

void GroupManager::MergeGroupCustomInfo(GroupInfoModifyParam param,
                                        const int& code,
                                        const std::string& message,
                                        const std::vector<GroupInfo>& stored) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const std::string group_id = param.group_info.group_id;
  auto waiting = info_changes_.find(group_id);
  if (waiting == info_changes_.end())
    return;
  if (code == 0 && !stored.empty()) {
    // Values the notice carries win; keys it does not name stay.
    for (const auto& [key, value] : stored.front().custom_info)
      param.group_info.custom_info.emplace(key, value);
  }
  HandleGroupInfoChangedNotify(group_id, param);
  // The changes queued behind this one, in order; the next merge reads the
  // store after this write (the database runs statements in order).
  // Looked up again after each change, whose observers may have called in.
  for (waiting = info_changes_.find(group_id); waiting != info_changes_.end();
       waiting = info_changes_.find(group_id)) {
    if (waiting->second.empty()) {
      info_changes_.erase(waiting);
      return;
    }
    GroupInfoModifyParam next = std::move(waiting->second.front());
    waiting->second.pop_front();
    if (next.modify_flag & GroupInfoModifyParam::kModifyCustomInfo) {
      StartGroupCustomInfoMerge(std::move(next));
      return;
    }
    HandleGroupInfoChangedNotify(group_id, next);
  }
}

void GroupManager::HandleGroupInfoChangedNotify(
    const std::string& group_id,
    const GroupInfoModifyParam& param) {
  info_storage_->UpdateGroupInfo(param);
  const uint32_t flag = param.modify_flag;
  auto it = brief_cache_.find(group_id);
  if (it != brief_cache_.end()) {
    if (flag & GroupInfoModifyParam::kModifyGroupName)
      it->second.info.group_name = param.group_info.group_name;
    if (flag & GroupInfoModifyParam::kModifyFaceUrl)
      it->second.info.face_url = param.group_info.face_url;
  }
  if (flag & (GroupInfoModifyParam::kModifyGroupName |
              GroupInfoModifyParam::kModifyFaceUrl)) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyUpdateGroupInfo, group_id, param);
  }
}

void GroupManager::OnGroupOnlineMemberCountChanged(const std::string& group_id,
                                                   uint32_t count,
                                                   uint32_t expiry) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  room_logic_.UpdateOnlineMemberCount(group_id, count, expiry);
}

void GroupManager::OnReceiveGroupAttributeNotify(
    const std::string& group_id,
    GroupAttributeChangeType type,
    uint64_t number,
    const std::vector<std::string>& keys) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  attribute_logic_.ProcessGroupAttributeNotify(group_id, type, number, keys);
}

void GroupManager::OnGroupMemberInfoChanged(
    const std::string& group_id,
    const std::string& group_type,
    const GroupMemberInfoModifyParam& param) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  member_storage_->UpdateGroupMember(param);
  if (!param.member_info.user_id.empty() &&
      param.member_info.user_id == services_->GetSelfUserID()) {
    OnUpdateGroupSelfInfo(param);
  }
}

void GroupManager::OnUpdateGroupSelfInfo(
    const GroupMemberInfoModifyParam& param) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const GroupMemberInfo& member = param.member_info;
  const uint32_t flag = param.modify_flag;
  imbase::Value values(imbase::Value::Type::kDict);
  if (flag & GroupMemberInfoModifyParam::kModifyNameCard)
    values.SetStringKey(common::groupinfo_name_card, member.name_card);
  if (flag & GroupMemberInfoModifyParam::kModifyRole) {
    values.SetUint64Key(common::groupinfo_self_role,
                        static_cast<uint64_t>(member.role));
  }
  if (flag & GroupMemberInfoModifyParam::kModifyMessageReceiveOption) {
    const uint32_t option =
        static_cast<uint32_t>(member.message_receive_option);
    values.SetUint64Key(common::groupinfo_message_recv_option, option);
    auto it = brief_cache_.find(member.group_id);
    if (it != brief_cache_.end())
      it->second.info.message_receive_option = option;
  }
  if (values.DictEmpty())
    return;
  info_storage_->UpdateGroupInfo(member.group_id, std::move(values));
}

// ---- Unread bookkeeping ----

void GroupManager::OnGroupIgnoredUnreadSequenceChange(
    const std::string& group_id,
    const std::set<uint64_t>& sequences) {
  if (group_id.empty() || sequences.empty())
    return;
  info_logic_.GetGroupsInfo(
      {group_id},
      imbase::BindOnce(&GroupManager::HandleIgnoredUnreadSequence,
                       weak_factory_.GetWeakPtr(), group_id, sequences));
}

void GroupManager::HandleIgnoredUnreadSequence(
    std::string group_id,
    std::set<uint64_t> sequences,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& results) {
  if (!CheckUnreadLookup(group_id, code, message, results))
    return;
  const GroupMemberInfo& self = results.front().group_info.group_self_info;
  const uint64_t read_sequence = self.message_read_sequence;
  std::erase_if(sequences,
                [read_sequence](uint64_t s) { return s <= read_sequence; });
  if (sequences.empty())
    return;
  JOV_LOG(kInfo, FormatString("prepare to insert ignored unread sequence "
                              "size:%zu",
                              sequences.size()));
  std::set<uint64_t> merged = self.ignored_unread_sequence;
  const size_t old_size = merged.size();
  merged.insert(sequences.begin(), sequences.end());
  if (merged.size() == old_size) {
    JOV_LOG(kInfo, FormatString("after insert, ignored unread sequence size "
                                "not changed:%zu",
                                old_size));
    return;
  }
  auto it = brief_cache_.find(group_id);
  if (it != brief_cache_.end())
    it->second.info.excluded_unread_count =
        static_cast<uint32_t>(merged.size());
  info_storage_->UpdateGroupUnreadInfo(group_id, read_sequence, merged);
  PostGroupUnreadInfo(group_id, 0, merged.size());
}

void GroupManager::OnGroupReadSequenceChange(const std::string& group_id,
                                             uint64_t read_sequence) {
  if (group_id.empty())
    return;
  info_logic_.GetGroupsInfo(
      {group_id},
      imbase::BindOnce(&GroupManager::HandleReadSequence,
                       weak_factory_.GetWeakPtr(), group_id, read_sequence));
}

void GroupManager::HandleReadSequence(
    std::string group_id,
    uint64_t read_sequence,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& results) {
  if (!CheckUnreadLookup(group_id, code, message, results))
    return;
  const GroupMemberInfo& self = results.front().group_info.group_self_info;
  if (read_sequence < self.message_read_sequence) {
    JOV_LOG(kWarn,
            FormatString("read_sequence:%llu < local read_sequence:%u, ignore",
                         static_cast<unsigned long long>(read_sequence),
                         self.message_read_sequence));
    return;
  }
  std::set<uint64_t> remaining = self.ignored_unread_sequence;
  std::erase_if(remaining,
                [read_sequence](uint64_t s) { return s <= read_sequence; });
  auto it = brief_cache_.find(group_id);
  if (it != brief_cache_.end()) {
    it->second.info.read_sequence = read_sequence;
    it->second.info.excluded_unread_count =
        static_cast<uint32_t>(remaining.size());
  }
  info_storage_->UpdateGroupUnreadInfo(group_id, read_sequence, remaining);
  PostGroupUnreadInfo(group_id, read_sequence, remaining.size());
}

}  // namespace group
}  // namespace im
