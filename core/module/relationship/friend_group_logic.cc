/*
 * Turns friend group operations into service requests and mirrors accepted changes into the friend
 * storage. Each operation files its callback in one of three stores and passes the resulting id
 * along its chain of handlers, which is how a late reply finds its caller or learns that it was
 * already answered. Operations that name members convert user ids to tiny ids before the request,
 * while listing converts tiny ids back after the reply. Service replies go through TakeReply,
 * which answers failures itself, so the code after it deals with success only. Storage edits are
 * made before the caller is answered.
 */
#include "core/module/relationship/friend_group_logic.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/module/relationship/codec/friend_group_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/friend_info_storage.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"

namespace im {
namespace relationship {

namespace {

// Logged, and also returned to the caller as the failure message.
constexpr char kConvertFailedMessage[] = "convert userid to tinyid failed";

using Edit = FriendInfoStorage::FriendGroupEdit;

}  // namespace

FriendGroupLogic::FriendGroupLogic(RelationshipServices* services)
    : services_(services) {
  // The first checked call fixes the sequence, so construction may happen on another one.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendGroupLogic::~FriendGroupLogic() = default;

void FriendGroupLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

// The stores are separate because their callbacks carry different things: a list of groups, a list
// of member results, or only a code and a message. An operation whose callback is filed in none of
// them would not be answered here.
void FriendGroupLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  group_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                             std::string());
  result_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                              std::string());
  change_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                              std::string());
}

// Holding only a weak reference means this class does not keep the storage alive. Each handler
// locks it just for the length of its edit.
void FriendGroupLogic::SetFriendInfoStorage(
    std::weak_ptr<FriendInfoStorage> storage) {
  storage_ = std::move(storage);
}

// Handlers that start with this call rely on it for the sequence check too. The id is checked
// before decoding, so a reply to an operation already answered, for instance by Uninit, causes no
// decoding and no storage edit. On false the caller must simply return, because there is nobody
// left to answer.
template <typename Id, typename Decode, typename... Out>
bool FriendGroupLogic::TakeReply(PendingCompletions* callbacks,
                                 Id id,
                                 int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& body,
                                 Decode decode,
                                 Out*... out) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!callbacks->Has(id))
    return false;
  // |out| expands into the trailing arguments of the decoder: deletion passes none, listing passes
  // a vector of groups, and the other operations pass a vector of results.
  const imbase::Value reply = DecodeReply(
      code, message, body,
      [&](const basic::YRCopyOnWriteBuffer& b) { return decode(b, out...); });
  if (ReplyCode(reply) == common::ERR_SUCC)
    return true;
  callbacks->AnswerFailure(id, ReplyCode(reply), ReplyMessage(reply));
  return false;
}

// ---- Listing ----

void FriendGroupLogic::GetFriendGroups(
    const std::vector<std::string>& group_names,
    GroupListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto id = group_callbacks_.Hold(std::move(callback));
  services_->Send(
      MakePacket(kGetCommand, FriendGroupCodec::EncodeGetFriendGroupRequest(
                                  services_->GetSelfTinyID(), group_names)),
      imbase::BindOnce(&FriendGroupLogic::HandleFriendGroupsResponse,
                       weak_factory_.GetWeakPtr(), id));
}

void FriendGroupLogic::HandleFriendGroupsResponse(
    CompletionId<const std::vector<FriendGroup>&> id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::vector<FriendGroup> groups;
  if (!TakeReply(&group_callbacks_, id, code, message, body,
                 &FriendGroupCodec::DecodeGetFriendGroupResponse, &groups)) {
    return;
  }
  // Members of all groups are gathered into one set, so a friend in several groups is looked up
  // once: groups {1, 2} and {2, 3} ask for 1, 2 and 3.
  std::set<uint64_t> tiny_ids;
  for (const FriendGroup& group : groups)
    tiny_ids.insert(group.tiny_id_list.begin(), group.tiny_id_list.end());
  // With no members there is nothing to look up, so the last step is called directly with an empty
  // map. The groups are still returned, only without user ids.
  if (tiny_ids.empty()) {
    HandleTinyIdConvertResponse(id, std::move(groups),
                                std::map<uint64_t, std::string>());
    return;
  }
  // The decoded groups are moved into the callback, which keeps them until the lookup returns.
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&FriendGroupLogic::HandleTinyIdConvertResponse,
                       weak_factory_.GetWeakPtr(), id, std::move(groups)));
}

void FriendGroupLogic::HandleTinyIdConvertResponse(
    CompletionId<const std::vector<FriendGroup>&> id,
    std::vector<FriendGroup> groups,
    const std::map<uint64_t, std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Members without a user id are left out.
  for (FriendGroup& group : groups) {
    // User ids keep the order of the tiny ids in the group. With tiny ids 4, 5, 6 and only 4 and 6
    // in the map, the two names are appended in that order.
    for (uint64_t tiny_id : group.tiny_id_list) {
      auto found = user_ids.find(tiny_id);
      if (found != user_ids.end())
        group.user_id_list.push_back(found->second);
    }
    // The count is taken from the user id list after the conversion, so it agrees with the names
    // the caller receives and not with the number of tiny ids.
    group.user_count = group.user_id_list.size();
  }
  group_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, groups);
}

// ---- Creating ----

void FriendGroupLogic::CreateFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    ResultListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Only the name is required here. An empty member list is valid and leads to a request without
  // members.
  if (group_name.empty()) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  const auto id = result_callbacks_.Hold(std::move(callback));
  // Skips the lookup but joins the same path as a group with members, so the request is built in
  // one place.
  if (user_ids.empty()) {
    HandleIDConvertResponseForCreateGroup(id, group_name,
                                          std::map<std::string, uint64_t>());
    return;
  }
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(&FriendGroupLogic::HandleIDConvertResponseForCreateGroup,
                       weak_factory_.GetWeakPtr(), id, group_name));
}

void FriendGroupLogic::HandleIDConvertResponseForCreateGroup(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    const std::string& group_name,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!result_callbacks_.Has(id))
    return;
  // Members that do not convert are left out; the group is made all the
  // same.
  NamedTinyIDs named = NameTinyIDs(tiny_ids);
  // The tiny ids go into the request, while the matching map of users is kept in the callback for
  // naming the results. They are separate members of |named|, so moving one does not disturb the
  // other.
  services_->Send(
      MakePacket(kAddCommand,
                 FriendGroupCodec::EncodeCreateFriendGroupRequest(
                     services_->GetSelfTinyID(), group_name, named.tiny_ids)),
      imbase::BindOnce(&FriendGroupLogic::HandleCreateFriendGroupResponse,
                       weak_factory_.GetWeakPtr(), id, group_name,
                       std::move(named.users)));
}

void FriendGroupLogic::HandleCreateFriendGroupResponse(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    const std::string& group_name,
    const std::map<uint64_t, std::string>& users,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::vector<FriendOperationResult> results;
  if (!TakeReply(&result_callbacks_, id, code, message, body,
                 &FriendGroupCodec::DecodeCreateFriendGroupResponse,
                 &results)) {
    return;
  }
  // Fills in the results for the caller and returns the user ids whose stored groups have to
  // change.
  const std::vector<std::string> added = NameResults(users, &results);
  // If the storage is already gone, the edit is skipped and the caller still gets success, since
  // the service has made the group.
  if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock())
    storage->EditFriendGroups(added, Edit{Edit::Kind::kAdd, group_name, ""});
  result_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, results);
}

// ---- Deleting and renaming ----

void FriendGroupLogic::DeleteFriendGroup(
    const std::vector<std::string>& group_names,
    ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_names.empty()) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  const auto id = change_callbacks_.Hold(std::move(callback));
  // The names are bound to the reply handler as well as sent, because the storage edit after the
  // reply is made from them.
  services_->Send(
      MakePacket(kDeleteCommand,
                 FriendGroupCodec::EncodeDeleteFriendGroupRequest(
                     services_->GetSelfTinyID(), group_names)),
      imbase::BindOnce(&FriendGroupLogic::HandleDeleteFriendGroupResponse,
                       weak_factory_.GetWeakPtr(), id, group_names));
}

void FriendGroupLogic::HandleDeleteFriendGroupResponse(
    CompletionId<> id,
    const std::vector<std::string>& group_names,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  if (!TakeReply(&change_callbacks_, id, code, message, body,
                 &FriendGroupCodec::DecodeDeleteFriendGroupResponse)) {
    return;
  }
  if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock()) {
    // The storage takes one edit per name, so deleting three groups makes three passes. The edit
    // goes to every friend because the deletion names groups, not members.
    for (const std::string& name : group_names)
      storage->EditEveryFriendGroups(Edit{Edit::Kind::kRemove, name, ""});
  }
  change_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage);
}

void FriendGroupLogic::RenameFriendGroup(const std::string& old_name,
                                         const std::string& new_name,
                                         ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Both names are needed: an empty new name is what a member move sends in the same kind of
  // request.
  if (old_name.empty() || new_name.empty()) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  const auto id = change_callbacks_.Hold(std::move(callback));
  // Renaming uses the same command and encoder as moving members. The member list is empty, so the
  // add flag, passed as true, has no member to apply to.
  services_->Send(
      MakePacket(kUpdateCommand,
                 FriendGroupCodec::EncodeModifyFriendGroupRequest(
                     services_->GetSelfTinyID(), old_name, new_name, true,
                     std::vector<uint64_t>())),
      imbase::BindOnce(&FriendGroupLogic::HandleRenameFriendGroupResponse,
                       weak_factory_.GetWeakPtr(), id, old_name, new_name));
}

void FriendGroupLogic::HandleRenameFriendGroupResponse(
    CompletionId<> id,
    const std::string& old_name,
    const std::string& new_name,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // The decoder needs somewhere to put member results, but a rename has none to report, so they
  // are not passed on.
  std::vector<FriendOperationResult> results;
  if (!TakeReply(&change_callbacks_, id, code, message, body,
                 &FriendGroupCodec::DecodeModifyFriendGroupResponse,
                 &results)) {
    return;
  }
  if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock()) {
    // Both names are carried in the edit so that each friend's stored set can have the old one
    // replaced by the new one.
    storage->EditEveryFriendGroups(
        Edit{Edit::Kind::kRename, old_name, new_name});
  }
  change_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage);
}

// ---- Moving members ----

void FriendGroupLogic::AddFriendsToFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    ResultListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  MoveMembers(group_name, true, user_ids, std::move(callback));
}

void FriendGroupLogic::DeleteFriendsFromFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    ResultListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  MoveMembers(group_name, false, user_ids, std::move(callback));
}

// Shared by adding and removing, with |add| as the only difference. Unlike creation, a move
// without members is refused, because it would have nothing to do.
void FriendGroupLogic::MoveMembers(const std::string& group_name,
                                   bool add,
                                   const std::vector<std::string>& user_ids,
                                   ResultListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_name.empty() || user_ids.empty()) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  const auto id = result_callbacks_.Hold(std::move(callback));
  // |users| stays empty until the lookup returns. The parameter travels by value through the
  // callbacks, so overlapping moves do not share state.
  MemberMoveParam param;
  param.group_name = group_name;
  param.add = add;
  // Going through a set asks for each user id once, even if the caller repeats it.
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(&FriendGroupLogic::HandleIDConvertResponseForMoveMember,
                       weak_factory_.GetWeakPtr(), id, std::move(param)));
}

void FriendGroupLogic::HandleIDConvertResponseForMoveMember(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    MemberMoveParam param,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!result_callbacks_.Has(id))
    return;
  // A move fails only when nobody converts; with some converted, it goes on with those. Creation
  // differs, as it proceeds even with none.
  if (tiny_ids.empty()) {
    LogError(kConvertFailedMessage);
    result_callbacks_.AnswerFailure(id, common::ERR_CONVERT_USER_ID_FAILED,
                                    kConvertFailedMessage);
    return;
  }
  NamedTinyIDs named = NameTinyIDs(tiny_ids);
  // Kept for the reply, which is matched to user ids through this map.
  param.users = std::move(named.users);
  // The body is encoded before the Send call because |param| is moved into the callback there. The
  // order in which arguments are evaluated is not fixed, so encoding inside the call could read a
  // group name that was already moved away. The empty string stands in the place of the new name,
  // as a move renames nothing.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      FriendGroupCodec::EncodeModifyFriendGroupRequest(
          services_->GetSelfTinyID(), param.group_name, std::string(),
          param.add, named.tiny_ids);
  services_->Send(
      MakePacket(kUpdateCommand, std::move(body)),
      imbase::BindOnce(&FriendGroupLogic::HandleMoveGroupMemberResponse,
                       weak_factory_.GetWeakPtr(), id, std::move(param)));
}

void FriendGroupLogic::HandleMoveGroupMemberResponse(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    const MemberMoveParam& param,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::vector<FriendOperationResult> results;
  // A failed reply ends here, so the stored groups stay as they were.
  if (!TakeReply(&result_callbacks_, id, code, message, body,
                 &FriendGroupCodec::DecodeModifyFriendGroupResponse,
                 &results)) {
    return;
  }
  // Only the members the service moved change in the table.
  const std::vector<std::string> moved = NameResults(param.users, &results);
  // The direction bound with the request picks the edit: kAdd puts the group name into the sets of
  // the moved friends, kRemove takes it out.
  if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock()) {
    storage->EditFriendGroups(
        moved, Edit{param.add ? Edit::Kind::kAdd : Edit::Kind::kRemove,
                    param.group_name, ""});
  }
  // The overall code is success even if single members failed; their own codes are in |results|.
  result_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, results);
}

}  // namespace relationship
}  // namespace im
