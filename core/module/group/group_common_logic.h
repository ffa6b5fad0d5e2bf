#ifndef CORE_MODULE_GROUP_GROUP_COMMON_LOGIC_H_
#define CORE_MODULE_GROUP_GROUP_COMMON_LOGIC_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"
#include "core/module/group/codec/group_common_codec.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The six operations that change who belongs to a group: create, dismiss,
// apply to join, quit, invite and remove members. Each checks its
// arguments, converts user ids to tiny ids where the wire needs them, sends
// one request, answers its completion and, after a successful create,
// dismiss, join or quit, tells its observer (the group manager) so that the
// group is entered or left. Create, dismiss, join and quit are reported as
// usage events, after the completion.
//
// No id that could not be converted is ever sent: a create whose member
// does not convert fails with 6011; invitations and removals leave such
// users out of the request (their result stays 1, "not handled"), and fail
// with 6017 when none converts. A create whose reply names no group (and
// that named none itself) fails with 6001.
//
// Every completion runs exactly once, on the logic thread, before the
// observer hears of it. Uninit (a logout) answers the operations still
// waiting with 6222 and drops their late answers. Logic thread only.
class GroupCommonLogic {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnCreateGroup(const std::string& group_id,
                               const std::string& long_polling_key,
                               const std::string& recent_member_key) = 0;
    virtual void OnDeleteGroup(const std::string& group_id) = 0;
    virtual void OnJoinGroup(const std::string& group_id,
                             const std::string& long_polling_key,
                             const std::string& recent_member_key) = 0;
    virtual void OnQuitGroup(const std::string& group_id) = 0;
  };

  using MemberResults = std::vector<GroupMemberOperationResult>;

  static constexpr char kCreateGroupCommand[] = "group_open_svc.create_group";
  static constexpr char kDeleteGroupCommand[] = "group_open_svc.destroy_group";
  static constexpr char kJoinGroupCommand[] = "group_open_svc.apply_join_group";
  static constexpr char kQuitGroupCommand[] = "group_open_svc.quit_group";
  static constexpr char kInviteMemberCommand[] =
      "group_open_svc.invite_join_group_member";
  static constexpr char kDeleteMemberCommand[] =
      "group_open_svc.delete_group_member";

  // Member results of invitations and removals.
  static constexpr int32_t kMemberNotHandled = 1;
  static constexpr int32_t kMemberHandled = 2;

  // |services| (not owned) outlives the logic.
  explicit GroupCommonLogic(GroupServices* services);
  GroupCommonLogic(const GroupCommonLogic&) = delete;
  GroupCommonLogic& operator=(const GroupCommonLogic&) = delete;
  ~GroupCommonLogic();

  // Not owned; null detaches it.
  void SetObserver(Observer* observer);
  void Init();
  void Uninit();

  // "Work" groups are created as "Private" and "Meeting" groups as
  // "ChatRoom"; "Private", "Public", "ChatRoom" and "AVChatRoom" as they
  // are; any other type fails with 6017 "invalid group type".
  void CreateGroup(GroupInfo info,
                   std::vector<GroupMemberInfo> members,
                   GroupCallback<const std::string&> callback);
  void DeleteGroup(const std::string& group_id, GroupCallback<> callback);
  void JoinGroup(const std::string& group_id,
                 const std::string& message,
                 GroupCallback<bool> callback);
  void QuitGroup(const std::string& group_id, GroupCallback<> callback);
  void InviteGroupMembers(const std::string& group_id,
                          const std::vector<std::string>& user_ids,
                          const std::string& extra,
                          GroupCallback<const MemberResults&> callback);
  void DeleteGroupMembers(const std::string& group_id,
                          const std::vector<std::string>& user_ids,
                          const std::string& reason,
                          GroupCallback<const MemberResults&> callback);

 private:
  void HandleIDConvertResponseForCreate(
      CompletionId<const std::string&> completion,
      GroupInfo info,
      std::vector<GroupMemberInfo> members,
      const std::map<std::string, uint64_t>& ids);
  void SendCreateGroupRequest(CompletionId<const std::string&> completion,
                              GroupInfo info,
                              const std::vector<GroupMemberInfo>& members);
  void HandlerCreateGroupResponse(CompletionId<const std::string&> completion,
                                  GroupInfo info,
                                  int code,
                                  const std::string& message,
                                  const basic::YRCopyOnWriteBuffer& body);
  // Dismissing and leaving a group.
  struct Departure;
  static const Departure kDismiss;
  static const Departure kQuit;
  void LeaveGroup(const Departure& departure,
                  const std::string& group_id,
                  GroupCallback<> callback);
  void HandleLeaveGroupResponse(const Departure* departure,
                                CompletionId<> completion,
                                std::string group_id,
                                int code,
                                const std::string& message,
                                const basic::YRCopyOnWriteBuffer& body);
  void HandleJoinGroupResponse(CompletionId<bool> completion,
                               std::string group_id,
                               int code,
                               const std::string& message,
                               const basic::YRCopyOnWriteBuffer& body);
  // Invitations and removals: |invite| tells which.
  void ConvertMemberUserIDs(bool invite,
                            const std::string& group_id,
                            const std::vector<std::string>& user_ids,
                            const std::string& text,
                            GroupCallback<const MemberResults&> callback);
  void HandleIDConvertResponseForMembers(
      bool invite,
      CompletionId<const MemberResults&> completion,
      std::string group_id,
      MemberResults results,
      std::string text,
      const std::map<std::string, uint64_t>& ids);
  void HandleInviteMemberResponse(CompletionId<const MemberResults&> completion,
                                  MemberResults results,
                                  int code,
                                  const std::string& message,
                                  const basic::YRCopyOnWriteBuffer& body);
  void HandleDeleteMemberResponse(CompletionId<const MemberResults&> completion,
                                  MemberResults results,
                                  int code,
                                  const std::string& message,
                                  const basic::YRCopyOnWriteBuffer& body);

  // One usage event, with cost 0.
  void ReportIMEvent(common::EventType type,
                     int code,
                     const std::string& message,
                     const std::string& more_message);

  GroupServices* const services_;
  const GroupCommonCodec codec_;
  Observer* observer_ = nullptr;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Init and Uninit: late answers of an earlier login are
  // dropped.
  imbase::WeakPtrFactory<GroupCommonLogic> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_COMMON_LOGIC_H_
