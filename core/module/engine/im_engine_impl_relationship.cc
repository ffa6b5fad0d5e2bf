// The engine's operations on friends, friend applications, the black list,
// friend groups, user profiles and per-peer receive options. Each needs a
// logged-in user and goes to the relationship module unchanged.

#include <utility>

#include "core/module/engine/im_engine_impl.h"
#include "core/module/engine/im_engine_impl_internal.h"
#include "core/module/relationship/relationship_manager.h"

namespace im {

namespace {

using common::util::ConvertFriendType;
using common::util::FormatString;
using common::util::MergeString;

// "<item><item>...", each item by its log text.
std::string JoinItems(const std::vector<UserInfoItem>& items) {
  // Two items whose texts are A and B give "<A><B>", so each item's borders show without a
  // separator. An empty list gives an empty string.
  std::string text;
  for (const UserInfoItem& item : items)
    text += "<" + item.ToString() + ">";
  return text;
}

}  // namespace

// The methods below share this shape: reach the logic thread, check the login, hand over. The
// result comes back through the completion, which ConvertToBaseOnceCallback turns into the
// callback the relationship module takes. GetUserReceiveMessageOption alone ends differently,
// running its completion itself.
void IMEngineImpl::GetFriendList(
    IMCallback<const std::vector<FriendInfo>&> completion) {
  // completion is moved into the macro here and used again below, so the rest of the method
  // depends on the macro returning whenever it has taken the arguments. Code placed above this
  // line would run on the caller's thread.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetFriendList, std::move(completion));
  // On false the method ends without running completion, so an answer to the caller can come only
  // from CheckLogin, which is handed it for that. It is passed without a move because the
  // hand-over below still needs it.
  if (!CheckLogin(completion))
    return;
  relationship_manager_->GetFriendList(
      ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetFriendsInfo(
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendInfoGetResult>&> completion) {
  // The macro gets the method's own name and then the parameters in their declared order. A
  // parameter that is added, removed or reordered has to change here as well as in the signature.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetFriendsInfo, user_ids,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // No argument is examined on the way, so an empty list or an empty id reaches the module as it
  // is.
  relationship_manager_->GetFriendsInfo(
      user_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

// IMCallback<> carries a code and a message but no value, so the caller learns one outcome for all
// items together. Unlike SetSelfInfo, the items are not logged here.
void IMEngineImpl::SetFriendInfo(const std::string& user_id,
                                 const std::vector<UserInfoItem>& items,
                                 IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetFriendInfo, user_id, items,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->SetFriendInfo(
      user_id, items, ConvertToBaseOnceCallback(std::move(completion)));
}

// The criteria travel as one object, so a field added to FriendSearchParam needs no change in this
// method.
void IMEngineImpl::SearchFriends(
    const FriendSearchParam& param,
    IMCallback<const std::vector<FriendInfo>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SearchFriends, param,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->SearchFriends(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetUsersInfo(
    const std::vector<std::string>& user_ids,
    const std::vector<std::string>& custom_keys,
    IMCallback<const std::vector<UserInfo>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetUsersInfo, user_ids, custom_keys,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The third argument is fixed at false and is not offered to the engine's callers; making it
  // selectable would mean a new parameter here and in the macro call above.
  relationship_manager_->GetUsersInfo(
      user_ids, custom_keys, false,
      ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SetSelfInfo(const std::vector<UserInfoItem>& items,
                               IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetSelfInfo, items, std::move(completion));
  if (!CheckLogin(completion))
    return;
  // Written after the thread change and the login check, so a call refused for want of a login
  // leaves no such line. Items with texts A and B are logged as "info_list:<A><B>".
  JOV_LOG(kInfo, FormatString("info_list:%s", JoinItems(items).c_str()));
  relationship_manager_->SetSelfInfo(
      items, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::AddFriend(
    const AddFriendParam& param,
    IMCallback<const FriendOperationResult&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(AddFriend, param, std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The logged text is whatever AddFriendParam::ToString gives, so a new field shows up in the log
  // only once ToString includes it.
  JOV_LOG(kInfo, param.ToString());
  relationship_manager_->AddFriend(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::DeleteFriends(
    const std::vector<std::string>& user_ids,
    const FriendType& type,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteFriends, user_ids, type,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The c_str() pointers belong to temporaries that live until the end of this statement. Keeping
  // such a pointer in a variable and formatting it later would leave it dangling.
  JOV_LOG(kInfo, FormatString("user_id_list:%s|delete_type:%s",
                              MergeString(user_ids, ",").c_str(),
                              ConvertFriendType(type).c_str()));
  relationship_manager_->DeleteFriends(
      user_ids, type, ConvertToBaseOnceCallback(std::move(completion)));
}

// Takes the same ids and type as DeleteFriends but writes no log line of its own.
void IMEngineImpl::CheckFriends(
    const std::vector<std::string>& user_ids,
    const FriendType& type,
    IMCallback<const std::vector<FriendCheckResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(CheckFriends, user_ids, type,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->CheckFriends(
      user_ids, type, ConvertToBaseOnceCallback(std::move(completion)));
}

// The one completion here with two values: a uint64_t comes before the list. Both pass through the
// conversion without being looked at, so their order has to agree with the module's callback.
void IMEngineImpl::GetFriendApplicationList(
    IMCallback<uint64_t, const std::vector<FriendApplication>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetFriendApplicationList,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->GetFriendApplicationList(
      ConvertToBaseOnceCallback(std::move(completion)));
}

// There is no parameter besides the completion, so a caller cannot pick out single applications.
void IMEngineImpl::SetFriendApplicationListRead(IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetFriendApplicationListRead,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->SetFriendApplicationListRead(
      ConvertToBaseOnceCallback(std::move(completion)));
}

// The name is spelled this way in the method, in the macro argument and in the module's method, so
// a rename has to change them together.
void IMEngineImpl::RespondFriendAppliction(
    const FriendResponse& response,
    IMCallback<const FriendOperationResult&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(RespondFriendAppliction, response,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->RespondFriendAppliction(
      response, ConvertToBaseOnceCallback(std::move(completion)));
}

// An application is named by user id and type together, and both have to reach the module.
void IMEngineImpl::DeleteFriendApplication(const std::string& user_id,
                                           const FriendApplicationType& type,
                                           IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteFriendApplication, user_id, type,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->DeleteFriendApplication(
      user_id, type, ConvertToBaseOnceCallback(std::move(completion)));
}

// Answers with the same record type as GetFriendList, so the compiler would not notice if the two
// module calls were exchanged.
void IMEngineImpl::GetBlackList(
    IMCallback<const std::vector<FriendInfo>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetBlackList, std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->GetBlackList(
      ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::AddToBlackList(
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(AddToBlackList, user_ids,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // Logged before the hand-over, so the line records what was asked for and says nothing about the
  // outcome.
  JOV_LOG(kInfo,
          FormatString("user_id_list:%s", MergeString(user_ids, ",").c_str()));
  relationship_manager_->AddToBlackList(
      user_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::DeleteFromBlackList(
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteFromBlackList, user_ids,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The text has the same form as the one in AddToBlackList, so by itself it does not tell which
  // of the two operations was asked for.
  JOV_LOG(kInfo,
          FormatString("user_id_list:%s", MergeString(user_ids, ",").c_str()));
  relationship_manager_->DeleteFromBlackList(
      user_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

// An empty list of names is passed on too; what it selects is decided by the module.
void IMEngineImpl::GetFriendGroups(
    const std::vector<std::string>& group_names,
    IMCallback<const std::vector<FriendGroup>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetFriendGroups, group_names,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->GetFriendGroups(
      group_names, ConvertToBaseOnceCallback(std::move(completion)));
}

// The name and the first members go over in one request; no separate call to
// AddFriendsToFriendGroup follows.
void IMEngineImpl::CreateFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(CreateFriendGroup, group_name, user_ids,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->CreateFriendGroup(
      group_name, user_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

// Several groups can be named in one call, yet the completion has no value, so it does not carry a
// result for each name.
void IMEngineImpl::DeleteFriendGroup(
    const std::vector<std::string>& group_names,
    IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteFriendGroup, group_names,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->DeleteFriendGroup(
      group_names, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::RenameFriendGroup(const std::string& old_name,
                                     const std::string& new_name,
                                     IMCallback<> completion) {
  // Both names are strings, so swapping them would still compile. The order old, new has to be the
  // same in this line and in the module call below.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(RenameFriendGroup, old_name, new_name,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->RenameFriendGroup(
      old_name, new_name, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::AddFriendsToFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(AddFriendsToFriendGroup, group_name,
                                     user_ids, std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->AddFriendsToFriendGroup(
      group_name, user_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

// The parameters match those of AddFriendsToFriendGroup exactly. When copying either method, check
// the name in both the macro and the module call, since a wrong one still compiles.
void IMEngineImpl::DeleteFriendsFromFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    IMCallback<const std::vector<FriendOperationResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteFriendsFromFriendGroup, group_name,
                                     user_ids, std::move(completion));
  if (!CheckLogin(completion))
    return;
  relationship_manager_->DeleteFriendsFromFriendGroup(
      group_name, user_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SetUserReceiveMessageOption(std::set<std::string> user_ids,
                                               UserMessageReceiveOption option,
                                               IMCallback<> completion) {
  // user_ids is taken by value and moved here like completion, so the use of it below rests on the
  // same early return; otherwise a moved-from set would reach the module.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetUserReceiveMessageOption,
                                     std::move(user_ids), option,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // One option goes with the whole set, so peers that need different options take separate calls.
  relationship_manager_->SetUserReceiveMessageOption(
      user_ids, option, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetUserReceiveMessageOption(
    std::set<std::string> user_ids,
    IMCallback<const std::map<std::string, UserMessageReceiveOption>&>
        completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(
      GetUserReceiveMessageOption, std::move(user_ids), std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The module answers at once, from its own copy of the options.
  const std::map<std::string, UserMessageReceiveOption> options =
      relationship_manager_->QueryUserReceiveMessageOption(user_ids);
  // Runs directly on the logic thread, so a caller already there gets its answer before this
  // method returns. The map is a local passed by reference, and a caller that needs it later has
  // to copy it. The code is success even for an empty map, and a null completion is skipped.
  if (completion)
    completion(common::ERR_SUCC, std::string(), options);
}

}  // namespace im
