#ifndef CORE_MODULE_RELATIONSHIP_FRIEND_NOTIFY_HANDLER_H_
#define CORE_MODULE_RELATIONSHIP_FRIEND_NOTIFY_HANDLER_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/sequence_checker.h"
#include "core/include/im_def.h"
#include "core/include/im_message.h"
#include "core/include/im_observer.h"
#include "core/include/im_relationship.h"

namespace im {
namespace relationship {

class FriendInfoDelegate;
class FriendInfoStorage;
class RelationshipServices;
class UserInfoDelegate;

// Turns the service's relationship notices into effects: the one-to-one
// notice messages of event 10003 with sub type 32 (friend list, black list
// and friend application changes) and 33 (a user's profile changed). Only
// notices whose sender may send them are obeyed (IsEntitledNoticeSender:
// the service; for sub type 32 also the user's own account, whose other
// devices pass their changes on, and an applicant announcing nothing but
// their own application); others are logged and ignored. It is the only
// caller of the engine's IMRelationshipObserver.
//
// Friendship changes, per element, by change type:
//   1 friends added: their records are looked up (FriendInfoDelegate); the
//     observer (the manager) hears their user ids, then the engine gets the
//     records;
//   2 friends deleted: the observer, then the engine, hear the user ids;
//   3 applications added, each with the direction the notice gave it
//     (from its applicant it came in, any other the user sent): the other
//     users' profiles are looked up (UserInfoDelegate, stored) for their
//     nick names and faces, which replace the notice's own where found;
//     then the engine hears them;
//   4 applications deleted, 6 users unblocked: the engine hears the ids;
//   5 users blocked: their profiles are looked up and the engine hears
//     them as records without friend fields;
//   7 application list read: the engine hears it.
// Any other change type does nothing. A failed lookup is logged and the
// event goes out with what it answered. Lists are used without empty user
// ids; an element that names nobody does nothing.
//
// Profile changes, per element with at least one item: a change of the
// logged-in user's own profile is merged into its stored row and into the
// login profile (fields the items do not name stay), and the engine hears
// the new profile; a change of another user's is applied to the friend's
// record as the FriendInfoDelegate has it, stored, told to the observer and
// the engine, and posted as event 10014. A user the lookup does not find
// is logged ("friend info not exist in local storage") and dropped.
//
// Init subscribes to event 10003 and Uninit ends it; lookups that answer
// after Uninit are dropped, so nothing of one login reaches the next.
//
// Owned by the relationship manager; logic thread only.
class FriendNotifyHandler {
 public:
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void OnReceiveFriendsAddedNotify(
        const std::vector<std::string>& user_ids) = 0;
    virtual void OnReceiveFriendsDeletedNotify(
        const std::vector<std::string>& user_ids) = 0;
    virtual void OnFriendInfoChanged(
        const std::vector<FriendInfo>& friends) = 0;
  };

  // |services| must outlive the object.
  explicit FriendNotifyHandler(RelationshipServices* services);
  FriendNotifyHandler(const FriendNotifyHandler&) = delete;
  FriendNotifyHandler& operator=(const FriendNotifyHandler&) = delete;
  virtual ~FriendNotifyHandler();

  void Init();
  void Uninit();
  // Each may be null.
  void SetObserver(Observer* observer);
  void SetDelegate(UserInfoDelegate* user_info_delegate,
                   FriendInfoDelegate* friend_info_delegate);
  void SetRelationshipObserver(std::weak_ptr<IMRelationshipObserver> observer);
  void SetFriendInfoStorage(std::weak_ptr<FriendInfoStorage> storage);

 private:
  void OnReceiveRelationshipNotifyMessage(MessageSource source,
                                          std::shared_ptr<Message> message);
  void HandleFriendshipChangeNotify(const Message& message);
  void HandleFriendInfoChangeNotify(const Message& message);

  void ProcessFriendListAddEvent(uint64_t generation,
                                 const int& code,
                                 const std::string& message,
                                 const std::vector<FriendInfo>& friends);
  void ProcessBlackListAddEvent(uint64_t generation,
                                const int& code,
                                const std::string& message,
                                const std::vector<UserInfo>& profiles);
  void ProcessApplicationListAddEvent(
      uint64_t generation,
      std::vector<FriendApplication> applications,
      const int& code,
      const std::string& message,
      const std::vector<UserInfo>& profiles);
  void ProcessFriendInfoChangeEvent(uint64_t generation,
                                    const std::vector<UserInfoItem>& items,
                                    const int& code,
                                    const std::string& message,
                                    const std::vector<FriendInfo>& friends);

  // Whether a lookup made under |generation| is of this login; a failed one
  // is logged.
  bool TakeLookup(uint64_t generation, int code, const std::string& message);
  // Calls |method| of the engine's observer with |args|, when it is there.
  template <typename Method, typename... Args>
  void NotifyEngine(Method method, const Args&... args);

  RelationshipServices* const services_;
  Observer* observer_ = nullptr;
  UserInfoDelegate* user_info_delegate_ = nullptr;
  FriendInfoDelegate* friend_info_delegate_ = nullptr;
  std::weak_ptr<IMRelationshipObserver> relationship_observer_;
  std::weak_ptr<FriendInfoStorage> storage_;
  // Advanced by Uninit: lookups made before it are not acted on.
  uint64_t generation_ = 0;

  SEQUENCE_CHECKER(sequence_checker_);
  imbase::WeakPtrFactory<FriendNotifyHandler> weak_factory_{this};
};

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_FRIEND_NOTIFY_HANDLER_H_
