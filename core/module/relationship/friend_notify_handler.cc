/*
 * Turns relationship notices into storage updates and observer calls.
 * OnReceiveRelationshipNotifyMessage filters what the notification center delivers and passes a
 * notice on by its sub type, to be worked through element by element. Removals are announced at
 * once, while additions and a friend's profile change first go through a delegate lookup and are
 * announced from its answer. Lookups carry generation_, which Uninit advances, so answers that
 * arrive after it are dropped. The engine's observer is held weakly and reached through
 * NotifyEngine; observer_ is told before it where both are told.
 */
#include "core/module/relationship/friend_notify_handler.h"

#include <map>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/relationship/friend_info_storage.h"
#include "core/module/relationship/relationship_delegates.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/notice_sender_check.h"

namespace im {
namespace relationship {

namespace {

using common::util::FormatString;

// |ids| without the empty ones.
std::vector<std::string> Named(const std::vector<std::string>& ids) {
  std::vector<std::string> named;
  for (const std::string& id : ids) {
    if (!id.empty())
      named.push_back(id);
  }
  return named;
}

// Applications without an applicant id are left out, as nothing can be looked up or announced by
// id for them.
std::vector<std::string> ApplicantIDs(
    const std::vector<FriendApplication>& applications) {
  std::vector<std::string> ids;
  for (const FriendApplication& application : applications) {
    if (!application.user_id.empty())
      ids.push_back(application.user_id);
  }
  return ids;
}

}  // namespace

FriendNotifyHandler::FriendNotifyHandler(RelationshipServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendNotifyHandler::~FriendNotifyHandler() {
  // A handler dropped without Uninit leaves no registration behind.
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveNotifyMessage, this);
}

void FriendNotifyHandler::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  // Removing first keeps a repeated Init from leaving two registrations, which would handle each
  // notice twice.
  center->RemoveObserver(common::kNotifyReceiveNotifyMessage, this);
  center->AddObserver(
      common::kNotifyReceiveNotifyMessage, this,
      imbase::BindRepeating(
          &FriendNotifyHandler::OnReceiveRelationshipNotifyMessage,
          weak_factory_.GetWeakPtr()));
}

void FriendNotifyHandler::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveNotifyMessage, this);
  // Lookups already sent cannot be called back; their answers hold the old number and TakeLookup
  // turns them away, also after a new Init.
  ++generation_;
}

void FriendNotifyHandler::SetObserver(Observer* observer) {
  // A plain pointer that is not owned: it has to stay valid until it is replaced or set to null.
  // Null means nobody is told.
  observer_ = observer;
}

void FriendNotifyHandler::SetDelegate(
    UserInfoDelegate* user_info_delegate,
    FriendInfoDelegate* friend_info_delegate) {
  // Friend records are looked up through one delegate and plain profiles through the other. Either
  // may be null; the changes that need it are then skipped.
  user_info_delegate_ = user_info_delegate;
  friend_info_delegate_ = friend_info_delegate;
}

void FriendNotifyHandler::SetRelationshipObserver(
    std::weak_ptr<IMRelationshipObserver> observer) {
  relationship_observer_ = std::move(observer);
}

void FriendNotifyHandler::SetFriendInfoStorage(
    std::weak_ptr<FriendInfoStorage> storage) {
  storage_ = std::move(storage);
}

// Calls |method| on the engine's observer. The locked pointer keeps the observer alive for the
// length of the call, and an observer that has gone is passed over silently.
template <typename Method, typename... Args>
void FriendNotifyHandler::NotifyEngine(Method method, const Args&... args) {
  if (std::shared_ptr<IMRelationshipObserver> observer =
          relationship_observer_.lock()) {
    ((*observer).*method)(args...);
  }
}

// ---- Intake ----

void FriendNotifyHandler::OnReceiveRelationshipNotifyMessage(
    MessageSource source,
    std::shared_ptr<Message> message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!message || message->message_type != MessageType::kC2C)
    return;
  const uint32_t sub_type = message->message_sub_type;
  // Other notices leave here, before the log line and the sender check spend any work on them.
  if (sub_type != ToWire(MessageSubType::kFriendshipChange) &&
      sub_type != ToWire(MessageSubType::kFriendInfoChange)) {
    return;
  }
  JOV_LOG(kInfo,
          FormatString("mssage_source:%s|message:\n%s",
                       common::util::ConvertMessageSource(source).c_str(),
                       message->ToBriefString().c_str()));
  // Must stay ahead of both handlers, which act on the message without looking at its sender
  // again. A notice refused here has already been logged.
  if (!IsEntitledNoticeSender(*message, services_->GetSelfTinyID()))
    return;
  if (sub_type == ToWire(MessageSubType::kFriendshipChange))
    HandleFriendshipChangeNotify(*message);
  else
    HandleFriendInfoChangeNotify(*message);
}

// ---- Friendship changes ----

void FriendNotifyHandler::HandleFriendshipChangeNotify(const Message& message) {
  // One notice may hold several changes. Null elements and those of another type are skipped
  // without stopping the rest, and the type check is what makes the cast below valid.
  for (const auto& element : message.elements) {
    if (!element || element->element_type != ElementType::kFriendshipChange)
      continue;
    const auto& change = static_cast<const FriendshipChangeElement&>(*element);
    switch (change.friendship_change_type) {
      case FriendshipChangeType::kAddToFriendList: {
        const std::vector<std::string> ids =
            Named(change.friend_add_user_id_list);
        // Ids such as {"a", "", "b"} have become {"a", "b"}; when none is left there is nothing to
        // ask for.
        if (!friend_info_delegate_ || ids.empty())
          break;
        // The weak pointer covers an answer after the handler has gone, and generation_ one that
        // comes after Uninit.
        friend_info_delegate_->GetFriendsInfo(
            ids,
            imbase::BindOnce(&FriendNotifyHandler::ProcessFriendListAddEvent,
                             weak_factory_.GetWeakPtr(), generation_));
        break;
      }
      case FriendshipChangeType::kDeleteFromFriendList: {
        const std::vector<std::string> ids =
            Named(change.friend_del_user_id_list);
        if (ids.empty())
          break;
        if (observer_)
          observer_->OnReceiveFriendsDeletedNotify(ids);
        NotifyEngine(&IMRelationshipObserver::OnFriendListDeleted, ids);
        break;
      }
      case FriendshipChangeType::kAddApplication: {
        // Each application's direction came with the notice: from its
        // applicant it came in, any other the user sent.
        const std::vector<std::string> ids =
            ApplicantIDs(change.friend_application_add_list);
        if (!user_info_delegate_ || ids.empty())
          break;
        // Unlike the friend list read, this lookup has its profiles stored (the last argument).
        // The application list is bound whole, not just the ids, because the answer brings only
        // profiles and they have to be filled into the applications.
        user_info_delegate_->GetUsersInfo(
            ids, false, true,
            imbase::BindOnce(
                &FriendNotifyHandler::ProcessApplicationListAddEvent,
                weak_factory_.GetWeakPtr(), generation_,
                change.friend_application_add_list));
        break;
      }
      case FriendshipChangeType::kDeleteApplication: {
        const std::vector<std::string> ids =
            ApplicantIDs(change.friend_application_del_list);
        if (!ids.empty()) {
          NotifyEngine(&IMRelationshipObserver::OnFriendApplicationListDeleted,
                       ids);
        }
        break;
      }
      case FriendshipChangeType::kAddToBlackList: {
        const std::vector<std::string> ids =
            Named(change.blacklist_add_user_id_list);
        if (!user_info_delegate_ || ids.empty())
          break;
        user_info_delegate_->GetUsersInfo(
            ids, false, true,
            imbase::BindOnce(&FriendNotifyHandler::ProcessBlackListAddEvent,
                             weak_factory_.GetWeakPtr(), generation_));
        break;
      }
      case FriendshipChangeType::kDeleteFromBlackList: {
        const std::vector<std::string> ids =
            Named(change.blacklist_del_user_id_list);
        if (!ids.empty())
          NotifyEngine(&IMRelationshipObserver::OnBlackListDeleted, ids);
        break;
      }
      case FriendshipChangeType::kReadApplicationList:
        NotifyEngine(&IMRelationshipObserver::OnFriendApplicationListRead);
        break;
      default:
        break;
    }
  }
}

// Common start of the lookup answers. False means only that the answer is stale. A failed lookup
// is logged and still gives true, so the caller goes on with whatever records came; a caller that
// needs success has to check |code| itself.
bool FriendNotifyHandler::TakeLookup(uint64_t generation,
                                     int code,
                                     const std::string& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return false;
  if (code != common::ERR_SUCC)
    LogErrorCode(code, message);
  return true;
}

void FriendNotifyHandler::ProcessFriendListAddEvent(
    uint64_t generation,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfo>& friends) {
  if (!TakeLookup(generation, code, message))
    return;
  // The ids are taken from the records found, not from the notice, so both observers hear of the
  // same friends and one the lookup did not find is not announced.
  std::vector<std::string> ids;
  for (const FriendInfo& info : friends)
    ids.push_back(info.user_id);
  if (observer_)
    observer_->OnReceiveFriendsAddedNotify(ids);
  NotifyEngine(&IMRelationshipObserver::OnFriendListAdded, friends);
}

void FriendNotifyHandler::ProcessBlackListAddEvent(
    uint64_t generation,
    const int& code,
    const std::string& message,
    const std::vector<UserInfo>& profiles) {
  if (!TakeLookup(generation, code, message))
    return;
  // The observer takes friend records while the lookup gives profiles, so each profile is wrapped
  // in a FriendInfo whose friend fields keep their defaults.
  std::vector<FriendInfo> blocked;
  for (const UserInfo& profile : profiles) {
    FriendInfo info;
    info.SetUserInfo(profile);
    blocked.push_back(std::move(info));
  }
  NotifyEngine(&IMRelationshipObserver::OnBlackListAdded, blocked);
}

void FriendNotifyHandler::ProcessApplicationListAddEvent(
    uint64_t generation,
    std::vector<FriendApplication> applications,
    const int& code,
    const std::string& message,
    const std::vector<UserInfo>& profiles) {
  if (!TakeLookup(generation, code, message))
    return;
  std::map<std::string, const UserInfo*> by_user;
  for (const UserInfo& profile : profiles)
    by_user[profile.user_id] = &profile;
  // Only nick name and face come from the profile. An application whose applicant has no profile
  // stays in the list as the notice delivered it, so a failed lookup does not lose it.
  for (FriendApplication& application : applications) {
    auto found = by_user.find(application.user_id);
    if (found == by_user.end())
      continue;
    application.nick_name = found->second->nick_name;
    application.face_url = found->second->face_url;
  }
  NotifyEngine(&IMRelationshipObserver::OnFriendApplicationListAdded,
               applications);
}

// ---- Profile changes ----

void FriendNotifyHandler::HandleFriendInfoChangeNotify(const Message& message) {
  const std::string self_id = services_->GetSelfUserID();
  for (const auto& element : message.elements) {
    if (!element || element->element_type != ElementType::kFriendInfoChange)
      continue;
    const auto& change = static_cast<const FriendInfoChangeElement&>(*element);
    if (change.user_info_item_list.empty() || change.friend_user_id.empty())
      continue;
    const std::vector<UserInfoItem>& items = change.user_info_item_list;
    // The user's own profile needs no lookup, since the login information is at hand. With an
    // empty self id no element is taken for the user's own.
    if (!self_id.empty() && change.friend_user_id == self_id) {
      // Merged: the fields the items do not name stay as they are.
      if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock())
        storage->UpdateFriendInfo(self_id, items);
      // The items are laid over a copy of the login information, which is then set back whole, so
      // that fields they do not name survive and the observer gets a complete profile.
      UserInfo self = services_->GetLoginUserInfo();
      self.SetUserInfoItem(items);
      services_->SetLoginUserInfo(self);
      NotifyEngine(&IMRelationshipObserver::OnSelfInfoUpdated, self);
      continue;
    }
    if (!friend_info_delegate_)
      continue;
    // The items are bound as a copy, because the message they belong to may be gone when the
    // answer arrives.
    friend_info_delegate_->GetFriendsInfo(
        {change.friend_user_id},
        imbase::BindOnce(&FriendNotifyHandler::ProcessFriendInfoChangeEvent,
                         weak_factory_.GetWeakPtr(), generation_, items));
  }
}

void FriendNotifyHandler::ProcessFriendInfoChangeEvent(
    uint64_t generation,
    const std::vector<UserInfoItem>& items,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfo>& friends) {
  // Stricter than the other answers: the record is written back as a whole row below, so one from
  // a failed lookup must not be used.
  if (!TakeLookup(generation, code, message) || code != common::ERR_SUCC)
    return;
  if (friends.empty()) {
    LogError("friend info not exist in local storage");
    return;
  }
  // One id was asked for, so the first record is the friend. The items are applied on top because
  // the record may be older than the notice.
  FriendInfo changed = friends.front();
  changed.SetUserInfoItem(items);
  // InsertFriendInfoList replaces all columns, which is right only because |changed| starts from
  // the full record. If the storage has gone, the observers are still told.
  if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock())
    storage->InsertFriendInfoList({changed});
  if (observer_)
    observer_->OnFriendInfoChanged({changed});
  NotifyEngine(&IMRelationshipObserver::OnFriendInfoChanged,
               std::vector<FriendInfo>{changed});
  // Listeners of the notification center get the user id and just the changed items, not the
  // merged record.
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateUserInfo, changed.user_id, items);
}

}  // namespace relationship
}  // namespace im
