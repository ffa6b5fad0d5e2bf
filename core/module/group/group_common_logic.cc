/*
 * Creates, dismisses, joins and quits groups, and invites or removes their members, by sending
 * encoded requests through the group services. Each call that passes its checks parks its callback
 * in a shared store and hands only the completion id to the asynchronous steps. The reply handler
 * takes the callback back, decodes the body and answers. Requests that name users first turn user
 * ids into tiny ids, so they take two round trips through the services. For create, dismiss, quit
 * and join, a success then reaches the observer, and success and failure replies are both reported
 * as events. Uninit cuts off outstanding steps and answers whatever is still parked.
 */
#include "core/module/group/group_common_logic.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/group/codec/group_codec_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

namespace {

using common::util::FormatString;

// The type a group of |type| is created under; empty for a type that
// cannot be created.
std::string CreatedType(const std::string& type) {
  // Two accepted types go out under another name: kGroupTypeWork becomes kGroupTypePrivate and
  // kGroupTypeMeeting becomes kGroupTypeChatRoom. The result is therefore one of four types or
  // empty.
  if (type == kGroupTypeWork)
    return kGroupTypePrivate;
  if (type == kGroupTypeMeeting)
    return kGroupTypeChatRoom;
  if (type == kGroupTypePrivate || type == kGroupTypePublic ||
      type == kGroupTypeChatRoom || type == kGroupTypeAVChatRoom) {
    return type;
  }
  return std::string();
}

}  // namespace

// Detaching lets the object be built on one sequence and used on another; the first checked method
// binds it to the sequence it runs on.
GroupCommonLogic::GroupCommonLogic(GroupServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupCommonLogic::~GroupCommonLogic() = default;

// The pointer is raw and not owned, so an observer must be detached with null before it dies. The
// handlers test it just before use, so a change made inside a caller's callback already counts for
// that same reply.
void GroupCommonLogic::SetObserver(Observer* observer) {
  observer_ = observer;
}

// Starting goes through the same reset as stopping, so a second Init without an Uninit still
// answers the earlier calls and cuts off their replies.
void GroupCommonLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  Uninit();
}

void GroupCommonLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Weak pointers go first. A callback run by AnswerAll may start a new request, which then gets a
  // fresh weak pointer; in the reverse order that request's reply would be cut off as well.
  weak_factory_.InvalidateWeakPtrs();
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                         kAbortedByUninitMessage);
}

void GroupCommonLogic::ReportIMEvent(common::EventType type,
                                     int code,
                                     const std::string& message,
                                     const std::string& more_message) {
  services_->ReportIMEvent(type, code, message, more_message);
}

// ---- Create ----

void GroupCommonLogic::CreateGroup(GroupInfo info,
                                   std::vector<GroupMemberInfo> members,
                                   GroupCallback<const std::string&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The name and type checks run before the callback is parked, so bad input is answered inside
  // this call and nothing is sent.
  if (info.group_name.empty()) {
    JOV_LOG(kError, "invalid group_name");
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "invalid group_name", std::string());
    return;
  }
  const std::string type = CreatedType(info.group_type);
  if (type.empty()) {
    JOV_LOG(kError,
            FormatString("invalid group_type:%s", info.group_type.c_str()));
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                            "invalid group type", std::string());
    return;
  }
  // From here on the info carries the mapped type, which is the one the encoder sees.
  info.group_type = type;
  // Members without a user id are dropped, not treated as an error: "a", "", "b" leaves two
  // members.
  std::erase_if(members, [](const GroupMemberInfo& member) {
    return member.user_id.empty();
  });
  // From here the store owns the callback. The bound steps carry only the id, so a step dropped
  // with its weak pointer does not take the callback with it.
  const auto completion = completions_.Hold(std::move(callback));
  // With nobody to convert, also when every entry was just dropped, the conversion round trip is
  // skipped.
  if (members.empty()) {
    SendCreateGroupRequest(completion, std::move(info), members);
    return;
  }
  // The set asks for each user once, while the member list keeps its repeats; each repeat later
  // gets the same tiny id.
  std::set<std::string> user_ids;
  for (const GroupMemberInfo& member : members)
    user_ids.insert(member.user_id);
  services_->GetTinyIDByUserID(
      std::move(user_ids),
      imbase::BindOnce(&GroupCommonLogic::HandleIDConvertResponseForCreate,
                       weak_factory_.GetWeakPtr(), completion, std::move(info),
                       std::move(members)));
}

// Conversion is all or nothing here, unlike for invite and remove. With ids {a: 11, b: 0} and
// members a, b, the first gets 11, the second fails the call, and no request is sent.
void GroupCommonLogic::HandleIDConvertResponseForCreate(
    CompletionId<const std::string&> completion,
    GroupInfo info,
    std::vector<GroupMemberInfo> members,
    const std::map<std::string, uint64_t>& ids) {
  for (GroupMemberInfo& member : members) {
    auto it = ids.find(member.user_id);
    if (it == ids.end() || it->second == 0) {
      // Sent without its tiny id, the member would be some other user, or
      // none; the group is not created.
      const std::string text = FormatString(
          "convert user_id:%s to tiny_id failed", member.user_id.c_str());
      JOV_LOG(kError, text);
      if (GroupCallback<const std::string&> callback =
              completions_.Take<const std::string&>(completion)) {
        std::move(callback).Run(common::ERR_CONVERT_USER_ID_FAILED, text,
                                std::string());
      }
      return;
    }
    member.tiny_id = it->second;
  }
  SendCreateGroupRequest(completion, std::move(info), members);
}

void GroupCommonLogic::SendCreateGroupRequest(
    CompletionId<const std::string&> completion,
    GroupInfo info,
    const std::vector<GroupMemberInfo>& members) {
  // The body is encoded before the info is moved into the reply binding; the reply handler needs
  // the info for its group id.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeCreateGroupRequest(info, members);
  services_->Send(kCreateGroupCommand, std::move(*body),
                  imbase::BindOnce(
                      &GroupCommonLogic::HandlerCreateGroupResponse,
                      weak_factory_.GetWeakPtr(), completion, std::move(info)));
}

void GroupCommonLogic::HandlerCreateGroupResponse(
    CompletionId<const std::string&> completion,
    GroupInfo info,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  GroupCallback<const std::string&> callback =
      completions_.Take<const std::string&>(completion);
  // No callback means the completion is no longer held, so the reply is ignored whole: no
  // decoding, no observer call and no event.
  if (callback.is_null())
    return;
  std::string group_id;
  std::string long_polling_key;
  std::string recent_member_key;
  ReplyOutcome outcome = ReadReply(code, message, [&] {
    return codec_.DecodeCreateGroupResponse(body, &group_id, &long_polling_key,
                                            &recent_member_key);
  });
  // A reply may leave out the group id when the caller chose one: with "g1" in the request and
  // nothing in the reply, the result is "g1".
  if (outcome.code == 0 && group_id.empty())
    group_id = info.group_id;
  // With no id from either side, a successful reply becomes a failure, so neither the caller nor
  // the observer is handed an empty group id as a success.
  if (outcome.code == 0 && group_id.empty()) {
    outcome = {common::ERR_DECODE_RESPONSE_FAILED,
               "create group response without group_id"};
    LogGroupError(outcome.code, outcome.message);
  }
  if (outcome.code != 0) {
    // On failure the caller is answered and the event reported, but the observer hears nothing.
    std::move(callback).Run(outcome.code, outcome.message, std::string());
    ReportIMEvent(common::EventType::kCreateGroup, outcome.code,
                  outcome.message, std::string());
    return;
  }
  JOV_LOG(kInfo,
          FormatString("CreateGroup Success|group_id:%s", group_id.c_str()));
  // The caller is answered first, then the observer, then the event goes out. Members are still
  // read after the callback returns, so the callback must not destroy this object.
  std::move(callback).Run(0, kOKMessage, group_id);
  // The two keys go to the observer alone; the caller receives just the group id.
  if (observer_)
    observer_->OnCreateGroup(group_id, long_polling_key, recent_member_key);
  ReportIMEvent(common::EventType::kCreateGroup, 0, kOKMessage,
                "create group, groupid:" + group_id);
}

// ---- Dismiss, join and quit ----

// What differs between dismissing and leaving a group.
struct GroupCommonLogic::Departure {
  const char* command;
  // Pointers to codec methods, applied to codec_ when used, so an encoder or decoder must match
  // these signatures exactly to fit the table.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> (GroupCommonCodec::*encode)(
      const std::string& group_id) const;
  imbase::Value (GroupCommonCodec::*decode)(
      const basic::YRCopyOnWriteBuffer& body) const;
  common::EventType event;
  // A format string with exactly one %s, filled with the group id.
  const char* success_log;
  // The group id is appended directly, so the prefix brings its own separator: "quit group,
  // groupid:" and "g1" give "quit group, groupid:g1".
  const char* report_prefix;
  void (Observer::*notify)(const std::string& group_id);
};

// static
const GroupCommonLogic::Departure GroupCommonLogic::kDismiss = {
    kDeleteGroupCommand,
    &GroupCommonCodec::EncodeDeleteGroupRequest,
    &GroupCommonCodec::DecodeDeleteGroupResponse,
    common::EventType::kDeleteGroup,
    "DeleteGroup Success|group_id:%s",
    "delete group, groupid:",
    &Observer::OnDeleteGroup};

// static
const GroupCommonLogic::Departure GroupCommonLogic::kQuit = {
    kQuitGroupCommand,
    &GroupCommonCodec::EncodeQuitGroupRequest,
    &GroupCommonCodec::DecodeQuitGroupResponse,
    common::EventType::kQuitGroup,
    "QuitGroup Success|group_id:%s",
    "quit group, groupid:",
    &Observer::OnQuitGroup};

void GroupCommonLogic::DeleteGroup(const std::string& group_id,
                                   GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LeaveGroup(kDismiss, group_id, std::move(callback));
}

void GroupCommonLogic::QuitGroup(const std::string& group_id,
                                 GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  LeaveGroup(kQuit, group_id, std::move(callback));
}

// Shared path of dismiss and quit; the table passed in supplies the command, codec methods, event,
// texts and observer method, so a change here affects both.
void GroupCommonLogic::LeaveGroup(const Departure& departure,
                                  const std::string& group_id,
                                  GroupCallback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  const auto completion = completions_.Hold(std::move(callback));
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      (codec_.*departure.encode)(group_id);
  // The reply binding keeps the address of the table, not a copy. That works because kDismiss and
  // kQuit are static; a table built on the stack would be gone when the reply comes.
  services_->Send(departure.command, std::move(*body),
                  imbase::BindOnce(&GroupCommonLogic::HandleLeaveGroupResponse,
                                   weak_factory_.GetWeakPtr(), &departure,
                                   completion, group_id));
}

void GroupCommonLogic::HandleLeaveGroupResponse(
    const Departure* departure,
    CompletionId<> completion,
    std::string group_id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  GroupCallback<> callback = completions_.Take<>(completion);
  if (callback.is_null())
    return;
  // The arrow binds tighter than the pointer-to-member operator, so the decoder is looked up in
  // the table first and then applied to codec_. The parentheses around it are required, since a
  // call binds tighter still.
  const ReplyOutcome outcome = ReadReply(
      code, message, [&] { return (codec_.*departure->decode)(body); });
  if (outcome.code != 0) {
    std::move(callback).Run(outcome.code, outcome.message);
    ReportIMEvent(departure->event, outcome.code, outcome.message,
                  std::string());
    return;
  }
  JOV_LOG(kInfo, FormatString(departure->success_log, group_id.c_str()));
  std::move(callback).Run(0, kOKMessage);
  // Reached only on success, after the caller has been answered; the table decides whether this is
  // OnDeleteGroup or OnQuitGroup.
  if (observer_)
    (observer_->*departure->notify)(group_id);
  ReportIMEvent(departure->event, 0, kOKMessage,
                departure->report_prefix + group_id);
}

void GroupCommonLogic::JoinGroup(const std::string& group_id,
                                 const std::string& message,
                                 GroupCallback<bool> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  const auto completion = completions_.Hold(std::move(callback));
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      codec_.EncodeJoinGroupRequest(group_id, message);
  services_->Send(
      kJoinGroupCommand, std::move(*body),
      imbase::BindOnce(&GroupCommonLogic::HandleJoinGroupResponse,
                       weak_factory_.GetWeakPtr(), completion, group_id));
}

void GroupCommonLogic::HandleJoinGroupResponse(
    CompletionId<bool> completion,
    std::string group_id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  GroupCallback<bool> callback = completions_.Take<bool>(completion);
  if (callback.is_null())
    return;
  std::string long_polling_key;
  std::string recent_member_key;
  bool flag = false;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    return codec_.DecodeJoinGroupResponse(body, &long_polling_key,
                                          &recent_member_key, &flag);
  });
  if (outcome.code != 0) {
    // On failure the flag is given as false, whatever the decoder may have written to it.
    std::move(callback).Run(outcome.code, outcome.message, false);
    ReportIMEvent(common::EventType::kJoinGroup, outcome.code, outcome.message,
                  std::string());
    return;
  }
  JOV_LOG(kInfo,
          FormatString("JoinGroup Success|group_id:%s", group_id.c_str()));
  // The decoded flag goes to the caller unchanged. It does not steer what follows: the observer
  // and the event get the join for either value.
  std::move(callback).Run(0, kOKMessage, flag);
  if (observer_)
    observer_->OnJoinGroup(group_id, long_polling_key, recent_member_key);
  ReportIMEvent(common::EventType::kJoinGroup, 0, kOKMessage,
                "join group, groupid:" + group_id);
}

// ---- Invite and remove ----

void GroupCommonLogic::InviteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& extra,
    GroupCallback<const MemberResults&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ConvertMemberUserIDs(true, group_id, user_ids, extra, std::move(callback));
}

void GroupCommonLogic::DeleteGroupMembers(
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& reason,
    GroupCallback<const MemberResults&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ConvertMemberUserIDs(false, group_id, user_ids, reason, std::move(callback));
}

// Common first half of invite and remove. The text is the invite's extra or the removal's reason,
// and the flag travels along to pick the request once the ids are known.
void GroupCommonLogic::ConvertMemberUserIDs(
    bool invite,
    const std::string& group_id,
    const std::vector<std::string>& user_ids,
    const std::string& text,
    GroupCallback<const MemberResults&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty() || user_ids.empty()) {
    return AnswerInvalidParams(std::move(callback));
  }
  MemberResults results;
  // One result per requested entry, in the caller's order and with repeats, each starting as not
  // handled. For "b", "a", "b" there are three results, while the conversion below asks only for a
  // and b.
  for (const std::string& user_id : user_ids) {
    GroupMemberOperationResult result;
    result.user_id = user_id;
    result.result = kMemberNotHandled;
    results.push_back(result);
  }
  const auto completion = completions_.Hold(std::move(callback));
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(&GroupCommonLogic::HandleIDConvertResponseForMembers,
                       weak_factory_.GetWeakPtr(), invite, completion, group_id,
                       std::move(results), text));
}

void GroupCommonLogic::HandleIDConvertResponseForMembers(
    bool invite,
    CompletionId<const MemberResults&> completion,
    std::string group_id,
    MemberResults results,
    std::string text,
    const std::map<std::string, uint64_t>& ids) {
  // Ascending user ids: the order of the map.
  std::vector<uint64_t> tiny_ids;
  // Users without a tiny id are left out of the request but do not stop it: {a: 11, b: 0} sends
  // just 11, and b stays not handled in the results.
  for (const auto& [user_id, tiny_id] : ids) {
    if (tiny_id != 0)
      tiny_ids.push_back(tiny_id);
  }
  // Nothing was converted, so nothing is sent. This failure still hands over the full list, all
  // not handled, while a failed reply gives an empty one.
  if (tiny_ids.empty()) {
    if (GroupCallback<const MemberResults&> callback =
            completions_.Take<const MemberResults&>(completion)) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "convert all userid to tinyid failed", results);
    }
    return;
  }
  // The reply handlers recognise users by tiny id, not user id, so it must be stored before the
  // results move into the binding. A stored 0 marks an entry that was not part of the request.
  for (GroupMemberOperationResult& result : results) {
    auto it = ids.find(result.user_id);
    if (it != ids.end())
      result.tiny_id = it->second;
  }
  // The replies need separate handlers: an invite reply carries a result per user, a removal reply
  // only an overall outcome.
  if (invite) {
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
        codec_.EncodeInviteGroupMemberRequest(group_id, tiny_ids, text);
    services_->Send(
        kInviteMemberCommand, std::move(*body),
        imbase::BindOnce(&GroupCommonLogic::HandleInviteMemberResponse,
                         weak_factory_.GetWeakPtr(), completion,
                         std::move(results)));
  } else {
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
        codec_.EncodeDeleteGroupMemberRequest(group_id, tiny_ids, text);
    services_->Send(
        kDeleteMemberCommand, std::move(*body),
        imbase::BindOnce(&GroupCommonLogic::HandleDeleteMemberResponse,
                         weak_factory_.GetWeakPtr(), completion,
                         std::move(results)));
  }
}

void GroupCommonLogic::HandleInviteMemberResponse(
    CompletionId<const MemberResults&> completion,
    MemberResults results,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  GroupCallback<const MemberResults&> callback =
      completions_.Take<const MemberResults&>(completion);
  if (callback.is_null())
    return;
  MemberResults answered;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    // The decoder needs somewhere to put the group id, but the value is not used; the results
    // depend on the tiny ids alone.
    std::string group_id;
    return codec_.DecodeInviteGroupMemberResponse(body, &group_id, &answered);
  });
  if (outcome.code != 0) {
    std::move(callback).Run(outcome.code, outcome.message, MemberResults());
    return;
  }
  // A user's answer lands on the first entry of its tiny id; the same user
  // named again keeps "not handled".
  for (const GroupMemberOperationResult& member : answered) {
    for (GroupMemberOperationResult& result : results) {
      // The zero test keeps an answer with tiny id 0 from landing on a user who was never
      // converted. For a, b, a with ids 11 and 22, an answer for 11 changes the first entry and
      // leaves the third.
      if (result.tiny_id != 0 && result.tiny_id == member.tiny_id) {
        result.result = member.result;
        break;
      }
    }
  }
  std::move(callback).Run(0, kOKMessage, results);
}

// The removal reply has no per-user results, so success is worked out from which entries had a
// tiny id to send.
void GroupCommonLogic::HandleDeleteMemberResponse(
    CompletionId<const MemberResults&> completion,
    MemberResults results,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  GroupCallback<const MemberResults&> callback =
      completions_.Take<const MemberResults&>(completion);
  if (callback.is_null())
    return;
  const ReplyOutcome outcome = ReadReply(code, message, [&] {
    std::string group_id;
    return codec_.DecodeDeleteGroupMemberResponse(body, &group_id);
  });
  if (outcome.code != 0) {
    std::move(callback).Run(outcome.code, outcome.message, MemberResults());
    return;
  }
  // The service took the removal of every user the request named.
  for (GroupMemberOperationResult& result : results) {
    // Repeats are all marked here, unlike for invites: a (11), b (0), a (11) ends as handled, not
    // handled, handled.
    if (result.tiny_id != 0)
      result.result = kMemberHandled;
  }
  std::move(callback).Run(0, kOKMessage, results);
}

}  // namespace group
}  // namespace im
