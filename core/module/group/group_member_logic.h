#ifndef CORE_MODULE_GROUP_GROUP_MEMBER_LOGIC_H_
#define CORE_MODULE_GROUP_GROUP_MEMBER_LOGIC_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_delegate.h"
#include "core/include/im_group.h"
#include "core/include/im_relationship.h"
#include "core/module/group/codec/group_member_codec.h"
#include "core/module/group/group_member_fetcher.h"
#include "core/module/group/group_member_storage.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// Answers the member questions of ordinary groups (live-broadcast rooms
// have logic of their own), keeping table `groupmemberinfo` current as it
// goes:
//
// - One page of a group's member list, from the service; its members are
//   stored.
// - The member records of given users: from the service, or, when asked,
//   the stored ones while fresh (3600 s from the system configuration) and
//   the rest from the service, fresh stored members first. Fetched members
//   are stored.
// - A change of one member ("group_open_svc.modify_group_member_info"):
//   name card, role, mute time, receive option or custom information,
//   written to storage once the service agreed (custom information merged
//   into the stored entries it does not name). A change of the user's own
//   record is told to the observer; a change of the user's own receive
//   option is posted as event 10018 for the conversation module.
// - A local search over the stored members.
// - Profile changes of users (event 10014: nick name, face URL, friend
//   remark) are copied into their member rows in every group.
//
// Every completion runs exactly once, on the logic thread. Uninit (a
// logout) answers those still waiting with 6222 and drops every late
// answer. Logic thread only.
class GroupMemberLogic {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    // The logged-in user's own member record was changed.
    virtual void OnUpdateGroupSelfInfo(
        const GroupMemberInfoModifyParam& param) = 0;
  };

  using ListCallback = GroupMemberListFetcher::ListCallback;
  using MembersCallback = GroupCallback<const std::vector<GroupMemberInfo>&>;
  using SearchCallback =
      GroupCallback<const std::map<std::string, std::vector<GroupMemberInfo>>&>;

  static constexpr char kSetMemberInfoCommand[] =
      "group_open_svc.modify_group_member_info";
  // Keywords a search takes at most.
  static constexpr size_t kMaxSearchKeywords = 5;

  // |services| (not owned) outlives the logic.
  explicit GroupMemberLogic(GroupServices* services);
  GroupMemberLogic(const GroupMemberLogic&) = delete;
  GroupMemberLogic& operator=(const GroupMemberLogic&) = delete;
  ~GroupMemberLogic();

  void Init();
  void Uninit();
  void SetGroupMemberStorage(std::weak_ptr<GroupMemberStorage> storage);
  // Not owned; null detaches them.
  void SetObserver(Observer* observer);
  void SetRelationshipDelegate(IRelationshipDelegate* delegate);

  // 6017 "invalid params" for an empty group id.
  void GetGroupMemberList(const std::string& group_id,
                          const GroupMemberFilterFlag& filter,
                          const uint64_t& next_sequence,
                          ListCallback callback);
  // 6017 "invalid params" for an empty group id or id list. A failed fetch
  // answers its code with the members found (stored and fetched).
  void GetGroupMembersInfo(const std::string& group_id,
                           const std::vector<std::string>& user_ids,
                           MembersCallback callback,
                           bool from_server);
  // 6017 "invalid params" without a group id, a user id or a flag; 10012
  // when the user's tiny id is unknown.
  void SetGroupMemberInfo(const GroupMemberInfoModifyParam& param,
                          GroupCallback<> callback);
  // Fields: 0x1 user id, 0x2 nick name, 0x4 friend remark, 0x8 name card;
  // 1 to 5 keywords (trimmed of spaces). No group id searches every group.
  void SearchGroupMembers(const GroupMemberSearchParam& param,
                          SearchCallback callback);

 private:
  // The storage, or null (logged) when it has gone.
  std::shared_ptr<GroupMemberStorage> LockStorage();
  void StoreMembers(const std::vector<GroupMemberInfo>& members);

  void OnUpdateUserInfo(const std::string& user_id,
                        const std::vector<UserInfoItem>& items);

  void HandleGroupMemberListResponse(
      CompletionId<const uint64_t&, const std::vector<GroupMemberInfo>&>
          completion,
      const int& code,
      const std::string& message,
      const uint64_t& next_sequence,
      const std::vector<GroupMemberInfo>& members);

  void GetGroupMembersInfoFromStorage(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      CompletionId<const std::vector<GroupMemberInfo>&> completion);
  void HandleGroupMembersInfoFromStorage(
      CompletionId<const std::vector<GroupMemberInfo>&> completion,
      std::string group_id,
      std::vector<std::string> wanted,
      const int& code,
      const std::string& message,
      const std::vector<GroupMemberInfo>& stored);
  void GetGroupMembersInfoFromServer(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      CompletionId<const std::vector<GroupMemberInfo>&> completion,
      std::vector<GroupMemberInfo> found);
  void HandleGroupMembersInfoFromServer(
      CompletionId<const std::vector<GroupMemberInfo>&> completion,
      std::vector<GroupMemberInfo> found,
      const int& code,
      const std::string& message,
      const std::vector<GroupMemberInfo>& fetched);

  void HandleUserIDConvertResponse(CompletionId<> completion,
                                   GroupMemberInfoModifyParam param,
                                   const std::map<std::string, uint64_t>& ids);
  void HandleSetGroupMemberInfoResponse(CompletionId<> completion,
                                        GroupMemberInfoModifyParam param,
                                        int code,
                                        const std::string& message,
                                        const basic::YRCopyOnWriteBuffer& body);
  // Stores a change of a member's information, after the changes of that
  // member still waiting for a custom-information merge.
  void StoreMemberChange(const GroupMemberInfoModifyParam& param);
  // Reads the member's stored record, to merge its custom information into
  // the change before it is written.
  void StartMemberCustomInfoMerge(GroupMemberInfoModifyParam param);
  void MergeGroupMemberCustomInfo(GroupMemberInfoModifyParam param,
                                  const int& code,
                                  const std::string& message,
                                  const std::vector<GroupMemberInfo>& members);
  void UpdateGroupMemberInfoToStorage(const GroupMemberInfoModifyParam& param);

  void HandleSearchGroupMembers(
      CompletionId<const std::map<std::string, std::vector<GroupMemberInfo>>&>
          completion,
      const int& code,
      const std::string& message,
      const std::map<std::string, std::vector<GroupMemberInfo>>& found);

  GroupServices* const services_;
  const GroupMemberCodec codec_;
  Observer* observer_ = nullptr;
  GroupMemberListFetcher list_fetcher_;
  GroupMemberInfoFetcher info_fetcher_;
  std::weak_ptr<GroupMemberStorage> storage_;
  bool registered_ = false;
  PendingCompletions completions_;
  // By (group id, user id): the changes waiting while a custom-information
  // merge of that member reads its record. A member is here from the start
  // of its merge to the write of the last change queued behind it, so that
  // each merge reads what the one before it wrote.
  std::map<std::pair<std::string, std::string>,
           std::deque<GroupMemberInfoModifyParam>>
      member_changes_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Init and Uninit: late answers of an earlier login are
  // dropped.
  imbase::WeakPtrFactory<GroupMemberLogic> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_MEMBER_LOGIC_H_
