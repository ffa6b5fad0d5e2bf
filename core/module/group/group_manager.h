#ifndef CORE_MODULE_GROUP_GROUP_MANAGER_H_
#define CORE_MODULE_GROUP_GROUP_MANAGER_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_def.h"
#include "core/include/im_delegate.h"
#include "core/include/im_group.h"
#include "core/include/im_observer.h"
#include "core/include/module_def.h"
#include "core/module/group/av_chat_room_logic.h"
#include "core/module/group/group_application_logic.h"
#include "core/module/group/group_attribute_logic.h"
#include "core/module/group/group_common_logic.h"
#include "core/module/group/group_info_logic.h"
#include "core/module/group/group_info_storage.h"
#include "core/module/group/group_member_logic.h"
#include "core/module/group/group_member_storage.h"
#include "core/module/group/group_notify_handler.h"
#include "core/module/group/group_services.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace group {

// The group module. The engine owns one, calls Init after the login of a
// new user and Uninit at logout, and calls every group operation on the
// logic thread; every operation answers its callback exactly once, on the
// logic thread (operations still waiting at Uninit answer 6222).
//
// It owns the components and the two group storages and forwards most
// operations to the component that does the work, keeping for itself what
// crosses components:
// - a cache of brief group information (at most 100 entries; one more
//   trims it to the 50 most recently used) that the engine's group
//   delegate serves to the conversation and message modules;
// - the group type that routes member queries;
// - entering and leaving groups, announced to the message module with
//   events 10011 and 10012;
// - the storage side of group notices (member counts, member rows, group
//   rows, the user's own member fields, live-broadcast room state);
// - the read sequence and ignored unread sequences of groups: events 10016
//   and 10017 become event 10008 for the conversation module.
//
// The operations are virtual so that tests can stand in for the module.
class GroupManager : public GroupCommonLogic::Observer,
                     public GroupMemberLogic::Observer,
                     public GroupNotifyHandler::Observer,
                     public GroupNotifyHandler::Delegate,
                     public GroupAttributeLogic::Delegate,
                     public AVChatRoomLogic::Delegate {
 public:
  template <typename... Results>
  using Callback = GroupCallback<Results...>;
  using BriefGroupInfoMap = std::map<std::string, BriefGroupInfo>;

  // Cache bounds of the brief group information.
  static constexpr size_t kMaxBriefCacheSize = 100;
  static constexpr size_t kBriefCacheSizeAfterTrim = 50;

  // |services| null: the library's services.
  explicit GroupManager(std::unique_ptr<GroupServices> services = nullptr);
  GroupManager(const GroupManager&) = delete;
  GroupManager& operator=(const GroupManager&) = delete;
  ~GroupManager() override;

  // Set up and tear down the module for the logged-in user.
  virtual void Init();
  virtual void Uninit();
  virtual void SetObserver(std::weak_ptr<IMGroupObserver> observer);
  // Not owned; null detaches it.
  virtual void SetRelationshipDelegate(IRelationshipDelegate* delegate);

  // Brief records of the groups, from the cache or looked up (stored rows
  // while fresh, the service otherwise); groups found nowhere are absent.
  // With |flag| set the user enters every group looked up. A lookup that
  // fails as a whole answers its code with the cached entries.
  virtual void GetBriefGroupInfo(const std::vector<std::string>& group_ids,
                                 bool flag,
                                 Callback<const BriefGroupInfoMap&> callback);

  // ---- Groups ----

  virtual void CreateGroup(const GroupInfo& info,
                           const std::vector<GroupMemberInfo>& members,
                           Callback<const std::string&> callback);
  virtual void DeleteGroup(const std::string& group_id, Callback<> callback);
  virtual void JoinGroup(const std::string& group_id,
                         const std::string& message,
                         Callback<bool> callback);
  virtual void QuitGroup(const std::string& group_id, Callback<> callback);
  virtual void InviteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      Callback<const std::vector<GroupMemberOperationResult>&> callback);
  virtual void DeleteGroupMembers(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      const std::string& message,
      Callback<const std::vector<GroupMemberOperationResult>&> callback);

  // ---- Profiles ----

  virtual void GetJoinedGroupList(
      bool force_update,
      Callback<const std::vector<GroupInfo>&> callback);
  virtual void GetGroupsInfo(
      const std::vector<std::string>& group_ids,
      Callback<const std::vector<GroupInfoGetResult>&> callback);
  virtual void SearchGroups(const GroupSearchParam& param,
                            Callback<const std::vector<GroupInfo>&> callback);
  virtual void SetGroupInfo(const GroupInfoModifyParam& param,
                            Callback<> callback);
  virtual void SetGroupOwner(const std::string& group_id,
                             const std::string& user_id,
                             Callback<> callback);

  // ---- Members ----

  // Routed by the group's type; a type that cannot be found answers its
  // code with "get group type failed".
  virtual void GetGroupMemberList(
      const std::string& group_id,
      const GroupMemberFilterFlag& filter,
      const uint64_t& next_sequence,
      Callback<const uint64_t&, const std::vector<GroupMemberInfo>&> callback);
  virtual void GetGroupMembersInfo(
      const std::string& group_id,
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<GroupMemberInfo>&> callback);
  virtual void SetGroupMemberInfo(const GroupMemberInfoModifyParam& param,
                                  Callback<> callback);
  virtual void SearchGroupMembers(
      const GroupMemberSearchParam& param,
      Callback<const std::map<std::string, std::vector<GroupMemberInfo>>&>
          callback);
  // Whether |user_id| is the owner or an administrator of |group_id| by the
  // stored member roles: false when no role is stored or it cannot be read.
  // |callback| runs exactly once.
  virtual void IsGroupOwnerOrAdministrator(
      const std::string& group_id,
      const std::string& user_id,
      imbase::OnceCallback<void(bool)> callback);
  // A group of any type but "AVChatRoom" answers with the online count of
  // its profile; a room asks the service at most once a minute.
  virtual void GetGroupOnlineMemberCount(const std::string& group_id,
                                         Callback<uint32_t> callback);

  // ---- Join applications ----

  virtual void GetGroupApplicationList(
      Callback<uint64_t, uint64_t, const std::vector<GroupApplication>&>
          callback);
  virtual void SetGroupApplicationListRead(Callback<> callback);
  virtual void ResponseGroupApplication(const GroupApplication& application,
                                        Callback<> callback);

  // ---- Attributes of live-broadcast rooms ----

  virtual void InitGroupAttributes(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes,
      Callback<> callback);
  virtual void UpdateGroupAttributes(
      const std::string& group_id,
      const std::map<std::string, std::string>& attributes,
      Callback<> callback);
  virtual void DeleteGroupAttributes(const std::string& group_id,
                                     const std::vector<std::string>& keys,
                                     Callback<> callback);
  virtual void GetGroupAttributes(
      const std::string& group_id,
      const std::vector<std::string>& keys,
      Callback<const std::map<std::string, std::string>&> callback);

  // ---- What group notices change ----
  // The handler of group notices calls these.

  // GroupNotifyHandler::Delegate: the group's type; 7012 "internal error"
  // when no lookup finds the group.
  void GetGroupType(const std::string& group_id,
                    Callback<const std::string&> callback) override;
  // GroupNotifyHandler::Observer:
  void OnEnterGroup(const std::string& group_id) override;
  void OnLeaveGroup(const std::string& group_id) override;
  void OnGroupMemberEnter(const std::string& group_id,
                          const std::string& group_type,
                          const std::vector<GroupMemberInfo>& members) override;
  void OnGroupMemberLeave(const std::string& group_id,
                          const std::string& group_type,
                          const std::vector<GroupMemberInfo>& members) override;
  void OnGroupInfoChanged(const std::string& group_id,
                          const std::string& group_type,
                          const GroupInfoModifyParam& param) override;
  void OnGroupMemberInfoChanged(
      const std::string& group_id,
      const std::string& group_type,
      const GroupMemberInfoModifyParam& param) override;
  void OnGroupOnlineMemberCountChanged(const std::string& group_id,
                                       uint32_t count,
                                       uint32_t expiry) override;
  void OnReceiveGroupAttributeNotify(
      const std::string& group_id,
      GroupAttributeChangeType type,
      uint64_t number,
      const std::vector<std::string>& keys) override;
  // GroupMemberLogic::Observer: the user's own member record changed (by a
  // notice, or by the user).
  void OnUpdateGroupSelfInfo(const GroupMemberInfoModifyParam& param) override;

  // GroupAttributeLogic::Delegate:
  bool GetRecentMemberKey(const std::string& group_id,
                          std::string* key) override;
  // AVChatRoomLogic::Delegate: the owner's record, from the service.
  void GetGroupOwnerMemberInfo(
      const std::string& group_id,
      Callback<const GroupMemberInfo&> callback) override;

  // GroupCommonLogic::Observer:
  void OnCreateGroup(const std::string& group_id,
                     const std::string& long_polling_key,
                     const std::string& recent_member_key) override;
  void OnDeleteGroup(const std::string& group_id) override;
  void OnJoinGroup(const std::string& group_id,
                   const std::string& long_polling_key,
                   const std::string& recent_member_key) override;
  void OnQuitGroup(const std::string& group_id) override;

  size_t brief_cache_size_for_testing() const { return brief_cache_.size(); }
  bool IsBriefCachedForTesting(const std::string& group_id) const {
    return brief_cache_.count(group_id) != 0;
  }
  GroupInfoStorage* info_storage_for_testing() { return info_storage_.get(); }
  GroupMemberStorage* member_storage_for_testing() {
    return member_storage_.get();
  }
  GroupNotifyHandler* notify_handler_for_testing() { return &notify_handler_; }
  AVChatRoomLogic* room_logic_for_testing() { return &room_logic_; }

 private:
  // One cached brief record and when it was last used.
  struct BriefEntry {
    uint64_t last_access = 0;
    BriefGroupInfo info;
  };

  void Reset();

  void InternalGetBriefGroupInfo(
      CompletionId<const BriefGroupInfoMap&> completion,
      BriefGroupInfoMap hits,
      bool enter,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfoGetResult>& results);
  void TrimBriefCache();
  void HandleGroupType(CompletionId<const std::string&> completion,
                       const int& code,
                       const std::string& message,
                       const BriefGroupInfoMap& infos);

  void HandleGroupTypeForMemberList(
      CompletionId<const uint64_t&, const std::vector<GroupMemberInfo>&>
          completion,
      std::string group_id,
      GroupMemberFilterFlag filter,
      uint64_t next_sequence,
      const int& code,
      const std::string& message,
      const std::string& group_type);
  void HandleGroupTypeForMembersInfo(
      CompletionId<const std::vector<GroupMemberInfo>&> completion,
      std::string group_id,
      std::vector<std::string> user_ids,
      const int& code,
      const std::string& message,
      const std::string& group_type);
  void HandleGroupInfoForOnlineCount(
      CompletionId<uint32_t> completion,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfoGetResult>& results);
  void HandleGroupInfoForOwner(CompletionId<const GroupMemberInfo&> completion,
                               const int& code,
                               const std::string& message,
                               const std::vector<GroupInfoGetResult>& results);
  void HandleOwnerMemberInfo(CompletionId<const GroupMemberInfo&> completion,
                             const int& code,
                             const std::string& message,
                             const std::vector<GroupMemberInfo>& members);

  void InternalEnterGroup(const std::string& group_id,
                          const std::string& long_polling_key,
                          const std::string& recent_member_key);
  void InternalLeaveGroup(const std::string& group_id);

  // Applies a change of a group's information, after the changes of that
  // group still waiting for a custom-information merge.
  void ApplyGroupInfoChange(const GroupInfoModifyParam& param);
  // Reads the stored custom information of |param|'s group, to merge it
  // into the change before it is written.
  void StartGroupCustomInfoMerge(GroupInfoModifyParam param);
  void MergeGroupCustomInfo(GroupInfoModifyParam param,
                            const int& code,
                            const std::string& message,
                            const std::vector<GroupInfo>& stored);
  void HandleGroupInfoChangedNotify(const std::string& group_id,
                                    const GroupInfoModifyParam& param);

  // Events 10016 and 10017.
  void OnGroupIgnoredUnreadSequenceChange(const std::string& group_id,
                                          const std::set<uint64_t>& sequences);
  void OnGroupReadSequenceChange(const std::string& group_id,
                                 uint64_t read_sequence);
  void HandleIgnoredUnreadSequence(
      std::string group_id,
      std::set<uint64_t> sequences,
      const int& code,
      const std::string& message,
      const std::vector<GroupInfoGetResult>& results);
  void HandleReadSequence(std::string group_id,
                          uint64_t read_sequence,
                          const int& code,
                          const std::string& message,
                          const std::vector<GroupInfoGetResult>& results);

  std::unique_ptr<GroupServices> services_;
  GroupCommonLogic common_logic_;
  GroupInfoLogic info_logic_;
  GroupMemberLogic member_logic_;
  AVChatRoomLogic room_logic_;
  GroupAttributeLogic attribute_logic_;
  GroupApplicationLogic application_logic_;
  GroupNotifyHandler notify_handler_;
  std::shared_ptr<GroupInfoStorage> info_storage_;
  std::shared_ptr<GroupMemberStorage> member_storage_;
  std::map<std::string, BriefEntry> brief_cache_;
  // By group id: the changes waiting while a custom-information merge of
  // that group reads the store. A group is here from the start of its merge
  // to the write of the last change queued behind it, so that each merge
  // reads what the one before it wrote.
  std::map<std::string, std::deque<GroupInfoModifyParam>> info_changes_;
  std::weak_ptr<IMGroupObserver> observer_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
  bool registered_ = false;
  PendingCompletions completions_;

  SEQUENCE_CHECKER(sequence_checker_);
  // Invalidated at Init and Uninit: late answers of an earlier login are
  // dropped.
  imbase::WeakPtrFactory<GroupManager> weak_factory_{this};
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_MANAGER_H_
