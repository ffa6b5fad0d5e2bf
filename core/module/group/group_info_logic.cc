/*
 * Answers requests about groups from local storage where it can and from the service where it
 * must, and writes what the service says back to storage. A public method that has to wait holds
 * its callback in completions_ and hands the completion id along a chain of storage, fetcher or
 * service callbacks, whose last step answers it. Those callbacks are bound to weak pointers, so
 * Uninit can answer the callers itself and cut the chains. Once the list is synced,
 * joined_group_ids_ decides which groups count as joined, while storage supplies their rows.
 * SetGroupInfoStorage has to come before reads and searches, which fail without a storage.
 */
#include "core/module/group/group_info_logic.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/database/database_table.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

namespace {

using common::util::FormatString;

constexpr char kInvalidStorageMessage[] = "invalid group_info_storage_";

}  // namespace

GroupInfoLogic::GroupInfoLogic(GroupServices* services)
    : services_(services), info_fetcher_(services), list_fetcher_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupInfoLogic::~GroupInfoLogic() = default;

void GroupInfoLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Starting from the reset state means that callers still waiting from before are answered as
  // aborted here. The storage pointer is not touched.
  Uninit();
}

// The weak pointers go first: when the two fetchers abort their waiting callbacks at the end,
// those bound to this object no longer run, and completions_ has already answered the callers
// behind them. The entering ids must be cleared as well, because the dropped replies would have
// removed them and a leftover id would block NotifyEnterGroupEvent.
void GroupInfoLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  joined_list_synced_ = false;
  joined_group_ids_.clear();
  entering_group_ids_.clear();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
  info_fetcher_.Uninit();
  list_fetcher_.Uninit();
}

void GroupInfoLogic::SetGroupInfoStorage(
    std::weak_ptr<GroupInfoStorage> storage) {
  storage_ = std::move(storage);
}

// The storage may go away between a request and its answer, so each step locks it anew and holds
// it only for that step. Each caller decides what null means: a read answers with an error, while
// a write is skipped.
std::shared_ptr<GroupInfoStorage> GroupInfoLogic::LockStorage() {
  std::shared_ptr<GroupInfoStorage> storage = storage_.lock();
  if (!storage)
    JOV_LOG(kError, kInvalidStorageMessage);
  return storage;
}

// ---- Joined-group list ----

void GroupInfoLogic::GetJoinedGroupList(bool force,
                                        GroupListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Offline, a forced refresh turns into an ordinary request. That still goes to the service when
  // the list has not been synced since the last Uninit, as storage alone cannot tell which groups
  // are joined.
  if (force && !services_->IsLongConnectionAvailable()) {
    JOV_LOG(kWarn,
            "can not force update joined group list when network unavailable");
    force = false;
  }
  const auto completion = completions_.Hold(std::move(callback));
  if (force || !joined_list_synced_)
    GetJoinedGroupListFromServer(completion);
  else
    GetJoinedGroupListFromStorage(completion);
}

void GroupInfoLogic::GetJoinedGroupListFromServer(
    CompletionId<const std::vector<GroupInfo>&> completion) {
  list_fetcher_.GetJoinedGroupList(
      imbase::BindOnce(&GroupInfoLogic::HandleJoinedGroupListFromServer,
                       weak_factory_.GetWeakPtr(), completion));
}

void GroupInfoLogic::HandleJoinedGroupListFromServer(
    CompletionId<const std::vector<GroupInfo>&> completion,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfo>& groups) {
  // A failure leaves joined_group_ids_ and the synced flag as they were, so a list synced earlier
  // can still be served from storage.
  if (code != 0) {
    LogGroupError(code, message);
    completions_.Answer<const std::vector<GroupInfo>&>(
        completion, code, message, std::vector<GroupInfo>());
    return;
  }
  // The service's list replaces the set as a whole: with a and b known and b and c returned, a no
  // longer counts as joined.
  joined_group_ids_.clear();
  std::vector<std::string> group_ids;
  for (const GroupInfo& group : groups) {
    joined_group_ids_.insert(group.group_id);
    group_ids.push_back(group.group_id);
  }
  if (groups.empty()) {
    joined_list_synced_ = true;
    completions_.Answer<const std::vector<GroupInfo>&>(
        completion, 0, kOKMessage, std::vector<GroupInfo>());
    return;
  }
  std::shared_ptr<GroupInfoStorage> storage = LockStorage();
  if (!storage) {
    completions_.Answer<const std::vector<GroupInfo>&>(
        completion, common::ERR_INTERNAL_ERROR, "invalid group_info_storage",
        std::vector<GroupInfo>());
    return;
  }
  // The old rows are read before the new ones are written, because the ignored sequences are kept
  // locally and have to be copied into the service's list.
  storage->GetGroupsInfo(
      group_ids,
      imbase::BindOnce(&GroupInfoLogic::SupplyIgnoreUnreadSequenceFromStorage,
                       weak_factory_.GetWeakPtr(), completion, groups));
}

void GroupInfoLogic::SupplyIgnoreUnreadSequenceFromStorage(
    CompletionId<const std::vector<GroupInfo>&> completion,
    std::vector<GroupInfo> groups,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfo>& stored) {
  // Without the stored rows the service's list still stands; only the
  // locally kept ignored sequences are missing from it.
  if (code != 0)
    LogGroupError(code, message);
  // The map points into stored instead of copying the sets, so it is good only within this call.
  // If the row of g1 holds 5 and 7, the g1 from the service gets exactly 5 and 7; a group without
  // such a row keeps what it came with.
  std::map<std::string, const std::set<uint64_t>*> ignored;
  for (const GroupInfo& row : stored) {
    const std::set<uint64_t>& sequences =
        row.group_self_info.ignored_unread_sequence;
    if (!sequences.empty())
      ignored[row.group_id] = &sequences;
  }
  for (GroupInfo& group : groups) {
    auto it = ignored.find(group.group_id);
    if (it != ignored.end())
      group.group_self_info.ignored_unread_sequence = *it->second;
  }
  if (std::shared_ptr<GroupInfoStorage> storage = LockStorage())
    storage->InsertGroupInfo(groups);
  // Set before the answer, so that a callback asking for the list again is served from storage.
  joined_list_synced_ = true;
  completions_.Answer<const std::vector<GroupInfo>&>(completion, 0, kOKMessage,
                                                     groups);
}

void GroupInfoLogic::GetJoinedGroupListFromStorage(
    CompletionId<const std::vector<GroupInfo>&> completion) {
  std::shared_ptr<GroupInfoStorage> storage = LockStorage();
  if (!storage) {
    completions_.Answer<const std::vector<GroupInfo>&>(
        completion, common::ERR_INTERNAL_ERROR, "invalid group_info_storage",
        std::vector<GroupInfo>());
    return;
  }
  // Membership comes from the set and not from the rows, since storage also holds groups that were
  // merely looked up through GetGroupsInfo.
  storage->GetGroupsInfo(
      std::vector<std::string>(joined_group_ids_.begin(),
                               joined_group_ids_.end()),
      imbase::BindOnce(&GroupInfoLogic::HandleJoinedGroupListFromStorage,
                       weak_factory_.GetWeakPtr(), completion));
}

void GroupInfoLogic::HandleJoinedGroupListFromStorage(
    CompletionId<const std::vector<GroupInfo>&> completion,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfo>& stored) {
  if (code != 0)
    LogGroupError(code, message);
  completions_.Answer<const std::vector<GroupInfo>&>(completion, code, message,
                                                     stored);
}

// ---- Group profiles ----

void GroupInfoLogic::GetGroupsInfo(const std::vector<std::string>& group_ids,
                                   ResultsCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::shared_ptr<GroupInfoStorage> storage = LockStorage();
  if (!storage) {
    std::move(callback).Run(common::ERR_INTERNAL_ERROR, kInvalidStorageMessage,
                            std::vector<GroupInfoGetResult>());
    return;
  }
  const auto completion = completions_.Hold(std::move(callback));
  storage->GetGroupsInfo(
      group_ids,
      imbase::BindOnce(&GroupInfoLogic::HandleGroupsInfoFromStorage,
                       weak_factory_.GetWeakPtr(), completion, group_ids));
}

void GroupInfoLogic::HandleGroupsInfoFromStorage(
    CompletionId<const std::vector<GroupInfoGetResult>&> completion,
    std::vector<std::string> group_ids,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfo>& stored) {
  if (code != 0)
    LogGroupError(code, message);
  auto stored_result = [](const GroupInfo& info) {
    GroupInfoGetResult result;
    result.group_id = info.group_id;
    result.result_code = 0;
    result.result_info = kOKMessage;
    result.group_info = info;
    return result;
  };
  // Without a connection age does not matter: stored rows are returned however old they are, and a
  // group without a row is simply absent from the results. A storage error reaches the caller in
  // this case; with a connection it is just logged, and the ids without a fresh row are fetched.
  if (!services_->IsLongConnectionAvailable()) {
    ResultsCallback callback =
        completions_.Take<const std::vector<GroupInfoGetResult>&>(completion);
    if (callback.is_null())
      return;
    if (code != 0) {
      std::move(callback).Run(code, message, std::vector<GroupInfoGetResult>());
      return;
    }
    std::vector<GroupInfoGetResult> results;
    for (const GroupInfo& info : stored)
      results.push_back(stored_result(info));
    std::move(callback).Run(0, kOKMessage, results);
    return;
  }
  // Lifetimes in milliseconds, in 64 bits, so that no setting wraps.
  const uint64_t group_lifetime =
      uint64_t{services_->GetGroupInfoExpiredSeconds()} * 1000;
  const uint64_t room_lifetime =
      uint64_t{services_->GetAvChatRoomInfoExpiredSeconds()} * 1000;
  const uint64_t now = services_->GetSyncTimeInMS();
  std::vector<std::string> pending = std::move(group_ids);
  std::vector<GroupInfoGetResult> fresh;
  std::map<std::string, std::set<uint64_t>> ignored;
  for (const GroupInfo& info : stored) {
    const uint64_t lifetime = info.group_type == kGroupTypeAVChatRoom
                                  ? room_lifetime
                                  : group_lifetime;
    // A row stamped 1000000 with a lifetime of 60000 ms is fresh at 1059999 and stale at 1060000.
    // Adding on the right avoids the unsigned wrap that now minus last_update_time would give for
    // a row stamped later than now.
    if (now < info.last_update_time + lifetime) {
      fresh.push_back(stored_result(info));
      auto it = std::find(pending.begin(), pending.end(), info.group_id);
      if (it != pending.end())
        pending.erase(it);
    } else {
      // Put aside for HandleGroupsInfoFromServer, which merges them into the profile that takes
      // the place of this stale row.
      ignored[info.group_id] = info.group_self_info.ignored_unread_sequence;
    }
  }
  if (pending.empty()) {
    completions_.Answer<const std::vector<GroupInfoGetResult>&>(
        completion, 0, kOKMessage, fresh);
    return;
  }
  info_fetcher_.GetGroupsInfo(
      pending,
      imbase::BindOnce(&GroupInfoLogic::HandleGroupsInfoFromServer,
                       weak_factory_.GetWeakPtr(), completion, std::move(fresh),
                       std::move(ignored)),
      false);
}

void GroupInfoLogic::HandleGroupsInfoFromServer(
    CompletionId<const std::vector<GroupInfoGetResult>&> completion,
    std::vector<GroupInfoGetResult> fresh,
    std::map<std::string, std::set<uint64_t>> ignored,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& fetched) {
  if (code != 0) {
    LogGroupError(code, message);
    // The fresh rows go out together with the error: with three groups asked for and one of them
    // fresh, the caller gets the code and that one result.
    completions_.Answer<const std::vector<GroupInfoGetResult>&>(
        completion, code, message, fresh);
    return;
  }
  std::vector<GroupInfoGetResult> results = std::move(fresh);
  std::vector<GroupInfo> to_store;
  for (const GroupInfoGetResult& fetched_result : fetched) {
    GroupInfoGetResult result = fetched_result;
    if (result.result_code == 0) {
      auto it = ignored.find(result.group_id);
      if (it != ignored.end()) {
        // This is a union, unlike the plain replacement for the joined list: 3 and 5 in the
        // fetched profile with 5 and 9 put aside give 3, 5 and 9.
        result.group_info.group_self_info.ignored_unread_sequence.insert(
            it->second.begin(), it->second.end());
      }
      // Only a group that came with code 0 is stored and announced; a refusal goes to the caller
      // alone. The notice is sent before the rows are handed to storage, and carries the whole new
      // profile in param.
      to_store.push_back(result.group_info);
      GroupInfoModifyParam param;
      param.group_info = result.group_info;
      param.modify_flag = kRefreshedFlag;
      common::NotificationCenter::GetInstance()->Notify(
          common::kNotifyUpdateGroupInfo, result.group_id, param);
    }
    results.push_back(std::move(result));
  }
  if (!to_store.empty()) {
    if (std::shared_ptr<GroupInfoStorage> storage = LockStorage())
      storage->InsertGroupInfo(to_store);
  }
  completions_.Answer<const std::vector<GroupInfoGetResult>&>(
      completion, 0, kOKMessage, results);
}

// ---- Local search ----

void GroupInfoLogic::SearchGroups(const GroupSearchParam& param,
                                  GroupListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::shared_ptr<GroupInfoStorage> storage = LockStorage();
  if (!storage) {
    std::move(callback).Run(common::ERR_INTERNAL_ERROR, kInvalidStorageMessage,
                            std::vector<GroupInfo>());
    return;
  }
  const uint32_t fields = SearchFieldMask(param.search_field_list);
  // At least one of the two lowest bits must be set. A mask of 4 gives 4 & 3 = 0 and is refused; a
  // mask of 5 gives 1, passes, and goes to storage unchanged as 5.
  if ((fields & 0x3) == 0) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "search field is invalid",
                            std::vector<GroupInfo>());
    return;
  }
  const std::vector<std::string> keywords = TrimKeywords(param.keyword_list);
  if (keywords.empty() || keywords.size() > kMaxSearchKeywords) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "after trim, keyword_list is invalid",
                            std::vector<GroupInfo>());
    return;
  }
  const auto completion = completions_.Hold(std::move(callback));
  storage->SearchGroups(
      keywords, fields,
      imbase::BindOnce(&GroupInfoLogic::HandleSearchGroupsInfoFromStorage,
                       weak_factory_.GetWeakPtr(), completion));
}

void GroupInfoLogic::HandleSearchGroupsInfoFromStorage(
    CompletionId<const std::vector<GroupInfo>&> completion,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfo>& found) {
  GroupListCallback callback =
      completions_.Take<const std::vector<GroupInfo>&>(completion);
  if (callback.is_null())
    return;
  // Finding nothing is an answer and not a failure, so ERR_NOT_FOUND becomes 0 with whatever rows
  // came along.
  if (code == 0 || code == common::ERR_NOT_FOUND) {
    std::move(callback).Run(0, kOKMessage, found);
    return;
  }
  LogGroupError(code, message);
  std::move(callback).Run(code, message, std::vector<GroupInfo>());
}

// ---- Profile change ----

void GroupInfoLogic::SetGroupInfo(const GroupInfoModifyParam& param,
                                  GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (param.modify_flag == 0 || param.group_info.group_id.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  const auto completion = completions_.Hold(std::move(callback));
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeSetGroupInfoRequest(param);
  // The reply handler needs param because the storage update is made from it and not from the
  // reply.
  services_->Send(
      kSetGroupInfoCommand, std::move(*body),
      imbase::BindOnce(&GroupInfoLogic::HandleSetGroupInfoResponse,
                       weak_factory_.GetWeakPtr(), completion, param));
}

void GroupInfoLogic::HandleSetGroupInfoResponse(
    CompletionId<> completion,
    GroupInfoModifyParam param,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  GroupCallback<> callback = completions_.Take<>(completion);
  if (callback.is_null())
    return;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    std::string group_id;
    return codec_.DecodeSetGroupInfoResponse(body, &group_id);
  });
  if (outcome.code != 0) {
    std::move(callback).Run(outcome.code, outcome.message);
    return;
  }
  // The change stands once the service has accepted it, so the answer does not wait for the local
  // update, and a failure there cannot alter it.
  std::move(callback).Run(0, kOKMessage);
  // The group changed is the one asked for, whatever id the reply names.
  if (!(param.modify_flag & GroupInfoModifyParam::kModifyCustomInfo)) {
    UpdateGroupInfoToStorage(param);
    return;
  }
  // A change may name just some of the custom keys, so the current profile is looked up to
  // complete them before storage is written. The id is copied first, because param is moved into
  // the callback within the same call and the order in which arguments are evaluated is not fixed.
  const std::string changed = param.group_info.group_id;
  GetGroupsInfo({changed},
                imbase::BindOnce(&GroupInfoLogic::MergeGroupCustomInfo,
                                 weak_factory_.GetWeakPtr(), std::move(param)));
}

void GroupInfoLogic::MergeGroupCustomInfo(
    GroupInfoModifyParam param,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& results) {
  // With one group asked for, a failed lookup and a group that has no row while offline both show
  // as an empty list. There are then no current custom fields to merge, and nothing is written.
  if (results.empty()) {
    LogFailureLine(
        code, message,
        FormatString("error_code:%d|error_message:%s", code, message.c_str()),
        LogLevel::kWarn);
    return;
  }
  const GroupInfoGetResult& first = results.front();
  if (first.result_code != 0)
    return;
  // Keys the change does not name keep their stored values.
  for (const auto& [key, value] : first.group_info.custom_info)
    param.group_info.custom_info.emplace(key, value);
  // emplace does not overwrite, so the change wins: setting a to 1 over a current a = 0 and b = 2
  // writes a = 1 and b = 2.
  UpdateGroupInfoToStorage(param);
}

void GroupInfoLogic::UpdateGroupInfoToStorage(
    const GroupInfoModifyParam& param) {
  if (std::shared_ptr<GroupInfoStorage> storage = LockStorage())
    storage->UpdateGroupInfo(param);
}

// ---- Ownership transfer ----

void GroupInfoLogic::SetGroupOwner(const std::string& group_id,
                                   const std::string& user_id,
                                   GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || user_id.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  const auto completion = completions_.Hold(std::move(callback));
  // The request names the new owner by tiny id, so the user id is converted first. Both forms
  // travel on for the storage update.
  services_->GetTinyIDByUserID(
      {user_id}, imbase::BindOnce(&GroupInfoLogic::HandleUserIDConvertResponse,
                                  weak_factory_.GetWeakPtr(), completion,
                                  group_id, user_id));
}

void GroupInfoLogic::HandleUserIDConvertResponse(
    CompletionId<> completion,
    std::string group_id,
    std::string user_id,
    const std::map<std::string, uint64_t>& ids) {
  auto it = ids.find(user_id);
  // An id missing from the map and one mapped to 0 count alike as not converted, and no request is
  // sent.
  if (it == ids.end() || it->second == 0) {
    JOV_LOG(kError, "convert user id failed");
    if (GroupCallback<> callback = completions_.Take<>(completion)) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "new owner userid is invalid");
    }
    return;
  }
  const uint64_t tiny_id = it->second;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeSetGroupOwnerRequest(group_id, tiny_id);
  services_->Send(kSetGroupOwnerCommand, std::move(*body),
                  imbase::BindOnce(&GroupInfoLogic::HandleSetGroupOwnerResponse,
                                   weak_factory_.GetWeakPtr(), completion,
                                   group_id, user_id, tiny_id));
}

void GroupInfoLogic::HandleSetGroupOwnerResponse(
    CompletionId<> completion,
    std::string group_id,
    std::string user_id,
    uint64_t tiny_id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  GroupCallback<> callback = completions_.Take<>(completion);
  if (callback.is_null())
    return;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    std::string returned;
    return codec_.DecodeSetGroupOwnerResponse(body, &returned);
  });
  if (outcome.code != 0) {
    std::move(callback).Run(outcome.code, outcome.message);
    return;
  }
  // The row gets both forms of the owner's id in one update, so that they keep naming the same
  // user. A missing storage is only logged: the transfer has succeeded at the service, and the
  // caller is told so.
  if (std::shared_ptr<GroupInfoStorage> storage = LockStorage()) {
    imbase::Value values(imbase::Value::Type::kDict);
    values.SetStringKey(common::groupinfo_owner_userid, user_id);
    values.SetUint64Key(common::groupinfo_owner_tinyid, tiny_id);
    storage->UpdateGroupInfo(group_id, std::move(values));
  }
  std::move(callback).Run(0, kOKMessage);
}

// ---- Entering and leaving ----

void GroupInfoLogic::NotifyEnterGroupEvent(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The insert comes last in the condition, so an id is marked as entering only when it is neither
  // empty nor joined, and a second notice during the fetch starts no other. The mark also has to
  // precede the fetch, since the fetcher answers at once when there is no login, and
  // HandleGroupInfoResponse must then find the id to remove.
  if (group_id.empty() || joined_group_ids_.count(group_id) ||
      !entering_group_ids_.insert(group_id).second) {
    return;
  }
  info_fetcher_.GetGroupsInfo(
      {group_id},
      imbase::BindOnce(&GroupInfoLogic::HandleGroupInfoResponse,
                       weak_factory_.GetWeakPtr(), group_id),
      false);
}

void GroupInfoLogic::HandleGroupInfoResponse(
    std::string group_id,
    const int& code,
    const std::string& message,
    const std::vector<GroupInfoGetResult>& results) {
  // A group left meanwhile stays left.
  if (!entering_group_ids_.erase(group_id))
    return;
  // The id has been erased by now, so after a failure the next enter notice can try again.
  if (code != 0) {
    LogGroupError(code, message);
    return;
  }
  if (results.empty())
    return;
  const GroupInfoGetResult& first = results.front();
  if (first.result_code != 0) {
    // A group dismissed before it could be entered (its notice came late)
    // is no fault.
    const std::string text = FormatString(
        "group_id:%s|error_code:%d|error_message:%s", first.group_id.c_str(),
        first.result_code, first.result_info.c_str());
    if (first.result_code == kServerGroupNotFound)
      JOV_LOG(kInfo, text);
    else
      JOV_LOG(kError, text);
    return;
  }
  // A group of type kGroupTypeAVChatRoom is stored but not counted as joined, so this notice does
  // not bring it into the joined list, and a later one fetches it anew.
  if (first.group_info.group_type != kGroupTypeAVChatRoom)
    joined_group_ids_.insert(first.group_id);
  if (std::shared_ptr<GroupInfoStorage> storage = LockStorage())
    storage->InsertGroupInfo(first.group_info);
}

// Erasing the id from entering_group_ids_ makes a fetch still under way end without effect;
// otherwise its reply would put the group back after the row was deleted. An id that neither set
// holds is simply ignored by both.
void GroupInfoLogic::NotifyLeaveGroupEvent(const std::string& group_id) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  joined_group_ids_.erase(group_id);
  entering_group_ids_.erase(group_id);
  if (std::shared_ptr<GroupInfoStorage> storage = LockStorage())
    storage->DeleteGroupInfo(group_id);
}

}  // namespace group
}  // namespace im
