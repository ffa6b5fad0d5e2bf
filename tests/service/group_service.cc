#include "tests/service/group_service.h"

#include <time.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "group.pb.h"

namespace jov_stand_in {

namespace pb = ::jov::standin::group;

namespace {

uint32_t NowSeconds() {
  return static_cast<uint32_t>(time(nullptr));
}

void SetOK(pb::Result* result) {
  result->set_code(0);
  result->set_message("OK");
}

std::string RefusalBody(uint32_t code, const std::string& text) {
  pb::ResultReply reply;
  reply.mutable_result()->set_code(code);
  reply.mutable_result()->set_message(text);
  return reply.SerializeAsString();
}

void CopyKeyValues(const google::protobuf::RepeatedPtrField<pb::KeyValue>& from,
                   std::map<std::string, std::string>* to) {
  for (const pb::KeyValue& entry : from)
    (*to)[entry.key()] = entry.value();
}

bool IsKnownType(const std::string& type) {
  return type == "Private" || type == "Public" || type == "ChatRoom" ||
         type == "AVChatRoom";
}

bool IsRoom(const std::string& type) {
  return type == "AVChatRoom" || type == "BChatRoom";
}

}  // namespace

class GroupService::Core : public ScriptedHandlers {
 public:
  using ScriptedHandlers::ScriptedHandlers;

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
  }

  // ---- Queries ----

  void AddGroup(const Group& group) {
    std::lock_guard<std::mutex> hold(lock());
    groups_[group.group_id] = group;
    ChangedLocked();
  }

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

  std::vector<std::string> GroupsOf(const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<std::string> ids;
    for (const auto& [group_id, group] : groups_) {
      if (group.members.count(user_id))
        ids.push_back(group_id);
    }
    return ids;
  }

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

 private:
  using Holder = LoginService::TicketHolder;
  // A handler of a parsed body, run with the lock held; returns the reply.
  template <typename Body>
  using Work = std::string (Core::*)(const Body& body, const Holder& holder);

  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    return RefusalBody(static_cast<uint32_t>(code), text);
  }

  // Records the request when its body parses as |Body|.
  template <typename Body>
  std::function<bool(const Request&, const Holder&)> Parse() {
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

  template <typename Body>
  CheckedHandler Handle(Work<Body> work) {
    return [this, work](const Request& request, Responder& responder,
                        const Holder& holder) {
      Body body;
      body.ParseFromString(request.body);
      std::string reply;
      {
        std::lock_guard<std::mutex> hold(lock());
        reply = (this->*work)(body, holder);
        ChangedLocked();
      }
      responder.Reply(reply);
    };
  }

  Group* Find(const std::string& group_id) {
    auto it = groups_.find(group_id);
    return it == groups_.end() ? nullptr : &it->second;
  }

  static bool IsManager(const Group& group, const std::string& user_id) {
    auto it = group.members.find(user_id);
    return it != group.members.end() && it->second.role >= kRoleAdministrator;
  }

  Member MakeMember(const std::string& user_id, uint32_t role) {
    Member member;
    member.user_id = user_id;
    member.tiny_id = login()->KnownTinyIdOf(user_id);
    member.role = role;
    member.join_time = NowSeconds();
    return member;
  }

  // ---- Creating and dismissing ----

  std::string Create(const pb::CreateGroupRequest& body, const Holder& holder) {
    const pb::CreateGroupInfo& request = body.group();
    if (!IsKnownType(request.type()))
      return RefusalBody(kBadArgumentCode, "invalid group type");
    if (request.name().empty())
      return RefusalBody(kBadArgumentCode, "invalid group name");
    std::string group_id = request.group_id();
    if (!group_id.empty() && groups_.count(group_id))
      return RefusalBody(kGroupIdUsedCode, "group id is used");
    while (group_id.empty() || groups_.count(group_id))
      group_id = "group_" + std::to_string(++last_group_number_);
    Group group;
    group.group_id = group_id;
    group.type = request.type();
    group.name = request.name();
    group.notification = request.notification();
    group.introduction = request.introduction();
    group.face_url = request.face_url();
    group.add_option = request.has_add_option()      ? request.add_option()
                       : request.type() == "Private" ? kForbidAny
                                                     : kNeedAuthentication;
    group.max_member_count = request.max_member_count();
    CopyKeyValues(request.custom_info(), &group.custom_info);
    group.create_time = NowSeconds();
    group.owner_user_id = holder.user_id;
    group.members[holder.user_id] = MakeMember(holder.user_id, kRoleOwner);
    for (const pb::CreateMember& entry : request.members()) {
      const std::string user_id = login()->UserIdOf(entry.tiny_id());
      if (user_id.empty() || group.members.count(user_id))
        continue;
      group.members[user_id] = MakeMember(
          user_id, entry.role() == kRoleAdministrator ? kRoleAdministrator
                                                      : kRoleMember);
    }
    groups_[group_id] = std::move(group);

    pb::CreateGroupReply reply;
    SetOK(reply.mutable_result());
    reply.mutable_data()->set_group_id(group_id);
    if (request.type() == "AVChatRoom") {
      reply.mutable_data()->set_long_polling_key("lp_" + group_id);
      reply.mutable_data()->set_recent_member_key("rm_" + group_id);
    }
    return reply.SerializeAsString();
  }

  std::string Destroy(const pb::GroupIdRequest& body, const Holder& holder) {
    Group* group = Find(body.group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (group->owner_user_id != holder.user_id)
      return RefusalBody(kNoPermissionCode, "only the owner dismisses");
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
    if (group->owner_user_id == holder.user_id)
      return RefusalBody(kOwnerCannotQuitCode, "the owner cannot quit");
    group->members.erase(holder.user_id);
    return OKBody();
  }

  std::string Join(const pb::JoinGroupRequest& body, const Holder& holder) {
    Group* group = Find(body.join().group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (group->members.count(holder.user_id))
      return RefusalBody(kAlreadyMemberCode, "already a member");
    pb::JoinGroupReply reply;
    SetOK(reply.mutable_result());
    pb::JoinGroupData* data = reply.mutable_data();
    if (group->type == "AVChatRoom") {
      group->members[holder.user_id] = MakeMember(holder.user_id, kRoleMember);
      data->set_flag(0);
      data->set_long_polling_key("lp_" + group->group_id);
      data->set_recent_member_key("rm_" + group->group_id);
      return reply.SerializeAsString();
    }
    if (group->type == "Private" || group->add_option == kForbidAny)
      return RefusalBody(kJoinRefusedCode, "the group takes no applications");
    if (group->add_option == kAllowAny) {
      group->members[holder.user_id] = MakeMember(holder.user_id, kRoleMember);
      data->set_flag(0);
    } else {
      group->applicants.push_back(holder.user_id);
      data->set_flag(1);
    }
    return reply.SerializeAsString();
  }

  std::string Invite(const pb::InviteRequest& body, const Holder& holder) {
    Group* group = Find(body.invite().group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!group->members.count(holder.user_id))
      return RefusalBody(kNotGroupMemberCode, "not a member");
    if (group->type != "Private" && !IsManager(*group, holder.user_id))
      return RefusalBody(kNoPermissionCode, "no permission to invite");
    pb::InviteReply reply;
    SetOK(reply.mutable_result());
    reply.mutable_data()->set_group_id(group->group_id);
    for (const pb::InvitedMember& invited : body.invite().members()) {
      pb::InvitedMember* result = reply.mutable_data()->add_members();
      result->set_tiny_id(invited.tiny_id());
      const std::string user_id = login()->UserIdOf(invited.tiny_id());
      if (user_id.empty()) {
        result->set_result(0);
      } else if (group->members.count(user_id)) {
        result->set_result(2);
      } else {
        group->members[user_id] = MakeMember(user_id, kRoleMember);
        result->set_result(1);
      }
    }
    return reply.SerializeAsString();
  }

  std::string Remove(const pb::RemoveRequest& body, const Holder& holder) {
    Group* group = Find(body.removal().group_id());
    if (!group)
      return RefusalBody(kGroupNotFoundCode, "group not found");
    if (!IsManager(*group, holder.user_id))
      return RefusalBody(kNoPermissionCode, "no permission to remove");
    for (uint64_t tiny_id : body.removal().tiny_ids()) {
      const std::string user_id = login()->UserIdOf(tiny_id);
      if (!user_id.empty() && user_id != group->owner_user_id)
        group->members.erase(user_id);
    }
    pb::RemoveReply reply;
    SetOK(reply.mutable_result());
    reply.mutable_data()->set_group_id(group->group_id);
    return reply.SerializeAsString();
  }

  // ---- Profiles ----

  std::string GetInfo(const pb::GetGroupInfoRequest& body,
                      const Holder& holder) {
    if (body.form() == 8)
      return GetOwnMember(body.own_member(), holder);
    if (body.form() != 1)
      return RefusalBody(kBadArgumentCode, "form not served");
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
    member->set_receive_option(0);
    member->set_read_sequence(it->second.read_sequence);
    return reply.SerializeAsString();
  }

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
    ++group->info_sequence;
    return GroupIdBody(group->group_id);
  }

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
    group->members[holder.user_id].role = kRoleMember;
    it->second.role = kRoleOwner;
    group->owner_user_id = heir;
    return GroupIdBody(group->group_id);
  }

  // ---- The joined-group list ----

  std::string GetList(const pb::GetGroupListRequest& body,
                      const Holder& holder) {
    std::vector<const Group*> joined;
    for (const auto& [group_id, group] : groups_) {
      if (group.type != "AVChatRoom" && group.members.count(holder.user_id))
        joined.push_back(&group);
    }
    const uint64_t cursor = static_cast<uint64_t>(body.query().cursor());
    const uint64_t page =
        body.query().page_size() ? body.query().page_size() : 100;
    pb::GetGroupListReply reply;
    SetOK(reply.mutable_result());
    pb::ListData* data = reply.mutable_data();
    uint64_t next = cursor;
    for (; next < joined.size() && next < cursor + page; ++next) {
      const Group& group = *joined[next];
      const Member& self = group.members.at(holder.user_id);
      pb::ListEntry* entry = data->add_groups();
      entry->set_group_id(group.group_id);
      entry->set_revoke_timestamp(0);
      pb::ListOwnMember* own = entry->mutable_own_member();
      own->set_join_time(self.join_time);
      own->set_role(self.role);
      own->set_receive_option(0);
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

  std::map<std::string, Group> groups_;
  uint64_t last_group_number_ = 0;
  std::vector<Call> calls_;
};

GroupService::GroupService(StandInService* service, LoginService* login)
    : core_(std::make_shared<Core>(service, login)) {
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

void GroupService::AddGroupOf(const std::string& group_id,
                              const std::string& type,
                              const std::vector<std::string>& user_ids) {
  Group group;
  group.group_id = group_id;
  group.type = type;
  group.name = group_id;
  group.owner_user_id = user_ids.empty() ? std::string() : user_ids.front();
  for (const std::string& user_id : user_ids) {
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

bool GroupService::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
