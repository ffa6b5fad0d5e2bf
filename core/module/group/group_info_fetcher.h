#ifndef CORE_MODULE_GROUP_GROUP_INFO_FETCHER_H_
#define CORE_MODULE_GROUP_GROUP_INFO_FETCHER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"
#include "core/module/group/codec/group_info_codec.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// Fetches the profiles of a list of groups from the service: base profiles
// with "group_open_svc.get_group_info" in batches of 50 ids, one batch after
// another; then, side by side, the user's own member record of every group
// the user is in (one group per request, same command) and the public
// profile of the groups the service says the user is not in
// ("group_open_svc.get_group_public_info", batches of 50); and last the
// owners' user ids through the id conversion (of the groups whose profile
// came, when they name one). In joined-list mode (the
// joined-group list's own fetch, whose pages carry the own member records)
// only the base profiles and the owners are fetched.
//
// The completion runs exactly once, on the logic thread, with the results
// in ascending group id, each with its own result code: 0 "OK" when the
// fetch ends, every profile stamped with the server-corrected time of the
// end (`last_update_time`); a failure of a base request ends the whole
// fetch with its code and no result. Own-member and public requests that
// fail only lose their part. Answers for groups a request did not name are
// ignored.
//
// Uninit (a logout) answers every fetch in progress with 6222 and drops its
// late answers. Logic thread only.
class GroupInfoFetcher {
 public:
  using ResultsCallback = GroupCallback<const std::vector<GroupInfoGetResult>&>;

  static constexpr char kGetGroupInfoCommand[] =
      "group_open_svc.get_group_info";
  static constexpr char kGetGroupPublicInfoCommand[] =
      "group_open_svc.get_group_public_info";
  // More groups than this needing their own member record are logged.
  static constexpr size_t kOwnMemberWarningCount = 10;

  // |services| (not owned) outlives the fetcher.
  explicit GroupInfoFetcher(GroupServices* services);
  GroupInfoFetcher(const GroupInfoFetcher&) = delete;
  GroupInfoFetcher& operator=(const GroupInfoFetcher&) = delete;
  ~GroupInfoFetcher();

  // 6017 "invalid params" for an empty list; 6014 "not login" without a
  // login.
  void GetGroupsInfo(const std::vector<std::string>& group_ids,
                     ResultsCallback callback,
                     bool joined_list_mode);
  void Uninit();

 private:
  struct RequestTask {
    RequestTask();
    ~RequestTask();

    bool joined_list_mode = false;
    std::vector<std::string> pending_ids;
    std::vector<std::string> own_member_ids;
    std::vector<std::string> public_ids;
    bool base_done = false;
    bool own_member_done = false;
    bool public_done = false;
    std::map<std::string, GroupInfoGetResult> results;
    CompletionId<const std::vector<GroupInfoGetResult>&> completion;
  };

  RequestTask* FindTask(uint32_t task_id);

  void RequestGroupBaseInfo(uint32_t task_id);
  void HandleGroupBaseInfoResponse(uint32_t task_id,
                                   std::vector<std::string> asked,
                                   int code,
                                   const std::string& message,
                                   const basic::YRCopyOnWriteBuffer& body);
  // Sorts the base results into own-member and public requests and starts
  // both chains.
  void StartDetailRequests(uint32_t task_id);
  void RequestGroupSelfInfo(uint32_t task_id);
  void HandleGroupSelfInfoResponse(uint32_t task_id,
                                   std::string asked,
                                   int code,
                                   const std::string& message,
                                   const basic::YRCopyOnWriteBuffer& body);
  void RequestGroupPublicInfo(uint32_t task_id);
  void HandleGroupPublicInfoResponse(uint32_t task_id,
                                     std::vector<std::string> asked,
                                     int code,
                                     const std::string& message,
                                     const basic::YRCopyOnWriteBuffer& body);
  // Goes on once the base, own-member and public parts are all done.
  void ConvertGroupOwnerTinyID(uint32_t task_id);
  void HandleIDConvertResponse(uint32_t task_id,
                               const std::map<uint64_t, std::string>& ids);
  void NotifyResult(uint32_t task_id, int code, const std::string& message);

  GroupServices* const services_;
  const GroupInfoCodec codec_;
  uint32_t task_counter_ = 0;
  std::map<uint32_t, std::unique_ptr<RequestTask>> tasks_;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Uninit: late answers of an earlier login are dropped.
  imbase::WeakPtrFactory<GroupInfoFetcher> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_INFO_FETCHER_H_
