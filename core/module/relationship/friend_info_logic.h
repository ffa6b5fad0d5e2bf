#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_INFO_LOGIC_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_INFO_LOGIC_H_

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
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"
#include "core/module/relationship/friend_info_fetcher.h"
#include "core/module/relationship/friend_list_fetcher.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace relationship {

class FriendInfoStorage;
class RelationshipServices;
class UserInfoDelegate;

// The friend list, the friend information of given users, changes of a
// friend's own fields (remark, groups, custom fields) and the local friend
// search.
//
// The first friend list of a login comes from the service; once one has
// been fetched the list comes from table `userinfo`. Friend information
// comes from the table only for users fetched from the service during this
// login (since the last list from the service) while the connection is up,
// and for every user while it is down; otherwise from the service. What the
// service returns for a user with result code 0 is stored and announced
// with event 10014 (nick name, face, remark); a failed result touches
// nothing. A change of friend custom fields is merged into the stored
// record after the change is answered. The search reads the stored friends
// only.
//
// Every operation answers exactly once; a failure of the service while
// fetching friend information is answered with its code together with the
// results found. Uninit answers every operation under way with 6222 and
// forgets what this login learnt.
//
// Owned by the relationship manager; logic thread only.
class FriendInfoLogic {
 public:
  using FriendListCallback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<FriendInfo>& friends)>;
  using FriendsInfoCallback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      const std::vector<FriendInfoGetResult>& results)>;
  using ResultCallback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  static constexpr char kUpdateCommand[] = "Sns.FriendUpdate_PB";
  static constexpr size_t kMaxKeywords = 5;

  // |services| must outlive the object.
  explicit FriendInfoLogic(RelationshipServices* services);
  FriendInfoLogic(const FriendInfoLogic&) = delete;
  FriendInfoLogic& operator=(const FriendInfoLogic&) = delete;
  virtual ~FriendInfoLogic();

  void Init();
  void Uninit();
  void SetFriendInfoStorage(std::weak_ptr<FriendInfoStorage> storage);
  void SetUserInfoDelegate(UserInfoDelegate* delegate);

  void GetFriendList(FriendListCallback callback);
  void GetFriendsInfo(const std::vector<std::string>& user_ids,
                      FriendsInfoCallback callback);
  void SetFriendInfo(const std::string& user_id,
                     const std::vector<UserInfoItem>& items,
                     ResultCallback callback);
  void SearchFriends(const FriendSearchParam& param,
                     FriendListCallback callback);
  // Users who became friends or stopped being friends.
  void NotifyAddFriendEvent(const std::vector<std::string>& user_ids);
  void NotifyDeleteFriendEvent(const std::vector<std::string>& user_ids);

 private:
  void OnGetFriendListFromServer(
      CompletionId<const std::vector<FriendInfo>&> id,
      const int& code,
      const std::string& message,
      const std::vector<FriendInfo>& friends);
  void GetFriendListFromStorage(
      CompletionId<const std::vector<FriendInfo>&> id);
  void OnGetFriendListFromStorage(
      CompletionId<const std::vector<FriendInfo>&> id,
      const int& code,
      const std::string& message,
      const std::vector<FriendInfo>& friends);

  // The friend information of |user_ids| for the completion filed under
  // |id|.
  void InternalGetFriendsInfo(
      CompletionId<const std::vector<FriendInfoGetResult>&> id,
      const std::vector<std::string>& user_ids);
  void OnGetFriendsInfoFromStorage(
      CompletionId<const std::vector<FriendInfoGetResult>&> id,
      std::vector<std::string> user_ids,
      bool connected,
      const int& code,
      const std::string& message,
      const std::vector<FriendInfo>& rows);
  void GetFriendsInfoFromServer(
      CompletionId<const std::vector<FriendInfoGetResult>&> id,
      const std::vector<std::string>& user_ids,
      std::vector<FriendInfoGetResult> found);
  void OnGetFriendsInfoFromServer(
      CompletionId<const std::vector<FriendInfoGetResult>&> id,
      std::vector<FriendInfoGetResult> found,
      const int& code,
      const std::string& message,
      const std::vector<FriendInfoGetResult>& results);

  void OnConvertForSetFriendInfo(CompletionId<> id,
                                 const std::string& user_id,
                                 const std::vector<UserInfoItem>& items,
                                 const std::map<std::string, uint64_t>& ids);
  void HandleSetFriendInfoResponse(CompletionId<> id,
                                   const std::string& user_id,
                                   const std::vector<UserInfoItem>& items,
                                   int code,
                                   const std::string& message,
                                   const basic::YRCopyOnWriteBuffer& body);
  void MergeFriendInfo(uint64_t tiny_id,
                       const std::string& user_id,
                       const std::vector<UserInfoItem>& items,
                       const int& code,
                       const std::string& message,
                       const std::vector<FriendInfoGetResult>& results);
  // Event 10014 with the first remark item of |items|, if there is one.
  void NotifyRemarkChange(const std::string& user_id,
                          uint64_t tiny_id,
                          const std::vector<UserInfoItem>& items);

  void OnSearchFriends(CompletionId<const std::vector<FriendInfo>&> id,
                       const int& code,
                       const std::string& message,
                       const std::vector<FriendInfo>& friends);

  RelationshipServices* const services_;
  bool friend_list_loaded_ = false;
  std::set<std::string> friend_ids_;
  std::set<std::string> fresh_ids_;
  FriendListFetcher list_fetcher_;
  FriendInfoFetcher info_fetcher_;
  std::weak_ptr<FriendInfoStorage> storage_;

  PendingCompletions list_callbacks_;
  PendingCompletions info_callbacks_;
  PendingCompletions set_callbacks_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendInfoLogic> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_INFO_LOGIC_H_
