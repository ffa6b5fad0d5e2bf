#ifndef CORE_MODULE_GROUP_GROUP_APPLICATION_LOGIC_H_
#define CORE_MODULE_GROUP_GROUP_APPLICATION_LOGIC_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_delegate.h"
#include "core/include/im_group.h"
#include "core/module/group/codec/group_application_codec.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The user's group applications: requests to join groups the user may
// approve, and invitations into groups addressed to the user.
//
// - The list is fetched page by page ("group_open_svc.get_pendency") until
//   the service says it ends (a next start of 0, or a page without any
//   application), at most kMaxApplications applications; its tiny ids
//   become user ids and each application gets the applicant's and the
//   target's nick name and face URL from the relationship module. One
//   fetch runs at a time: another call meanwhile fails with 6015.
// - The list is reported read ("group_open_svc.report_pendency").
// - One application is accepted or refused
//   ("group_open_svc.handle_apply_join_group_request" for join
//   applications, "group_open_svc.handle_invite_join_group_request" for
//   the others).
//
// Every completion runs exactly once, on the logic thread. Uninit (a
// logout) answers those still waiting with 6222 and drops every late
// answer. Logic thread only.
class GroupApplicationLogic {
 public:
  using ListCallback =
      GroupCallback<uint64_t, uint64_t, const std::vector<GroupApplication>&>;

  static constexpr char kGetPendencyCommand[] = "group_open_svc.get_pendency";
  static constexpr char kReportPendencyCommand[] =
      "group_open_svc.report_pendency";
  static constexpr char kHandleApplyCommand[] =
      "group_open_svc.handle_apply_join_group_request";
  static constexpr char kHandleInviteCommand[] =
      "group_open_svc.handle_invite_join_group_request";
  // Applications one fetch reads at most, whatever the service answers.
  static constexpr size_t kMaxApplications = 1000;

  // |services| (not owned) outlives the logic.
  explicit GroupApplicationLogic(GroupServices* services);
  GroupApplicationLogic(const GroupApplicationLogic&) = delete;
  GroupApplicationLogic& operator=(const GroupApplicationLogic&) = delete;
  ~GroupApplicationLogic();

  void Uninit();
  // Not owned; null detaches it.
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);

  // Answers the last page's field 4 and unread count with the list.
  void GetGroupApplicationList(ListCallback callback);
  void SetGroupApplicationListRead(GroupCallback<> callback);
  // |application| as listed, with the answer (`response_type`) and its
  // message (`response_message`) set. 6017 "invalid params" without
  // applicant and target.
  void ResponseGroupApplication(const GroupApplication& application,
                                GroupCallback<> callback);

 private:
  void RequestGroupApplicationList(uint64_t start);
  void HandleGroupApplicationListResponse(
      uint64_t fetch,
      int code,
      const std::string& message,
      const basic::YRCopyOnWriteBuffer& body);
  void HandleTinyIDConvertResponse(uint64_t fetch,
                                   const std::map<uint64_t, std::string>& ids);
  void HandleGetUsersInfoResponse(
      uint64_t fetch,
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefUserInfo>& infos);
  void NotifyGetApplicationListResult(int code, const std::string& message);
  void ResetFetch();

  void HandleResultResponse(CompletionId<> completion,
                            int code,
                            const std::string& message,
                            const basic::YRCopyOnWriteBuffer& body);
  void HandleUserIDConvertResponse(CompletionId<> completion,
                                   GroupApplication application,
                                   const std::map<std::string, uint64_t>& ids);

  GroupServices* const services_;
  const GroupApplicationCodec codec_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;

  // The fetch under way: its number (0: none), its completion, what its
  // pages gave.
  uint64_t fetch_ = 0;
  uint64_t last_fetch_ = 0;
  CompletionId<uint64_t, uint64_t, const std::vector<GroupApplication>&>
      fetch_completion_;
  uint64_t first_number_ = 0;
  uint64_t unread_count_ = 0;
  std::vector<GroupApplication> applications_;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Uninit: late answers of an earlier login are dropped.
  imbase::WeakPtrFactory<GroupApplicationLogic> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_APPLICATION_LOGIC_H_
