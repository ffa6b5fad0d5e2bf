#ifndef CORE_MODULE_RELATIONSHIP_RELATIONSHIP_MANAGER_H_
#define CORE_MODULE_RELATIONSHIP_RELATIONSHIP_MANAGER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_def.h"
#include "core/include/im_observer.h"
#include "core/include/im_relationship.h"
#include "core/include/module_def.h"
#include "core/module/relationship/friend_notify_handler.h"
#include "core/module/relationship/friend_ship_logic.h"
#include "core/module/relationship/relationship_delegates.h"
#include "core/module/relationship/relationship_services.h"

namespace im {
namespace relationship {

class FriendApplicationLogic;
class FriendBlacklistLogic;
class FriendGroupLogic;
class FriendInfoLogic;
class FriendInfoStorage;
class UserInfoLogic;
class UserReceiveMessageOption;

// The relationship module: friends, friend groups, the black list, friend
// applications, user profiles and per-peer receive options. The engine owns
// one and calls it on the logic thread; every operation with a callback
// answers it exactly once, on the logic thread. The manager hands each
// operation to the component that serves it (friend list and information,
// friendship operations, friend groups, the black list, friend
// applications, profiles, receive options) and adds no answer of its own;
// the notification handler turns the service's relationship notices into
// changes and observer events.
//
// It also keeps the brief user information other modules read through the
// engine: a cache from user id to nick name, face, remark and update time,
// stamped with its last use; after a fetch that leaves more than
// kMaxCacheEntries it keeps the kCacheEntriesAfterTrim most recently used.
// Event 10014 (profile fields changed) updates cached users and their rows
// in table `userinfo`. The cache belongs to one login: Uninit empties it.
//
// The operations are virtual so that tests can stand in for the module.
class RelationshipManager : public FriendshipLogic::Observer,
                            public FriendNotifyHandler::Observer {
 public:
  template <typename... Results>
  using Callback = imbase::OnceCallback<
      void(const int& code, const std::string& message, Results...)>;

  static constexpr size_t kMaxCacheEntries = 100;
  static constexpr size_t kCacheEntriesAfterTrim = 50;

  explicit RelationshipManager(std::unique_ptr<RelationshipServices> services =
                                   CreateDefaultRelationshipServices());
  RelationshipManager(const RelationshipManager&) = delete;
  RelationshipManager& operator=(const RelationshipManager&) = delete;
  ~RelationshipManager() override;

  // Set up and tear down the module for the logged-in user.
  virtual void Init();
  virtual void Uninit();
  virtual void SetObserver(std::weak_ptr<IMRelationshipObserver> observer);

  // ---- Brief profiles and receive options for the other modules ----

  // Answers at once from the login profile and the cache; users not cached
  // are fetched in the background, for a later lookup.
  virtual std::map<std::string, BriefUserInfo> SynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids);
  // With |is_friend|: from the friend records (remarks included), with the
  // code of that lookup and the users it found. Otherwise from the login
  // profile and the cache (entries past the profile lifetime dropped first),
  // fetching the users not cached: answered with the fetch's code and the
  // users at hand, before the call returns when nothing is fetched.
  virtual void AsynchronizeGetBriefUserInfo(
      const std::vector<std::string>& user_ids,
      bool is_friend,
      Callback<const std::map<std::string, BriefUserInfo>&> callback);
  // Answers at once: every user without an option gets 1 (receive).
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

  // |custom_keys| is passed on unread; what the service returns is stored.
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

  // FriendNotifyHandler::Observer: what the service's relationship notices
  // change. Users the service reports as new or former friends; cached
  // users among |friends| take their records, the others are ignored.
  void OnReceiveFriendsAddedNotify(
      const std::vector<std::string>& user_ids) override;
  void OnReceiveFriendsDeletedNotify(
      const std::vector<std::string>& user_ids) override;
  void OnFriendInfoChanged(const std::vector<FriendInfo>& friends) override;

  // FriendshipLogic::Observer:
  void OnAddFriendsSuccess(const std::vector<std::string>& user_ids) override;
  void OnDeleteFriendsSuccess(
      const std::vector<std::string>& user_ids) override;

 private:
  // The profiles the components ask for.
  class UserInfoDelegateImpl : public UserInfoDelegate {
   public:
    explicit UserInfoDelegateImpl(RelationshipManager* manager)
        : manager_(manager) {}
    void GetUsersInfo(const std::vector<std::string>& user_ids,
                      bool force_update,
                      bool store,
                      Callback callback) override;

   private:
    RelationshipManager* const manager_;
  };
  // The friend records the components ask for: those found, with the code
  // of the lookup.
  class FriendInfoDelegateImpl : public FriendInfoDelegate {
   public:
    explicit FriendInfoDelegateImpl(RelationshipManager* manager)
        : manager_(manager) {}
    void GetFriendsInfo(const std::vector<std::string>& user_ids,
                        Callback callback) override;

   private:
    RelationshipManager* const manager_;
  };

  struct CacheEntry {
    // Server-synchronised milliseconds of the last fetch or lookup.
    uint64_t stamp = 0;
    BriefUserInfo info;
  };
  using BriefUserInfoMap = std::map<std::string, BriefUserInfo>;
  using BriefCallback = Callback<const BriefUserInfoMap&>;

  // The users of |user_ids| at hand (self from the login profile, the
  // others from the cache, stamped |now|); the others go to |misses|.
  BriefUserInfoMap LookUp(const std::vector<std::string>& user_ids,
                          uint64_t now,
                          std::vector<std::string>* misses);
  void FetchBriefUserInfo(const std::vector<std::string>& user_ids,
                          BriefUserInfoMap hits,
                          BriefCallback callback);
  void OnFetchBriefUserInfo(BriefUserInfoMap hits,
                            BriefCallback callback,
                            const int& code,
                            const std::string& message,
                            const std::vector<UserInfo>& infos);
  void TrimCache();
  void OnUpdateUserInfo(const std::string& user_id,
                        const std::vector<UserInfoItem>& items);

  std::unique_ptr<RelationshipServices> services_;
  UserInfoDelegateImpl user_info_delegate_{this};
  FriendInfoDelegateImpl friend_info_delegate_{this};
  std::unique_ptr<FriendInfoLogic> friend_info_logic_;
  std::unique_ptr<FriendshipLogic> friendship_logic_;
  std::unique_ptr<UserInfoLogic> user_info_logic_;
  std::unique_ptr<FriendGroupLogic> friend_group_logic_;
  std::unique_ptr<FriendBlacklistLogic> blacklist_logic_;
  std::unique_ptr<FriendApplicationLogic> application_logic_;
  std::unique_ptr<UserReceiveMessageOption> receive_option_;
  std::unique_ptr<FriendNotifyHandler> notify_handler_;
  std::shared_ptr<FriendInfoStorage> storage_;
  std::map<std::string, CacheEntry> cache_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<RelationshipManager> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_RELATIONSHIP_MANAGER_H_
