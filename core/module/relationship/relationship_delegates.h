#ifndef CORE_MODULE_RELATIONSHIP_RELATIONSHIP_DELEGATES_H_
#define CORE_MODULE_RELATIONSHIP_RELATIONSHIP_DELEGATES_H_

#include <string>
#include <vector>

#include "base/callback.h"
#include "core/include/im_relationship.h"

// How the components of the relationship module reach each other: the
// relationship manager implements these and hands itself to the components
// that need them. Logic thread only.

namespace im {
namespace relationship {

// Profiles of users (served by the profile logic).
class UserInfoDelegate {
 public:
  using Callback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<UserInfo>& infos)>;

  virtual ~UserInfoDelegate() = default;

  virtual void GetUsersInfo(const std::vector<std::string>& user_ids,
                            bool force_update,
                            bool store,
                            Callback callback) = 0;
};

// Friend records of users (served by the friend information logic).
class FriendInfoDelegate {
 public:
  using Callback =
      imbase::OnceCallback<void(const int& code,
                                const std::string& message,
                                const std::vector<FriendInfo>& infos)>;

  virtual ~FriendInfoDelegate() = default;

  virtual void GetFriendsInfo(const std::vector<std::string>& user_ids,
                              Callback callback) = 0;
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_RELATIONSHIP_DELEGATES_H_
