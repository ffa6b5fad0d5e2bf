#ifndef CORE_MODULE_RELATIONSHIP_RELATIONSHIP_MANAGER_H_
#define CORE_MODULE_RELATIONSHIP_RELATIONSHIP_MANAGER_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "core/include/im_def.h"
#include "core/include/im_observer.h"
#include "core/include/im_relationship.h"
#include "core/include/module_def.h"

namespace im {
namespace relationship {

// The relationship module: friends, friend groups, the black list, friend
// applications, user profiles and per-peer receive options. The engine owns
// one and calls it on the logic thread; every operation with a callback
// answers it exactly once, on the logic thread.
//
// The module is not part of the library yet: every such operation answers
// 7013 "feature not available" with empty results; the synchronous lookups
// answer from an empty store. The operations are virtual so that tests can
// stand in for the module.
class RelationshipManager {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;

  RelationshipManager();
  RelationshipManager(const RelationshipManager&) = delete;
  RelationshipManager& operator=(const RelationshipManager&) = delete;
  virtual ~RelationshipManager();

  // Set up and tear down the module for the logged-in user.
  virtual void Init();
  virtual void Uninit();
  virtual void SetObserver(std::weak_ptr<IMRelationshipObserver> observer);

  // ---- Brief profiles and receive options for the other modules ----

  // Answers at once; misses are not fetched.
  virtual std::map<std::string, BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids);
  virtual void AsynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids,
      bool is_friend,
      Callback<const std::map<std::string, BriefUserInfo>&> callback);
  // Answers at once: every user without a stored option gets 1 (receive).
  virtual std::map<std::string, UserMessageReceiveOption>
  QueryUserReceiveMessageOption(const std::set<std::string>& user_ids);
  virtual void SynchronizeUserReceiveMessageOption();
  virtual void SetUserReceiveMessageOption(
      const std::set<std::string>& user_ids,
      UserMessageReceiveOption option,
      Callback<> callback);

  // ---- Friends ----

  virtual void GetFriendList(Callback<const std::vector<FriendInfo>&> callback);
  virtual void GetFriendsInfo(
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendInfoGetResult>&> callback);
  virtual void SetFriendInfo(const std::string& user_id,
                             const std::vector<UserInfoItem>& items,
                             Callback<> callback);
  virtual void SearchFriends(const FriendSearchParam& param,
                             Callback<const std::vector<FriendInfo>&> callback);
  virtual void AddFriend(const AddFriendParam& param,
                         Callback<const FriendOperationResult&> callback);
  virtual void DeleteFriends(
      const std::vector<std::string>& user_ids,
      FriendType type,
      Callback<const std::vector<FriendOperationResult>&> callback);
  virtual void CheckFriends(
      const std::vector<std::string>& user_ids,
      FriendType type,
      Callback<const std::vector<FriendCheckResult>&> callback);
  virtual void RespondFriendAppliction(
      const FriendResponse& response,
      Callback<const FriendOperationResult&> callback);

  // ---- Profiles ----

  // |custom_keys| is passed on unread.
  virtual void GetUsersInfo(const std::vector<std::string>& user_ids,
                            const std::vector<std::string>& custom_keys,
                            bool force_update,
                            Callback<const std::vector<UserInfo>&> callback);
  virtual void SetSelfInfo(const std::vector<UserInfoItem>& items,
                           Callback<> callback);

  // ---- Friend applications ----

  virtual void GetFriendApplicationList(
      Callback<uint64_t, const std::vector<FriendApplication>&> callback);
  virtual void SetFriendApplicationListRead(Callback<> callback);
  virtual void DeleteFriendApplication(const std::string& user_id,
                                       FriendApplicationType type,
                                       Callback<> callback);

  // ---- Black list ----

  virtual void GetBlackList(Callback<const std::vector<FriendInfo>&> callback);
  virtual void AddToBlackList(
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback);
  virtual void DeleteFromBlackList(
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback);

  // ---- Friend groups ----

  virtual void GetFriendGroups(
      const std::vector<std::string>& group_names,
      Callback<const std::vector<FriendGroup>&> callback);
  virtual void CreateFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback);
  virtual void DeleteFriendGroup(const std::vector<std::string>& group_names,
                                 Callback<> callback);
  virtual void RenameFriendGroup(const std::string& old_name,
                                 const std::string& new_name,
                                 Callback<> callback);
  virtual void AddFriendsToFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback);
  virtual void DeleteFriendsFromFriendGroup(
      const std::string& group_name,
      const std::vector<std::string>& user_ids,
      Callback<const std::vector<FriendOperationResult>&> callback);

 private:
  std::weak_ptr<IMRelationshipObserver> observer_;
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_RELATIONSHIP_MANAGER_H_
