#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_LIST_FETCHER_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_LIST_FETCHER_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_relationship.h"
#include "core/module/relationship/codec/friend_list_codec.h"

namespace im {
namespace relationship {

class RelationshipServices;
class UserInfoDelegate;

// Pages through the whole friend list with "Sns.FriendGet_PB" (each page
// asks from the start index the previous reply named, echoing its two echo
// values), names the friends by user id and completes their profiles
// through the UserInfoDelegate (neither forced nor stored).
//
// One paging run at a time: callers arriving during a run join it, and every
// caller of a run gets its answer, in call order. A run ends with 0 "OK"
// and the list; 6014 "not login" when no user is logged in; the transport's
// or the service's error (with the friends of the pages before it); 6001;
// 7012 without the delegate; 7012 when the service keeps naming pages past
// kMaxPages. Friends whose tiny id has no user id are left out. Uninit
// answers the callers of a run under way with 6222, and what comes back for
// that run afterwards is dropped.
//
// Owned by the friend information logic; logic thread only.
class FriendListFetcher {
 public:
  using Callback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<FriendInfo>& friends)>;

  static constexpr char kCommand[] = "Sns.FriendGet_PB";
  static constexpr int kMaxPages = 1000;

  // |services| must outlive the object.
  explicit FriendListFetcher(RelationshipServices* services);
  FriendListFetcher(const FriendListFetcher&) = delete;
  FriendListFetcher& operator=(const FriendListFetcher&) = delete;
  virtual ~FriendListFetcher();

  void Init();
  void Uninit();
  void SetUserInfoDelegate(UserInfoDelegate* delegate);

  void GetFriendList(Callback callback);

 private:
  void RequestPage(uint64_t start_index);
  void OnPage(uint64_t run,
              int code,
              const std::string& message,
              const basic::YRCopyOnWriteBuffer& body);
  void OnConvertTinyIDs(uint64_t run,
                        const std::map<uint64_t, std::string>& user_ids);
  void OnGetProfiles(uint64_t run,
                     const int& code,
                     const std::string& message,
                     const std::vector<UserInfo>& profiles);
  void EndRun(int code, const std::string& message);

  RelationshipServices* const services_;
  bool running_ = false;
  UserInfoDelegate* user_info_delegate_ = nullptr;
  FriendListCodec codec_;
  std::vector<Callback> callbacks_;
  std::vector<FriendInfo> friends_;
  // Names the run under way; answers carry it.
  uint64_t run_ = 0;
  int pages_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendListFetcher> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_LIST_FETCHER_H_
