#ifndef TESTS_SERVICE_GROUP_SERVICE_H_
#define TESTS_SERVICE_GROUP_SERVICE_H_

#include <stdint.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message.pb.h"
#include "tests/service/login_service.h"
#include "tests/service/scripted_handlers.h"
#include "tests/service/stand_in_service.h"

namespace jov_stand_in {

inline constexpr char kCreateGroupCommand[] = "group_open_svc.create_group";
inline constexpr char kDestroyGroupCommand[] = "group_open_svc.destroy_group";
inline constexpr char kQuitGroupCommand[] = "group_open_svc.quit_group";
inline constexpr char kApplyJoinGroupCommand[] =
    "group_open_svc.apply_join_group";
inline constexpr char kInviteGroupMemberCommand[] =
    "group_open_svc.invite_join_group_member";
inline constexpr char kDeleteGroupMemberCommand[] =
    "group_open_svc.delete_group_member";
inline constexpr char kGetGroupInfoCommand[] = "group_open_svc.get_group_info";
inline constexpr char kGetGroupPublicInfoCommand[] =
    "group_open_svc.get_group_public_info";
inline constexpr char kModifyGroupInfoCommand[] =
    "group_open_svc.modify_group_base_info";
inline constexpr char kChangeGroupOwnerCommand[] =
    "group_open_svc.change_group_owner";
inline constexpr char kGetGroupListCommand[] =
    "group_open_tcp_svc.get_group_list";
inline constexpr char kModifyGroupMemberCommand[] =
    "group_open_svc.modify_group_member_info";
inline constexpr char kGetPendencyCommand[] = "group_open_svc.get_pendency";
inline constexpr char kReportPendencyCommand[] =
    "group_open_svc.report_pendency";
inline constexpr char kHandleApplyCommand[] =
    "group_open_svc.handle_apply_join_group_request";
inline constexpr char kHandleInviteCommand[] =
    "group_open_svc.handle_invite_join_group_request";
inline constexpr char kSetGroupAttrCommand[] = "group_open_svc.set_group_attr";
inline constexpr char kDeleteGroupAttrCommand[] =
    "group_open_svc.delete_group_attr";
inline constexpr char kGetGroupAttrCommand[] =
    "group_open_attr_svc.get_group_attr";
inline constexpr char kRecentMemberCommand[] =
    "group_open_svc_extension.get_avchatroom_recent_join_member";
inline constexpr char kOnlineMemberCommand[] =
    "group_open_svc.get_online_member_num";

// The group side of the stand-in service: it keeps groups in memory, with
// their profiles, members and roles, and serves the group commands under a
// ticket LoginService issued (users are named by LoginService's directory):
//
// "group_open_svc.create_group": a group of the requested type ("Private",
//   "Public", "ChatRoom" or "AVChatRoom") owned by the requester, with the
//   listed members; the id is the one asked for, or "group_<n>". Live-
//   broadcast rooms answer a long-polling and a recent-member key.
// "group_open_svc.destroy_group": the owner dismisses the group.
// "group_open_svc.quit_group": a member other than the owner leaves.
// "group_open_svc.apply_join_group": the add option decides: "allow any"
//   (and every live-broadcast room) joins at once (flag 0), "need
//   authentication" records an application (flag 1), "forbid any" and
//   "Private" groups refuse.
// "group_open_svc.invite_join_group_member": members of "Private" groups,
//   and owners and administrators of others, add users (per user: 1 added,
//   2 already a member, 0 unknown).
// "group_open_svc.delete_group_member": owners and administrators remove
//   members (never the owner).
// "group_open_svc.get_group_info" (base profiles, own member record, pages
//   of members by role, in ascending user id, kMemberPageSize a page, and
//   the records of given members), "group_open_svc.get_group_public_info",
//   "group_open_svc.modify_group_base_info" (owners and administrators),
//   "group_open_svc.change_group_owner" (the owner, to a member) and
//   "group_open_tcp_svc.get_group_list" (the requester's groups other than
//   live-broadcast rooms, in ascending id, pages from the cursor).
// "group_open_svc.modify_group_member_info": a member's own name card,
//   receive option and custom information; the owner and administrators
//   change those of members below them and mute them (the time sent is the
//   mute's length in seconds; records answer when it ends); the owner alone
//   makes and unmakes administrators.
// "group_open_svc.get_pendency", "group_open_svc.report_pendency",
//   "group_open_svc.handle_apply_join_group_request": the join applications
//   to the groups a user owns or administers, kept in the order they came
//   (unread while newer than the user's last read report), and their
//   answers; "group_open_svc.handle_invite_join_group_request" is refused,
//   as the service keeps no invitation waiting.
// "group_open_svc.set_group_attr", "group_open_svc.delete_group_attr",
//   "group_open_attr_svc.get_group_attr": the attributes of a live-broadcast
//   room, for its members under its recent-member key ("rm_<group id>").
// "group_open_svc_extension.get_avchatroom_recent_join_member" (the room's
//   members, newest first, kRecentMemberPageSize a page) and
//   "group_open_svc.get_online_member_num" (the number of members, or the
//   count a test set).
//
// Every change is announced as the service does it: group tips (sub type
// 20) to the group's members and system notices (sub type 23) to the users
// they concern, as message records from the service (sender tiny id 0)
// handed to the notice sender (MessageService::PushTo, say) after the
// request is answered, and kept for tests: creation (system 6 to the owner,
// 7 to the members added), dismissal (5 to every member), joins (tips 1,
// the join request 1 to the owner and administrators, the answer 2 or 3 to
// the applicant), invitations (7 to each user added, tips 1), removals (4 to
// each user removed, tips 3), quits (8 to the user, tips 2), profile and
// owner changes (tips 6), roles (tips 4 and 5), mutes (tips 7), attribute
// changes (tips 6 with an attribute item) and room joins and quits (with
// the online count).
//
// Refusals carry the codes below in the reply's result message. State is
// shared with the registered handlers; every query and scripting call is
// thread-safe. Other parts of the stand-in (message routing) read the
// members of a group and the groups of a user from here.
class GroupService {
 public:
  static constexpr uint32_t kBadArgumentCode = 10003;
  static constexpr uint32_t kNoPermissionCode = 10004;
  static constexpr uint32_t kNotGroupMemberCode = 10007;
  static constexpr uint32_t kOwnerCannotQuitCode = 10009;
  static constexpr uint32_t kGroupNotFoundCode = 10010;
  static constexpr uint32_t kAlreadyMemberCode = 10013;
  static constexpr uint32_t kJoinRefusedCode = 10014;
  static constexpr uint32_t kGroupIdUsedCode = 10021;

  // Roles as the service sends them.
  static constexpr uint32_t kRoleMember = 200;
  static constexpr uint32_t kRoleAdministrator = 300;
  static constexpr uint32_t kRoleOwner = 400;
  // Add options as the service's values.
  static constexpr uint32_t kForbidAny = 0;
  static constexpr uint32_t kNeedAuthentication = 1;
  static constexpr uint32_t kAllowAny = 2;

  static constexpr uint32_t kMemberPageSize = 20;
  static constexpr uint32_t kRecentMemberPageSize = 20;

  struct Member {
    std::string user_id;
    uint64_t tiny_id = 0;
    uint32_t role = kRoleMember;
    uint32_t join_time = 0;
    // The sequence of the last group message the member has read.
    uint32_t read_sequence = 0;
    std::string name_card;
    // Seconds since 1970 when the mute ends; 0 for none.
    uint32_t shutup_until = 0;
    // The service's value: 0 receive, 1 do not, 2 without offline push.
    uint32_t receive_option = 0;
    std::map<std::string, std::string> custom_info;
    // The order of joining, across all groups.
    uint64_t join_order = 0;
  };

  // A group as the service holds it.
  struct Group {
    std::string group_id;
    std::string type;
    std::string name;
    std::string notification;
    std::string introduction;
    std::string face_url;
    uint32_t add_option = kNeedAuthentication;
    uint32_t max_member_count = 0;
    bool all_muted = false;
    std::map<std::string, std::string> custom_info;
    std::map<std::string, std::string> app_defined;
    uint32_t create_time = 0;
    uint32_t info_sequence = 0;
    // The sequence the next message of the group takes.
    uint32_t next_message_sequence = 1;
    std::string owner_user_id;
    // By user id.
    std::map<std::string, Member> members;
    // Attributes of a live-broadcast room.
    std::map<std::string, std::string> attributes;
  };

  // A join application.
  struct Application {
    std::string group_id;
    std::string applicant;
    std::string message;
    uint64_t request_time = 0;
    // 0 waiting, else answered (by |handled_by|).
    uint32_t status = 0;
    std::string handled_by;
    // 1 agreed, 0 refused (once answered).
    uint32_t agreed = 0;
    std::string authentication;
  };

  // A notice as the service sent it.
  struct Notice {
    std::string user_id;
    std::string group_id;
    // 20 group tips, 23 group system notice.
    uint32_t sub_type = 0;
    // The tips or system type.
    uint32_t type = 0;
    jov::standin::MessageRecord record;
  };
  // Sends a notice record to a user.
  using NoticeSender =
      std::function<void(const std::string& user_id,
                         const jov::standin::MessageRecord& record)>;

  // One request as received.
  struct Call {
    std::string command;
    std::string user_id;
    std::string body;
  };

  GroupService(StandInService* service, LoginService* login);
  ~GroupService();
  GroupService(const GroupService&) = delete;
  GroupService& operator=(const GroupService&) = delete;

  // ---- Scripting ----
  // The next |count| requests of |command| get |answer| instead.
  void Script(const std::string& command,
              const ScriptedAnswer& answer,
              int count = 1);
  // Puts a group in place as it is (tests that need one without a client).
  void AddGroup(const Group& group);
  // Puts a group |group_id| of |type| in place (named as its id), owned by
  // the first of |user_ids| and with the others as members.
  void AddGroupOf(const std::string& group_id,
                  const std::string& type,
                  const std::vector<std::string>& user_ids);
  // Where notices go from now on (null: kept only).
  void SetNoticeSender(NoticeSender sender);
  // The online count a room answers from now on.
  void SetOnlineMemberCount(const std::string& group_id, uint32_t count);
  // The refresh interval the recent-member pages carry (0: none).
  void SetRecentMemberInterval(uint32_t seconds);

  // ---- What the service holds ----
  std::optional<Group> GroupOf(const std::string& group_id) const;
  // The members of a group, in ascending user id; empty without the group.
  std::vector<Member> MembersOf(const std::string& group_id) const;
  // The groups a user is a member of, in ascending group id.
  std::vector<std::string> GroupsOf(const std::string& user_id) const;
  // The member has read the group's messages up to |sequence| (a message
  // the member sent, say); a lower one changes nothing.
  void MarkRead(const std::string& group_id,
                const std::string& user_id,
                uint32_t sequence);
  // Hands out the sequence of a new message of the group; 0 without it.
  uint32_t TakeNextMessageSequence(const std::string& group_id);
  // The join applications to the group, in the order they came.
  std::vector<Application> ApplicationsOf(const std::string& group_id) const;
  // The notices sent so far, in order.
  std::vector<Notice> notices() const;

  // ---- Observation ----
  std::vector<Call> calls() const;
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds timeout);

 private:
  class Core;
  std::shared_ptr<Core> core_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_GROUP_SERVICE_H_
