/*
 * Carries member requests between callers, the service and the local member table. A public
 * request holds the caller's callback in completions_ and passes only its id through the
 * asynchronous steps, whose last handler answers by that id. What the service returns or accepts
 * is handed to storage on the way. Handlers are bound to weak pointers, so once Uninit has
 * invalidated them and answered the held callbacks, no late reply reaches this object. Writes to
 * one member's row pass through member_changes_, which keeps them in order while a
 * custom-information merge is reading that row.
 */
#include "core/module/group/group_member_logic.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/database/database_table.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

namespace {

using common::util::FormatString;
using Flag = GroupMemberInfoModifyParam::ModifyFlag;

constexpr char kInvalidStorageMessage[] = "invalid group_member_storage";

// The search fields a member search knows.
constexpr uint32_t kKnownSearchFields =
    GroupMemberStorage::kSearchUserID | GroupMemberStorage::kSearchNickName |
    GroupMemberStorage::kSearchRemark | GroupMemberStorage::kSearchNameCard;

}  // namespace

GroupMemberLogic::GroupMemberLogic(GroupServices* services)
    : services_(services), list_fetcher_(services), info_fetcher_(services) {
  // The checker binds to the sequence of the first checked call, so the object may be constructed
  // on another one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupMemberLogic::~GroupMemberLogic() {
  if (registered_) {
    common::NotificationCenter::GetInstance()->RemoveObserver(
        common::kNotifyUpdateUserInfo, this);
  }
}

void GroupMemberLogic::SetGroupMemberStorage(
    std::weak_ptr<GroupMemberStorage> storage) {
  // Held weakly, so the logic does not keep the storage alive; each use goes through LockStorage
  // and has to cope with null.
  storage_ = std::move(storage);
}

void GroupMemberLogic::SetObserver(Observer* observer) {
  observer_ = observer;
}

void GroupMemberLogic::SetRelationshipDelegate(
    IRelationshipDelegate* delegate) {
  list_fetcher_.SetRelationshipDelegate(delegate);
  info_fetcher_.SetRelationshipDelegate(delegate);
}

void GroupMemberLogic::Init() {
  // A second Init must not register twice. Uninit also has to come before the binding below,
  // because it invalidates the weak pointers taken so far.
  Uninit();
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifyUpdateUserInfo, this,
      imbase::BindRepeating(&GroupMemberLogic::OnUpdateUserInfo,
                            weak_factory_.GetWeakPtr()));
  registered_ = true;
}

void GroupMemberLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (registered_) {
    common::NotificationCenter::GetInstance()->RemoveObserver(
        common::kNotifyUpdateUserInfo, this);
    registered_ = false;
  }
  // Comes before AnswerAll: the merge callbacks held in completions_ are bound to these pointers,
  // so answering them does nothing, and the queued changes are dropped unwritten.
  weak_factory_.InvalidateWeakPtrs();
  member_changes_.clear();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
  // Whatever the fetchers still answer while shutting down is bound to pointers already invalid
  // and cannot reach a handler here.
  list_fetcher_.Uninit();
  info_fetcher_.Uninit();
}

std::shared_ptr<GroupMemberStorage> GroupMemberLogic::LockStorage() {
  std::shared_ptr<GroupMemberStorage> storage = storage_.lock();
  if (!storage)
    JOV_LOG(kError, kInvalidStorageMessage);
  return storage;
}

void GroupMemberLogic::StoreMembers(
    const std::vector<GroupMemberInfo>& members) {
  // Returning before the lock keeps a missing storage out of the log when there is nothing to
  // write.
  if (members.empty())
    return;
  if (std::shared_ptr<GroupMemberStorage> storage = LockStorage())
    storage->InsertGroupMemberList(members);
}

// ---- Profile changes of users ----

void GroupMemberLogic::OnUpdateUserInfo(
    const std::string& user_id,
    const std::vector<UserInfoItem>& items) {
  // Maps profile tags to columns. Items with other tags are skipped, and if a tag occurs twice the
  // later value overwrites the earlier one. A nick name item plus one with an unlisted tag thus
  // updates a single column.
  static constexpr std::pair<const char*, const char*> kColumns[] = {
      {"Tag_Profile_IM_Nick", common::groupmember_nick_name},
      {"Tag_Profile_IM_Image", common::groupmember_face_url},
      {"Tag_SNS_IM_Remark", common::groupmember_remark},
  };
  imbase::Value values(imbase::Value::Type::kDict);
  for (const UserInfoItem& item : items) {
    for (const auto& [tag, column] : kColumns) {
      if (item.key == tag)
        values.SetStringKey(column, item.value_string);
    }
  }
  if (values.DictEmpty())
    return;
  if (std::shared_ptr<GroupMemberStorage> storage = LockStorage())
    storage->UpdateGroupMember(user_id, std::move(values));
}

// ---- One page of the member list ----

void GroupMemberLogic::GetGroupMemberList(const std::string& group_id,
                                          const GroupMemberFilterFlag& filter,
                                          const uint64_t& next_sequence,
                                          ListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  // Only the id is bound to the handler. The callback itself stays in completions_, where Uninit
  // can still answer it after the handler has been cut off.
  const auto completion = completions_.Hold(std::move(callback));
  list_fetcher_.GetGroupMemberList(
      group_id, filter, next_sequence,
      imbase::BindOnce(&GroupMemberLogic::HandleGroupMemberListResponse,
                       weak_factory_.GetWeakPtr(), completion));
}

void GroupMemberLogic::HandleGroupMemberListResponse(
    CompletionId<const uint64_t&, const std::vector<GroupMemberInfo>&>
        completion,
    const int& code,
    const std::string& message,
    const uint64_t& next_sequence,
    const std::vector<GroupMemberInfo>& members) {
  if (code != 0) {
    LogGroupError(code, message);
    // A failure answers sequence 0 and an empty list, whatever the fetcher passed along.
    completions_.Answer<const uint64_t&, const std::vector<GroupMemberInfo>&>(
        completion, code, message, uint64_t{0},
        std::vector<GroupMemberInfo>());
    return;
  }
  // Handed to storage before the answer, so a lookup the caller starts from its callback is issued
  // after this write.
  StoreMembers(members);
  completions_.Answer<const uint64_t&, const std::vector<GroupMemberInfo>&>(
      completion, code, message, next_sequence, members);
}

// ---- Members' information ----

void GroupMemberLogic::GetGroupMembersInfo(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    MembersCallback callback,
    bool from_server) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || user_ids.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  const auto completion = completions_.Hold(std::move(callback));
  if (from_server) {
    // The empty vector stands for "nothing found locally": stored rows are not consulted, and the
    // answer holds just what is fetched.
    GetGroupMembersInfoFromServer(group_id, user_ids, completion,
                                  std::vector<GroupMemberInfo>());
    return;
  }
  GetGroupMembersInfoFromStorage(group_id, user_ids, completion);
}

void GroupMemberLogic::GetGroupMembersInfoFromStorage(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    CompletionId<const std::vector<GroupMemberInfo>&> completion) {
  std::shared_ptr<GroupMemberStorage> storage = LockStorage();
  // A missing storage fails the request; the service is not asked instead.
  if (!storage) {
    completions_.Answer<const std::vector<GroupMemberInfo>&>(
        completion, common::ERR_INTERNAL_ERROR, kInvalidStorageMessage,
        std::vector<GroupMemberInfo>());
    return;
  }
  storage->GetGroupMemberList(
      group_id, user_ids,
      imbase::BindOnce(&GroupMemberLogic::HandleGroupMembersInfoFromStorage,
                       weak_factory_.GetWeakPtr(), completion, group_id,
                       user_ids));
}

void GroupMemberLogic::HandleGroupMembersInfoFromStorage(
    CompletionId<const std::vector<GroupMemberInfo>&> completion,
    std::string group_id,
    std::vector<std::string> wanted,
    const int& code,
    const std::string& message,
    const std::vector<GroupMemberInfo>& stored) {
  // A failed read does not end the request. Storage reports "no rows" as an error with an empty
  // list, so the wanted ids all remain and go to the service.
  if (code != 0)
    LogGroupError(code, message);
  const uint64_t now = services_->GetSyncTimeInMS();
  // Widened before multiplying, so the product is computed in 64 bits; 3600 s become 3600000 ms.
  const uint64_t lifetime =
      uint64_t{services_->GetGroupMemberInfoExpiredSeconds()} * 1000;
  std::vector<GroupMemberInfo> found;
  for (const GroupMemberInfo& member : stored) {
    // With that lifetime, a row updated at 1000000 is used at 4599999 and stale at 4600000. Adding
    // to the row's time, instead of subtracting it from now, avoids unsigned wrap-around when the
    // row is dated later than now; such a row counts as fresh.
    if (now >= member.last_update_time + lifetime)
      continue;
    auto it = std::find(wanted.begin(), wanted.end(), member.user_id);
    if (it == wanted.end())
      continue;
    // What stays in wanted is what the service is asked for: of u1, u2 and u3 with a fresh row for
    // u2 only, u1 and u3 remain. The order of found follows the stored rows, not the request.
    wanted.erase(it);
    found.push_back(member);
  }
  if (!wanted.empty()) {
    JOV_LOG(kInfo, FormatString("info of %zu members need to request from "
                                "server",
                                wanted.size()));
    GetGroupMembersInfoFromServer(group_id, wanted, completion,
                                  std::move(found));
    return;
  }
  JOV_LOG(kInfo,
          "all group member info have been successfully loaded from storage");
  completions_.Answer<const std::vector<GroupMemberInfo>&>(completion, 0,
                                                           kOKMessage, found);
}

void GroupMemberLogic::GetGroupMembersInfoFromServer(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    CompletionId<const std::vector<GroupMemberInfo>&> completion,
    std::vector<GroupMemberInfo> found) {
  info_fetcher_.GetGroupMembersInfo(
      group_id, user_ids,
      imbase::BindOnce(&GroupMemberLogic::HandleGroupMembersInfoFromServer,
                       weak_factory_.GetWeakPtr(), completion,
                       std::move(found)));
}

void GroupMemberLogic::HandleGroupMembersInfoFromServer(
    CompletionId<const std::vector<GroupMemberInfo>&> completion,
    std::vector<GroupMemberInfo> found,
    const int& code,
    const std::string& message,
    const std::vector<GroupMemberInfo>& fetched) {
  if (code != 0)
    LogGroupError(code, message);
  // Done after a failed fetch too, so members that did arrive are kept. Only fetched ones are
  // written; those in found came from storage.
  StoreMembers(fetched);
  found.insert(found.end(), fetched.begin(), fetched.end());
  // A failed fetch is reported, with whatever was found.
  completions_.Answer<const std::vector<GroupMemberInfo>&>(
      completion, code, code != 0 ? message : std::string(kOKMessage), found);
}

// ---- Changing a member ----

void GroupMemberLogic::SetGroupMemberInfo(
    const GroupMemberInfoModifyParam& param,
    GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const GroupMemberInfo& member = param.member_info;
  if (member.group_id.empty() || member.user_id.empty() ||
      param.modify_flag == 0) {
    return AnswerInvalidParams(std::move(callback));
  }
  const auto completion = completions_.Hold(std::move(callback));
  // The request needs the tiny id, so the conversion comes first. The handler gets its own copy of
  // param, since the caller's reference need not outlive this call.
  services_->GetTinyIDByUserID(
      {member.user_id},
      imbase::BindOnce(&GroupMemberLogic::HandleUserIDConvertResponse,
                       weak_factory_.GetWeakPtr(), completion, param));
}

void GroupMemberLogic::HandleUserIDConvertResponse(
    CompletionId<> completion,
    GroupMemberInfoModifyParam param,
    const std::map<std::string, uint64_t>& ids) {
  auto it = ids.find(param.member_info.user_id);
  if (it == ids.end() || it->second == 0) {
    constexpr char kText[] = "convert userid to tinyid failed";
    JOV_LOG(kError, kText);
    completions_.Answer<>(completion, kGroupMemberIDConvertFailed, kText);
    return;
  }
  param.member_info.tiny_id = it->second;
  // Encoded before the Send call, which moves param into the handler.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeSetMemberInfoRequest(param.member_info.group_id, param);
  services_->Send(
      kSetMemberInfoCommand, std::move(*body),
      imbase::BindOnce(&GroupMemberLogic::HandleSetGroupMemberInfoResponse,
                       weak_factory_.GetWeakPtr(), completion,
                       std::move(param)));
}

void GroupMemberLogic::HandleSetGroupMemberInfoResponse(
    CompletionId<> completion,
    GroupMemberInfoModifyParam param,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // Taken out before anything else happens. Null means the request was already answered, and then
  // neither the observer nor the storage hears of the change.
  GroupCallback<> callback = completions_.Take<>(completion);
  if (callback.is_null())
    return;
  const ReplyOutcome outcome = ReadReply(
      code, message, [&] { return codec_.DecodeSetMemberInfoResponse(body); });
  if (outcome.code != 0) {
    std::move(callback).Run(outcome.code, outcome.message);
    return;
  }
  const GroupMemberInfo& member = param.member_info;
  const bool self = member.user_id == services_->GetSelfUserID();
  // The observer runs before the write is issued, so it has to rely on param and not on the stored
  // row.
  if (self && observer_)
    observer_->OnUpdateGroupSelfInfo(param);
  StoreMemberChange(param);
  // The conversation's receive option is the user's own; another member's
  // option is none of this user's business.
  if (self && (param.modify_flag & Flag::kModifyMessageReceiveOption)) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyUpdateGroupReceiveOption, member.group_id,
        member.message_receive_option);
  }
  std::move(callback).Run(0, kOKMessage);
}

void GroupMemberLogic::StoreMemberChange(
    const GroupMemberInfoModifyParam& param) {
  const auto member =
      std::make_pair(param.member_info.group_id, param.member_info.user_id);
  auto waiting = member_changes_.find(member);
  // Even a change without custom information queues here. Suppose a merge is pending for a change
  // that also sets name card "A", and the next change sets "B": written directly, "B" would be
  // overwritten by "A" when the merge ends.
  if (waiting != member_changes_.end()) {
    waiting->second.push_back(param);
    return;
  }
  if (!(param.modify_flag & Flag::kModifyCustomInfo)) {
    UpdateGroupMemberInfoToStorage(param);
    return;
  }
  // Creates the empty queue that marks a merge as running. It must exist before the merge starts,
  // because MergeGroupMemberCustomInfo returns at once when it finds no entry.
  member_changes_[member];
  StartMemberCustomInfoMerge(param);
}

void GroupMemberLogic::StartMemberCustomInfoMerge(
    GroupMemberInfoModifyParam param) {
  // The stored entries the change does not name stay: the record is read
  // (refreshed from the service when stale) and merged first.
  const GroupMemberInfo& member = param.member_info;
  // Copied out because param is moved into the callback within the same call that takes these ids,
  // and the evaluation order of arguments is not fixed.
  const std::string group_id = member.group_id;
  const std::string user_id = member.user_id;
  GetGroupMembersInfoFromStorage(
      group_id, {user_id},
      completions_.Hold(MembersCallback(
          imbase::BindOnce(&GroupMemberLogic::MergeGroupMemberCustomInfo,
                           weak_factory_.GetWeakPtr(), std::move(param)))));
}

void GroupMemberLogic::MergeGroupMemberCustomInfo(
    GroupMemberInfoModifyParam param,
    const int& code,
    const std::string& message,
    const std::vector<GroupMemberInfo>& members) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto member =
      std::make_pair(param.member_info.group_id, param.member_info.user_id);
  if (member_changes_.find(member) == member_changes_.end())
    return;
  // Without a record to merge into, the change is not written: the column holds the whole map, so
  // storing only the changed keys would lose the others. The queue below still moves on.
  if (code == 0 && !members.empty()) {
    // The change's values win over the stored ones.
    for (const auto& [key, value] : members.front().custom_info)
      param.member_info.custom_info.emplace(key, value);
    // emplace leaves existing keys alone: stored {a:1, b:2} and a change {a:9} give {a:9, b:2}.
    UpdateGroupMemberInfoToStorage(param);
  }
  // The changes queued behind this one, in order; the next merge reads the
  // record after this write (the database runs statements in order).
  for (auto waiting = member_changes_.find(member);
       waiting != member_changes_.end();
       waiting = member_changes_.find(member)) {
    // With the entry gone, the member's next change starts afresh: written directly, or with a new
    // merge.
    if (waiting->second.empty()) {
      member_changes_.erase(waiting);
      return;
    }
    GroupMemberInfoModifyParam next = std::move(waiting->second.front());
    waiting->second.pop_front();
    // The entry stays while the next merge reads, and its callback resumes this loop. With name
    // card, custom information and role queued, the name card is written now, the merge starts,
    // and the role waits until that merge is done.
    if (next.modify_flag & Flag::kModifyCustomInfo) {
      StartMemberCustomInfoMerge(std::move(next));
      return;
    }
    UpdateGroupMemberInfoToStorage(next);
  }
}

void GroupMemberLogic::UpdateGroupMemberInfoToStorage(
    const GroupMemberInfoModifyParam& param) {
  // The service has already accepted the change, so a missing storage is logged but not reported
  // to the caller.
  if (std::shared_ptr<GroupMemberStorage> storage = LockStorage())
    storage->UpdateGroupMember(param);
}

// ---- Local search ----

void GroupMemberLogic::SearchGroupMembers(const GroupMemberSearchParam& param,
                                          SearchCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  using Results = std::map<std::string, std::vector<GroupMemberInfo>>;
  std::shared_ptr<GroupMemberStorage> storage = LockStorage();
  if (!storage) {
    std::move(callback).Run(common::ERR_INTERNAL_ERROR, kInvalidStorageMessage,
                            Results());
    return;
  }
  const uint32_t mask = SearchFieldMask(param.search_field_list);
  // One known bit is enough; unknown bits beside it are passed on, and storage tests only the bits
  // it has columns for.
  if ((mask & kKnownSearchFields) == 0) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "search field is invalid", Results());
    return;
  }
  const std::vector<std::string> keywords = TrimKeywords(param.keyword_list);
  // Counted after trimming: five keywords pass, six are rejected.
  if (keywords.empty() || keywords.size() > kMaxSearchKeywords) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "after trim, keyword_list is invalid", Results());
    return;
  }
  const auto completion = completions_.Hold(std::move(callback));
  storage->SearchGroupMembers(
      param.group_id_list, keywords, mask,
      imbase::BindOnce(&GroupMemberLogic::HandleSearchGroupMembers,
                       weak_factory_.GetWeakPtr(), completion));
}

void GroupMemberLogic::HandleSearchGroupMembers(
    CompletionId<const std::map<std::string, std::vector<GroupMemberInfo>>&>
        completion,
    const int& code,
    const std::string& message,
    const std::map<std::string, std::vector<GroupMemberInfo>>& found) {
  using Results = std::map<std::string, std::vector<GroupMemberInfo>>;
  if (code == 0) {
    completions_.Answer<const Results&>(completion, code, message, found);
    return;
  }
  LogGroupError(code, message);
  // For a search, no match is an ordinary result, so it is logged but answered as success.
  if (code == common::ERR_NOT_FOUND) {
    completions_.Answer<const Results&>(completion, 0, kOKMessage, found);
    return;
  }
  completions_.Answer<const Results&>(completion, code, message, found);
}

}  // namespace group
}  // namespace im
