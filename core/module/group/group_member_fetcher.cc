/*
 * Gets members of a group from the service in two ways, one page of the list or the records of
 * named users, and fills in each user's profile. Both run as chains of asynchronous steps:
 * request, id conversion and profile lookup, each binding the next as a callback through a weak
 * pointer. The page fetch carries its whole state inside those callbacks, while the named-user
 * fetch keeps its state in a task map and passes only the task id. Every chain ends in
 * NotifyResult, which spends the held completion.
 */
#include "core/module/group/group_member_fetcher.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

namespace {

constexpr char kInvalidDelegate[] = "invalid relationship delegate";
constexpr char kUserInfoFailed[] = "userinfo get failed";

// The user ids of the members that have one, in order.
std::vector<std::string> UserIDsOf(
    const std::vector<GroupMemberInfo>& members) {
  // The result can be shorter than |members|, since members whose id did not convert are skipped.
  // Profiles are therefore matched back by user id and not by position.
  std::vector<std::string> user_ids;
  user_ids.reserve(members.size());
  for (const GroupMemberInfo& member : members) {
    if (!member.user_id.empty())
      user_ids.push_back(member.user_id);
  }
  return user_ids;
}

// Asks the relationship module for the profiles of |user_ids|; without any,
// answers at once with none (the module is not asked for an empty list,
// which it would never answer).
void RequestProfiles(IRelationshipDelegate* delegate,
                     std::vector<std::string> user_ids,
                     IRelationshipDelegate::BriefUserInfoCallback callback) {
  if (user_ids.empty()) {
    std::move(callback).Run(0, kOKMessage,
                            std::map<std::string, BriefUserInfo>());
    return;
  }
  delegate->AsynchronizeGetBriefUserInfo(user_ids, false, std::move(callback));
}

// Completes the members from the profiles; returns the message of the
// answer: "OK", or "userinfo get failed" when the lookup failed.
std::string ApplyProfiles(const int& code,
                          const std::string& message,
                          const std::map<std::string, BriefUserInfo>& infos,
                          std::vector<GroupMemberInfo>* members) {
  // A failed lookup is logged but does not stop the loop: whatever |infos| holds is still applied.
  // The failure reaches the caller only as the returned text, because both callers pass 0 as the
  // result code.
  if (code != 0)
    LogGroupError(code, message);
  for (GroupMemberInfo& member : *members) {
    // A member without a profile keeps the values it was decoded with.
    auto it = infos.find(member.user_id);
    if (it == infos.end())
      continue;
    member.nick_name = it->second.nick_name;
    member.face_url = it->second.face_url;
    member.remark = it->second.friend_remark;
  }
  return code != 0 ? kUserInfoFailed : kOKMessage;
}

}  // namespace

// ---- GroupMemberListFetcher ----

GroupMemberListFetcher::RequestParams::RequestParams() = default;
GroupMemberListFetcher::RequestParams::RequestParams(
    const RequestParams& other) = default;
// The params are bound by value into each step's callback, so this move carries the member vector
// along without copying it. No move assignment is declared, so assigning from a moved value
// copies.
GroupMemberListFetcher::RequestParams::RequestParams(RequestParams&& other) =
    default;
GroupMemberListFetcher::RequestParams&
GroupMemberListFetcher::RequestParams::operator=(const RequestParams& other) =
    default;
GroupMemberListFetcher::RequestParams::~RequestParams() = default;

GroupMemberListFetcher::GroupMemberListFetcher(GroupServices* services)
    : services_(services) {
  // Lets the fetcher be constructed on another sequence than the one it works on: the checker
  // binds at the first checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupMemberListFetcher::~GroupMemberListFetcher() = default;

void GroupMemberListFetcher::SetRelationshipDelegate(
    IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void GroupMemberListFetcher::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Cutting the weak pointers first turns the steps still in flight into no-ops, so none of them
  // continues a request whose completion is answered here.
  weak_factory_.InvalidateWeakPtrs();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

void GroupMemberListFetcher::GetGroupMemberList(
    const std::string& group_id,
    const GroupMemberFilterFlag& filter,
    const uint64_t& next_sequence,
    ListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Rejected before anything is held, so no completion is left pending.
  if (group_id.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  RequestParams params;
  params.group_id = group_id;
  params.filter = filter;
  params.next_sequence = next_sequence;
  // The callback stays in |completions_| and the params carry only its id. That is how Uninit can
  // answer a page whose params sit inside a callback that will never run.
  params.completion = completions_.Hold(std::move(callback));
  SendGetGroupMemberListRequest(std::move(params));
}

void GroupMemberListFetcher::SendGetGroupMemberListRequest(
    RequestParams params) {
  // Encoded in a statement of its own, before |params| moves into the reply callback below.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetGroupMembersRequest(
          params.group_id, params.next_sequence, params.filter,
          services_->GetGroupMemberCustomInfoKeys());
  services_->Send(
      kGetGroupMemberCommand, std::move(*body),
      imbase::BindOnce(&GroupMemberListFetcher::HandleGetGroupMemberListResponse,
                       weak_factory_.GetWeakPtr(), std::move(params)));
}

void GroupMemberListFetcher::HandleGetGroupMemberListResponse(
    RequestParams params,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::string group_id;
  uint64_t next_sequence = 0;
  std::vector<GroupMemberInfo> members;
  // The decoded values are used only once the outcome code is 0; a failure ends the page here.
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    return codec_.DecodeGetGroupMembersResponse(
        body, services_->GetSyncTimeInMS(), &group_id, &next_sequence,
        &members);
  });
  if (outcome.code != 0) {
    NotifyResult(params, outcome.code, outcome.message);
    return;
  }
  // From here the field holds the cursor of the following page instead of the requested one. It is
  // set before the empty check, so an empty page also hands its cursor back.
  params.next_sequence = next_sequence;
  if (members.empty()) {
    NotifyResult(params, 0, "no group member");
    return;
  }
  // The members are of the group asked about, whatever the reply names.
  for (GroupMemberInfo& member : members)
    member.group_id = params.group_id;
  params.members = std::move(members);
  // The set asks for each tiny id once, even if the page repeats a member.
  std::set<uint64_t> tiny_ids;
  for (const GroupMemberInfo& member : params.members)
    tiny_ids.insert(member.tiny_id);
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&GroupMemberListFetcher::HandleTinyIDConvertResponse,
                       weak_factory_.GetWeakPtr(), std::move(params)));
}

void GroupMemberListFetcher::HandleTinyIDConvertResponse(
    RequestParams params,
    const std::map<uint64_t, std::string>& ids) {
  for (GroupMemberInfo& member : params.members) {
    auto it = ids.find(member.tiny_id);
    if (it != ids.end())
      member.user_id = it->second;
  }
  // Checked after the conversion, so without a delegate the caller still gets members with their
  // user ids, under code 0.
  if (!relationship_delegate_) {
    JOV_LOG(kError, kInvalidDelegate);
    NotifyResult(params, 0, kInvalidDelegate);
    return;
  }
  // Taken before |params| moves into the callback.
  std::vector<std::string> user_ids = UserIDsOf(params.members);
  RequestProfiles(
      relationship_delegate_, std::move(user_ids),
      imbase::BindOnce(&GroupMemberListFetcher::HandleUserInfoResponse,
                       weak_factory_.GetWeakPtr(), std::move(params)));
}

void GroupMemberListFetcher::HandleUserInfoResponse(
    RequestParams params,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefUserInfo>& infos) {
  const std::string text = ApplyProfiles(code, message, infos, &params.members);
  NotifyResult(params, 0, text);
}

void GroupMemberListFetcher::NotifyResult(const RequestParams& params,
                                          int code,
                                          const std::string& message) {
  ListCallback callback =
      completions_.Take<const uint64_t&, const std::vector<GroupMemberInfo>&>(
          params.completion);
  if (callback.is_null())
    return;
  if (code != 0) {
    // A failure never passes on the cursor or members that the params may hold.
    std::move(callback).Run(code, message, 0, std::vector<GroupMemberInfo>());
    return;
  }
  std::move(callback).Run(0, message, params.next_sequence, params.members);
}

// ---- GroupMemberInfoFetcher ----

GroupMemberInfoFetcher::RequestTask::RequestTask() = default;
GroupMemberInfoFetcher::RequestTask::~RequestTask() = default;

GroupMemberInfoFetcher::GroupMemberInfoFetcher(GroupServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupMemberInfoFetcher::~GroupMemberInfoFetcher() = default;

void GroupMemberInfoFetcher::SetRelationshipDelegate(
    IRelationshipDelegate* delegate) {
  relationship_delegate_ = delegate;
}

void GroupMemberInfoFetcher::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  weak_factory_.InvalidateWeakPtrs();
  // Cleared before the completions are answered, so that a fetch started from one of those
  // callbacks does not lose its new task.
  tasks_.clear();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

GroupMemberInfoFetcher::RequestTask* GroupMemberInfoFetcher::FindTask(
    uint32_t task_id) {
  auto it = tasks_.find(task_id);
  return it == tasks_.end() ? nullptr : it->second.get();
}

void GroupMemberInfoFetcher::GetGroupMembersInfo(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    MembersCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || user_ids.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  auto task = std::make_unique<RequestTask>();
  task->group_id = group_id;
  task->user_ids = user_ids;
  task->completion = completions_.Hold(std::move(callback));
  // Steps carry this id and look the task up again each time, so a step whose task has ended finds
  // null and stops. The first id is 1.
  const uint32_t task_id = ++task_counter_;
  // Stored before the conversion is requested, because its answer is dropped if the task cannot be
  // found.
  tasks_[task_id] = std::move(task);
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(&GroupMemberInfoFetcher::HandleUserIDConvertResponse,
                       weak_factory_.GetWeakPtr(), task_id));
}

void GroupMemberInfoFetcher::HandleUserIDConvertResponse(
    uint32_t task_id,
    const std::map<std::string, uint64_t>& ids) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // Ids are queued in the order of the map's user ids, not the caller's order. If two user ids
  // share a tiny id, the first keeps it: {a: 7, b: 7, c: 0} queues only 7, mapped to a.
  for (const auto& [user_id, tiny_id] : ids) {
    if (user_id.empty() || tiny_id == 0 || task->tiny_id_map.count(tiny_id))
      continue;
    task->pending_tiny_ids.push_back(tiny_id);
    task->tiny_id_map[tiny_id] = user_id;
  }
  if (task->pending_tiny_ids.empty()) {
    NotifyResult(task_id, common::ERR_ID_CONVERT_FAILED, "id convert failed");
    return;
  }
  SendGetGroupMemberInfoRequest(task_id);
}

void GroupMemberInfoFetcher::SendGetGroupMemberInfoRequest(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  // With 120 ids queued, successive calls send 50, 50 and 20.
  const size_t count =
      std::min(task->pending_tiny_ids.size(), kMaxTinyIDsPerRequest);
  const std::vector<uint64_t> batch(task->pending_tiny_ids.begin(),
                                    task->pending_tiny_ids.begin() + count);
  // The batch leaves the queue before it is sent, so an empty queue at the reply means that this
  // was the last batch.
  task->pending_tiny_ids.erase(task->pending_tiny_ids.begin(),
                               task->pending_tiny_ids.begin() + count);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeGetMemberInfoRequest(
          task->group_id, batch, services_->GetGroupMemberCustomInfoKeys());
  services_->Send(
      kGetGroupMemberCommand, std::move(*body),
      imbase::BindOnce(&GroupMemberInfoFetcher::HandleGetGroupMemberInfoResponse,
                       weak_factory_.GetWeakPtr(), task_id));
}

void GroupMemberInfoFetcher::HandleGetGroupMemberInfoResponse(
    uint32_t task_id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  std::vector<GroupMemberInfo> batch;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    return codec_.DecodeGetMemberInfoResponse(
        body, services_->GetSyncTimeInMS(), &batch);
  });
  // Ends the whole fetch: batches still queued are not sent.
  if (outcome.code != 0) {
    NotifyResult(task_id, outcome.code, outcome.message);
    return;
  }
  for (GroupMemberInfo& member : batch) {
    // The members are of the group asked about, whatever the reply names,
    // and named by the user ids asked for.
    member.group_id = task->group_id;
    auto it = task->tiny_id_map.find(member.tiny_id);
    if (it != task->tiny_id_map.end())
      member.user_id = it->second;
    task->members.push_back(std::move(member));
  }
  // Tested before the empty check below, so a batch without members does not end the fetch while
  // others wait.
  if (!task->pending_tiny_ids.empty()) {
    SendGetGroupMemberInfoRequest(task_id);
    return;
  }
  if (task->members.empty()) {
    NotifyResult(task_id, 0, "no member info responsed");
    return;
  }
  GetGroupMemberUserInfo(task_id);
}

// Expects a live task, which its one caller has just looked up and used. Runs once per fetch,
// after the last batch, so a single lookup covers the members of all batches.
void GroupMemberInfoFetcher::GetGroupMemberUserInfo(uint32_t task_id) {
  RequestTask* task = FindTask(task_id);
  if (!relationship_delegate_) {
    JOV_LOG(kError, kInvalidDelegate);
    NotifyResult(task_id, 0, kInvalidDelegate);
    return;
  }
  RequestProfiles(
      relationship_delegate_, UserIDsOf(task->members),
      imbase::BindOnce(&GroupMemberInfoFetcher::HandleUserInfoResponse,
                       weak_factory_.GetWeakPtr(), task_id));
}

void GroupMemberInfoFetcher::HandleUserInfoResponse(
    uint32_t task_id,
    const int& code,
    const std::string& message,
    const std::map<std::string, BriefUserInfo>& infos) {
  RequestTask* task = FindTask(task_id);
  if (!task)
    return;
  const std::string text = ApplyProfiles(code, message, infos, &task->members);
  NotifyResult(task_id, 0, text);
}

void GroupMemberInfoFetcher::NotifyResult(uint32_t task_id,
                                          int code,
                                          const std::string& message) {
  auto it = tasks_.find(task_id);
  if (it == tasks_.end())
    return;
  // The task leaves the map before the completion runs, so the callback can start another fetch or
  // call Uninit without destroying the members it is reading.
  std::unique_ptr<RequestTask> task = std::move(it->second);
  tasks_.erase(it);
  // Unlike the page fetch, this passes the collected members with a failure code too: if the third
  // batch fails, those of the first two are still delivered.
  completions_.Answer<const std::vector<GroupMemberInfo>&>(
      task->completion, code, message, task->members);
}

}  // namespace group
}  // namespace im
