/*
 * Runs each fetch as a task in tasks_, found again by its number whenever an answer arrives.
 * GetGroupsInfo checks the ids and starts the base chain, where each answer sends the next batch;
 * when no ids are left, StartDetailRequests splits the groups between the own-member and public
 * chains. Both chains end in ConvertGroupOwnerTinyID, which lets a task through only when its
 * three done flags are set, and NotifyResult removes the task and answers the caller. A reply
 * handler looks its task up first and returns when it is gone, so a late answer cannot revive a
 * fetch that has ended.
 */
#include "core/module/group/group_info_fetcher.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_row_util.h"
#include "core/module/group/group_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

namespace {

using common::util::FormatString;

bool Contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

GroupInfoFetcher::RequestTask::RequestTask() = default;
GroupInfoFetcher::RequestTask::~RequestTask() = default;

GroupInfoFetcher::GroupInfoFetcher(GroupServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupInfoFetcher::~GroupInfoFetcher() = default;

// The weak pointers and the tasks go first, so nothing of the old fetches is left by the time the
// callers' callbacks run.
void GroupInfoFetcher::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  tasks_.clear();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

// The pointer belongs to tasks_ and holds until NotifyResult or Uninit removes the entry, so each
// step looks it up afresh instead of carrying it across a request.
GroupInfoFetcher::RequestTask* GroupInfoFetcher::FindTask(uint32_t task_id) {
  auto it = tasks_.find(task_id);
  return it == tasks_.end() ? nullptr : it->second.get();
}

// The refusals below run the callback before this method returns, so a caller must have its own
// state ready before it calls.
void GroupInfoFetcher::GetGroupsInfo(const std::vector<std::string>& group_ids,
                                     ResultsCallback callback,
                                     bool joined_list_mode) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_ids.empty()) {
    JOV_LOG(kError, "invliad params");
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, "invalid params",
                            std::vector<GroupInfoGetResult>());
    return;
  }
  if (services_->GetLoginStatus() != LoginStatus::kLogined) {
    // The user is gone (logged out, switched or forced offline) while the
    // work that asked was under way.
    LogFailureLine(common::ERR_NOT_LOGIN, "not login", "not login");
    std::move(callback).Run(common::ERR_NOT_LOGIN, "not login",
                            std::vector<GroupInfoGetResult>());
    return;
  }
  auto task = std::make_unique<RequestTask>();
  task->joined_list_mode = joined_list_mode;
  // A group asked for twice is fetched once.
  std::set<std::string> seen;
  // For the ids "b", "", "a", "b" the pending list becomes "b", "a": empty ids are dropped and
  // first occurrences keep their order. A list of nothing but empty ids is then refused like an
  // empty one.
  for (const std::string& group_id : group_ids) {
    if (!group_id.empty() && seen.insert(group_id).second)
      task->pending_ids.push_back(group_id);
  }
  if (task->pending_ids.empty()) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, "invalid params",
                            std::vector<GroupInfoGetResult>());
    return;
  }
  task->completion = completions_.Hold(std::move(callback));
  const uint32_t task_id = ++task_counter_;
  tasks_[task_id] = std::move(task);
  RequestGroupBaseInfo(task_id);
}

// ---- Base profiles ----

void GroupInfoFetcher::RequestGroupBaseInfo(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // TakeIDBatch shortens pending_ids as it hands out a batch, so 120 ids go out as 50, 50 and 20.
  // The batch travels with the callback so that the reply can be checked against it.
  std::vector<std::string> batch = TakeIDBatch(&task->pending_ids);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetGroupBaseInfoRequest(batch,
                                           services_->GetGroupCustomInfoKeys());
  services_->Send(
      kGetGroupInfoCommand, std::move(*body),
      imbase::BindOnce(&GroupInfoFetcher::HandleGroupBaseInfoResponse,
                       weak_factory_.GetWeakPtr(), task_id, std::move(batch)));
}

void GroupInfoFetcher::HandleGroupBaseInfoResponse(
    uint32_t task_id,
    std::vector<std::string> asked,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  if (code != 0) {
    LogGroupError(code, message);
    NotifyResult(task_id, code, message);
    return;
  }
  std::map<std::string, GroupInfoGetResult> results;
  const imbase::Value result =
      codec_.DecodeGetGroupBaseInfoResponse(body, &results);
  if (GetResultCode(result) != 0) {
    NotifyResult(task_id, GetResultCode(result), GetResultMessage(result));
    return;
  }
  for (auto& [group_id, group] : results) {
    if (Contains(asked, group_id))
      task->results.emplace(group_id, std::move(group));
  }
  if (!task->pending_ids.empty()) {
    RequestGroupBaseInfo(task_id);
    return;
  }
  task->base_done = true;
  // Every batch was answered, yet no reply named a group that was asked for. Going on would hand
  // the caller an empty list as a success.
  if (task->results.empty()) {
    LogGroupError(common::ERR_INTERNAL_ERROR, "internal error");
    NotifyResult(task_id, common::ERR_INTERNAL_ERROR, "internal error");
    return;
  }
  if (task->joined_list_mode) {
    task->own_member_done = true;
    task->public_done = true;
    ConvertGroupOwnerTinyID(task_id);
    return;
  }
  StartDetailRequests(task_id);
}

// Sorts by result code: a group the user is in goes to the own-member chain unless it is a room,
// one refused with kServerNotGroupMember gets a second chance through its public profile, and
// other codes stand as the final result. The caller has just found the task, so the pointer is not
// tested again.
void GroupInfoFetcher::StartDetailRequests(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  int succeeded = 0;
  for (auto& [group_id, result] : task->results) {
    if (result.result_code == 0) {
      ++succeeded;
      const std::string& type = result.group_info.group_type;
      if (type == kGroupTypeAVChatRoom || type == kGroupTypeBChatRoom) {
        // Rooms keep no member records; the user's own is known.
        GroupMemberInfo& self = result.group_info.group_self_info;
        self.group_id = group_id;
        self.user_id = services_->GetSelfUserID();
        self.tiny_id = services_->GetSelfTinyID();
      } else {
        task->own_member_ids.push_back(group_id);
      }
    } else if (result.result_code == kServerNotGroupMember) {
      task->public_ids.push_back(group_id);
    }
  }
  const bool own = !task->own_member_ids.empty();
  const bool by_public = !task->public_ids.empty();
  // With no chain to start, nothing would reach the owner step later, so it is entered from here.
  // If no group succeeded there is no owner to look up, and the fetch still ends with code 0, as
  // each refusal is told in the group's own result.
  if (!own && !by_public) {
    task->own_member_done = true;
    task->public_done = true;
    if (succeeded > 0)
      ConvertGroupOwnerTinyID(task_id);
    else
      NotifyResult(task_id, 0, std::string());
    return;
  }
  // Own records cost one request per group, one after another, so the time grows with the count.
  // Ten groups pass silently and eleven are logged; the fetch goes on either way.
  if (task->own_member_ids.size() > kOwnMemberWarningCount) {
    JOV_LOG(kError,
            FormatString("serious warning: group count:%zu exceeds limit",
                         task->own_member_ids.size()));
  }
  // A chain that will not run counts as done from the start; otherwise the owner step would wait
  // for it forever after the other chain ends.
  task->own_member_done = !own;
  task->public_done = !by_public;
  // Both chains run side by side; the one that ends last goes on.
  if (own)
    RequestGroupSelfInfo(task_id);
  if (by_public)
    RequestGroupPublicInfo(task_id);
}

// ---- The user's own member records ----

void GroupInfoFetcher::RequestGroupSelfInfo(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // HandleGroupSelfInfoResponse comes back here after good and bad answers alike, so an empty list
  // is what ends the chain.
  if (task->own_member_ids.empty()) {
    task->own_member_done = true;
    ConvertGroupOwnerTinyID(task_id);
    return;
  }
  // The id leaves the list before it is sent, so a group whose request fails is not asked for
  // again.
  std::string group_id = task->own_member_ids.front();
  task->own_member_ids.erase(task->own_member_ids.begin());
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetGroupSelfInfoRequest(group_id,
                                           services_->GetGroupCustomInfoKeys());
  services_->Send(
      kGetGroupInfoCommand, std::move(*body),
      imbase::BindOnce(&GroupInfoFetcher::HandleGroupSelfInfoResponse,
                       weak_factory_.GetWeakPtr(), task_id,
                       std::move(group_id)));
}

void GroupInfoFetcher::HandleGroupSelfInfoResponse(
    uint32_t task_id,
    std::string asked,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  if (code != 0) {
    LogGroupError(code, message);
  } else {
    std::string group_id;
    GroupMemberInfo member;
    const imbase::Value result = codec_.DecodeGetGroupSelfInfoResponse(
        body, services_->GetSelfUserID(), services_->GetSelfTinyID(), &group_id,
        &member);
    if (GetResultCode(result) == 0 && group_id == asked) {
      auto it = task->results.find(group_id);
      if (it != task->results.end())
        it->second.group_info.group_self_info = std::move(member);
    }
  }
  RequestGroupSelfInfo(task_id);
}

// ---- Public profiles ----

void GroupInfoFetcher::RequestGroupPublicInfo(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  if (task->public_ids.empty()) {
    task->public_done = true;
    ConvertGroupOwnerTinyID(task_id);
    return;
  }
  std::vector<std::string> batch = TakeIDBatch(&task->public_ids);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetGroupPublicInfoRequest(
          batch, services_->GetGroupCustomInfoKeys());
  services_->Send(
      kGetGroupPublicInfoCommand, std::move(*body),
      imbase::BindOnce(&GroupInfoFetcher::HandleGroupPublicInfoResponse,
                       weak_factory_.GetWeakPtr(), task_id, std::move(batch)));
}

void GroupInfoFetcher::HandleGroupPublicInfoResponse(
    uint32_t task_id,
    std::vector<std::string> asked,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  if (code != 0) {
    LogGroupError(code, message);
  } else {
    std::map<std::string, GroupInfoGetResult> public_results;
    const imbase::Value result =
        codec_.DecodeGetGroupPublicInfoResponse(body, &public_results);
    if (GetResultCode(result) == 0) {
      for (auto& [group_id, public_result] : public_results) {
        auto it = task->results.find(group_id);
        // A group the public profile fails for keeps its base answer.
        if (it == task->results.end() || !Contains(asked, group_id) ||
            public_result.result_code != 0) {
          continue;
        }
        // The public profile replaces the whole base profile and turns the refusal into a success.
        // The owner step looks only at groups with code 0, so it has to come after this chain or
        // these owners would be missed.
        it->second.result_code = 0;
        it->second.result_info = kOKMessage;
        it->second.group_info = std::move(public_result.group_info);
      }
    }
  }
  RequestGroupPublicInfo(task_id);
}

// ---- Owners ----

void GroupInfoFetcher::ConvertGroupOwnerTinyID(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  // The chain that ends first stops here. If the public chain ends while own records are still
  // being fetched, own_member_done is false and the call does nothing; the end of the own-member
  // chain brings the second call, which passes.
  if (!task || !task->base_done || !task->own_member_done ||
      !task->public_done) {
    return;
  }
  // Only groups whose profile came name an owner: a group refused (one
  // dismissed meanwhile, say) or without an owner has none to look up.
  std::set<uint64_t> owners;
  for (const auto& [group_id, result] : task->results) {
    if (result.result_code == 0 &&
        IsValidTinyID(result.group_info.owner_tiny_id)) {
      owners.insert(result.group_info.owner_tiny_id);
    }
  }
  if (owners.empty()) {
    NotifyResult(task_id, 0, kOKMessage);
    return;
  }
  services_->GetUserIDByTinyID(
      std::move(owners),
      imbase::BindOnce(&GroupInfoFetcher::HandleIDConvertResponse,
                       weak_factory_.GetWeakPtr(), task_id));
}

void GroupInfoFetcher::HandleIDConvertResponse(
    uint32_t task_id,
    const std::map<uint64_t, std::string>& ids) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // One owner may have several groups, so the loop runs over the groups and not over the ids. An
  // owner the conversion does not return leaves owner_user_id as it was, and the fetch still
  // succeeds.
  for (auto& [group_id, result] : task->results) {
    GroupInfo& info = result.group_info;
    auto it = ids.find(info.owner_tiny_id);
    if (it != ids.end())
      info.owner_user_id = it->second;
  }
  NotifyResult(task_id, 0, kOKMessage);
}

void GroupInfoFetcher::NotifyResult(uint32_t task_id,
                                    int code,
                                    const std::string& message) {
  auto it = tasks_.find(task_id);
  if (it == tasks_.end())
    return;
  // The task leaves the map before the callback runs, so the callback may start another fetch, and
  // a second call for the same number finds nothing to answer.
  std::unique_ptr<RequestTask> task = std::move(it->second);
  tasks_.erase(it);
  ResultsCallback callback =
      completions_.Take<const std::vector<GroupInfoGetResult>&>(
          task->completion);
  if (callback.is_null())
    return;
  std::vector<GroupInfoGetResult> results;
  if (code == 0) {
    const uint64_t now = services_->GetSyncTimeInMS();
    for (auto& [group_id, result] : task->results) {
      result.group_info.last_update_time = now;
      results.push_back(std::move(result));
    }
  }
  std::move(callback).Run(code, message, results);
}

}  // namespace group
}  // namespace im
