#ifndef CORE_MODULE_RELATIONSHIP_USER_INFO_LOGIC_H_
#define CORE_MODULE_RELATIONSHIP_USER_INFO_LOGIC_H_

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
#include "core/module/relationship/codec/user_info_codec.h"
#include "core/module/utility/pending_completions.h"

namespace im {
namespace relationship {

class FriendInfoStorage;
class RelationshipServices;

// User profiles, and changes to the user's own profile.
//
// A profile is answered from table `userinfo` while it is fresh (now <
// last update time + the configured lifetime) and fetched from the service
// otherwise, with "Profile.PortraitGetAll_PB": one request for every stale
// or missing user, each entry carrying the sequences of the profile held so
// that the service returns only profiles that changed. A stale profile the
// service does not return is unchanged: it is answered as stored and
// counts as fresh again from now. Users the service names for a further
// request are asked again, at most kMaxRequestsAgain more times. Fetched
// profiles are written to the table when the caller asks to store them, and
// each is announced with event 10014 (nick name and face). While the
// network is down the table answers alone, however old its profiles;
// forcing a fetch then is not possible and the request is served as a
// normal one.
//
// Answers: 0 with the profiles found (users that cannot be named to the
// service are left out), 6017 for no ids or items, 7012 without the table,
// 70107 when no user could be converted or found, 6002, 6001, the
// transport's or the service's code, and 6222 (with the profiles gathered
// so far) for every request still under way at Uninit.
//
// Owned by the relationship manager; logic thread only.
class UserInfoLogic {
 public:
  using Callback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<UserInfo>& infos)>;
  using ResultCallback =
      imbase::OnceCallback<void(const int& code, const std::string& message)>;

  static constexpr char kGetCommand[] = "Profile.PortraitGetAll_PB";
  static constexpr char kSetCommand[] = "Profile.PortraitSet_PB";
  static constexpr int kMaxRequestsAgain = 3;

  // |services| must outlive the object.
  explicit UserInfoLogic(RelationshipServices* services);
  UserInfoLogic(const UserInfoLogic&) = delete;
  UserInfoLogic& operator=(const UserInfoLogic&) = delete;
  virtual ~UserInfoLogic();

  void SetFriendInfoStorage(std::weak_ptr<FriendInfoStorage> storage);

  // Refreshes the own profile from the service into the login profile.
  void Init();
  void Uninit();

  // |custom_keys| is not used. |force| skips the table; |store| writes what
  // the service returns to it.
  void GetUsersInfo(const std::vector<std::string>& user_ids,
                    const std::vector<std::string>& custom_keys,
                    Callback completion,
                    bool force,
                    bool store);
  // On success the login profile and the own row take the items.
  void SetSelfInfo(const std::vector<UserInfoItem>& items,
                   ResultCallback completion);

 private:
  struct RequestTask {
    RequestTask();
    ~RequestTask();

    bool force = false;
    bool store = true;
    std::vector<std::string> user_ids;
    std::set<std::string> pending;
    std::vector<UserInfo> to_fetch;
    std::vector<UserInfo> result;
    // Stored profiles sent because they were stale, by user id, until the
    // service returns them.
    std::map<std::string, UserInfo> stale;
    int requests = 0;
    Callback completion;
    UserInfoCodec codec;
  };

  RequestTask* FindTask(uint32_t task_id);
  void GetUsersInfoFromStorage(uint32_t task_id);
  void OnGetUsersInfoFromStorage(uint32_t task_id,
                                 const int& code,
                                 const std::string& message,
                                 const std::vector<UserInfo>& infos);
  void ConvertUserIDToTinyID(uint32_t task_id);
  void OnConvertUserIDToTinyID(uint32_t task_id,
                               const std::map<std::string, uint64_t>& ids);
  void AfterConversion(uint32_t task_id);
  void GetUsersInfoFromServer(uint32_t task_id);
  void OnGetUsersInfoFromServer(uint32_t task_id,
                                int code,
                                const std::string& message,
                                const basic::YRCopyOnWriteBuffer& body);
  void NotifyTaskResult(uint32_t task_id, int code, const std::string& message);

  void SendSetSelfInfoRequest(const std::vector<UserInfoItem>& items,
                              CompletionId<> callback_id);
  void HandleSetSelfInfoResponse(CompletionId<> callback_id,
                                 const std::vector<UserInfoItem>& items,
                                 int code,
                                 const std::string& message,
                                 const basic::YRCopyOnWriteBuffer& body);
  void UpdateSelfUserInfoToStorage(const std::vector<UserInfoItem>& items);
  void UpdateSelfUserInfo();
  void HandleSelfUserInfoUpdateResponse(const int& code,
                                        const std::string& message,
                                        const std::vector<UserInfo>& infos);

  RelationshipServices* const services_;
  uint32_t task_id_ = 0;
  std::weak_ptr<FriendInfoStorage> storage_;
  std::map<uint32_t, std::unique_ptr<RequestTask>> tasks_;
  PendingCompletions set_callbacks_;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<UserInfoLogic> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_USER_INFO_LOGIC_H_
