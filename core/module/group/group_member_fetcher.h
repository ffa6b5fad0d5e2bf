#ifndef CORE_MODULE_GROUP_GROUP_MEMBER_FETCHER_H_
#define CORE_MODULE_GROUP_GROUP_MEMBER_FETCHER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_delegate.h"
#include "core/include/im_group.h"
#include "core/module/group/codec/group_member_codec.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The command both member fetchers send, in its member-list and member-
// information forms.
inline constexpr char kGetGroupMemberCommand[] = "group_open_svc.get_group_info";

// Fetches one page of a group's member list: the members' tiny ids become
// user ids, and each member is completed with the user's nick name, face
// URL and friend remark from the relationship module. The caller pages: it
// starts with cursor 0 and passes back the cursor each page returns.
//
// The completion runs exactly once, on the logic thread: a failed request
// answers its code with cursor 0 and no member; an empty page 0 "no group
// member"; a page whose profiles could not be completed still answers 0,
// with the message "userinfo get failed" (or "invalid relationship
// delegate") and the members as they are. Members whose tiny id does not
// convert keep an empty user id. Uninit (a logout) answers the pages still
// waiting with 6222 and drops their late answers. Logic thread only.
class GroupMemberListFetcher {
 public:
  using ListCallback =
      GroupCallback<const uint64_t&, const std::vector<GroupMemberInfo>&>;

  // |services| (not owned) outlives the fetcher.
  explicit GroupMemberListFetcher(GroupServices* services);
  GroupMemberListFetcher(const GroupMemberListFetcher&) = delete;
  GroupMemberListFetcher& operator=(const GroupMemberListFetcher&) = delete;
  ~GroupMemberListFetcher();

  // Not owned; null detaches it.
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  void Uninit();

  // 6017 "invalid params" for an empty group id.
  void GetGroupMemberList(const std::string& group_id,
                          const GroupMemberFilterFlag& filter,
                          const uint64_t& next_sequence,
                          ListCallback callback);

 private:
  // One page's request as it goes from step to step.
  struct RequestParams {
    RequestParams();
    RequestParams(const RequestParams& other);
    RequestParams(RequestParams&& other);
    RequestParams& operator=(const RequestParams& other);
    ~RequestParams();

    std::string group_id;
    GroupMemberFilterFlag filter = GroupMemberFilterFlag{};
    uint64_t next_sequence = 0;
    CompletionId<const uint64_t&, const std::vector<GroupMemberInfo>&>
        completion;
    std::vector<GroupMemberInfo> members;
  };

  void SendGetGroupMemberListRequest(RequestParams params);
  void HandleGetGroupMemberListResponse(RequestParams params,
                                        int code,
                                        const std::string& message,
                                        const basic::YRCopyOnWriteBuffer& body);
  void HandleTinyIDConvertResponse(RequestParams params,
                                   const std::map<uint64_t, std::string>& ids);
  void HandleUserInfoResponse(
      RequestParams params,
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefUserInfo>& infos);
  void NotifyResult(const RequestParams& params,
                    int code,
                    const std::string& message);

  GroupServices* const services_;
  const GroupMemberCodec codec_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Uninit: late answers of an earlier login are dropped.
  imbase::WeakPtrFactory<GroupMemberListFetcher> weak_factory_{this};
};

// Fetches the member records of given users of one group: the user ids
// become tiny ids (a user named twice is asked for once, users whose id
// does not convert are left out), which are asked for in batches of 50, one
// batch after another; then each member is completed with the user's
// profile as above.
//
// The completion runs exactly once, on the logic thread, with the members
// in the order the service answered them: 0 "OK"; 7003 "id convert failed"
// when no user id converts; a failed batch ends the fetch with its code and
// the members of the batches before it; 0 "no member info responsed" when
// every batch answered without a member; 0 with "userinfo get failed" (or
// "invalid relationship delegate") when profiles could not be completed.
// Uninit (a logout) answers the fetches still running with 6222 and drops
// their late answers. Logic thread only.
class GroupMemberInfoFetcher {
 public:
  using MembersCallback = GroupCallback<const std::vector<GroupMemberInfo>&>;

  // Tiny ids one request names at most.
  static constexpr size_t kMaxTinyIDsPerRequest = 50;

  // |services| (not owned) outlives the fetcher.
  explicit GroupMemberInfoFetcher(GroupServices* services);
  GroupMemberInfoFetcher(const GroupMemberInfoFetcher&) = delete;
  GroupMemberInfoFetcher& operator=(const GroupMemberInfoFetcher&) = delete;
  ~GroupMemberInfoFetcher();

  // Not owned; null detaches it.
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);
  void Uninit();

  // 6017 "invalid params" for an empty group id or id list.
  void GetGroupMembersInfo(const std::string& group_id,
                           const std::vector<std::string>& user_ids,
                           MembersCallback callback);

 private:
  struct RequestTask {
    RequestTask();
    ~RequestTask();

    std::string group_id;
    std::vector<std::string> user_ids;
    std::vector<uint64_t> pending_tiny_ids;
    std::map<uint64_t, std::string> tiny_id_map;
    std::vector<GroupMemberInfo> members;
    CompletionId<const std::vector<GroupMemberInfo>&> completion;
  };

  RequestTask* FindTask(uint32_t task_id);
  void HandleUserIDConvertResponse(uint32_t task_id,
                                   const std::map<std::string, uint64_t>& ids);
  void SendGetGroupMemberInfoRequest(uint32_t task_id);
  void HandleGetGroupMemberInfoResponse(uint32_t task_id,
                                        int code,
                                        const std::string& message,
                                        const basic::YRCopyOnWriteBuffer& body);
  void GetGroupMemberUserInfo(uint32_t task_id);
  void HandleUserInfoResponse(
      uint32_t task_id,
      const int& code,
      const std::string& message,
      const std::map<std::string, BriefUserInfo>& infos);
  void NotifyResult(uint32_t task_id, int code, const std::string& message);

  GroupServices* const services_;
  const GroupMemberCodec codec_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  uint32_t task_counter_ = 0;
  std::map<uint32_t, std::unique_ptr<RequestTask>> tasks_;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Uninit: late answers of an earlier login are dropped.
  imbase::WeakPtrFactory<GroupMemberInfoFetcher> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_MEMBER_FETCHER_H_
