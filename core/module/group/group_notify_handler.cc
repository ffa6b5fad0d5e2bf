/*
 * Turns the group notices that arrive through the notification center into calls on an internal
 * observer and on the application's group observer. Intake drops what it cannot use and puts the
 * rest in one queue per group; HandleQueue then has the delegate look up the group's type before
 * each notice and passes both to the tips or the system handler. Notices of one group therefore go
 * out one at a time, in order of arrival, while a slow lookup for one group does not hold up
 * another. Init starts the intake; Uninit stops it, discards the waiting notices and cuts off
 * lookup answers still to come. A notice that arrives while no delegate is set is dropped.
 */
#include "core/module/group/group_notify_handler.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/bind.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/group/group_util.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace group {

namespace {

using common::util::FormatString;
using InfoFlag = GroupInfoModifyParam::ModifyFlag;
using MemberFlag = GroupMemberInfoModifyParam::ModifyFlag;

// The sub type is looked at only for group messages, so the same number on another kind of message
// does not count. The cast may yield a value outside the enumeration; it ends in the default
// branch.
bool IsGroupNotice(const Message& message) {
  if (message.message_type != MessageType::kGroup)
    return false;
  switch (static_cast<MessageSubType>(message.message_sub_type)) {
    case MessageSubType::kGroupTips:
    case MessageSubType::kGroupTips2:
    case MessageSubType::kGroupSystem:
      return true;
    default:
      return false;
  }
}

// The members of a notice, each named as a member of |group_id| (the
// notice's records carry no group).
std::vector<GroupMemberInfo> InGroup(const std::string& group_id,
                                     std::vector<GroupMemberInfo> members) {
  // The list came in by value, so the stamping changes this copy and not the records inside the
  // notice.
  for (GroupMemberInfo& member : members)
    member.group_id = group_id;
  return members;
}

// Fills in just the identity and the flag word. The caller must then set the very field that
// |flag| names, because the flag tells the receiver which fields to read.
GroupMemberInfoModifyParam MemberChange(const std::string& group_id,
                                        const std::string& user_id,
                                        uint64_t tiny_id,
                                        uint32_t flag) {
  GroupMemberInfoModifyParam param;
  param.member_info.group_id = group_id;
  param.member_info.user_id = user_id;
  param.member_info.tiny_id = tiny_id;
  param.modify_flag = flag;
  return param;
}

// The operator's member record; a notice without one names the operator
// by its ids alone.
template <typename Element>
GroupMemberInfo OperatorOf(const std::string& group_id,
                           const Element& element) {
  GroupMemberInfo member = element.operator_member_info;
  // The fallback needs both ids to be missing. A record with just one of them is kept as it is,
  // and the other id is not filled in from the element.
  if (member.tiny_id == 0 && member.user_id.empty()) {
    member.tiny_id = element.operator_tiny_id;
    member.user_id = element.operator_user_id;
  }
  member.group_id = group_id;
  return member;
}

// The targets' member records; a notice without them names the targets by
// their ids alone.
std::vector<GroupMemberInfo> TargetsOf(const std::string& group_id,
                                       const GroupTipsElement& tips) {
  std::vector<GroupMemberInfo> members = tips.target_member_info_list;
  if (members.empty()) {
    // The user ids hold only those that converted: they pair with the tiny
    // ids only when all did.
    const std::vector<uint64_t>& tiny_ids = tips.target_tiny_id_list;
    const std::vector<std::string>& user_ids = tips.target_user_id_list;
    // With tiny ids {11, 12, 13} and user ids {"a", "c"}, index 1 would wrongly give "c" to 12.
    // The sizes differ (2 against 3), so all three members go out with their tiny id alone.
    const bool paired = user_ids.size() == tiny_ids.size();
    for (size_t i = 0; i < tiny_ids.size(); ++i) {
      GroupMemberInfo member;
      member.tiny_id = tiny_ids[i];
      if (paired)
        member.user_id = user_ids[i];
      members.push_back(std::move(member));
    }
  }
  return InGroup(group_id, std::move(members));
}

// |seconds| after the server's |now| (in seconds), within 32 bits.
uint32_t SecondsAfter(uint64_t now, uint32_t seconds) {
  // The sum is formed in 64 bits and capped before the cast, so a far end time stays at the
  // maximum instead of wrapping round to a time long past: 4294967290 + 10 gives 4294967295, not
  // 4. Zero seconds gives |now| itself.
  return static_cast<uint32_t>(std::min<uint64_t>(
      now + seconds, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

GroupNotifyHandler::GroupQueue::GroupQueue() = default;
GroupNotifyHandler::GroupQueue::~GroupQueue() = default;

GroupNotifyHandler::GroupNotifyHandler(GroupServices* services)
    : services_(services) {
  // The object may be built on another sequence than the one it works on; the checker binds to the
  // sequence of the first checked call.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

GroupNotifyHandler::~GroupNotifyHandler() {
  // Covers destruction without a preceding Uninit; after Uninit the flag is false and nothing is
  // removed twice.
  if (registered_) {
    common::NotificationCenter::GetInstance()->RemoveObserver(
        common::kNotifyReceiveNotifyMessage, this);
  }
}

// Not owned. Null is allowed: the handlers test the pointer before they call it, and the
// application's observer is served regardless.
void GroupNotifyHandler::SetObserver(Observer* observer) {
  observer_ = observer;
}

void GroupNotifyHandler::SetDelegate(Delegate* delegate) {
  delegate_ = delegate;
}

void GroupNotifyHandler::SetGroupObserver(
    std::weak_ptr<IMGroupObserver> observer) {
  // Held weakly, so this handler does not keep the application's observer alive. It is locked anew
  // for each element of a notice.
  group_observer_ = std::move(observer);
}

void GroupNotifyHandler::Init() {
  // Makes a repeated Init start afresh: the old registration goes first, so a notice is not
  // delivered twice, and nothing queued before is carried over.
  Uninit();
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifyReceiveNotifyMessage, this,
      imbase::BindRepeating(&GroupNotifyHandler::OnReceiveGroupNotifyMessage,
                            weak_factory_.GetWeakPtr()));
  registered_ = true;
}

void GroupNotifyHandler::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (registered_) {
    common::NotificationCenter::GetInstance()->RemoveObserver(
        common::kNotifyReceiveNotifyMessage, this);
    registered_ = false;
  }
  // Lookup answers are bound to weak pointers, so this turns the outstanding ones into no-ops.
  // Otherwise an answer asked for before Uninit could be taken for the lookup of a new queue with
  // the same group id.
  weak_factory_.InvalidateWeakPtrs();
  // handling_ is left alone: if Uninit is called from inside a notice's handling, the HandleQueue
  // loop further up the stack finds its queue gone and takes its group out of the set itself.
  queues_.clear();
  queued_ = 0;
}

// ---- Intake ----

void GroupNotifyHandler::OnReceiveGroupNotifyMessage(
    MessageSource source,
    std::shared_ptr<Message> message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!message || !IsGroupNotice(*message))
    return;
  // Notices lead to reports of joins, removals and dismissals, so a group notice from an ordinary
  // sender must go no further than this.
  if (!IsFromService(message.get())) {
    JOV_LOG(kWarn,
            FormatString("group notice not sent by the service ignored|"
                         "group_id:%s|sender:%s|sender_tiny_id:%llu",
                         message->group_id.c_str(),
                         message->sender_user_id.c_str(),
                         static_cast<unsigned long long>(
                             message->sender_tiny_id)));
    return;
  }
  if (!delegate_) {
    JOV_LOG(kError, "invalid delegate");
    return;
  }
  // The id is the key of the queue and of the type lookup, so a notice without one cannot be
  // placed.
  if (message->group_id.empty()) {
    JOV_LOG(kError, "group notice without group_id ignored");
    return;
  }
  JOV_LOG(kInfo, FormatString("mssage_source:%s|message:\n%s",
                              common::util::ConvertMessageSource(source).c_str(),
                              message->ToBriefString().c_str()));
  // A copy, because the message is moved into the queue below while the id is still needed for
  // HandleQueue.
  const std::string group_id = message->group_id;
  // Uses find rather than operator[], so that a dropped notice does not leave an empty queue
  // behind.
  auto waiting = queues_.find(group_id);
  // Two limits apply: one on the notices waiting in all groups together and one per group, which
  // keeps a single busy group from using up the whole allowance. At a limit the new notice is
  // dropped and those already waiting keep their places. A notice being handled has left its queue
  // and no longer counts.
  if (queued_ >= kMaxQueuedNotices ||
      (waiting != queues_.end() &&
       waiting->second.messages.size() >= kMaxQueuedNoticesPerGroup)) {
    JOV_LOG(kError, FormatString("too many group notices waiting, dropped|"
                                 "group_id:%s",
                                 group_id.c_str()));
    return;
  }
  queues_[group_id].messages.push_back(std::move(message));
  ++queued_;
  HandleQueue(group_id);
}

// Works through one group's queue until it is empty or must wait for a lookup. For two waiting
// notices A and B the order is: look up the type, handle A, look up again, handle B. It is entered
// when a notice arrives and when a lookup is answered; |group_id| must not refer into the queue,
// which may vanish during the loop.
void GroupNotifyHandler::HandleQueue(const std::string& group_id) {
  // A lookup answered inside the call comes back here; the loop below goes
  // on with it instead.
  if (!handling_.insert(group_id).second)
    return;
  for (;;) {
    // Found anew in each round, since the calls made below can lead to Uninit, which clears
    // queues_ and invalidates both the iterator and the reference.
    auto it = queues_.find(group_id);
    if (it == queues_.end())
      break;
    GroupQueue& queue = it->second;
    // No lookup can be outstanding here: one is started only while a notice waits, and a notice is
    // taken out only once its type is known. Erasing the queue therefore loses no answer.
    if (queue.messages.empty()) {
      queues_.erase(it);
      break;
    }
    // The answer will call HandleQueue again. Notices that arrive meanwhile queue up behind this
    // one without starting a second lookup.
    if (queue.looking_up)
      break;
    if (!queue.type_known) {
      // Must be set before the call. If the delegate answers at once, HandleGroupType clears the
      // flag inside the call; setting it afterwards would leave the queue waiting for an answer
      // that has already come.
      queue.looking_up = true;
      delegate_->GetGroupType(
          group_id, imbase::BindOnce(&GroupNotifyHandler::HandleGroupType,
                                     weak_factory_.GetWeakPtr(), group_id));
      // The next round tells the two cases apart: after an immediate answer type_known is set and
      // the notice is handled, otherwise looking_up ends the loop.
      continue;
    }
    // Everything the handler needs is moved or copied out, and the queue's state is settled,
    // before the observers are called. They may cause queues_ to be cleared, after which |queue|
    // must not be touched; the count is lowered first so that a reset to 0 is not followed by a
    // decrement.
    std::shared_ptr<Message> message = std::move(queue.messages.front());
    queue.messages.pop_front();
    --queued_;
    const std::string group_type = queue.group_type;
    // The type serves one notice only. The next one gets a lookup made after this notice was
    // handed on, so it can reflect what this notice changed.
    queue.type_known = false;
    queue.group_type.clear();
    HandleGroupNotifyMessage(group_type, message.get());
  }
  handling_.erase(group_id);
}

void GroupNotifyHandler::HandleGroupType(std::string group_id,
                                         const int& code,
                                         const std::string& message,
                                         const std::string& group_type) {
  auto it = queues_.find(group_id);
  if (it == queues_.end())
    return;
  if (code != 0) {
    // Handled all the same, as a group of unknown type: a dismissal or a
    // removal must not be lost because the group cannot be looked up. That
    // is mostly a group that is gone (a notice of a group the user has just
    // dismissed or left), which is no fault; a lookup that failed has been
    // logged at its level where it failed.
    JOV_LOG(kInfo, FormatString("group notice handled without the group's "
                                "type|group_id:%s|error_code:%d|"
                                "error_message:%s",
                                group_id.c_str(), code, message.c_str()));
  }
  it->second.looking_up = false;
  it->second.type_known = true;
  // On an error the type is empty, whatever text came with the answer.
  it->second.group_type = code == 0 ? group_type : std::string();
  // When the answer came inside GetGroupType this returns at once, as the group is still in
  // handling_, and the outer loop carries on. When it came later, this call runs the loop.
  HandleQueue(group_id);
}

void GroupNotifyHandler::HandleGroupNotifyMessage(const std::string& group_type,
                                                  Message* message) {
  switch (static_cast<MessageSubType>(message->message_sub_type)) {
    case MessageSubType::kGroupTips:
    case MessageSubType::kGroupTips2:
      HandleGroupTipsNotify(message->group_id, group_type, message);
      break;
    case MessageSubType::kGroupSystem:
      HandleGroupSystemNotify(message->group_id, group_type, message);
      break;
    default:
      break;
  }
}

// ---- Group tips ----

void GroupNotifyHandler::HandleGroupTipsNotify(const std::string& group_id,
                                               const std::string& group_type,
                                               Message* message) {
  // A notice may hold several elements; they are reported in their order, and elements of another
  // type are skipped.
  for (const std::unique_ptr<MessageBaseElement>& element : message->elements) {
    if (!element || element->element_type != ElementType::kGroupTips)
      continue;
    auto* tips = static_cast<GroupTipsElement*>(element.get());
    // Written into the message's own element, so other holders of the same message see the type as
    // well.
    tips->group_type = group_type;
    const std::vector<GroupMemberInfo> targets = TargetsOf(group_id, *tips);
    const GroupMemberInfo op_user = OperatorOf(group_id, *tips);
    // The lock keeps the application's observer alive through the calls for this element. It is
    // null once the application has released the observer, and the internal observer is still
    // told.
    std::shared_ptr<IMGroupObserver> engine = group_observer_.lock();

    switch (tips->group_tips_type) {
      case GroupTipsType::kMemberJoin: {
        if (observer_)
          observer_->OnGroupMemberEnter(group_id, group_type, targets);
        // The user hears of its own entry through the system notice.
        std::vector<GroupMemberInfo> others = targets;
        // The internal observer was given the full list above; only the application's copy loses
        // the user. If the user was the sole one to join, that copy is empty and the application
        // gets no call from this notice.
        const uint64_t self = services_->GetSelfTinyID();
        auto own = std::find_if(others.begin(), others.end(),
                                [self](const GroupMemberInfo& member) {
                                  return member.tiny_id == self;
                                });
        if (own != others.end())
          others.erase(own);
        if (engine && !others.empty()) {
          if (group_type == kGroupTypePrivate)
            engine->OnMemberInvited(group_id, op_user, others);
          else
            engine->OnMemberEnter(group_id, others);
        }
        break;
      }
      // The one who quits is the operator of the notice, so the leaving member is taken from
      // |op_user| and not from the targets.
      case GroupTipsType::kMemberQuit:
        if (observer_)
          observer_->OnGroupMemberLeave(group_id, group_type, {op_user});
        if (engine)
          engine->OnMemberLeave(group_id, {op_user});
        break;
      case GroupTipsType::kMemberKicked:
        if (observer_)
          observer_->OnGroupMemberLeave(group_id, group_type, targets);
        if (engine)
          engine->OnMemberKicked(group_id, op_user, targets);
        break;
      case GroupTipsType::kGrantAdministrator:
      case GroupTipsType::kRevokeAdministrator: {
        const bool grant =
            tips->group_tips_type == GroupTipsType::kGrantAdministrator;
        if (observer_) {
          // The internal observer gets one change per target, with the new role spelled out, while
          // the application gets a single call with the whole list.
          for (const GroupMemberInfo& target : targets) {
            GroupMemberInfoModifyParam param = MemberChange(
                group_id, target.user_id, target.tiny_id, MemberFlag::kModifyRole);
            param.member_info.role = grant ? GroupMemberRole::kAdministrator
                                           : GroupMemberRole::kMember;
            observer_->OnGroupMemberInfoChanged(group_id, group_type, param);
          }
        }
        if (engine && grant)
          engine->OnGrantGroupAdministrator(group_id, op_user, targets);
        else if (engine)
          engine->OnRevokeGroupAdministrator(group_id, op_user, targets);
        break;
      }
      case GroupTipsType::kGroupInfoChanged: {
        // Collects all changes of the notice into one parameter, so the internal observer gets one
        // call instead of one per item. Each item adds its flag to the word; if two items name the
        // same field, the later value stands.
        GroupInfoModifyParam param;
        param.group_info.group_id = group_id;
        for (const GroupInfoChangeItem& item : tips->group_info_change_list) {
          GroupInfo& info = param.group_info;
          switch (item.change_type) {
            case GroupInfoChangeType::kName:
              param.modify_flag |= InfoFlag::kModifyGroupName;
              info.group_name = item.value;
              break;
            case GroupInfoChangeType::kIntroduction:
              param.modify_flag |= InfoFlag::kModifyIntroduction;
              info.introduction = item.value;
              break;
            case GroupInfoChangeType::kNotification:
              param.modify_flag |= InfoFlag::kModifyNotification;
              info.notification = item.value;
              break;
            case GroupInfoChangeType::kFaceUrl:
              param.modify_flag |= InfoFlag::kModifyFaceUrl;
              info.face_url = item.value;
              break;
            case GroupInfoChangeType::kOwner:
              param.modify_flag |= InfoFlag::kModifyOwner;
              info.owner_tiny_id = item.owner_tiny_id;
              info.owner_user_id = item.owner_user_id;
              break;
            case GroupInfoChangeType::kCustom:
              param.modify_flag |= InfoFlag::kModifyCustomInfo;
              // Custom entries are gathered by key, so several items of this type add up rather
              // than replace one another.
              info.custom_info[item.key] = item.value;
              break;
            case GroupInfoChangeType::kAttribute:
              // Attribute changes are passed on directly and set no flag. A notice with nothing
              // else in it ends without OnGroupInfoChanged; in a mixed notice the application
              // still finds the attribute items in the list it is given.
              if (observer_) {
                observer_->OnReceiveGroupAttributeNotify(
                    group_id, item.attribute_change_type,
                    item.attribute_number, item.attribute_keys);
              }
              break;
          }
        }
        if (param.modify_flag != 0) {
          if (observer_)
            observer_->OnGroupInfoChanged(group_id, group_type, param);
          if (engine)
            engine->OnGroupInfoChanged(group_id, tips->group_info_change_list);
        }
        break;
      }
      case GroupTipsType::kGroupMemberInfoChanged: {
        if (observer_) {
          // The clock gives milliseconds and the mute times are in seconds. It is read once, so
          // that all items of the notice count from the same moment.
          const uint64_t now = services_->GetSyncTimeInMS() / 1000;
          for (const GroupMemberInfoChangeItem& item :
               tips->group_member_info_change_list) {
            GroupMemberInfoModifyParam param =
                MemberChange(group_id, item.user_id, item.tiny_id,
                             MemberFlag::kModifyShutupTime);
            // The item holds a duration, the member record an end time: with |now| at 1000000 and
            // 600 seconds the record says 1000600. The application receives the items unchanged
            // below, with the duration still in them.
            param.member_info.shutup_time = SecondsAfter(now, item.shutup_time);
            observer_->OnGroupMemberInfoChanged(group_id, group_type, param);
          }
        }
        if (engine) {
          engine->OnGroupMemberInfoChanged(
              group_id, tips->group_member_info_change_list);
        }
        break;
      }
      case GroupTipsType::kNone:
        break;
    }
    // Independent of the kind of tips: the count may come along with any of them, even kNone, and
    // goes to the internal observer alone.
    if (tips->has_online_member_count && observer_) {
      observer_->OnGroupOnlineMemberCountChanged(
          group_id, tips->online_member_count_info.online_member_count,
          tips->online_member_count_info.expired_time);
    }
  }
}

// ---- Group system notices ----

GroupMemberInfo GroupNotifyHandler::CreateGroupMemberInfoWithSelf(
    const std::string& group_id) {
  // For notices that concern the user itself, the member record is built from the user's own
  // profile. Fields that belong to the membership, such as role and name card, keep their defaults
  // and say nothing about the real values.
  const UserInfo self = services_->GetSelfUserInfo();
  GroupMemberInfo member;
  member.group_id = group_id;
  member.user_id = self.user_id;
  member.tiny_id = self.tiny_id;
  member.nick_name = self.nick_name;
  member.face_url = self.face_url;
  return member;
}

void GroupNotifyHandler::HandleGroupSystemNotify(const std::string& group_id,
                                                 const std::string& group_type,
                                                 Message* message) {
  for (const std::unique_ptr<MessageBaseElement>& element : message->elements) {
    if (!element || element->element_type != ElementType::kGroupSystem)
      continue;
    const auto* system = static_cast<const GroupSystemElement*>(element.get());
    const GroupMemberInfo op_user = OperatorOf(group_id, *system);
    const std::string& reason = system->operate_reason;

    // The internal observer first.
    switch (system->group_system_type) {
      // Three ways into a group end in the same internal call; the differences matter only to the
      // application's calls below. The group type plays no part here, so a failed type lookup does
      // not affect entering or leaving.
      case GroupSystemType::kJoinGroupAcceptResponse:
      case GroupSystemType::kGroupCreated:
      case GroupSystemType::kInvitedIntoGroup:
        if (observer_)
          observer_->OnEnterGroup(group_id);
        break;
      case GroupSystemType::kKickedFromGroup:
      case GroupSystemType::kGroupDismiss:
      case GroupSystemType::kQuitGroup:
      case GroupSystemType::kGroupRecycled:
        if (observer_)
          observer_->OnLeaveGroup(group_id);
        break;
      // Join requests, refusals and custom data do not change whether the user is in the group, so
      // the internal observer is not called for them.
      default:
        break;
    }

    // Then the application.
    std::shared_ptr<IMGroupObserver> engine = group_observer_.lock();
    // Goes on to the next element instead of returning, because the internal observer must still
    // hear of the remaining ones.
    if (!engine)
      continue;
    switch (system->group_system_type) {
      case GroupSystemType::kJoinGroupRequest:
        engine->OnReceiveGroupJoinRequest(group_id, op_user, reason);
        break;
      case GroupSystemType::kJoinGroupAcceptResponse:
        // An accepted request gives two calls, in this order: first the user's own entry, then the
        // answer to its request with the operator and the reason.
        engine->OnMemberEnter(group_id,
                              {CreateGroupMemberInfoWithSelf(group_id)});
        engine->OnReceiveGroupJoinResponse(group_id, op_user,
                                           GroupResponseType::kAgree, reason);
        break;
      case GroupSystemType::kJoinGroupRefuseResponse:
        engine->OnReceiveGroupJoinResponse(group_id, op_user,
                                           GroupResponseType::kRefuse, reason);
        break;
      case GroupSystemType::kKickedFromGroup:
        engine->OnMemberKicked(group_id, op_user,
                               {CreateGroupMemberInfoWithSelf(group_id)});
        break;
      case GroupSystemType::kGroupDismiss:
        engine->OnGroupDismissed(group_id, op_user);
        break;
      case GroupSystemType::kGroupCreated:
        engine->OnNewGroupCreated(group_id);
        break;
      case GroupSystemType::kInvitedIntoGroup:
        // The same split as for join tips: in a private group the entry is reported as an
        // invitation that names the operator, in other groups as a plain entry without one.
        if (group_type == kGroupTypePrivate) {
          engine->OnMemberInvited(group_id, op_user,
                                  {CreateGroupMemberInfoWithSelf(group_id)});
        } else {
          engine->OnMemberEnter(group_id,
                                {CreateGroupMemberInfoWithSelf(group_id)});
        }
        break;
      case GroupSystemType::kQuitGroup:
        engine->OnQuitFromGroup(group_id);
        break;
      case GroupSystemType::kGroupRecycled:
        engine->OnGroupRecycled(group_id, op_user);
        break;
      case GroupSystemType::kCustomInfo:
        engine->OnReceiveCustomData(group_id, system->custom_info);
        break;
      default:
        break;
    }
  }
}

}  // namespace group
}  // namespace im
