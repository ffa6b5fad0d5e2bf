#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_INFO_FETCHER_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_INFO_FETCHER_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"
#include "core/module/relationship/codec/friend_info_codec.h"

namespace im {
namespace relationship {

class RelationshipServices;
class UserInfoDelegate;

// Fetches the friend information of given users with
// "Sns.FriendGetSpecified_PB", kMaxUsersPerRequest users a request, one
// request after another, and completes the users who are not in the own
// friend list (relation 0 or 2) with their profiles through the
// UserInfoDelegate (neither forced nor stored).
//
// Each call is a task of its own and ends with exactly one answer: 0 "OK"
// with a result per user the service answered for; 6017 "empty
// user_id_list" or "invalid user_id_list" (no user could be converted to a
// tiny id; users that cannot be are left out otherwise); the transport's
// or the service's error, or 6001, with the results of the requests before;
// 7012 without the delegate; 6222 with the results so far for every task
// under way at Uninit, whose later replies are dropped.
//
// Owned by the friend information logic; logic thread only.
class FriendInfoFetcher {
 public:
  using Callback = imbase::OnceCallback<void(
      const int& code,
      const std::string& message,
      const std::vector<FriendInfoGetResult>& results)>;

  static constexpr char kCommand[] = "Sns.FriendGetSpecified_PB";
  static constexpr size_t kMaxUsersPerRequest = 100;

  // |services| must outlive the object.
  explicit FriendInfoFetcher(RelationshipServices* services);
  FriendInfoFetcher(const FriendInfoFetcher&) = delete;
  FriendInfoFetcher& operator=(const FriendInfoFetcher&) = delete;
  virtual ~FriendInfoFetcher();

  void Init();
  void Uninit();
  void SetUserInfoDelegate(UserInfoDelegate* delegate);

  void GetFriendsInfo(const std::vector<std::string>& user_ids,
                      Callback callback);

 private:
  struct RequestTask {
    RequestTask();
    ~RequestTask();

    std::vector<std::string> user_ids;
    // User id and tiny id of each user not requested yet.
    std::deque<FriendInfo> seeds;
    std::vector<FriendInfoGetResult> results;
    Callback callback;
    FriendInfoCodec codec;
  };

  RequestTask* FindTask(uint32_t task_id);
  void OnConvertUserIDs(uint32_t task_id,
                        const std::map<std::string, uint64_t>& tiny_ids);
  void RequestBatch(uint32_t task_id);
  void OnBatch(uint32_t task_id,
               int code,
               const std::string& message,
               const basic::YRCopyOnWriteBuffer& body);
  void CompleteProfiles(uint32_t task_id);
  void OnGetProfiles(uint32_t task_id,
                     const int& code,
                     const std::string& message,
                     const std::vector<UserInfo>& profiles);
  void AnswerTask(uint32_t task_id, int code, const std::string& message);

  RelationshipServices* const services_;
  UserInfoDelegate* user_info_delegate_ = nullptr;
  uint32_t task_counter_ = 0;
  std::map<uint32_t, std::unique_ptr<RequestTask>> tasks_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendInfoFetcher> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_INFO_FETCHER_H_
