#ifndef CORE_MODULE_GROUP_GROUP_INFO_LOGIC_H_
#define CORE_MODULE_GROUP_GROUP_INFO_LOGIC_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_group.h"
#include "core/module/group/codec/group_info_codec.h"
#include "core/module/group/group_info_fetcher.h"
#include "core/module/group/group_info_storage.h"
#include "core/module/group/group_list_fetcher.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// Answers every question about group profiles, keeping table `groupinfo`
// current as it goes:
//
// - The joined-group list: fetched from the service once per login (and on
//   each forced request while the connection is up), stored, and read from
//   the stored rows of the joined groups afterwards. Ignored unread
//   sequences kept locally survive a refresh.
// - Group profiles: the stored row while it is fresh (3600 s, 30 s for
//   live-broadcast rooms, from the system configuration), the service's
//   otherwise; fetched profiles are stored and announced with event 10015
//   (flag word 0xFF). While the connection is down stored rows answer,
//   however old. A failure of the service request answers its code with
//   the fresh stored results.
// - A local search by group id and name, a profile change
//   ("group_open_svc.modify_group_base_info") and an ownership transfer
//   ("group_open_svc.change_group_owner"), each written to storage once the
//   service agreed.
// - The set of joined groups follows the groups the user enters and leaves.
//
// Every completion runs exactly once, on the logic thread. Uninit (a logout)
// answers those still waiting with 6222 and drops every late answer; Init
// (a login) starts with an empty joined set, so the first list request goes
// to the service. Logic thread only.
class GroupInfoLogic {
 public:
  using GroupListCallback = GroupCallback<const std::vector<GroupInfo>&>;
  using ResultsCallback = GroupCallback<const std::vector<GroupInfoGetResult>&>;

  static constexpr char kSetGroupInfoCommand[] =
      "group_open_svc.modify_group_base_info";
  static constexpr char kSetGroupOwnerCommand[] =
      "group_open_svc.change_group_owner";
  // The flag word of a profile refreshed from the service.
  static constexpr uint32_t kRefreshedFlag = 0xFF;
  // Keywords a search takes at most.
  static constexpr size_t kMaxSearchKeywords = 5;

  // |services| (not owned) outlives the logic.
  explicit GroupInfoLogic(GroupServices* services);
  GroupInfoLogic(const GroupInfoLogic&) = delete;
  GroupInfoLogic& operator=(const GroupInfoLogic&) = delete;
  ~GroupInfoLogic();

  void Init();
  void Uninit();
  void SetGroupInfoStorage(std::weak_ptr<GroupInfoStorage> storage);

  void GetJoinedGroupList(bool force, GroupListCallback callback);
  void GetGroupsInfo(const std::vector<std::string>& group_ids,
                     ResultsCallback callback);
  void SearchGroups(const GroupSearchParam& param, GroupListCallback callback);
  void SetGroupInfo(const GroupInfoModifyParam& param,
                    GroupCallback<> callback);
  void SetGroupOwner(const std::string& group_id,
                     const std::string& user_id,
                     GroupCallback<> callback);

  // The user has entered a group: unless it is known as joined, its profile
  // is fetched and stored (live-broadcast rooms are stored but never listed
  // as joined).
  void NotifyEnterGroupEvent(const std::string& group_id);
  // The user has left a group: it is no longer joined and its row goes.
  void NotifyLeaveGroupEvent(const std::string& group_id);

  bool joined_list_synced_for_testing() const { return joined_list_synced_; }
  const std::set<std::string>& joined_group_ids_for_testing() const {
    return joined_group_ids_;
  }

 private:
  // The storage, or null (logged) when it has gone.
  std::shared_ptr<GroupInfoStorage> LockStorage();

  void GetJoinedGroupListFromServer(
      CompletionId<const std::vector<GroupInfo>&> completion);
  void HandleJoinedGroupListFromServer(
      CompletionId<const std::vector<GroupInfo>&> completion,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfo>& groups);
  void SupplyIgnoreUnreadSequenceFromStorage(
      CompletionId<const std::vector<GroupInfo>&> completion,
      std::vector<GroupInfo> groups,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfo>& stored);
  void GetJoinedGroupListFromStorage(
      CompletionId<const std::vector<GroupInfo>&> completion);
  void HandleJoinedGroupListFromStorage(
      CompletionId<const std::vector<GroupInfo>&> completion,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfo>& stored);

  void HandleGroupsInfoFromStorage(
      CompletionId<const std::vector<GroupInfoGetResult>&> completion,
      std::vector<std::string> group_ids,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfo>& stored);
  void HandleGroupsInfoFromServer(
      CompletionId<const std::vector<GroupInfoGetResult>&> completion,
      std::vector<GroupInfoGetResult> fresh,
      std::map<std::string, std::set<uint64_t>> ignored,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfoGetResult>& fetched);

  void HandleSearchGroupsInfoFromStorage(
      CompletionId<const std::vector<GroupInfo>&> completion,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfo>& found);

  void HandleSetGroupInfoResponse(CompletionId<> completion,
                                  GroupInfoModifyParam param,
                                  int code,
                                  const std::string& message,
                                  const basic::YRCopyOnWriteBuffer& body);
  void MergeGroupCustomInfo(GroupInfoModifyParam param,
                            const int& code,
                            const std::string& message,
                            const std::vector<GroupInfoGetResult>& results);
  void UpdateGroupInfoToStorage(const GroupInfoModifyParam& param);

  void HandleUserIDConvertResponse(CompletionId<> completion,
                                   std::string group_id,
                                   std::string user_id,
                                   const std::map<std::string, uint64_t>& ids);
  void HandleSetGroupOwnerResponse(CompletionId<> completion,
                                   std::string group_id,
                                   std::string user_id,
                                   uint64_t tiny_id,
                                   int code,
                                   const std::string& message,
                                   const basic::YRCopyOnWriteBuffer& body);

  void HandleGroupInfoResponse(std::string group_id,
                               const int& code,
                               const std::string& message,
                               const std::vector<GroupInfoGetResult>& results);

  GroupServices* const services_;
  const GroupInfoCodec codec_;
  bool joined_list_synced_ = false;
  std::set<std::string> joined_group_ids_;
  // Groups entered whose profile fetch has not answered yet.
  std::set<std::string> entering_group_ids_;
  GroupInfoFetcher info_fetcher_;
  GroupListFetcher list_fetcher_;
  std::weak_ptr<GroupInfoStorage> storage_;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Init and Uninit: late answers of an earlier login are
  // dropped.
  imbase::WeakPtrFactory<GroupInfoLogic> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_INFO_LOGIC_H_
