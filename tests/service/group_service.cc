/*
 * Answers the group commands from groups held in memory. Each command is tied to a parse step,
 * which turns down unreadable bodies and records the call, and to a work method, which runs under
 * the lock, changes the groups and returns the serialized reply. Work methods do not send notices
 * themselves: they queue them, and the wrapper around them replies first and then passes the queue
 * to the notice sender with the lock released. Group tips and chat messages draw their sequences
 * from one counter per group. The public class forwards to a shared Core that owns all of this
 * state.
 */
#include "tests/service/group_service.h"

#include <time.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "group.pb.h"
#include "tests/service/message_records.h"

namespace jov_stand_in {

namespace pb = ::jov::standin::group;

namespace {

// Marks a reply as successful as a whole. Replies that cover several groups or members may still
// carry a failure in a single entry.
void SetOK(pb::Result* result) {
  result->set_code(0);
  result->set_message("OK");
}

// Builds a reply that holds nothing but a result. The work methods return it before their first
// change to a group, so a refused request leaves the groups as they were, although the call has
// already been recorded.
std::string RefusalBody(uint32_t code, const std::string& text) {
  pb::ResultReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(text);
  return reply.SerializeAsString();
}

// Merges into |to|: a key that exists is overwritten, keys not named in |from| stay, and for a
// repeated key the last value wins. An empty value is stored as such, so this cannot remove a key.
void CopyKeyValues(const google::protobuf::RepeatedPtrField<pb::KeyValue>& from,
                   std::map<std::string, std::string>* to) {
  for (const pb::KeyValue& entry : from)
    (*to)[entry.key()] = entry.value();
}

// Create() refuses any other type. AddGroup() does not ask here, so a test can put in a group of
// another type.
bool IsKnownType(const std::string& type) {
  return type == "Private" || type == "Public" || type == "ChatRoom" ||
         type == "AVChatRoom";
}

// Rooms can be looked at by users who are not in them: the group info, member record and online
// count queries skip their membership check for these types. Joining, attributes and recent
// members test for "AVChatRoom" alone.
bool IsRoom(const std::string& type) {
  return type == "AVChatRoom" || type == "BChatRoom";
}

// The recent-member key of a room.
std::string RoomKey(const std::string& group_id) {
  // For "group_1" this gives "rm_group_1". Clients get the key in the Create() or Join() reply and
  // must send it back with attribute and recent-member requests, where RoomFor() compares it.
  return "rm_" + group_id;
}

// Appends to |to| without clearing it, in key order, since the source is a sorted map.
void CopyToKeyValues(const std::map<std::string, std::string>& from,
                     google::protobuf::RepeatedPtrField<pb::KeyValue>* to) {
  for (const auto& [key, value] : from) {
    pb::KeyValue* entry = to->Add();
    entry->set_key(key);
    entry->set_value(value);
  }
}

// Tips types and system types as the service sends them.
constexpr uint32_t kTipsJoin = 1;
constexpr uint32_t kTipsQuit = 2;
constexpr uint32_t kTipsKicked = 3;
constexpr uint32_t kTipsGrant = 4;
constexpr uint32_t kTipsRevoke = 5;
constexpr uint32_t kTipsInfoChanged = 6;
constexpr uint32_t kTipsMemberChanged = 7;
// These numbers are separate from the tips types above and overlap them: 1 is a join among the
// tips but a join request here. The notice's sub type tells which list applies.
constexpr uint32_t kSystemJoinRequest = 1;
constexpr uint32_t kSystemJoinAccepted = 2;
constexpr uint32_t kSystemJoinRefused = 3;
constexpr uint32_t kSystemKicked = 4;
constexpr uint32_t kSystemDismissed = 5;
constexpr uint32_t kSystemCreated = 6;
constexpr uint32_t kSystemInvited = 7;
constexpr uint32_t kSystemQuit = 8;
// Attribute changes: 1 reset, 2 update, 3 clear, 4 delete.
constexpr uint32_t kAttributesReset = 1;
constexpr uint32_t kAttributesUpdated = 2;
constexpr uint32_t kAttributesCleared = 3;
constexpr uint32_t kAttributesDeleted = 4;

}  // namespace

// Keeps the state of the group side. The public methods take the lock themselves, while the
// private work methods and their helpers expect it to be held. The lock is a plain std::mutex, so
// a work method that called a public query such as GroupOf() would lock it twice; it uses Find()
// instead.
class GroupService::Core : public ScriptedHandlers {
 public:
  using ScriptedHandlers::ScriptedHandlers;

  // Ties each command to its parser and its work method. The body type given to Parse() must be
  // the one the work method takes, because Handle() parses the same bytes again as that type and
  // does not check the outcome.
  void Install() {
    Register(kCreateGroupCommand, Parse<pb::CreateGroupRequest>(),
             Handle(&Core::Create));
    Register(kDestroyGroupCommand, Parse<pb::GroupIdRequest>(),
             Handle(&Core::Destroy));
    Register(kQuitGroupCommand, Parse<pb::GroupIdRequest>(),
             Handle(&Core::Quit));
    Register(kApplyJoinGroupCommand, Parse<pb::JoinGroupRequest>(),
             Handle(&Core::Join));
    Register(kInviteGroupMemberCommand, Parse<pb::InviteRequest>(),
             Handle(&Core::Invite));
    Register(kDeleteGroupMemberCommand, Parse<pb::RemoveRequest>(),
             Handle(&Core::Remove));
    Register(kGetGroupInfoCommand, Parse<pb::GetGroupInfoRequest>(),
             Handle(&Core::GetInfo));
    Register(kGetGroupPublicInfoCommand, Parse<pb::GetGroupPublicInfoRequest>(),
             Handle(&Core::GetPublicInfo));
    Register(kModifyGroupInfoCommand, Parse<pb::ModifyGroupRequest>(),
             Handle(&Core::Modify));
    Register(kChangeGroupOwnerCommand, Parse<pb::ChangeOwnerRequest>(),
             Handle(&Core::ChangeOwner));
    Register(kGetGroupListCommand, Parse<pb::GetGroupListRequest>(),
             Handle(&Core::GetList));
    Register(kModifyGroupMemberCommand, Parse<pb::ModifyMemberRequest>(),
             Handle(&Core::ModifyMember));
    Register(kGetPendencyCommand, Parse<pb::GetPendencyRequest>(),
             Handle(&Core::GetPendency));
    Register(kReportPendencyCommand, Parse<pb::ReportPendencyRequest>(),
             Handle(&Core::ReportPendency));
    Register(kHandleApplyCommand, Parse<pb::HandleApplicationRequest>(),
             Handle(&Core::HandleApplication));
    Register(kHandleInviteCommand, Parse<pb::HandleApplicationRequest>(),
             Handle(&Core::HandleInvitation));
    Register(kSetGroupAttrCommand, Parse<pb::SetAttributeRequest>(),
             Handle(&Core::SetAttributes));
    Register(kDeleteGroupAttrCommand, Parse<pb::DeleteAttributeRequest>(),
             Handle(&Core::DeleteAttributes));
    Register(kGetGroupAttrCommand, Parse<pb::GetAttributeRequest>(),
             Handle(&Core::GetAttributes));
    Register(kRecentMemberCommand, Parse<pb::RecentMemberRequest>(),
             Handle(&Core::GetRecentMembers));
    Register(kOnlineMemberCommand, Parse<pb::GroupIdRequest>(),
             Handle(&Core::GetOnlineCount));
  }

  // ---- Queries ----

  void AddGroup(const Group& group) {
    // A group already kept under this id is replaced as a whole, with its members, attributes and
    // message counter.
    std::lock_guard<std::mutex> hold(lock());
    groups_[group.group_id] = group;
    ChangedLocked();
  }

  // Returns a copy made under the lock, so the caller can read it at leisure but does not see
  // later changes.
  std::optional<Group> GroupOf(const std::string& group_id) const {
    std::lock_guard<std::mutex> hold(lock());
    auto it = groups_.find(group_id);
    if (it == groups_.end())
      return std::nullopt;
    return it->second;
  }

  std::vector<Member> MembersOf(const std::string& group_id) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<Member> members;
    auto it = groups_.find(group_id);
    if (it != groups_.end()) {
      for (const auto& [user_id, member] : it->second.members)
        members.push_back(member);
    }
    return members;
  }

  // Looks through all the groups, as no index by user is kept. The ids come out sorted because
  // groups_ is a sorted map. Unlike GetList(), this includes live-broadcast rooms.
  std::vector<std::string> GroupsOf(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<std::string> ids;
    for (const auto& [group_id, group] : groups_) {
      if (group.members.count(user_id))
        ids.push_back(group_id);
    }
    return ids;
  }

  // Moves a member's read position forward and never back: after 7, a late report of 5 leaves it
  // at 7. An unknown group or a user who is not a member is ignored.
  void MarkRead(const std::string& group_id,
                const std::string& user_id,
                uint32_t sequence) {
    std::lock_guard<std::mutex> hold(lock());
    auto group = groups_.find(group_id);
    if (group == groups_.end())
      return;
    auto member = group->second.members.find(user_id);
    if (member == group->second.members.end())
      return;
    member->second.read_sequence =
        std::max(member->second.read_sequence, sequence);
    ChangedLocked();
  }

  // Hands out the current number and steps the counter, so with the counter at 5 a message gets 5
  // and the next tips of the group get 6. An unknown group yields 0.
  uint32_t TakeNextMessageSequence(const std::string& group_id) {
    std::lock_guard<std::mutex> hold(lock());
    auto it = groups_.find(group_id);
    if (it == groups_.end())
      return 0;
    ChangedLocked();
    return it->second.next_message_sequence++;
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> hold(lock());
    return calls_;
  }

  // Includes the applications that have been answered, in the order they were made.
  std::vector<Application> ApplicationsOf(const std::string& group_id) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<Application> found;
    for (const Application& application : applications_) {
      if (application.group_id == group_id)
        found.push_back(application);
    }
    return found;
  }

  std::vector<Notice> notices() const {
    std::lock_guard<std::mutex> hold(lock());
    return notices_;
  }

  // Handle() copies the sender under the lock for each request, so a request that already took its
  // copy goes on with the previous sender.
  void SetNoticeSender(NoticeSender sender) {
    std::lock_guard<std::mutex> hold(lock());
    sender_ = std::move(sender);
  }

  // The number holds until it is set again, whatever members come or go, and may be set before the
  // group exists.
  void SetOnlineMemberCount(const std::string& group_id, uint32_t count) {
    std::lock_guard<std::mutex> hold(lock());
    online_counts_[group_id] = count;
  }

  // Does not pace anything here; the value is passed to clients in each recent-member page.
  void SetRecentMemberInterval(uint32_t seconds) {
    std::lock_guard<std::mutex> hold(lock());
    recent_member_interval_ = seconds;
  }

 private:
  using Holder = LoginService::TicketHolder;
  // A handler of a parsed body, run with the lock held; returns the reply.
  template <typename Body>
  using Work = std::string (Core::*)(const Body& body, const Holder& holder);

  // Gives refusals made by the base class the same form as those of the work methods, whatever the
  // command. The signed code is carried over bit for bit: -1 would go out as 4294967295.
  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    return RefusalBody(static_cast<uint32_t>(code), text);
  }

  // Records the request when its body parses as |Body|.
  template <typename Body>
  std::function<bool(const Request&, const Holder&)> Parse() {
    // Parsing needs no shared state, so the lock is taken just to record the call. A body that
    // does not parse returns false and leaves no trace in calls_. The raw bytes are kept, which
    // lets a test parse them as it likes.
    return [this](const Request& request, const Holder& holder) {
      Body body;
      if (!body.ParseFromString(request.body))
        return false;
      std::lock_guard<std::mutex> hold(lock());
      calls_.push_back({request.command, holder.user_id, request.body});
      ChangedLocked();
      return true;
    };
  }

  // Wraps a typed work method into a handler: parse, run under the lock, reply, then send the
  // notices the work queued.
  template <typename Body>
  CheckedHandler Handle(Work<Body> work) {
    return [this, work](const Request& request, Responder& responder,
                        const Holder& holder) {
      Body body;
      // The result needs no check, because the step made by Parse() has accepted the same bytes as
      // the same type.
      body.ParseFromString(request.body);
      std::string reply;
      std::vector<std::pair<std::string, jov::standin::MessageRecord>> outbox;
      NoticeSender sender;
      {
        // One lock covers the whole work method, so group requests take effect one after another,
        // and none sees a group that another has half changed.
        std::lock_guard<std::mutex> hold(lock());
        reply = (this->*work)(body, holder);
        // The swap leaves outbox_ empty for the next request. As it happens under the same lock as
        // the work, the local list holds the notices of this request and no others.
        outbox.swap(outbox_);
        sender = sender_;
        ChangedLocked();
      }
      // Replying comes before sending, so the answer is handed over ahead of the pushes that the
      // request caused.
      responder.Reply(reply);
      // Outside the lock: the sender may ask the service who is in a group.
      if (sender) {
        // Without a sender the queued records are dropped here, but Queue() has put a copy of each
        // in notices_, so tests can still look at them.
        for (const auto& [user_id, record] : outbox)
          sender(user_id, record);
      }
    };
  }

  // Returns a pointer into groups_, or null when the id is unknown. Adding other groups does not
  // move a map's elements, so the pointer holds until its own group is erased or the lock is
  // released.
  Group* Find(const std::string& group_id) {
    auto it = groups_.find(group_id);
    return it == groups_.end() ? nullptr : &it->second;
  }

  // Role numbers are compared as ranks, so a role numbered at or above kRoleAdministrator passes.
  // A user who is not in the group is no manager.
  static bool IsManager(const Group& group, const std::string& user_id) {
    auto it = group.members.find(user_id);
    return it != group.members.end() && it->second.role >= kRoleAdministrator;
  }

  // Makes a member who joins now; the caller puts it into the group. The join order comes from one
  // counter over all groups, so it still tells apart two members who joined within the same
  // second.
  Member MakeMember(const std::string& user_id, uint32_t role) {
    Member member;
    member.user_id = user_id;
    member.tiny_id = login()->KnownTinyIdOf(user_id);
    member.role = role;
    member.join_time = NowSeconds();
    member.join_order = ++last_join_order_;
    return member;
  }

  // ---- Notices ----

  jov::standin::NoticePerson Person(const Group& group,
                                    const std::string& user_id) const {
    // Role and name card can be filled in just while the user is in the group. Callers that take
    // someone out therefore describe that person before erasing them.
    jov::standin::NoticePerson person;
    person.set_tiny_id(login()->KnownTinyIdOf(user_id));
    person.set_user_id(user_id);
    auto it = group.members.find(user_id);
    if (it != group.members.end()) {
      person.set_role(it->second.role);
      person.set_name_card(it->second.name_card);
    }
    return person;
  }

  // Keeps a notice of |group| for |user_id| and queues it for the sender.
  void Queue(const Group& group,
             const std::string& user_id,
             uint32_t sub_type,
             uint32_t type,
             const google::protobuf::MessageLite& content,
             uint32_t sequence) {
    // Copies the group's id and name into the record, so a queued notice stays whole even if the
    // group is erased straight after, as Destroy() does.
    GroupAddress address;
    address.group_id = group.group_id;
    address.group_name = group.name;
    RecordNumbers numbers;
    numbers.sub_type = sub_type;
    numbers.sequence = sequence;
    // Counted over all groups and recipients. Tips to three members share one sequence but carry
    // three different random numbers, which keeps the records distinguishable.
    numbers.random = ++last_notice_random_;
    numbers.server_time = NowSeconds();
    // No client wrote this message, so the service's clock stands for both times.
    numbers.client_time = numbers.server_time;
    jov::standin::MessageRecord record = MakeGroupRecord(address, numbers);
    SetNotice(&record, sub_type, content);
    // Kept twice: notices_ is the lasting record for tests, and outbox_ is what Handle() sends
    // after this request.
    notices_.push_back({user_id, group.group_id, sub_type, type, record});
    outbox_.emplace_back(user_id, record);
  }

  // Group tips to every member of |group| (as it is now) and |others|,
  // under one sequence of the group.
  void SendTips(Group& group,
                const jov::standin::GroupTipsNotice& tips,
                const std::vector<std::string>& others = {}) {
    // Taken once, ahead of the loops, so that each recipient sees the tips at the same place in
    // the group's message order.
    const uint32_t sequence = group.next_message_sequence++;
    for (const auto& [user_id, member] : group.members)
      Queue(group, user_id, kSubTypeGroupTips, tips.tips_type(), tips,
            sequence);
    for (const std::string& user_id : others) {
      // Someone in |others| who is still a member was served by the first loop and must not get
      // the tips twice.
      if (!group.members.count(user_id))
        Queue(group, user_id, kSubTypeGroupTips, tips.tips_type(), tips,
              sequence);
    }
  }

  // Describes the group as it is at the time of the call: member count, roles and name cards.
  // Whether a caller builds tips before or after changing the members thus decides what they say.
  jov::standin::GroupTipsNotice Tips(const Group& group,
                                     uint32_t type,
                                     const std::string& op_user,
                                     const std::vector<std::string>& targets) {
    // Targets are told in two forms, as bare tiny ids and as full persons, both in the order of
    // |targets|.
    std::vector<uint64_t> tiny_ids;
    for (const std::string& user_id : targets)
      tiny_ids.push_back(login()->KnownTinyIdOf(user_id));
    jov::standin::GroupTipsNotice tips =
        MakeGroupTips(type, login()->KnownTinyIdOf(op_user), tiny_ids);
    *tips.mutable_operator_person() = Person(group, op_user);
    for (const std::string& user_id : targets)
      *tips.add_targets() = Person(group, user_id);
    tips.set_member_count(static_cast<uint32_t>(group.members.size()));
    // Other group types leave the online count unset, and Quit() relies on that to know whether it
    // has a count to correct.
    if (group.type == "AVChatRoom") {
      tips.mutable_online_count()->set_count(OnlineCountOf(group));
      tips.mutable_online_count()->set_expiry_time(60);
    }
    return tips;
  }

  // Tells a single user about something that concerns them. The user need not be in the group:
  // applicants, and people who were just removed, are told this way because tips would not reach
  // them.
  void SendSystem(const Group& group,
                  const std::string& user_id,
                  uint32_t type,
                  const std::string& op_user,
                  const std::string& reason = std::string()) {
    jov::standin::GroupSystemNotice system =
        MakeGroupSystem(type, login()->KnownTinyIdOf(op_user), reason);
    *system.mutable_operator_person() = Person(group, op_user);
    // System notices carry sequence 0 and leave the group's message counter alone, whereas tips
    // use up a number.
    Queue(group, user_id, kSubTypeGroupSystem, type, system, 0);
  }

  // A count set by a test wins over the real one: with 500 set, a room of three members reports
  // 500. Otherwise it is the number of members.
  uint32_t OnlineCountOf(const Group& group) const {
    auto it = online_counts_.find(group.group_id);
    return it != online_counts_.end()
               ? it->second
               : static_cast<uint32_t>(group.members.size());
  }

  // Attribute changes of a room to its members.
  void SendAttributeChange(Group& group,
                           const std::string& op_user,
                           uint32_t change,
                           const std::vector<std::string>& keys) {
    // The notice names the keys that changed but not their values; a client that wants those has
    // to ask with a get request.
    jov::standin::GroupTipsNotice tips =
        Tips(group, kTipsInfoChanged, op_user, {});
    jov::standin::GroupAttributeChange* attribute =
        tips.mutable_info_changes()->mutable_attribute();
    attribute->set_change(change);
    for (const std::string& key : keys)
      attribute->add_keys(key);
    SendTips(group, tips);
  }

  // ---- Creating and dismissing ----

  std::string Create(const pb::CreateGroupRequest& body, const Holder& holder) {
    // Checks type, name and id in that order, and the first failure decides the answer. The
    // creator becomes the owner, and the other members are put in without being asked.
    const pb::CreateGroupInfo& request = body.group();
    if (!IsKnownType(request.type()))
      return RefusalBody(kBadArgumentCode, "invalid group type");
    if (request.name().empty())
      return RefusalBody(kBadArgumentCode, "invalid group name");
    std::string group_id = request.group_id();
    // An id the client chose is never replaced by another one: if it is taken, the request fails.
    if (!group_id.empty() && groups_.count(group_id))
      return RefusalBody(kGroupIdUsedCode, "group id is used");
    // Runs when the client gave no id. The loop skips numbers already in use, since a client or a
    // test may have chosen such an id itself: with "group_1" taken, the first generated id is
    // "group_2".
    while (group_id.empty() || groups_.count(group_id))
      group_id = "group_" + std::to_string(++last_group_number_);
    Group group;
    group.group_id = group_id;
    group.type = request.type();
    group.name = request.name();
    group.notification = request.notification();
    group.introduction = request.introduction();
    group.face_url = request.face_url();
    // A choice made in the request wins, even for a private group. Without one, private groups
    // take no applications and the other types need a manager's approval.
    group.add_option = request.has_add_option()      ? request.add_option()
                       : request.type() == "Private" ? kForbidAny
                                                     : kNeedAuthentication;
    group.max_member_count = request.max_member_count();
    CopyKeyValues(request.custom_info(), &group.custom_info);
    group.create_time = NowSeconds();
    group.owner_user_id = holder.user_id;
    // The creator goes in before the listed members, so if the list names them again, the entry is
    // skipped and they stay the owner.
    group.members[holder.user_id] = MakeMember(holder.user_id, kRoleOwner);
    for (const pb::CreateMember& entry : request.members()) {
      const std::string user_id = login()->UserIdOf(entry.tiny_id());
      // Tiny ids that belong to no user, and repeated ones, are passed over without an error in
      // the reply.
      if (user_id.empty() || group.members.count(user_id))
        continue;
      // Any requested role but administrator becomes a plain member, so a request cannot create a
      // second owner.
      group.members[user_id] = MakeMember(
          user_id, entry.role() == kRoleAdministrator ? kRoleAdministrator
                                                      : kRoleMember);
    }
    // From here on |created| must be used, as |group| has been moved from. The notices need the
    // stored group with its full member list.
    Group& created = groups_[group_id] = std::move(group);
    SendSystem(created, holder.user_id, kSystemCreated, holder.user_id);
    for (const auto& [user_id, member] : created.members) {
      if (user_id != holder.user_id)
        SendSystem(created, user_id, kSystemInvited, holder.user_id);
    }

    pb::CreateGroupReply reply;
    SetOK(reply.mutable_result());
    reply.mutable_data()->set_group_id(group_id);
    // Just this type gets the two keys, which a client needs to follow the room.
    if (request.type() == "AVChatRoom") {
      reply.mutable_data()->set_long_polling_key("lp_" + group_id);
      // Has to stay equal to RoomKey(group_id); otherwise RoomFor() would turn away the creator's
      // attribute and recent-member requests.
      reply.mutable_data()->set_recent_member_key("rm_" + group_id);
    }
    return reply.SerializeAsString();
  }

  // Dismissal is left to the owner; administrators are refused.
  std::string Destroy(const pb::GroupIdRequest& body, const Holder& holder) {
    Group* group = Find(body.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (group->owner_user_id != holder.user_id)
      return RefusalBody(kNoPermissionCode, "only the owner dismisses");
    // The notices have to be queued before the erase below, which destroys the group and the
    // member list that this loop walks.
    for (const auto& [user_id, member] : group->members)
      SendSystem(*group, user_id, kSystemDismissed, holder.user_id);
    groups_.erase(body.group_id());
    return OKBody();
  }

  // ---- Joining and leaving ----

  std::string Quit(const pb::GroupIdRequest& body, const Holder& holder) {
    Group* group = Find(body.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!group->members.count(holder.user_id))
      return RefusalBody(kNotGroupMemberCode, "not a member");
    // The owner has to hand over with ChangeOwner() first, or dismiss the group, so that a group
    // is not left without an owner.
    if (group->owner_user_id == holder.user_id)
      return RefusalBody(kOwnerCannotQuitCode, "the owner cannot quit");
    // Built while the user is still in the group, because Person() can no longer find their role
    // and name card afterwards.
    const jov::standin::GroupTipsNotice before =
        Tips(*group, kTipsQuit, holder.user_id, {});
    group->members.erase(holder.user_id);
    // The one who quits is no longer reached by SendTips(), so they, and through the push their
    // other devices, learn of it by a system notice.
    SendSystem(*group, holder.user_id, kSystemQuit, holder.user_id);
    jov::standin::GroupTipsNotice tips = before;
    // The tips were built too early for the counts. With five members they say 5, and this
    // corrects it to the 4 who remain; the online count below is corrected for the same reason.
    tips.set_member_count(static_cast<uint32_t>(group->members.size()));
    if (tips.has_online_count())
      tips.mutable_online_count()->set_count(OnlineCountOf(*group));
    SendTips(*group, tips);
    return OKBody();
  }

  // Ends in one of three ways: the user is in at once (flag 0), an application waits for a manager
  // (flag 1), or the request is refused.
  std::string Join(const pb::JoinGroupRequest& body, const Holder& holder) {
    Group* group = Find(body.join().group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (group->members.count(holder.user_id))
      return RefusalBody(kAlreadyMemberCode, "already a member");
    pb::JoinGroupReply reply;
    SetOK(reply.mutable_result());
    pb::JoinGroupData* data = reply.mutable_data();
    // Live-broadcast rooms let anyone in, whatever their add option says, and hand out the keys
    // for following the room.
    if (group->type == "AVChatRoom") {
      group->members[holder.user_id] = MakeMember(holder.user_id, kRoleMember);
      data->set_flag(0);
      data->set_long_polling_key("lp_" + group->group_id);
      data->set_recent_member_key(RoomKey(group->group_id));
      // Sent after the user was added, so the count includes them and they receive the tips about
      // their own joining.
      SendTips(*group, Tips(*group, kTipsJoin, holder.user_id,
                            {holder.user_id}));
      return reply.SerializeAsString();
    }
    // A private group refuses applications even if its add option would allow them; its members
    // come in by invitation.
    if (group->type == "Private" || group->add_option == kForbidAny)
      return RefusalBody(kJoinRefusedCode, "the group takes no applications");
    if (group->add_option == kAllowAny) {
      group->members[holder.user_id] = MakeMember(holder.user_id, kRoleMember);
      data->set_flag(0);
      SendTips(*group, Tips(*group, kTipsJoin, holder.user_id,
                            {holder.user_id}));
    } else {
      Application application;
      application.group_id = group->group_id;
      application.applicant = holder.user_id;
      application.message = body.join().message();
      application.request_time = NowSeconds();
      // Applications are never removed, so the size gives each a fresh number: the first is
      // "auth_1", the second "auth_2". HandleApplication() needs this text to find the application
      // again.
      application.authentication =
          "auth_" + std::to_string(applications_.size() + 1);
      applications_.push_back(application);
      // The members are not told of an application; the notice goes to those who may answer it,
      // with the applicant as operator.
      for (const auto& [user_id, member] : group->members) {
        if (member.role >= kRoleAdministrator) {
          SendSystem(*group, user_id, kSystemJoinRequest, holder.user_id,
                     application.message);
        }
      }
      data->set_flag(1);
    }
    return reply.SerializeAsString();
  }

  // Adds the invited users directly, without asking them. The reply lists each requested tiny id
  // in order with its own outcome, so one bad id does not fail the others.
  std::string Invite(const pb::InviteRequest& body, const Holder& holder) {
    Group* group = Find(body.invite().group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!group->members.count(holder.user_id))
      return RefusalBody(kNotGroupMemberCode, "not a member");
    // In a private group any member may invite; in the other types it takes a manager.
    if (group->type != "Private" && !IsManager(*group, holder.user_id))
      return RefusalBody(kNoPermissionCode, "no permission to invite");
    pb::InviteReply reply;
    SetOK(reply.mutable_result());
    reply.mutable_data()->set_group_id(group->group_id);
    std::vector<std::string> added;
    for (const pb::InvitedMember& invited : body.invite().members()) {
      pb::InvitedMember* result = reply.mutable_data()->add_members();
      result->set_tiny_id(invited.tiny_id());
      const std::string user_id = login()->UserIdOf(invited.tiny_id());
      if (user_id.empty()) {
        // The outcomes are 0 for an id that belongs to no user, 2 for someone already in the
        // group, and 1 for a user added now. An id given twice in one request gets 1 and then 2.
        result->set_result(0);
      } else if (group->members.count(user_id)) {
        result->set_result(2);
      } else {
        group->members[user_id] = MakeMember(user_id, kRoleMember);
        result->set_result(1);
        added.push_back(user_id);
      }
    }
    // If nobody was added there is nothing to tell, and no sequence of the group is used up.
    if (!added.empty()) {
      for (const std::string& user_id : added)
        SendSystem(*group, user_id, kSystemInvited, holder.user_id);
      // One set of tips names all the new members together; they receive it too, as they are in
      // the group by now.
      SendTips(*group, Tips(*group, kTipsJoin, holder.user_id, added));
    }
    return reply.SerializeAsString();
  }

  // Takes members out on behalf of a manager. Unknown ids, users who are not members and the owner
  // are passed over, and the reply is still a success.
  std::string Remove(const pb::RemoveRequest& body, const Holder& holder) {
    Group* group = Find(body.removal().group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!IsManager(*group, holder.user_id))
      return RefusalBody(kNoPermissionCode, "no permission to remove");
    // The users are collected first and erased later, because the tips must describe them with the
    // role and name card they had.
    std::vector<std::string> removed;
    for (uint64_t tiny_id : body.removal().tiny_ids()) {
      const std::string user_id = login()->UserIdOf(tiny_id);
      if (!user_id.empty() && user_id != group->owner_user_id &&
          group->members.count(user_id)) {
        removed.push_back(user_id);
      }
    }
    if (!removed.empty()) {
      const jov::standin::GroupTipsNotice tips =
          Tips(*group, kTipsKicked, holder.user_id, removed);
      for (const std::string& user_id : removed) {
        group->members.erase(user_id);
        SendSystem(*group, user_id, kSystemKicked, holder.user_id,
                   body.removal().reason());
      }
      // Reaches those who remain; each removed user got a system notice with the reason instead.
      SendTips(*group, tips);
    }
    pb::RemoveReply reply;
    SetOK(reply.mutable_result());
    reply.mutable_data()->set_group_id(group->group_id);
    return reply.SerializeAsString();
  }

  // ---- Profiles ----

  std::string GetInfo(const pb::GetGroupInfoRequest& body,
                      const Holder& holder) {
    // One command serves four different queries, and |form| says which part of the body is filled
    // in: 1 the groups' profiles, 2 a page of members, 8 the asker's own membership, 16 the
    // records of named members.
    if (body.form() == 8)
      return GetOwnMember(body.own_member(), holder);
    if (body.form() == 2)
      return GetMemberPage(body.member_list(), holder);
    if (body.form() == 16)
      return GetMemberRecords(body.member_info(), holder);
    if (body.form() != 1)
      return RefusalBody(kBadArgumentCode, "form not served");
    // Custom fields are returned just for the keys asked for, so a request without a filter gets
    // none. The app-defined fields below are returned in full.
    std::set<std::string> keys;
    for (const pb::KeyValue& key : body.base().filter().custom_keys())
      keys.insert(key.key());
    pb::GetGroupInfoReply reply;
    SetOK(reply.mutable_result());
    pb::BaseData* data = reply.mutable_base();
    for (const std::string& group_id : body.base().group_ids()) {
      pb::BaseEntry* entry = data->add_groups();
      entry->set_group_id(group_id);
      const Group* group = Find(group_id);
      if (!group) {
        // The failure belongs to this entry alone. The result of the whole reply stays a success,
        // and the other groups are still answered.
        entry->set_result_code(kGroupNotFoundCode);
        entry->set_result_info("group not found");
        continue;
      }
      if (!IsRoom(group->type) && !group->members.count(holder.user_id)) {
        entry->set_result_code(kNotGroupMemberCode);
        entry->set_result_info("not a member");
        continue;
      }
      entry->set_result_code(0);
      entry->set_name(group->name);
      entry->set_type(group->type);
      entry->set_face_url(group->face_url);
      entry->set_notification(group->notification);
      entry->set_introduction(group->introduction);
      entry->set_create_time(group->create_time);
      entry->set_owner_tiny_id(login()->KnownTinyIdOf(group->owner_user_id));
      entry->set_member_count(static_cast<uint32_t>(group->members.size()));
      entry->set_max_member_count(group->max_member_count);
      entry->set_online_member_count(0);
      entry->set_add_option(group->add_option);
      entry->set_shutup_all(group->all_muted ? 1 : 0);
      entry->set_info_sequence(group->info_sequence);
      // Adding the change counter makes the timestamp grow with each Modify(), even when several
      // fall within one second: created at 1000 and with a counter of 2, it is 1002.
      entry->set_info_timestamp(group->create_time + group->info_sequence);
      entry->set_next_message_sequence(group->next_message_sequence);
      for (const auto& [key, value] : group->custom_info) {
        if (!keys.count(key))
          continue;
        pb::KeyValue* custom = entry->add_custom_info();
        custom->set_key(key);
        custom->set_value(value);
      }
      for (const auto& [key, value] : group->app_defined) {
        pb::KeyValue* defined = entry->add_app_defined();
        defined->set_key(key);
        defined->set_value(value);
      }
    }
    return reply.SerializeAsString();
  }

  // Answers for the asker alone, which is why it can include the receive option and the read
  // position. FillRecord() leaves both out of what is told about other members.
  std::string GetOwnMember(const pb::OwnMemberQuery& query,
                           const Holder& holder) {
    const Group* group = Find(query.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    auto it = group->members.find(holder.user_id);
    if (it == group->members.end())
      return RefusalBody(kNotGroupMemberCode, "not a member");
    pb::GetGroupInfoReply reply;
    SetOK(reply.mutable_result());
    pb::OwnMemberData* data = reply.mutable_own_member();
    data->set_group_id(group->group_id);
    pb::OwnMember* member = data->mutable_member();
    member->set_join_time(it->second.join_time);
    member->set_role(it->second.role);
    member->set_receive_option(it->second.receive_option);
    member->set_read_sequence(it->second.read_sequence);
    member->set_shutup_time(it->second.shutup_until);
    member->set_name_card(it->second.name_card);
    CopyToKeyValues(it->second.custom_info, member->mutable_custom_info());
    return reply.SerializeAsString();
  }

  // ---- Members ----

  void FillRecord(const Member& member, pb::MemberRecord* record) const {
    record->set_tiny_id(member.tiny_id);
    record->set_join_time(member.join_time);
    record->set_role(member.role);
    record->set_shutup_time(member.shutup_until);
    record->set_name_card(member.name_card);
    CopyToKeyValues(member.custom_info, record->mutable_custom_info());
  }

  // The cursor is an index into the members that pass the role filter, so a client has to keep the
  // same filter from page to page.
  std::string GetMemberPage(const pb::MemberListQuery& query,
                            const Holder& holder) {
    const Group* group = Find(query.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!group->members.count(holder.user_id))
      return RefusalBody(kNotGroupMemberCode, "not a member");
    const pb::RoleFilter& roles = query.roles();
    // No filter means everybody. A filter that is present but selects no role matches nobody.
    const bool any = !query.has_roles();
    std::vector<const Member*> listed;
    for (const auto& [user_id, member] : group->members) {
      const bool wanted =
          any || (roles.owner() && member.role == kRoleOwner) ||
          (roles.administrator() && member.role == kRoleAdministrator) ||
          (roles.common() && member.role == kRoleMember);
      if (wanted)
        listed.push_back(&member);
    }
    const uint64_t start = query.page().next_sequence();
    pb::GetGroupInfoReply reply;
    SetOK(reply.mutable_result());
    pb::MemberListData* data = reply.mutable_member_list();
    data->set_group_id(group->group_id);
    uint64_t next = start;
    // A start past the end skips the loop and gives an empty last page.
    for (; next < listed.size() && next < start + kMemberPageSize; ++next)
      FillRecord(*listed[next], data->add_members());
    // Zero tells the client to stop. If five members were listed and a page held two, the starts
    // 0, 2 and 4 would return 2, 4 and 0.
    data->set_next_sequence(next < listed.size() ? next : 0);
    return reply.SerializeAsString();
  }

  // Ids that lead to no member are left out, so the reply can be shorter than the request and has
  // to be matched by tiny id rather than by position.
  std::string GetMemberRecords(const pb::MemberInfoQuery& query,
                               const Holder& holder) {
    const Group* group = Find(query.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!IsRoom(group->type) && !group->members.count(holder.user_id))
      return RefusalBody(kNotGroupMemberCode, "not a member");
    pb::GetGroupInfoReply reply;
    SetOK(reply.mutable_result());
    pb::MemberInfoData* data = reply.mutable_member_info();
    data->set_group_id(group->group_id);
    for (uint64_t tiny_id : query.tiny_ids()) {
      auto it = group->members.find(login()->UserIdOf(tiny_id));
      if (it != group->members.end())
        FillRecord(it->second, data->add_members());
    }
    return reply.SerializeAsString();
  }

  // Checks each requested change before making the first one, so a request with one forbidden
  // field changes nothing at all.
  std::string ModifyMember(const pb::ModifyMemberRequest& body,
                           const Holder& holder) {
    Group* group = Find(body.modify().group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    auto self = group->members.find(holder.user_id);
    if (self == group->members.end())
      return RefusalBody(kNotGroupMemberCode, "not a member");
    const pb::MemberModification& change = body.modify().change();
    const std::string target_id = login()->UserIdOf(change.tiny_id());
    auto target = group->members.find(target_id);
    if (target_id.empty() || target == group->members.end())
      return RefusalBody(kNotGroupMemberCode, "the member is no member");
    const bool own = target_id == holder.user_id;
    // Strictly above: two administrators cannot change or mute each other. It is also false for
    // one's own entry, so nobody can mute themselves.
    const bool above = self->second.role > target->second.role;
    if (change.has_receive_option() && !own)
      return RefusalBody(kNoPermissionCode, "a receive option is the member's");
    // Members may edit their own name card and custom fields; for someone else's it takes a
    // manager of higher rank.
    if ((change.has_name_card() || change.custom_info_size() > 0) && !own &&
        !(above && self->second.role >= kRoleAdministrator)) {
      return RefusalBody(kNoPermissionCode, "no permission to change");
    }
    if (change.has_shutup_time() &&
        !(above && self->second.role >= kRoleAdministrator)) {
      return RefusalBody(kNoPermissionCode, "no permission to mute");
    }
    // Just the owner changes roles, not their own, and to no more than administrator. Ownership
    // moves through ChangeOwner(), which also updates the group's owner field.
    if (change.has_role() &&
        (self->second.role != kRoleOwner || own ||
         (change.role() != kRoleMember &&
          change.role() != kRoleAdministrator))) {
      return RefusalBody(kNoPermissionCode, "no permission to change roles");
    }
    Member& member = target->second;
    // Name card, receive option and custom fields are changed without tips; muting and role
    // changes below are announced.
    if (change.has_receive_option())
      member.receive_option = change.receive_option();
    if (change.has_name_card())
      member.name_card = change.name_card();
    CopyKeyValues(change.custom_info(), &member.custom_info);
    if (change.has_shutup_time()) {
      // The request gives a duration but the member keeps an end time: 600 asked for at 1000 is
      // stored as 1600. Zero lifts the mute.
      member.shutup_until =
          change.shutup_time() == 0 ? 0 : NowSeconds() + change.shutup_time();
      jov::standin::GroupTipsNotice tips =
          Tips(*group, kTipsMemberChanged, holder.user_id, {});
      jov::standin::MemberChange* muted = tips.add_member_changes();
      muted->set_tiny_id(member.tiny_id);
      // The tips carry the duration as requested, not the stored end time.
      muted->set_mute_time(change.shutup_time());
      SendTips(*group, tips);
    }
    // Setting the role a member already has sends no tips.
    if (change.has_role() && change.role() != member.role) {
      // Changed before the tips are built, so that they describe the target with the new role,
      // which also decides between grant and revoke.
      member.role = change.role();
      SendTips(*group, Tips(*group,
                            member.role == kRoleAdministrator ? kTipsGrant
                                                              : kTipsRevoke,
                            holder.user_id, {target_id}));
    }
    return OKBody();
  }

  // ---- Join applications ----

  // The applications |user_id| may answer, in the order they came.
  std::vector<Application*> ApplicationsFor(const std::string& user_id) {
    // The pointers lead into applications_, where a new application may move the elements. They
    // are good for the current request, under the lock, and must not be kept.
    std::vector<Application*> found;
    for (Application& application : applications_) {
      const Group* group = Find(application.group_id);
      // Applications outlive their group, so the group may be gone by now. Skipping those also
      // assures callers that each application returned has a group.
      if (group && IsManager(*group, user_id))
        found.push_back(&application);
    }
    return found;
  }

  // Lists the applications of all groups the asker manages, answered ones included, one page at a
  // time.
  std::string GetPendency(const pb::GetPendencyRequest& body,
                          const Holder& holder) {
    const std::vector<Application*> found = ApplicationsFor(holder.user_id);
    // A user who never reported gets 0 here, which makes all their applications count as unread.
    const uint64_t read_time = read_times_[holder.user_id];
    uint32_t unread = 0;
    for (const Application* application : found) {
      // An application made in the very second of the report still counts: with a report of 1000,
      // one from 1000 is unread and one from 999 is not. The count covers all pages, not just the
      // one returned.
      if (application->request_time >= read_time)
        ++unread;
    }
    // A count of zero asks for the default of 10. With 12 applications, start 0 returns ten and a
    // next start of 10; start 10 returns two and a next start of 0, which ends the listing.
    const uint64_t count = body.count() ? body.count() : 10;
    pb::GetPendencyReply reply;
    SetOK(reply.mutable_result());
    uint64_t next = body.start();
    for (; next < found.size() && next < body.start() + count; ++next) {
      const Application& application = *found[next];
      const Group* group = Find(application.group_id);
      pb::Pendency* entry = reply.add_applications();
      entry->set_group_id(application.group_id);
      entry->set_from_tiny_id(login()->KnownTinyIdOf(application.applicant));
      // |group| needs no null check, as ApplicationsFor() kept only applications whose group
      // exists, and the lock has been held since.
      entry->set_to_tiny_id(login()->KnownTinyIdOf(group->owner_user_id));
      entry->set_request_time(application.request_time);
      entry->set_type(0);
      // 1 answered by another user, 2 by the one asking.
      entry->set_status(application.status == 0 ? 0
                        : application.handled_by == holder.user_id ? 2
                                                                   : 1);
      entry->set_response_type(application.agreed);
      entry->set_request_message(application.message);
      entry->set_authentication(application.authentication);
    }
    reply.set_next_start(next < found.size() ? next : 0);
    // The total over all pages, not the number of entries in this one.
    reply.set_number(found.size());
    reply.set_unread_count(unread);
    return reply.SerializeAsString();
  }

  std::string ReportPendency(const pb::ReportPendencyRequest& body,
                             const Holder& holder) {
    // Takes the reported time as it is, so unlike MarkRead() an earlier time moves the mark back
    // and makes applications unread again.
    read_times_[holder.user_id] = body.read_time();
    return OKBody();
  }

  // Settles one waiting application. A refusal is told to the applicant alone; an approval adds
  // them and is told to the whole group.
  std::string HandleApplication(const pb::HandleApplicationRequest& body,
                                const Holder& holder) {
    const pb::ApplicationAnswer& answer = body.answer();
    Group* group = Find(answer.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!IsManager(*group, holder.user_id))
      return RefusalBody(kNoPermissionCode, "no permission to answer");
    const std::string applicant = login()->UserIdOf(answer.from_tiny_id());
    Application* waiting = nullptr;
    // Group, applicant and authentication must all match, and the application must still be open.
    // A second manager who answers the same one is therefore refused.
    for (Application& application : applications_) {
      if (application.group_id == group->group_id &&
          application.applicant == applicant && application.status == 0 &&
          application.authentication == answer.authentication()) {
        waiting = &application;
      }
    }
    if (!waiting)
      return RefusalBody(kBadArgumentCode, "no such application");
    // Recorded for both outcomes. GetPendency() uses |handled_by| to tell the manager who answered
    // from the others.
    waiting->status = 1;
    waiting->handled_by = holder.user_id;
    waiting->agreed = answer.agree() ? 1 : 0;
    if (!answer.agree()) {
      SendSystem(*group, applicant, kSystemJoinRefused, holder.user_id,
                 answer.reason());
      return OKBody();
    }
    // The applicant may have come in meanwhile, for example by an invitation. Then the application
    // is just closed, so that their member entry, with its role and join time, is not overwritten.
    if (!group->members.count(applicant)) {
      group->members[applicant] = MakeMember(applicant, kRoleMember);
      SendSystem(*group, applicant, kSystemJoinAccepted, holder.user_id,
                 answer.reason());
      SendTips(*group, Tips(*group, kTipsJoin, holder.user_id, {applicant}));
    }
    return OKBody();
  }

  // Invite() adds people straight away, so an invitation never waits for an answer and there is
  // nothing this request could refer to.
  std::string HandleInvitation(const pb::HandleApplicationRequest& body,
                               const Holder&) {
    return RefusalBody(kBadArgumentCode, "no such invitation");
  }

  // ---- Attributes of live-broadcast rooms ----

  // The room a request names under its key, for a member; null (and the
  // refusal in |refusal|) otherwise.
  Group* RoomFor(const std::string& group_id,
                 const std::string& key,
                 const Holder& holder,
                 std::string* refusal) {
    // A missing group and one of another type get the same refusal. A wrong key is answered like a
    // missing membership.
    Group* group = Find(group_id);
    if (!group || group->type != "AVChatRoom") {
      *refusal = RefusalBody(kGroupNotFoundCode, "no such room");
      return nullptr;
    }
    if (!group->members.count(holder.user_id) || key != RoomKey(group_id)) {
      *refusal = RefusalBody(kNotGroupMemberCode, "not a member");
      return nullptr;
    }
    return group;
  }

  // Form 1 replaces the attributes and any other form merges into them. With a=1 and b=2 kept,
  // sending b=3 leaves just b=3 in the first case, and a=1 with b=3 in the second.
  std::string SetAttributes(const pb::SetAttributeRequest& body,
                            const Holder& holder) {
    const bool init = body.form() == 1;
    const pb::AttributeSet& set = init ? body.init() : body.update();
    std::string refusal;
    Group* group = RoomFor(set.group_id(), set.key(), holder, &refusal);
    if (!group)
      return refusal;
    // Comes after RoomFor() has accepted the request, so a refused reset does not wipe the room's
    // attributes.
    if (init)
      group->attributes.clear();
    std::vector<std::string> keys;
    for (const pb::KeyValue& entry : set.attributes()) {
      group->attributes[entry.key()] = entry.value();
      keys.push_back(entry.key());
    }
    SendAttributeChange(*group, holder.user_id,
                        init ? kAttributesReset : kAttributesUpdated, keys);
    return OKBody();
  }

  std::string DeleteAttributes(const pb::DeleteAttributeRequest& body,
                               const Holder& holder) {
    // Form 1 means the listed keys here; any other form clears everything.
    const bool listed = body.form() == 1;
    std::string refusal;
    Group* group =
        listed ? RoomFor(body.listed().group_id(), body.listed().key(), holder,
                         &refusal)
               : RoomFor(body.all().group_id(), body.all().key(), holder,
                         &refusal);
    if (!group)
      return refusal;
    if (!listed) {
      // The notice of a full clear carries no keys; the change type alone says that all are gone.
      group->attributes.clear();
      SendAttributeChange(*group, holder.user_id, kAttributesCleared, {});
      return OKBody();
    }
    std::vector<std::string> keys(body.listed().keys().begin(),
                                  body.listed().keys().end());
    // Erasing a key that is not there does nothing, yet the notice below names each requested key.
    for (const std::string& key : keys)
      group->attributes.erase(key);
    SendAttributeChange(*group, holder.user_id, kAttributesDeleted, keys);
    return OKBody();
  }

  std::string GetAttributes(const pb::GetAttributeRequest& body,
                            const Holder& holder) {
    // The forms are the other way round from DeleteAttributes(): here 1 asks for all attributes
    // and any other value for the listed keys.
    const bool all = body.form() == 1;
    std::string refusal;
    Group* group =
        all ? RoomFor(body.all().group_id(), body.all().key(), holder, &refusal)
            : RoomFor(body.listed().group_id(), body.listed().key(), holder,
                      &refusal);
    if (!group)
      return refusal;
    pb::GetAttributeReply reply;
    SetOK(reply.mutable_result());
    pb::AttributeList* list = all ? reply.mutable_all() : reply.mutable_listed();
    if (all) {
      CopyToKeyValues(group->attributes, list->mutable_attributes());
    } else {
      for (const std::string& key : body.listed().keys()) {
        auto it = group->attributes.find(key);
        // A key the room does not have is left out rather than returned empty, so a client can
        // tell the two apart.
        if (it == group->attributes.end())
          continue;
        pb::KeyValue* entry = list->add_attributes();
        entry->set_key(it->first);
        entry->set_value(it->second);
      }
    }
    return reply.SerializeAsString();
  }

  // ---- Recent members and online count of live-broadcast rooms ----

  std::string GetRecentMembers(const pb::RecentMemberRequest& body,
                               const Holder& holder) {
    const pb::RecentMemberQuery& query = body.query();
    std::string refusal;
    Group* group = RoomFor(query.group_id(), query.key(), holder, &refusal);
    if (!group)
      return refusal;
    std::vector<const Member*> newest;
    for (const auto& [user_id, member] : group->members)
      newest.push_back(&member);
    // Newest first. The join time has a resolution of one second and would leave ties, so the join
    // order decides.
    std::sort(newest.begin(), newest.end(),
              [](const Member* a, const Member* b) {
                return a->join_order > b->join_order;
              });
    pb::RecentMemberReply reply;
    SetOK(reply.mutable_result());
    pb::RecentMemberPage* page = reply.mutable_page();
    uint32_t next = query.start();
    for (; next < newest.size() && next < query.start() + kRecentMemberPageSize;
         ++next) {
      pb::RecentMember* member = page->add_members();
      member->set_tiny_id(newest[next]->tiny_id);
      member->set_join_time(newest[next]->join_time);
      member->set_nick_name(newest[next]->user_id);
    }
    // The end is told by this flag, while the next start keeps counting and does not fall back to
    // 0 as in GetMemberPage(). With three members and a page of two, start 0 gives next 2, and
    // start 2 gives next 3 with the flag set.
    page->set_complete(next >= newest.size() ? 1 : 0);
    page->set_next_start(next);
    page->set_interval(recent_member_interval_);
    return reply.SerializeAsString();
  }

  std::string GetOnlineCount(const pb::GroupIdRequest& body,
                             const Holder& holder) {
    const Group* group = Find(body.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!IsRoom(group->type) && !group->members.count(holder.user_id))
      return RefusalBody(kNotGroupMemberCode, "not a member");
    pb::OnlineCountReply reply;
    SetOK(reply.mutable_result());
    // Uses the same source as the tips, so a count set by a test shows up in both.
    reply.mutable_data()->set_count(OnlineCountOf(*group));
    reply.mutable_data()->set_second_value(60);
    return reply.SerializeAsString();
  }

  // Open to any user, in the group or not. It therefore gives less than GetInfo(): no
  // notification, custom fields, mute state or message sequence.
  std::string GetPublicInfo(const pb::GetGroupPublicInfoRequest& body,
                            const Holder&) {
    pb::GetGroupPublicInfoReply reply;
    SetOK(reply.mutable_result());
    for (const std::string& group_id : body.query().group_ids()) {
      pb::PublicEntry* entry = reply.mutable_data()->add_groups();
      entry->set_group_id(group_id);
      const Group* group = Find(group_id);
      if (!group) {
        entry->mutable_result()->set_code(kGroupNotFoundCode);
        entry->mutable_result()->set_message("group not found");
        continue;
      }
      SetOK(entry->mutable_result());
      entry->set_name(group->name);
      entry->set_type(group->type);
      entry->set_face_url(group->face_url);
      entry->set_introduction(group->introduction);
      entry->set_create_time(group->create_time);
      entry->set_owner_tiny_id(login()->KnownTinyIdOf(group->owner_user_id));
      entry->set_member_count(static_cast<uint32_t>(group->members.size()));
      entry->set_max_member_count(group->max_member_count);
      entry->set_add_option(group->add_option);
    }
    return reply.SerializeAsString();
  }

  // Applies just the fields present in the request. Presence is tested rather than content, so a
  // field sent empty clears the old value while an absent one keeps it.
  std::string Modify(const pb::ModifyGroupRequest& body, const Holder& holder) {
    Group* group = Find(body.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!IsManager(*group, holder.user_id))
      return RefusalBody(kNoPermissionCode, "no permission to modify");
    const pb::GroupChanges& changes = body.changes();
    if (changes.has_name())
      group->name = changes.name();
    if (changes.has_notification())
      group->notification = changes.notification();
    if (changes.has_introduction())
      group->introduction = changes.introduction();
    if (changes.has_face_url())
      group->face_url = changes.face_url();
    if (changes.has_add_option())
      group->add_option = changes.add_option();
    if (changes.has_max_member_count())
      group->max_member_count = changes.max_member_count();
    if (changes.has_shutup_all())
      group->all_muted = changes.shutup_all() != 0;
    CopyKeyValues(changes.custom_info(), &group->custom_info);
    CopyKeyValues(changes.app_defined(), &group->app_defined);
    // Goes up once per accepted request, however many fields it changes, and moves the info
    // timestamp that GetInfo() reports.
    ++group->info_sequence;
    jov::standin::GroupTipsNotice tips =
        Tips(*group, kTipsInfoChanged, holder.user_id, {});
    // Tells the members the new name, introduction, notification, face and custom fields. Changes
    // to the add option, member limit, mute state or app-defined fields are not spelled out in the
    // tips.
    jov::standin::GroupInfoChanges* told = tips.mutable_info_changes();
    if (changes.has_name())
      told->set_name(changes.name());
    if (changes.has_introduction())
      told->set_introduction(changes.introduction());
    if (changes.has_notification())
      told->set_notification(changes.notification());
    if (changes.has_face_url())
      told->set_face_url(changes.face_url());
    for (const pb::KeyValue& entry : changes.custom_info()) {
      jov::standin::GroupCustomChange* custom = told->add_custom();
      custom->set_key(entry.key());
      custom->set_value(entry.value());
    }
    SendTips(*group, tips);
    return GroupIdBody(group->group_id);
  }

  // Hands the group to another member. The former owner stays in the group as a plain member.
  std::string ChangeOwner(const pb::ChangeOwnerRequest& body,
                          const Holder& holder) {
    Group* group = Find(body.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (group->owner_user_id != holder.user_id)
      return RefusalBody(kNoPermissionCode, "only the owner hands over");
    const std::string heir = login()->UserIdOf(body.new_owner_tiny_id());
    auto it = group->members.find(heir);
    if (heir.empty() || it == group->members.end())
      return RefusalBody(kNotGroupMemberCode, "the new owner is no member");
    // The old owner is lowered before the heir is raised. If the owner names themselves, the
    // second step wins and they remain the owner.
    group->members[holder.user_id].role = kRoleMember;
    it->second.role = kRoleOwner;
    group->owner_user_id = heir;
    // Built after the roles were swapped, so the operator already appears as a plain member.
    jov::standin::GroupTipsNotice tips =
        Tips(*group, kTipsInfoChanged, holder.user_id, {});
    tips.mutable_info_changes()->set_owner_tiny_id(
        login()->KnownTinyIdOf(heir));
    SendTips(*group, tips);
    return GroupIdBody(group->group_id);
  }

  // ---- The joined-group list ----

  std::string GetList(const pb::GetGroupListRequest& body,
                      const Holder& holder) {
    // Live-broadcast rooms are not part of the list. The groups come in id order, which keeps an
    // index usable as a cursor as long as no group is joined or left between pages.
    std::vector<const Group*> joined;
    for (const auto& [group_id, group] : groups_) {
      if (group.type != "AVChatRoom" && group.members.count(holder.user_id))
        joined.push_back(&group);
    }
    const uint64_t cursor = static_cast<uint64_t>(body.query().cursor());
    // A page size of zero means 100. With 250 joined groups, the cursors 0, 100 and 200 fetch them
    // all, and the last reply says complete with a next cursor of 250.
    const uint64_t page =
        body.query().page_size() ? body.query().page_size() : 100;
    pb::GetGroupListReply reply;
    SetOK(reply.mutable_result());
    pb::ListData* data = reply.mutable_data();
    uint64_t next = cursor;
    for (; next < joined.size() && next < cursor + page; ++next) {
      const Group& group = *joined[next];
      // Cannot throw, since the loop above let in only groups that have the user as a member.
      const Member& self = group.members.at(holder.user_id);
      pb::ListEntry* entry = data->add_groups();
      entry->set_group_id(group.group_id);
      entry->set_revoke_timestamp(0);
      pb::ListOwnMember* own = entry->mutable_own_member();
      own->set_join_time(self.join_time);
      own->set_role(self.role);
      own->set_name_card(self.name_card);
      own->set_receive_option(self.receive_option);
      own->set_read_sequence(self.read_sequence);
    }
    data->set_complete(next >= joined.size() ? 1 : 0);
    data->set_next_cursor(next);
    return reply.SerializeAsString();
  }

  static std::string OKBody() {
    pb::ResultReply reply;
    SetOK(reply.mutable_result());
    return reply.SerializeAsString();
  }

  static std::string GroupIdBody(const std::string& group_id) {
    pb::GroupIdReply reply;
    SetOK(reply.mutable_result());
    reply.set_group_id(group_id);
    return reply.SerializeAsString();
  }

  // Work methods hold pointers into this map while they run, which is why it has to be a container
  // that does not move its elements on insertion.
  std::map<std::string, Group> groups_;
  uint64_t last_group_number_ = 0;
  // This counter and the other "last" numbers are raised before use, so the first value handed out
  // is 1.
  uint64_t last_join_order_ = 0;
  std::vector<Call> calls_;
  // Must not shrink, because the authentication texts are numbered by its size.
  std::vector<Application> applications_;
  // Seconds of each user's last read report of the applications.
  std::map<std::string, uint64_t> read_times_;
  // Holds just the counts set by tests; a group without an entry reports its member count.
  std::map<std::string, uint32_t> online_counts_;
  uint32_t recent_member_interval_ = 0;
  uint32_t last_notice_random_ = 0;
  // Grows for as long as the Core lives, unlike the outbox, which each request empties.
  std::vector<Notice> notices_;
  // Notices of the request being handled, sent once it is answered.
  std::vector<std::pair<std::string, jov::standin::MessageRecord>> outbox_;
  NoticeSender sender_;
};

GroupService::GroupService(StandInService* service, LoginService* login)
    : core_(std::make_shared<Core>(service, login)) {
  // The handlers are registered once the Core is complete, as they call straight into its state.
  core_->Install();
}

GroupService::~GroupService() = default;

void GroupService::Script(const std::string& command,
                          const ScriptedAnswer& answer,
                          int count) {
  core_->Script(command, answer, count);
}

void GroupService::AddGroup(const Group& group) {
  core_->AddGroup(group);
}

// Shortcut for tests: the first user becomes the owner and the rest plain members, and the id
// doubles as the name. An empty list gives a group with no owner and no members.
void GroupService::AddGroupOf(const std::string& group_id,
                              const std::string& type,
                              const std::vector<std::string>& user_ids) {
  Group group;
  group.group_id = group_id;
  group.type = type;
  group.name = group_id;
  group.owner_user_id = user_ids.empty() ? std::string() : user_ids.front();
  for (const std::string& user_id : user_ids) {
    // Join time and join order are not set here, in contrast to MakeMember(), and no notices are
    // queued for a group put in this way.
    Member member;
    member.user_id = user_id;
    member.tiny_id = core_->login()->TinyIdOf(user_id);
    member.role = user_id == group.owner_user_id ? kRoleOwner : kRoleMember;
    group.members[user_id] = member;
  }
  AddGroup(group);
}

std::optional<GroupService::Group> GroupService::GroupOf(
    const std::string& group_id) const {
  return core_->GroupOf(group_id);
}

std::vector<GroupService::Member> GroupService::MembersOf(
    const std::string& group_id) const {
  return core_->MembersOf(group_id);
}

std::vector<std::string> GroupService::GroupsOf(
    const std::string& user_id) const {
  return core_->GroupsOf(user_id);
}

void GroupService::MarkRead(const std::string& group_id,
                            const std::string& user_id,
                            uint32_t sequence) {
  core_->MarkRead(group_id, user_id, sequence);
}

uint32_t GroupService::TakeNextMessageSequence(const std::string& group_id) {
  return core_->TakeNextMessageSequence(group_id);
}

std::vector<GroupService::Call> GroupService::calls() const {
  return core_->calls();
}

std::vector<GroupService::Application> GroupService::ApplicationsOf(
    const std::string& group_id) const {
  return core_->ApplicationsOf(group_id);
}

std::vector<GroupService::Notice> GroupService::notices() const {
  return core_->notices();
}

void GroupService::SetNoticeSender(NoticeSender sender) {
  core_->SetNoticeSender(std::move(sender));
}

void GroupService::SetOnlineMemberCount(const std::string& group_id,
                                        uint32_t count) {
  core_->SetOnlineMemberCount(group_id, count);
}

void GroupService::SetRecentMemberInterval(uint32_t seconds) {
  core_->SetRecentMemberInterval(seconds);
}

bool GroupService::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
