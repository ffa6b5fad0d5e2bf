/*
 * Ties the relationship components together and serves brief user information from a small cache.
 * Public calls check the sequence and go on to one component, which receives the caller's
 * callback. Components reach each other through the manager: it passes them its two delegate
 * members and itself as observer, and several share one FriendInfoStorage. Brief lookups split the
 * requested users into those at hand and misses; misses are fetched through the profile logic, and
 * the result answers the caller, then fills the cache, then trims it. Init must precede use, and
 * Uninit ends a login.
 */
#include "core/module/relationship/relationship_manager.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/notification_center.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/friend_application_logic.h"
#include "core/module/relationship/friend_blacklist_logic.h"
#include "core/module/relationship/friend_group_logic.h"
#include "core/module/relationship/friend_info_logic.h"
#include "core/module/relationship/friend_info_storage.h"
#include "core/module/relationship/profile_tags.h"
#include "core/module/relationship/user_info_logic.h"
#include "core/module/relationship/user_receive_message_option.h"

namespace im {
namespace relationship {

// Every component takes a raw pointer from services_, so services_ has to be declared, and thereby
// initialised, ahead of them. The delegate members may be handed out here because they hold
// nothing but the manager pointer and look up the target component at call time.
RelationshipManager::RelationshipManager(
    std::unique_ptr<RelationshipServices> services)
    : services_(std::move(services)),
      friend_info_logic_(std::make_unique<FriendInfoLogic>(services_.get())),
      friendship_logic_(std::make_unique<FriendshipLogic>(services_.get())),
      user_info_logic_(std::make_unique<UserInfoLogic>(services_.get())),
      friend_group_logic_(std::make_unique<FriendGroupLogic>(services_.get())),
      blacklist_logic_(std::make_unique<FriendBlacklistLogic>(services_.get())),
      application_logic_(
          std::make_unique<FriendApplicationLogic>(services_.get())),
      receive_option_(
          std::make_unique<UserReceiveMessageOption>(services_.get())),
      notify_handler_(std::make_unique<FriendNotifyHandler>(services_.get())),
      storage_(std::make_shared<FriendInfoStorage>()) {
  // The manager may be built on another sequence than the one that uses it; the first checked call
  // after this binds the checker.
  DETACH_FROM_SEQUENCE(sequence_checker_);
  friend_info_logic_->SetUserInfoDelegate(&user_info_delegate_);
  friend_info_logic_->SetFriendInfoStorage(storage_);
  friendship_logic_->SetObserver(this);
  user_info_logic_->SetFriendInfoStorage(storage_);
  friend_group_logic_->SetFriendInfoStorage(storage_);
  blacklist_logic_->SetFriendInfoDelegate(&friend_info_delegate_);
  application_logic_->SetUserInfoDelegate(&user_info_delegate_);
  notify_handler_->SetObserver(this);
  notify_handler_->SetDelegate(&user_info_delegate_, &friend_info_delegate_);
  notify_handler_->SetFriendInfoStorage(storage_);
}

// The raw pointers to this object and its delegates are withdrawn from all components before any
// component is destroyed, so that none of them calls back into a half-destroyed manager. services_
// is not reset here: it is destroyed as a member after this body, when the components that point
// to it are gone.
RelationshipManager::~RelationshipManager() {
  friend_info_logic_->SetUserInfoDelegate(nullptr);
  friendship_logic_->SetObserver(nullptr);
  blacklist_logic_->SetFriendInfoDelegate(nullptr);
  application_logic_->SetUserInfoDelegate(nullptr);
  notify_handler_->SetObserver(nullptr);
  notify_handler_->SetDelegate(nullptr, nullptr);
  // A manager dropped without Uninit leaves no registration behind.
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyUpdateUserInfo, this);
  cache_.clear();
  // From here on storage_ is null. OnUpdateUserInfo uses it without a check, which is why the
  // notification observer is removed before this step.
  storage_.reset();
  // Components go in the reverse of their creation order. friend_info_logic_ goes last, since the
  // observer methods and the friend delegate of this class lead to it.
  notify_handler_.reset();
  receive_option_.reset();
  application_logic_.reset();
  blacklist_logic_.reset();
  friend_group_logic_.reset();
  user_info_logic_.reset();
  friendship_logic_.reset();
  friend_info_logic_.reset();
}

// The notification handler starts after the components and the storage, because the notices it
// handles lead to calls into them.
void RelationshipManager::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_info_logic_->Init();
  friendship_logic_->Init();
  user_info_logic_->Init();
  friend_group_logic_->Init();
  blacklist_logic_->Init();
  application_logic_->Init();
  receive_option_->Init();
  storage_->Init();
  notify_handler_->Init();
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  // Removing first lets Init run again without a Uninit in between and still leave a single
  // registration, so one change is not applied twice.
  center->RemoveObserver(common::kNotifyUpdateUserInfo, this);
  // Bound through a weak pointer, so a notification delivered after the manager is gone does
  // nothing.
  center->AddObserver(
      common::kNotifyUpdateUserInfo, this,
      imbase::BindRepeating(&RelationshipManager::OnUpdateUserInfo,
                            weak_factory_.GetWeakPtr()));
}

// The notification handler stops first, the mirror image of Init, so that it is down before the
// components its notices lead to.
void RelationshipManager::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  notify_handler_->Uninit();
  friend_info_logic_->Uninit();
  friendship_logic_->Uninit();
  user_info_logic_->Uninit();
  friend_group_logic_->Uninit();
  blacklist_logic_->Uninit();
  application_logic_->Uninit();
  receive_option_->Uninit();
  storage_->Uninit();
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyUpdateUserInfo, this);
  // Nick names and remarks of this login are not for the next one.
  cache_.clear();
}

// The observer is passed on as a weak pointer: the manager does not keep it alive, and its owner
// may drop it at any time.
void RelationshipManager::SetObserver(
    std::weak_ptr<IMRelationshipObserver> observer) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  notify_handler_->SetRelationshipObserver(std::move(observer));
}

// ---- Brief user information ----

RelationshipManager::BriefUserInfoMap RelationshipManager::LookUp(
    const std::vector<std::string>& user_ids,
    uint64_t now,
    std::vector<std::string>* misses) {
  // Read once for the whole lookup. When it is empty, no requested id counts as the user's own,
  // and an empty id in the list is looked up in the cache like the others.
  const std::string self_id = services_->GetSelfUserID();
  BriefUserInfoMap found;
  for (const std::string& user_id : user_ids) {
    if (!self_id.empty() && user_id == self_id) {
      // The login profile is copied only when it is asked for: a lookup
      // runs for every one-to-one message received.
      BriefUserInfo info;
      info = services_->GetLoginUserInfo();
      // Set from the request, so the entry carries the id it is filed under whatever the login
      // profile holds.
      info.user_id = user_id;
      found[user_id] = info;
      continue;
    }
    auto cached = cache_.find(user_id);
    if (cached != cache_.end()) {
      // Only the stamp moves, which protects the entry from TrimCache. last_update_time stays as
      // it was, so frequent reading does not prolong the profile's lifetime.
      cached->second.stamp = now;
      found[user_id] = cached->second.info;
      continue;
    }
    // Appended without a check for duplicates: an uncached id listed twice is put into |misses|
    // twice. |misses| must not be null and is not cleared here.
    misses->push_back(user_id);
  }
  return found;
}

// Unlike the asynchronous version, this does not drop expired entries first, so an old profile is
// still returned and not fetched again. Asked for the own id, a cached user and an unknown one, it
// returns two entries and fetches the third; callers must expect ids absent from the map.
std::map<std::string, BriefUserInfo>
RelationshipManager::SynchronizeGetBriefUserInfo(
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::vector<std::string> misses;
  BriefUserInfoMap found =
      LookUp(user_ids, services_->GetSyncTimeInMS(), &misses);
  // The null callback tells OnFetchBriefUserInfo that nobody waits for the answer, so that it just
  // fills the cache; for the same reason no hits are passed along.
  if (!misses.empty())
    FetchBriefUserInfo(misses, BriefUserInfoMap(), BriefCallback());
  return found;
}

void RelationshipManager::AsynchronizeGetBriefUserInfo(
    const std::vector<std::string>& user_ids,
    bool is_friend,
    Callback<const std::map<std::string, BriefUserInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The friend path neither reads nor fills cache_. Its lambda captures no manager, so converting
  // the answer does not depend on this object.
  if (is_friend) {
    friend_info_logic_->GetFriendsInfo(
        user_ids, imbase::BindOnce(
                      [](BriefCallback callback, const int& code,
                         const std::string& message,
                         const std::vector<FriendInfoGetResult>& results) {
                        BriefUserInfoMap infos;
                        for (const FriendInfoGetResult& result : results) {
                          // Users whose own lookup failed are left out of the map, even when the
                          // overall code reports success.
                          if (result.result_code == common::ERR_SUCC)
                            infos[result.user_id] = result.friend_info;
                        }
                        if (!callback.is_null())
                          std::move(callback).Run(code, message, infos);
                      },
                      std::move(callback)));
    return;
  }
  // Seconds become milliseconds, the unit of the synchronised time. The cast comes before the
  // multiplication because 30 days, 2,592,000 s, give 2,592,000,000 ms, more than a signed 32-bit
  // integer holds.
  const uint64_t expiry =
      static_cast<uint64_t>(services_->GetUserInfoExpiredSeconds()) * 1000;
  const uint64_t now = services_->GetSyncTimeInMS();
  // Sweeps the whole cache, not just the requested users, and judges age by last_update_time
  // rather than by stamp. With an expiry of 3,600,000 and an update at 1,000, the entry is kept at
  // 3,601,000 and dropped at 3,601,001. Adding on the left avoids an unsigned subtraction that
  // would wrap if the update time were later than now.
  std::erase_if(cache_, [expiry, now](const auto& entry) {
    return entry.second.info.last_update_time + expiry < now;
  });
  std::vector<std::string> misses;
  // Runs after the sweep, so that a user whose entry has just expired counts as a miss and is
  // fetched anew.
  BriefUserInfoMap hits = LookUp(user_ids, now, &misses);
  // Only the misses are requested; the hits travel with the fetch and are merged into its answer.
  // An empty request has no misses and is answered at once with an empty map.
  if (!misses.empty()) {
    FetchBriefUserInfo(misses, std::move(hits), std::move(callback));
    return;
  }
  if (!callback.is_null())
    std::move(callback).Run(common::ERR_SUCC, kOKMessage, hits);
}

void RelationshipManager::FetchBriefUserInfo(
    const std::vector<std::string>& user_ids,
    BriefUserInfoMap hits,
    BriefCallback callback) {
  // No custom keys are asked for. The two flags at the end are force_update, off here, and store,
  // on. The weak pointer keeps a late answer from touching a destroyed manager.
  user_info_logic_->GetUsersInfo(
      user_ids, std::vector<std::string>(),
      imbase::BindOnce(&RelationshipManager::OnFetchBriefUserInfo,
                       weak_factory_.GetWeakPtr(), std::move(hits),
                       std::move(callback)),
      false, true);
}

void RelationshipManager::OnFetchBriefUserInfo(
    BriefUserInfoMap hits,
    BriefCallback callback,
    const int& code,
    const std::string& message,
    const std::vector<UserInfo>& infos) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Keyed by user id, so ids that were requested twice collapse into one entry, the last one
  // received.
  BriefUserInfoMap fetched;
  for (const UserInfo& info : infos)
    fetched[info.user_id] = info;
  if (!callback.is_null()) {
    BriefUserInfoMap answer = hits;
    // insert does not overwrite, so where a user is in both maps the entry that was at hand wins.
    answer.insert(fetched.begin(), fetched.end());
    // A failed fetch is reported as such, with the users that were at
    // hand.
    if (code != common::ERR_SUCC)
      std::move(callback).Run(code, message, answer);
    else
      std::move(callback).Run(common::ERR_SUCC, kOKMessage, answer);
  }
  // The cache is written after the caller was answered, and also after a failed fetch for whatever
  // profiles came with it. Requested users missing from |infos| get no entry, so the next lookup
  // asks for them again. One stamp serves the whole batch.
  const uint64_t now = services_->GetSyncTimeInMS();
  for (const auto& [user_id, info] : fetched)
    cache_[user_id] = CacheEntry{now, info};
  // Trimming here is enough, because the fetch is the one place that adds entries; the other
  // methods change or remove existing ones.
  TrimCache();
}

void RelationshipManager::TrimCache() {
  // The limit itself is allowed: 100 entries stay, 101 are cut to 50. The gap leaves room for 50
  // more users before the next sort.
  if (cache_.size() <= kMaxCacheEntries)
    return;
  // The stamp comes first in the pair so that the default pair ordering sorts by last use.
  std::vector<std::pair<uint64_t, std::string>> order;
  order.reserve(cache_.size());
  for (const auto& [user_id, entry] : cache_)
    order.emplace_back(entry.stamp, user_id);
  // Oldest first; equal stamps in user id order.
  std::sort(order.begin(), order.end());
  // |order| names every cached user exactly once, so each pass removes one entry and the index
  // stays in range. From 101 entries, passes 0 to 50 remove 51. If 120 users arrive in one batch
  // into an empty cache, their stamps are equal and the 70 smallest ids go.
  for (size_t i = 0; cache_.size() > kCacheEntriesAfterTrim; ++i)
    cache_.erase(order[i].second);
}

void RelationshipManager::OnUpdateUserInfo(
    const std::string& user_id,
    const std::vector<UserInfoItem>& items) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Uses find, so a change for a user who is not cached adds no partly filled entry.
  auto cached = cache_.find(user_id);
  if (cached != cache_.end()) {
    BriefUserInfo& info = cached->second.info;
    // Applied in order, so the last of several items with one key wins. Other keys do not touch
    // the cache, and neither the stamp nor last_update_time changes, so the entry expires as it
    // would have without the update.
    for (const UserInfoItem& item : items) {
      if (item.key == kTagNick)
        info.nick_name = item.value_string;
      else if (item.key == kTagImage)
        info.face_url = item.value_string;
      else if (item.key == kTagRemark)
        info.friend_remark = item.value_string;
    }
  }
  // Runs whether or not the user is cached, and passes on all items, including those the cache has
  // no field for.
  storage_->UpdateUserInfo(user_id, items);
}

void RelationshipManager::OnFriendInfoChanged(
    const std::vector<FriendInfo>& friends) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const FriendInfo& info : friends) {
    auto cached = cache_.find(info.user_id);
    // The whole brief record is replaced, including the update time that the expiry check reads.
    // The stamp is left alone, since a change from the service is not a use.
    if (cached != cache_.end())
      cached->second.info = info;
  }
}

// ---- What the components ask of each other ----

void RelationshipManager::UserInfoDelegateImpl::GetUsersInfo(
    const std::vector<std::string>& user_ids,
    bool force_update,
    bool store,
    Callback callback) {
  // Goes straight to the profile logic, because the public GetUsersInfo has no store flag and
  // always stores; here the component decides.
  manager_->user_info_logic_->GetUsersInfo(user_ids, std::vector<std::string>(),
                                           std::move(callback), force_update,
                                           store);
}

void RelationshipManager::FriendInfoDelegateImpl::GetFriendsInfo(
    const std::vector<std::string>& user_ids,
    Callback callback) {
  manager_->friend_info_logic_->GetFriendsInfo(
      user_ids,
      imbase::BindOnce(
          [](Callback callback, const int& code, const std::string& message,
             const std::vector<FriendInfoGetResult>& results) {
            // Turns per-user results into a plain list. If one of three users fails, two records
            // are returned, so callers must match by user id and not by position.
            std::vector<FriendInfo> infos;
            for (const FriendInfoGetResult& result : results) {
              if (result.result_code == common::ERR_SUCC)
                infos.push_back(result.friend_info);
            }
            if (!callback.is_null())
              std::move(callback).Run(code, message, infos);
          },
          std::move(callback)));
}

void RelationshipManager::OnAddFriendsSuccess(
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Friends added by this client's own operation and those reported by the service, in
  // OnReceiveFriendsAddedNotify, end in the same call, so both take one path to the friend
  // information logic. Deletions are paired likewise.
  friend_info_logic_->NotifyAddFriendEvent(user_ids);
}

void RelationshipManager::OnDeleteFriendsSuccess(
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_info_logic_->NotifyDeleteFriendEvent(user_ids);
}

void RelationshipManager::OnReceiveFriendsAddedNotify(
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_info_logic_->NotifyAddFriendEvent(user_ids);
}

void RelationshipManager::OnReceiveFriendsDeletedNotify(
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_info_logic_->NotifyDeleteFriendEvent(user_ids);
}

// ---- Operations ----

std::map<std::string, UserMessageReceiveOption>
RelationshipManager::QueryUserReceiveMessageOption(
    const std::set<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Returned directly, without a callback, so the answer comes from what the component has at the
  // time of the call.
  return receive_option_->QueryUserReceiveMessageOption(user_ids);
}

void RelationshipManager::SynchronizeUserReceiveMessageOption() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  receive_option_->SynchronizeUserReceiveMessageOption();
}

void RelationshipManager::SetUserReceiveMessageOption(
    const std::set<std::string>& user_ids,
    UserMessageReceiveOption option,
    Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  receive_option_->SetUserReceiveMessageOption(user_ids, option,
                                               std::move(callback));
}

void RelationshipManager::GetFriendList(
    Callback<const std::vector<FriendInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_info_logic_->GetFriendList(std::move(callback));
}

void RelationshipManager::GetFriendsInfo(
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendInfoGetResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Hands out the unfiltered results, so callers have to check each result_code themselves, unlike
  // those who go through the friend delegate.
  friend_info_logic_->GetFriendsInfo(user_ids, std::move(callback));
}

void RelationshipManager::SetFriendInfo(const std::string& user_id,
                                        const std::vector<UserInfoItem>& items,
                                        Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_info_logic_->SetFriendInfo(user_id, items, std::move(callback));
}

void RelationshipManager::SearchFriends(
    const FriendSearchParam& param,
    Callback<const std::vector<FriendInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_info_logic_->SearchFriends(param, std::move(callback));
}

void RelationshipManager::AddFriend(
    const AddFriendParam& param,
    Callback<const FriendOperationResult&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The outcome takes two ways: the callback answers the caller, while friendship_logic_ reports
  // added friends to this object as its observer, in OnAddFriendsSuccess.
  friendship_logic_->AddFriend(param, std::move(callback));
}

void RelationshipManager::DeleteFriends(
    const std::vector<std::string>& user_ids,
    FriendType type,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friendship_logic_->DeleteFriends(user_ids, type, std::move(callback));
}

void RelationshipManager::CheckFriends(
    const std::vector<std::string>& user_ids,
    FriendType type,
    Callback<const std::vector<FriendCheckResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friendship_logic_->CheckFriends(user_ids, type, std::move(callback));
}

void RelationshipManager::RespondFriendAppliction(
    const FriendResponse& response,
    Callback<const FriendOperationResult&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friendship_logic_->RespondFriendAppliction(response, std::move(callback));
}

void RelationshipManager::GetUsersInfo(
    const std::vector<std::string>& user_ids,
    const std::vector<std::string>& custom_keys,
    bool force_update,
    Callback<const std::vector<UserInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The final true is the store flag; |force_update| is the caller's choice here, whereas the
  // brief lookups keep it off.
  user_info_logic_->GetUsersInfo(user_ids, custom_keys, std::move(callback),
                                 force_update, true);
}

void RelationshipManager::SetSelfInfo(const std::vector<UserInfoItem>& items,
                                      Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  user_info_logic_->SetSelfInfo(items, std::move(callback));
}

void RelationshipManager::GetFriendApplicationList(
    Callback<uint64_t, const std::vector<FriendApplication>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // This component was given the profile delegate in the constructor, so any profiles it needs
  // come back through this manager to user_info_logic_.
  application_logic_->GetFriendApplicationList(std::move(callback));
}

void RelationshipManager::SetFriendApplicationListRead(Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  application_logic_->SetFriendApplicationListRead(std::move(callback));
}

void RelationshipManager::DeleteFriendApplication(const std::string& user_id,
                                                  FriendApplicationType type,
                                                  Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  application_logic_->DeleteFriendApplication(user_id, type,
                                              std::move(callback));
}

void RelationshipManager::GetBlackList(
    Callback<const std::vector<FriendInfo>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The black list component holds the friend delegate, through which it can get friend records
  // from friend_info_logic_ without knowing that class.
  blacklist_logic_->GetBlackList(std::move(callback));
}

void RelationshipManager::AddToBlackList(
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  blacklist_logic_->AddToBlackList(user_ids, std::move(callback));
}

void RelationshipManager::DeleteFromBlackList(
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  blacklist_logic_->DeleteFromBlackList(user_ids, std::move(callback));
}

void RelationshipManager::GetFriendGroups(
    const std::vector<std::string>& group_names,
    Callback<const std::vector<FriendGroup>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_group_logic_->GetFriendGroups(group_names, std::move(callback));
}

void RelationshipManager::CreateFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_group_logic_->CreateFriendGroup(group_name, user_ids,
                                         std::move(callback));
}

void RelationshipManager::DeleteFriendGroup(
    const std::vector<std::string>& group_names,
    Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Deleting and renaming groups answer with one code for the whole request, while creating a
  // group or changing its members reports a result per user.
  friend_group_logic_->DeleteFriendGroup(group_names, std::move(callback));
}

void RelationshipManager::RenameFriendGroup(const std::string& old_name,
                                            const std::string& new_name,
                                            Callback<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_group_logic_->RenameFriendGroup(old_name, new_name,
                                         std::move(callback));
}

void RelationshipManager::AddFriendsToFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_group_logic_->AddFriendsToFriendGroup(group_name, user_ids,
                                               std::move(callback));
}

void RelationshipManager::DeleteFriendsFromFriendGroup(
    const std::string& group_name,
    const std::vector<std::string>& user_ids,
    Callback<const std::vector<FriendOperationResult>&> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  friend_group_logic_->DeleteFriendsFromFriendGroup(group_name, user_ids,
                                                    std::move(callback));
}

}  // namespace relationship
}  // namespace im
