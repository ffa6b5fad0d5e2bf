#ifndef CORE_MODULE_GROUP_GROUP_MANAGER_H_
#define CORE_MODULE_GROUP_GROUP_MANAGER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "core/include/im_def.h"
#include "core/include/im_delegate.h"
#include "core/include/im_group.h"
#include "core/include/im_observer.h"
#include "core/include/module_def.h"

namespace im {
namespace group {

// The group module: creating, joining, leaving and dismissing groups,
// members, profiles, join applications and the attributes of live-broadcast
// rooms. The engine owns one and calls it on the logic thread; every
// operation answers its callback exactly once, on the logic thread.
//
// The module is not part of the library yet: every operation answers 7013
// "feature not available" with empty results. The operations are virtual so
// that tests can stand in for the module.
class GroupManager {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;

  GroupManager();
  GroupManager(const GroupManager&) = delete;
  GroupManager& operator=(const GroupManager&) = delete;
  virtual ~GroupManager();

  // Set up and tear down the module for the logged-in user.
  virtual void Init();
  virtual void Uninit();
  virtual void SetObserver(std::weak_ptr<IMGroupObserver> observer);
  // Not owned; null detaches it.
  virtual void SetRelationshipDelegate(IRelationshipDelegate* delegate);

  // Brief records for the other modules.
  virtual void GetBriefGroupInfo(
      const std::vector<std::string>& group_ids,
      bool flag,
      Callback<const std::map<std::string, BriefGroupInfo>&> callback);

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

 private:
  std::weak_ptr<IMGroupObserver> observer_;
  IRelationshipDelegate* relationship_delegate_ = nullptr;
};

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_GROUP_MANAGER_H_
