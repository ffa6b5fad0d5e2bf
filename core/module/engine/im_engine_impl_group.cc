// The engine's operations on groups, members, join applications and the
// attributes of live-broadcast rooms. Each needs a logged-in user and goes
// to the group module unchanged.

#include <utility>

#include "core/module/engine/im_engine_impl.h"
#include "core/module/engine/im_engine_impl_internal.h"
#include "core/module/group/group_manager.h"

namespace im {

namespace {

using common::util::FormatString;
using common::util::MergeString;

// The members' user ids joined by ",".
std::string JoinMemberIds(const std::vector<GroupMemberInfo>& members) {
  std::vector<std::string> user_ids;
  user_ids.reserve(members.size());
  // Order and duplicates are kept, so the joined string lists the members exactly as the vector
  // holds them.
  for (const GroupMemberInfo& member : members)
    user_ids.push_back(member.user_id);
  return MergeString(user_ids, ",");
}

}  // namespace

// The body runs in two passes when called from another thread. The first pass posts the call and
// returns at once; the second, on the logic thread, finds the thread check satisfied and does the
// guard, the log and the forwarding. A call made on the logic thread goes straight to that second
// part. The other operations here have the same shape.
void IMEngineImpl::CreateGroup(const GroupInfo& info,
                               const std::vector<GroupMemberInfo>& members,
                               IMCallback<const std::string&> completion) {
  // This has to stay the first statement: everything below uses engine state on the logic thread.
  // The completion is moved only in the branch that returns, so on the path that continues it is
  // still whole for CheckLogin and the final call. The task holds a bare pointer to the engine,
  // which must therefore outlive it.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(CreateGroup, info, members,
                                     std::move(completion));
  // CheckLogin has already answered the completion with ERR_NOT_LOGIN when it returns false, so
  // the method must return without touching it again; a second answer would break the one-answer
  // rule. It takes the completion by const reference and leaves it usable on success.
  if (!CheckLogin(completion))
    return;
  // Logging after the thread check and the guard gives one line for each accepted request. Placed
  // above the thread check, it would print twice for a call that is posted.
  JOV_LOG(kInfo,
          FormatString("%s|member_list:<%s>", info.ToBriefString().c_str(),
                       JoinMemberIds(members).c_str()));
  // This is the last use of the completion, which is empty or unspecified after the move. For a
  // posted call, info and members refer to copies held by the task, so they are good only until
  // this method returns.
  group_manager_->CreateGroup(info, members,
                              ConvertToBaseOnceCallback(std::move(completion)));
}

// The completion carries no values beyond the code and text, so CheckLogin has nothing to fill in
// when it refuses.
void IMEngineImpl::DeleteGroup(const std::string& group_id,
                               IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteGroup, group_id,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("group_id:%s", group_id.c_str()));
  group_manager_->DeleteGroup(group_id,
                              ConvertToBaseOnceCallback(std::move(completion)));
}

// A refused call answers the bool with false, its value-initialized form. The caller has to look
// at the code first, since false alone does not tell a refusal from an answer of the group module.
void IMEngineImpl::JoinGroup(const std::string& group_id,
                             const std::string& message,
                             IMCallback<bool> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(JoinGroup, group_id, message,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // Both strings are printed through c_str(), so text after an embedded zero byte is cut in the
  // log, while the group module still gets the full strings.
  JOV_LOG(kInfo, FormatString("group_id:%s|apply_message:%s", group_id.c_str(),
                              message.c_str()));
  group_manager_->JoinGroup(group_id, message,
                            ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::QuitGroup(const std::string& group_id,
                             IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(QuitGroup, group_id,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("group_id:%s", group_id.c_str()));
  // The guard above has passed by now, but only for this moment: the outcome arrives later through
  // the completion, not through a return value.
  group_manager_->QuitGroup(group_id,
                            ConvertToBaseOnceCallback(std::move(completion)));
}

// The outcome is reported per user in a list. When the login guard refuses, that list is empty
// instead of holding one failed entry for each requested id, so a caller must not expect its size
// to match user_ids.
void IMEngineImpl::InviteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    IMCallback<const std::vector<GroupMemberOperationResult>&> completion) {
  // The id list is copied into the task, so the caller may change or destroy its own vector as
  // soon as this call returns.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(InviteGroupMembers, group_id, user_ids,
                                     message, std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The ids are merged only for this line; the group module receives the vector itself.
  JOV_LOG(kInfo,
          FormatString("group_id:%s|member_list:%s|invite_message:%s",
                       group_id.c_str(), MergeString(user_ids, ",").c_str(),
                       message.c_str()));
  group_manager_->InviteGroupMembers(
      group_id, user_ids, message,
      ConvertToBaseOnceCallback(std::move(completion)));
}

// Has the same parameters and result type as InviteGroupMembers, so swapping the two calls by
// mistake would compile. The label in the log line, delete_message against invite_message, tells
// them apart.
void IMEngineImpl::DeleteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& message,
    IMCallback<const std::vector<GroupMemberOperationResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteGroupMembers, group_id, user_ids,
                                     message, std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo,
          FormatString("group_id:%s|member_list:%s|delete_message:%s",
                       group_id.c_str(), MergeString(user_ids, ",").c_str(),
                       message.c_str()));
  group_manager_->DeleteGroupMembers(
      group_id, user_ids, message,
      ConvertToBaseOnceCallback(std::move(completion)));
}

// There is no argument besides the completion, so the posted task carries only that and the engine
// pointer.
void IMEngineImpl::GetJoinedGroupList(
    IMCallback<const std::vector<GroupInfo>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetJoinedGroupList, std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The first argument is fixed here; callers of the engine cannot choose it.
  group_manager_->GetJoinedGroupList(
      false, ConvertToBaseOnceCallback(std::move(completion)));
}

// An empty id list is not caught here and goes on to the group module like any other. From this
// method on, the group operations write no log line of their own when they are accepted; only a
// guard failure is logged.
void IMEngineImpl::GetGroupsInfo(
    const std::vector<std::string>& group_ids,
    IMCallback<const std::vector<GroupInfoGetResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetGroupsInfo, group_ids,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->GetGroupsInfo(
      group_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SearchGroups(
    const GroupSearchParam& param,
    IMCallback<const std::vector<GroupInfo>&> completion) {
  // The whole search parameter is copied into the task, so later changes to the caller's object do
  // not affect a search already posted.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SearchGroups, param,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->SearchGroups(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

// Which fields of the parameter are to change, and whether they are valid, is not examined here;
// the only check on this path is the login.
void IMEngineImpl::SetGroupInfo(const GroupInfoModifyParam& param,
                                IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetGroupInfo, param,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->SetGroupInfo(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SetGroupOwner(const std::string& group_id,
                                 const std::string& user_id,
                                 IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetGroupOwner, group_id, user_id,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The two ids have the same type, so their order matters here and in the posting line above:
  // group first, user second. The compiler would accept them swapped.
  group_manager_->SetGroupOwner(
      group_id, user_id, ConvertToBaseOnceCallback(std::move(completion)));
}

// The list comes with a sequence number that has the type of next_seq. A refused call answers with
// 0 and an empty list, so a caller that loops over pages must test the code before reading either
// value.
void IMEngineImpl::GetGroupMemberList(
    const std::string& group_id,
    const GroupMemberFilterFlag& filter,
    const uint64_t& next_seq,
    IMCallback<const uint64_t&, const std::vector<GroupMemberInfo>&>
        completion) {
  // next_seq is a reference parameter, but the task stores its value. A caller may therefore pass
  // a local variable and let it go out of scope.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetGroupMemberList, group_id, filter,
                                     next_seq, std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->GetGroupMemberList(
      group_id, filter, next_seq,
      ConvertToBaseOnceCallback(std::move(completion)));
}

// Unlike the invite and delete operations, the answer holds plain member records without a result
// for each user, so a refusal shows only in the code and an empty list.
void IMEngineImpl::GetGroupMembersInfo(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<GroupMemberInfo>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetGroupMembersInfo, group_id, user_ids,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->GetGroupMembersInfo(
      group_id, user_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SetGroupMemberInfo(const GroupMemberInfoModifyParam& param,
                                      IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetGroupMemberInfo, param,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->SetGroupMemberInfo(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

// The answer is a map from a string to a list of members. CheckLogin strips the const reference
// from the result type to build an empty map for a refusal.
void IMEngineImpl::SearchGroupMembers(
    const GroupMemberSearchParam& param,
    IMCallback<const std::map<std::string, std::vector<GroupMemberInfo>>&>
        completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SearchGroupMembers, param,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->SearchGroupMembers(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

// A refused call reports a count of 0, so zero is a real count only when the code says the call
// succeeded.
void IMEngineImpl::GetGroupOnlineMemberCount(const std::string& group_id,
                                             IMCallback<uint32_t> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetGroupOnlineMemberCount, group_id,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->GetGroupOnlineMemberCount(
      group_id, ConvertToBaseOnceCallback(std::move(completion)));
}

// The completion takes two numbers ahead of the list. A refusal fills them by position as 0, 0 and
// an empty list, which is why the guard needs no knowledge of what they stand for.
void IMEngineImpl::GetGroupApplicationList(
    IMCallback<uint64_t, uint64_t, const std::vector<GroupApplication>&>
        completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetGroupApplicationList,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->GetGroupApplicationList(
      ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SetGroupApplicationListRead(IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetGroupApplicationListRead,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->SetGroupApplicationListRead(
      ConvertToBaseOnceCallback(std::move(completion)));
}

// The application is passed by reference but copied into a posted task, so the answer is given on
// the application as it was at the time of the call.
void IMEngineImpl::ResponseGroupApplication(const GroupApplication& application,
                                            IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(ResponseGroupApplication, application,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->ResponseGroupApplication(
      application, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::InitGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(InitGroupAttributes, group_id, attributes,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The map goes on whole, even when empty. The signature equals that of UpdateGroupAttributes, so
  // only the method name decides which of the two operations runs.
  group_manager_->InitGroupAttributes(
      group_id, attributes, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::UpdateGroupAttributes(
    const std::string& group_id,
    const std::map<std::string, std::string>& attributes,
    IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(UpdateGroupAttributes, group_id,
                                     attributes, std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->UpdateGroupAttributes(
      group_id, attributes, ConvertToBaseOnceCallback(std::move(completion)));
}

// Takes only the keys, not a map. An empty key list is forwarded as it is; what it means is
// decided by the group module.
void IMEngineImpl::DeleteGroupAttributes(const std::string& group_id,
                                         const std::vector<std::string>& keys,
                                         IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteGroupAttributes, group_id, keys,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->DeleteGroupAttributes(
      group_id, keys, ConvertToBaseOnceCallback(std::move(completion)));
}

// A refusal answers with an empty map, which looks the same as a group without matching attributes
// unless the code is read.
void IMEngineImpl::GetGroupAttributes(
    const std::string& group_id,
    const std::vector<std::string>& keys,
    IMCallback<const std::map<std::string, std::string>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetGroupAttributes, group_id, keys,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  group_manager_->GetGroupAttributes(
      group_id, keys, ConvertToBaseOnceCallback(std::move(completion)));
}

}  // namespace im
