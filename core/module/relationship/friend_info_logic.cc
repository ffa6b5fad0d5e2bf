/*
 * Decides for each request whether friend data comes from the service or from local storage, and
 * keeps the storage in step with what the service returns. A caller's callback is filed in one of
 * three PendingCompletions, and only its id travels through the asynchronous steps; a reply whose
 * id is no longer filed is dropped before it can change state. friend_ids_ says who belongs to the
 * friend list, while fresh_ids_ says whose stored record may be used while connected. Both are
 * filled from service replies, so Init and Uninit clear them together with friend_list_loaded_.
 */
#include "core/module/relationship/friend_info_logic.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/relationship/codec/friend_info_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/friend_info_storage.h"
#include "core/module/relationship/profile_tags.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"

namespace im {
namespace relationship {

namespace {

constexpr char kInvalidStorageMessage[] = "invalid friend_info_storage_";
// A search must name at least one of these bits. Field 8 alone gives 8 & 7 = 0 and is refused; 1
// and 8 together give 9 and pass.
constexpr uint32_t kSearchFields = 1 | 2 | 4;

// Completion for lookups that have no caller waiting, such as the one NotifyAddFriendEvent starts.
void LogIfFailed(const int& code,
                 const std::string& message,
                 const std::vector<FriendInfoGetResult>&) {
  if (code != common::ERR_SUCC)
    LogErrorCode(code, message);
}

}  // namespace

FriendInfoLogic::FriendInfoLogic(RelationshipServices* services)
    : services_(services), list_fetcher_(services), info_fetcher_(services) {
  // Construction may happen elsewhere; the first checked call fixes the sequence.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendInfoLogic::~FriendInfoLogic() = default;

void FriendInfoLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // With the flag down, the first GetFriendList goes to the service whatever the storage still
  // holds from before.
  friend_list_loaded_ = false;
  friend_ids_.clear();
  fresh_ids_.clear();
  list_fetcher_.Init();
  info_fetcher_.Init();
}

void FriendInfoLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // State is reset before the callbacks run, so one that asks for the list again from inside its
  // answer is not served from the old list.
  friend_list_loaded_ = false;
  friend_ids_.clear();
  fresh_ids_.clear();
  list_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, std::string());
  info_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, std::string());
  set_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, std::string());
  // What the fetchers still answer finds nothing filed any more.
  list_fetcher_.Uninit();
  info_fetcher_.Uninit();
}

void FriendInfoLogic::SetFriendInfoStorage(
    std::weak_ptr<FriendInfoStorage> storage) {
  // Held weakly, so the storage can go away at any time. Each use locks it anew and has its own
  // way of carrying on without it.
  storage_ = std::move(storage);
}

void FriendInfoLogic::SetUserInfoDelegate(UserInfoDelegate* delegate) {
  list_fetcher_.SetUserInfoDelegate(delegate);
  info_fetcher_.SetUserInfoDelegate(delegate);
}

// ---- The friend list ----

void FriendInfoLogic::GetFriendList(FriendListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Filed before either source is asked, so that Uninit can answer the call at whatever step it
  // stands.
  const auto id = list_callbacks_.Hold(std::move(callback));
  if (friend_list_loaded_) {
    GetFriendListFromStorage(id);
    return;
  }
  list_fetcher_.GetFriendList(
      imbase::BindOnce(&FriendInfoLogic::OnGetFriendListFromServer,
                       weak_factory_.GetWeakPtr(), id));
}

void FriendInfoLogic::OnGetFriendListFromServer(
    CompletionId<const std::vector<FriendInfo>&> id,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfo>& friends) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Besides saving a useless answer, this keeps a reply that arrives after Uninit from marking the
  // list as loaded again.
  if (!list_callbacks_.Has(id))
    return;
  // A failure leaves friend_list_loaded_ as it was, so after a failed first fetch the next call
  // tries the service again.
  if (code != common::ERR_SUCC) {
    LogErrorCode(code, message);
    list_callbacks_.Answer(id, code, message, friends);
    return;
  }
  // Replaced and not merged: someone missing from the new list is no longer a friend.
  friend_ids_.clear();
  for (const FriendInfo& info : friends)
    friend_ids_.insert(info.user_id);
  friend_list_loaded_ = true;
  if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock())
    storage->InsertFriendInfoList(friends);
  else
    JOV_LOG(kError, kInvalidStorageMessage);
  // Records from the list do not count as fresh. While connected, the next GetFriendsInfo for
  // these users asks the service, even though they were just stored.
  fresh_ids_.clear();
  // Answered last, so a callback that calls GetFriendList again already finds the new list in
  // place.
  list_callbacks_.Answer(id, code, message, friends);
}

void FriendInfoLogic::GetFriendListFromStorage(
    CompletionId<const std::vector<FriendInfo>&> id) {
  // Reached only with a loaded list, so an empty set means there are no friends. That is a success
  // and needs no storage.
  if (friend_ids_.empty()) {
    list_callbacks_.Answer(id, common::ERR_SUCC, "empty friendlist",
                           std::vector<FriendInfo>());
    return;
  }
  std::shared_ptr<FriendInfoStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorageMessage);
    list_callbacks_.Answer(id, common::ERR_INTERNAL_ERROR,
                           kInvalidStorageMessage, std::vector<FriendInfo>());
    return;
  }
  // The storage also receives records of users who are not friends, from
  // OnGetFriendsInfoFromServer. Asking by friend_ids_ keeps those out of the list.
  storage->GetFriendInfoList(
      std::vector<std::string>(friend_ids_.begin(), friend_ids_.end()),
      imbase::BindOnce(&FriendInfoLogic::OnGetFriendListFromStorage,
                       weak_factory_.GetWeakPtr(), id));
}

void FriendInfoLogic::OnGetFriendListFromStorage(
    CompletionId<const std::vector<FriendInfo>&> id,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfo>& friends) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (code != common::ERR_SUCC && list_callbacks_.Has(id))
    LogErrorCode(code, message);
  list_callbacks_.Answer(id, code, message, friends);
}

// ---- Friend information ----

void FriendInfoLogic::GetFriendsInfo(const std::vector<std::string>& user_ids,
                                     FriendsInfoCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Answered on the spot, without filing the callback.
  if (user_ids.empty()) {
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS,
                              "empty user_id_list",
                              std::vector<FriendInfoGetResult>());
    }
    return;
  }
  InternalGetFriendsInfo(info_callbacks_.Hold(std::move(callback)), user_ids);
}

// Splits the users by source. Connected, with "a" fresh and "b" not, "a" is read from storage
// first and "b" is then fetched from the service. Without a connection both are read from storage.
void FriendInfoLogic::InternalGetFriendsInfo(
    CompletionId<const std::vector<FriendInfoGetResult>&> id,
    const std::vector<std::string>& user_ids) {
  const bool connected = services_->IsLongConnectionAvailable();
  std::vector<std::string> stored_ids;
  for (const std::string& user_id : user_ids) {
    if (!connected || fresh_ids_.count(user_id))
      stored_ids.push_back(user_id);
  }
  // With nothing to read locally the storage is not needed, so a missing one does not stop the
  // fetch.
  if (stored_ids.empty()) {
    GetFriendsInfoFromServer(id, user_ids, {});
    return;
  }
  std::shared_ptr<FriendInfoStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorageMessage);
    info_callbacks_.Answer(id, common::ERR_INTERNAL_ERROR,
                           kInvalidStorageMessage,
                           std::vector<FriendInfoGetResult>());
    return;
  }
  // Binds the full user_ids and not stored_ids: the reply strikes out the users it found and sends
  // the rest to the service. The connection state is bound too, so both halves of the lookup
  // follow the same decision.
  storage->GetFriendInfoList(
      stored_ids,
      imbase::BindOnce(&FriendInfoLogic::OnGetFriendsInfoFromStorage,
                       weak_factory_.GetWeakPtr(), id, user_ids, connected));
}

void FriendInfoLogic::OnGetFriendsInfoFromStorage(
    CompletionId<const std::vector<FriendInfoGetResult>&> id,
    std::vector<std::string> user_ids,
    bool connected,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfo>& rows) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!info_callbacks_.Has(id))
    return;
  std::vector<FriendInfoGetResult> found;
  // A storage failure is logged but not passed on. While connected, the users simply stay in
  // user_ids and are fetched from the service.
  if (code != common::ERR_SUCC) {
    LogErrorCode(code, message);
  } else {
    for (const FriendInfo& row : rows) {
      FriendInfoGetResult result;
      // A stored row has no result code of its own, so it is presented as a successful service
      // result.
      result.user_id = row.user_id;
      result.relation_type = row.relation_type;
      result.result_code = common::ERR_SUCC;
      result.result_info = kOKMessage;
      result.friend_info = row;
      found.push_back(std::move(result));
      // Strikes out the users already served. With "a" and "b" asked and a row for "a", only "b"
      // goes on to the service.
      auto asked = std::find(user_ids.begin(), user_ids.end(), row.user_id);
      if (asked != user_ids.end())
        user_ids.erase(asked);
    }
  }
  // Offline there is nowhere else to look, so users without a row are missing from a successful
  // answer. Callers must compare the user ids instead of counting on one result per user.
  if (user_ids.empty() || !connected) {
    info_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, found);
    return;
  }
  GetFriendsInfoFromServer(id, user_ids, std::move(found));
}

void FriendInfoLogic::GetFriendsInfoFromServer(
    CompletionId<const std::vector<FriendInfoGetResult>&> id,
    const std::vector<std::string>& user_ids,
    std::vector<FriendInfoGetResult> found) {
  // The rows already found travel inside the bound callback, so lookups running side by side do
  // not mix their results.
  info_fetcher_.GetFriendsInfo(
      user_ids,
      imbase::BindOnce(&FriendInfoLogic::OnGetFriendsInfoFromServer,
                       weak_factory_.GetWeakPtr(), id, std::move(found)));
}

void FriendInfoLogic::OnGetFriendsInfoFromServer(
    CompletionId<const std::vector<FriendInfoGetResult>&> id,
    std::vector<FriendInfoGetResult> found,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfoGetResult>& results) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Stops a reply that arrives after Uninit from refilling friend_ids_ and fresh_ids_.
  if (!info_callbacks_.Has(id))
    return;
  // There is no return here: a later batch may have failed after earlier ones succeeded, and those
  // earlier results are still stored and announced below.
  if (code != common::ERR_SUCC)
    LogErrorCode(code, message);
  // Only what the service answered for a user counts: a failed result
  // carries nothing to keep, and must not blank what is known.
  std::vector<FriendInfo> to_store;
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  for (const FriendInfoGetResult& result : results) {
    if (result.result_code != common::ERR_SUCC)
      continue;
    // Stored whether or not the user is a friend; friend_ids_ decides later who shows up in the
    // list.
    to_store.push_back(result.friend_info);
    // This is how a newly added friend enters the list without fetching it again. Users who are
    // not friends do not become fresh, so while connected each lookup of them goes to the service.
    if (IsInOwnFriendList(result.relation_type)) {
      friend_ids_.insert(result.user_id);
      fresh_ids_.insert(result.user_id);
    }
    // Raised before to_store is written below, so a listener that needs the new values finds them
    // in the items.
    center->Notify(common::kNotifyUpdateUserInfo, result.user_id,
                   std::vector<UserInfoItem>{
                       MakeTextItem(kTagNick, result.friend_info.nick_name),
                       MakeTextItem(kTagImage, result.friend_info.face_url),
                       MakeTextItem(kTagRemark, result.friend_info.remark)});
  }
  if (!to_store.empty()) {
    if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock())
      storage->InsertFriendInfoList(to_store);
    else
      JOV_LOG(kError, kInvalidStorageMessage);
  }
  // Stored results come first and service results follow, failed ones included. Asking for "b" and
  // "a" with "a" fresh yields "a" before "b", so callers must match by user_id and not by
  // position.
  found.insert(found.end(), results.begin(), results.end());
  if (code != common::ERR_SUCC)
    info_callbacks_.Answer(id, code, message, found);
  else
    info_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, found);
}

// ---- Changing a friend's fields ----

void FriendInfoLogic::SetFriendInfo(const std::string& user_id,
                                    const std::vector<UserInfoItem>& items,
                                    ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_id.empty() || items.empty()) {
    JOV_LOG(kError, "invalid params");
    if (!callback.is_null())
      std::move(callback).Run(common::ERR_INVALID_PARAMETERS, "invalid params");
    return;
  }
  const auto id = set_callbacks_.Hold(std::move(callback));
  // The items are bound through both asynchronous steps because they are needed twice: to encode
  // the request and, after success, to update the local record.
  services_->GetTinyIDByUserID(
      {user_id},
      imbase::BindOnce(&FriendInfoLogic::OnConvertForSetFriendInfo,
                       weak_factory_.GetWeakPtr(), id, user_id, items));
}

void FriendInfoLogic::OnConvertForSetFriendInfo(
    CompletionId<> id,
    const std::string& user_id,
    const std::vector<UserInfoItem>& items,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!set_callbacks_.Has(id))
    return;
  // The one user could not be converted, so there is no tiny id to address the request to.
  if (ids.empty()) {
    JOV_LOG(kError, "convert userid to tinyid failed");
    set_callbacks_.Answer(id, common::ERR_CONVERT_USER_ID_FAILED,
                          "convert userid to tinyid failed");
    return;
  }
  // Only one user was asked for, so the first entry is that user's.
  const uint64_t friend_tiny_id = ids.begin()->second;
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      FriendInfoCodec::EncodeSetFriendInfoRequest(services_->GetSelfTinyID(),
                                                  friend_tiny_id, items);
  services_->Send(
      MakePacket(kUpdateCommand, std::move(body)),
      imbase::BindOnce(&FriendInfoLogic::HandleSetFriendInfoResponse,
                       weak_factory_.GetWeakPtr(), id, user_id, items));
}

void FriendInfoLogic::HandleSetFriendInfoResponse(
    CompletionId<> id,
    const std::string& user_id,
    const std::vector<UserInfoItem>& items,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!set_callbacks_.Has(id))
    return;
  // The transport's result is checked first; the body is decoded only if the request itself went
  // through.
  if (code != common::ERR_SUCC) {
    LogErrorCode(code, message);
    set_callbacks_.Answer(id, code, message);
    return;
  }
  // Starts at 0 so that a reply in which the decoder finds no tiny id is caught below, before it
  // could be used as the key of a storage update.
  uint64_t tiny_id = 0;
  const imbase::Value reply =
      FriendInfoCodec::DecodeSetFriendInfoResponse(body, &tiny_id);
  const int result = ReplyCode(reply);
  if (result != common::ERR_SUCC) {
    LogErrorCode(result, ReplyMessage(reply));
    set_callbacks_.Answer(id, result, ReplyMessage(reply));
    return;
  }
  if (tiny_id == 0) {
    JOV_LOG(kError, "invalid tinyid");
    set_callbacks_.Answer(id, common::ERR_INVALID_TINY_ID, "invalid tinyid");
    return;
  }
  // One custom item is enough to send the whole change down the merge path. A remark and a custom
  // field set together are both applied, and the remark announced, by MergeFriendInfo.
  const bool custom =
      std::any_of(items.begin(), items.end(), [](const UserInfoItem& item) {
        return ContainsTag(item.key, kTagFriendCustom);
      });
  if (custom) {
    // The stored record, with the items applied, keeps the custom fields
    // the items do not name.
    InternalGetFriendsInfo(
        info_callbacks_.Hold(imbase::BindOnce(&FriendInfoLogic::MergeFriendInfo,
                                              weak_factory_.GetWeakPtr(),
                                              tiny_id, user_id, items)),
        {user_id});
  } else {
    // Without custom fields the given items can be written straight to the row, with no need to
    // read the record first.
    if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock())
      storage->UpdateFriendInfo(tiny_id, items);
    else
      JOV_LOG(kError, kInvalidStorageMessage);
    NotifyRemarkChange(user_id, tiny_id, items);
  }
  // The service has accepted the change, so the caller gets success whatever becomes of the local
  // copy.
  set_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage);
}

// Second half of a custom field change, run as the completion of the lookup started in
// HandleSetFriendInfoResponse. The record it receives may come from storage or fresh from the
// service.
void FriendInfoLogic::MergeFriendInfo(
    uint64_t tiny_id,
    const std::string& user_id,
    const std::vector<UserInfoItem>& items,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfoGetResult>& results) {
  // Uninit has ended the lookup; the storage must not be written and no event raised after that.
  if (code == common::ERR_PENDING_REQUEST_ABORTED)
    return;
  if (results.empty()) {
    JOV_LOG(kWarn, "friend info not exist in local storage");
    return;
  }
  // One user was looked up, so the first result is the one wanted. A failed result holds no usable
  // record, and writing it would overwrite the stored one.
  if (results.front().result_code != common::ERR_SUCC)
    return;
  // Works on a copy, since results is shared and const. The items are laid over the whole record,
  // which then replaces the stored one.
  FriendInfo info = results.front().friend_info;
  info.SetUserInfoItem(items);
  if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock())
    storage->InsertFriendInfoList({info});
  else
    JOV_LOG(kError, kInvalidStorageMessage);
  NotifyRemarkChange(user_id, tiny_id, items);
}

void FriendInfoLogic::NotifyRemarkChange(
    const std::string& user_id,
    uint64_t tiny_id,
    const std::vector<UserInfoItem>& items) {
  for (const UserInfoItem& item : items) {
    // The other fields of the change raise no event here. The loop ends at the first remark, so
    // one change gives at most one event.
    if (item.key != kTagRemark)
      continue;
    // The caller's item need not say whose remark it is, so the copy is given both ids before it
    // goes out.
    UserInfoItem remark = item;
    remark.user_id = user_id;
    remark.tiny_id = tiny_id;
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyUpdateUserInfo, user_id,
        std::vector<UserInfoItem>{remark});
    return;
  }
}

// ---- Search ----

void FriendInfoLogic::SearchFriends(const FriendSearchParam& param,
                                    FriendListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::shared_ptr<FriendInfoStorage> storage = storage_.lock();
  // Answers directly because the callback is not filed yet. It moves the callback out by
  // reference, so it may run once at most, and each use is followed by a return.
  auto refuse = [&callback](int code, const char* message) {
    if (!callback.is_null())
      std::move(callback).Run(code, message, std::vector<FriendInfo>());
  };
  if (!storage) {
    JOV_LOG(kError, kInvalidStorageMessage);
    refuse(common::ERR_INTERNAL_ERROR, kInvalidStorageMessage);
    return;
  }
  // Joins the listed fields into one mask: 1 and 4 become 5. The storage is given this mask as it
  // is, not cut down to kSearchFields.
  uint32_t fields = 0;
  for (uint32_t field : param.search_field_list)
    fields |= field;
  if (!(fields & kSearchFields)) {
    refuse(common::ERR_INVALID_PARAMETERS, "search field is invalid");
    return;
  }
  std::vector<std::string> keywords;
  for (const std::string& keyword : param.keyword_list) {
    std::string trimmed = common::util::TrimString(keyword);
    if (!trimmed.empty())
      keywords.push_back(std::move(trimmed));
  }
  // The limit counts what is left after trimming. With kMaxKeywords at 5, six entries of which one
  // trims to nothing pass; six with text are refused.
  if (keywords.empty() || keywords.size() > kMaxKeywords) {
    refuse(common::ERR_INVALID_PARAMETERS,
           "after trim, keyword_list is invalid");
    return;
  }
  // Filed only now that the parameters hold. It shares list_callbacks_ with GetFriendList, as both
  // answer with a list of friends, so Uninit aborts searches as well.
  storage->SearchFriendList(
      keywords, fields,
      imbase::BindOnce(&FriendInfoLogic::OnSearchFriends,
                       weak_factory_.GetWeakPtr(),
                       list_callbacks_.Hold(std::move(callback))));
}

void FriendInfoLogic::OnSearchFriends(
    CompletionId<const std::vector<FriendInfo>&> id,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfo>& friends) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!list_callbacks_.Has(id))
    return;
  // Finding nobody is an ordinary outcome of a search, so ERR_NOT_FOUND is logged but answered as
  // a success.
  if (code == common::ERR_SUCC || code == common::ERR_NOT_FOUND) {
    if (code != common::ERR_SUCC)
      LogErrorCode(code, message);
    list_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, friends);
    return;
  }
  LogErrorCode(code, message);
  list_callbacks_.Answer(id, code, message, friends);
}

// ---- Friends added and deleted ----

void FriendInfoLogic::NotifyAddFriendEvent(
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_ids.empty())
    return;
  // The lookup is made for its side effects: a reply from the service adds the users to
  // friend_ids_, stores them and announces them. Offline it reads only the storage, and
  // friend_ids_ stays unchanged.
  InternalGetFriendsInfo(info_callbacks_.Hold(imbase::BindOnce(&LogIfFailed)),
                         user_ids);
}

void FriendInfoLogic::NotifyDeleteFriendEvent(
    const std::vector<std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_ids.empty())
    return;
  // Leaving friend_ids_ takes the user out of the next list. Leaving fresh_ids_ matters if the
  // user is added again: while connected, the lookup then goes to the service and not to an old
  // record.
  for (const std::string& user_id : user_ids) {
    friend_ids_.erase(user_id);
    fresh_ids_.erase(user_id);
  }
  // The sets are already updated, so the list is right for this login even when the storage is
  // gone.
  if (std::shared_ptr<FriendInfoStorage> storage = storage_.lock())
    storage->DeleteFriendList(user_ids);
  else
    JOV_LOG(kError, kInvalidStorageMessage);
}

}  // namespace relationship
}  // namespace im
