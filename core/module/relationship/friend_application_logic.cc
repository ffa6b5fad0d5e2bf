/*
 * Runs three asynchronous operations on friend applications: reading the list, marking it read and
 * deleting one entry. A list read is a chain of pages, a tiny id lookup and a profile lookup, all
 * working on the shared applications_ until NotifyApplicationListResult ends it. Marks and deletes
 * do not touch that state; their callbacks are filed in change_callbacks_ under an id that travels
 * with the request. Late answers are recognised by the read's run number or by the completion id,
 * and weak pointers cover the destruction of the object.
 */
#include "core/module/relationship/friend_application_logic.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/module/relationship/codec/friend_application_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/relationship_delegates.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"

namespace im {
namespace relationship {

namespace {

constexpr char kConvertFailedMessage[] = "convert userid to tinyid failed";
constexpr char kNoDelegate[] = "invalid user_info_delegate_";
constexpr char kUserInfoFailed[] = "get user info failed";

}  // namespace

// Detaching lets the object be built on another sequence than the one it is used on; the checker
// binds at the first checked call.
FriendApplicationLogic::FriendApplicationLogic(RelationshipServices* services)
    : services_(services) {
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendApplicationLogic::~FriendApplicationLogic() = default;

void FriendApplicationLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void FriendApplicationLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Ending the read here also makes IsCurrent fail for its outstanding replies, which is how
  // paging stops.
  if (read_.running()) {
    NotifyApplicationListResult(common::ERR_PENDING_REQUEST_ABORTED,
                                std::string());
  }
  change_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                              std::string());
}

// The pointer is not owned and is looked at only once the tiny ids have been converted, so a
// delegate set or cleared during a read still affects that read.
void FriendApplicationLogic::SetUserInfoDelegate(UserInfoDelegate* delegate) {
  user_info_delegate_ = delegate;
}

// ---- Reading the list ----

void FriendApplicationLogic::GetFriendApplicationList(
    ApplicationListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Queued before the running check, so a caller who arrives during a read is answered with it and
  // causes no second request.
  waiting_.push_back(std::move(callback));
  if (read_.running())
    return;
  // Start has to precede the send, because the request binds read_.id() and its reply is matched
  // against that run.
  read_.Start();
  unread_count_ = 0;
  applications_.clear();
  SendGetApplicationListRequest(0, 0);
}

void FriendApplicationLogic::SendGetApplicationListRequest(uint64_t start_index,
                                                           uint64_t sequence) {
  // The start index is bound into the callback so that the reply handler can compare it with the
  // index the reply names next.
  services_->Send(
      MakePacket(kGetCommand,
                 FriendApplicationCodec::EncodeGetApplicationListRequest(
                     services_->GetSelfTinyID(), start_index, sequence)),
      imbase::BindOnce(
          &FriendApplicationLogic::HandleGetApplicationListResponse,
          weak_factory_.GetWeakPtr(), read_.id(), start_index));
}

void FriendApplicationLogic::HandleGetApplicationListResponse(
    uint64_t run,
    uint64_t start_index,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A reply may arrive after its read was ended, even while a newer one is running. Without this
  // check its page would be mixed into the newer list.
  if (!read_.IsCurrent(run))
    return;
  uint64_t next_start_index = 0;
  uint64_t sequence = 0;
  // The decoder writes straight into the members, so applications_ gathers the entries of
  // successive pages while the two locals describe only this page.
  const imbase::Value reply = DecodeReply(
      code, message, body, [&](const basic::YRCopyOnWriteBuffer& page) {
        return FriendApplicationCodec::DecodeGetApplicationListResponse(
            page, &next_start_index, &sequence, &unread_count_, &applications_);
      });
  // A failure on any page fails the whole read; the applications gathered from earlier pages are
  // discarded.
  if (ReplyCode(reply) != common::ERR_SUCC) {
    NotifyApplicationListResult(ReplyCode(reply), ReplyMessage(reply));
    return;
  }
  // Zero marks the last page. If the reply to start index 0 names 50, the next request asks from
  // 50, and a reply naming 0 then ends the paging.
  if (next_start_index != 0) {
    // Guards against paging forever: a reply to start index 50 that names 50 again ends the read
    // with an error.
    if (!read_.MayFollow(start_index, next_start_index)) {
      NotifyApplicationListResult(common::ERR_INTERNAL_ERROR,
                                  PagedRead::kPagesDoNotEnd);
      return;
    }
    SendGetApplicationListRequest(next_start_index, sequence);
    return;
  }
  // With nobody to name, both lookups are skipped, so an empty list succeeds even without a
  // delegate.
  if (applications_.empty()) {
    NotifyApplicationListResult(common::ERR_SUCC, kOKMessage);
    return;
  }
  // The set asks for each applicant once, however many applications carry the same tiny id.
  std::set<uint64_t> tiny_ids;
  for (const FriendApplication& application : applications_)
    tiny_ids.insert(application.tiny_id);
  services_->GetUserIDByTinyID(
      std::move(tiny_ids),
      imbase::BindOnce(&FriendApplicationLogic::HandleTinyIDConvertResponse,
                       weak_factory_.GetWeakPtr(), read_.id()));
}

void FriendApplicationLogic::HandleTinyIDConvertResponse(
    uint64_t run,
    const std::map<uint64_t, std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!read_.IsCurrent(run))
    return;
  // Collects the user ids to look up in list order, each once: applicants "a", "b", "a" give "a",
  // "b". An applicant without a user id stays in the list but is not looked up.
  std::vector<std::string> named;
  std::set<std::string> seen;
  for (FriendApplication& application : applications_) {
    auto found = user_ids.find(application.tiny_id);
    if (found == user_ids.end())
      continue;
    application.user_id = found->second;
    if (!found->second.empty() && seen.insert(found->second).second)
      named.push_back(found->second);
  }
  // Tested before the empty check below, so a missing delegate fails the read even if no applicant
  // has a user id.
  if (!user_info_delegate_) {
    LogError(kNoDelegate);
    NotifyApplicationListResult(common::ERR_INTERNAL_ERROR, kNoDelegate);
    return;
  }
  if (named.empty()) {
    NotifyApplicationListResult(common::ERR_SUCC, kOKMessage);
    return;
  }
  user_info_delegate_->GetUsersInfo(
      named, false, true,
      imbase::BindOnce(&FriendApplicationLogic::HandleGetUsersInfoResponse,
                       weak_factory_.GetWeakPtr(), read_.id()));
}

void FriendApplicationLogic::HandleGetUsersInfoResponse(
    uint64_t run,
    const int& code,
    const std::string& message,
    const std::vector<UserInfo>& profiles) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!read_.IsCurrent(run))
    return;
  // The lookup's own code and message go only to the log; callers get a fixed code and text.
  if (code != common::ERR_SUCC) {
    LogErrorCode(code, message);
    NotifyApplicationListResult(common::ERR_INTERNAL_ERROR, kUserInfoFailed);
    return;
  }
  // Holds pointers into |profiles|, so it must not outlive this call. If a user id occurs twice,
  // the later profile is used.
  std::map<std::string, const UserInfo*> by_user;
  for (const UserInfo& profile : profiles)
    by_user[profile.user_id] = &profile;
  for (FriendApplication& application : applications_) {
    auto found = by_user.find(application.user_id);
    if (found != by_user.end())
      application.face_url = found->second->face_url;
  }
  NotifyApplicationListResult(common::ERR_SUCC, kOKMessage);
}

void FriendApplicationLogic::NotifyApplicationListResult(
    int code,
    const std::string& message) {
  // The callers and the result are moved into locals and the read is ended before any callback
  // runs. A callback may therefore start a new read at once: it queues in the emptied waiting_ and
  // cannot disturb the list still being handed out here.
  std::vector<ApplicationListCallback> waiting;
  waiting.swap(waiting_);
  std::vector<FriendApplication> applications;
  uint64_t unread_count = 0;
  // On failure the locals stay empty, so callers never see a partial list.
  if (code == common::ERR_SUCC) {
    applications.swap(applications_);
    unread_count = unread_count_;
  }
  read_.End();
  unread_count_ = 0;
  applications_.clear();
  for (ApplicationListCallback& callback : waiting) {
    // A null callback still joins or starts a read; it is merely not run.
    if (!callback.is_null())
      std::move(callback).Run(code, message, unread_count, applications);
  }
}

// ---- Marking read and deleting ----

void FriendApplicationLogic::SetFriendApplicationListRead(
    ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const auto id = change_callbacks_.Hold(std::move(callback));
  // The current second, plus one.
  const uint64_t read_time = (services_->GetSyncTimeInMS() + 1000) / 1000;
  // Integer division drops the fraction: a sync time of 5300 ms gives (5300 + 1000) / 1000 = 6, as
  // does any time from 5000 to 5999.
  services_->Send(
      MakePacket(kReportCommand,
                 FriendApplicationCodec::EncodeSetApplicationListReadRequest(
                     services_->GetSelfTinyID(), read_time)),
      imbase::BindOnce(
          &FriendApplicationLogic::HandleSetApplicationListReadResponse,
          weak_factory_.GetWeakPtr(), id));
}

void FriendApplicationLogic::HandleSetApplicationListReadResponse(
    CompletionId<> id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  AnswerChange(id, code, message, body);
}

void FriendApplicationLogic::DeleteFriendApplication(const std::string& user_id,
                                                     FriendApplicationType type,
                                                     ResultCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Checked before Hold, so a refused call leaves nothing filed that Uninit would have to answer.
  if (user_id.empty() || type == FriendApplicationType{}) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  // Filed before the conversion starts, so Uninit can answer the caller while the tiny id is still
  // being looked up.
  const auto id = change_callbacks_.Hold(std::move(callback));
  services_->GetTinyIDByUserID(
      {user_id},
      imbase::BindOnce(
          &FriendApplicationLogic::HandleIDConvertForDeleteApplication,
          weak_factory_.GetWeakPtr(), id, type));
}

void FriendApplicationLogic::HandleIDConvertForDeleteApplication(
    CompletionId<> id,
    FriendApplicationType type,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Uninit may have answered this id in the meantime; going on would send a delete the caller was
  // told had been aborted.
  if (!change_callbacks_.Has(id))
    return;
  // Only one user id was asked for, so an empty map means it did not convert, and otherwise the
  // first entry is the one to delete.
  if (tiny_ids.empty()) {
    LogError(kConvertFailedMessage);
    change_callbacks_.Answer(id, common::ERR_CONVERT_USER_ID_FAILED,
                             kConvertFailedMessage);
    return;
  }
  services_->Send(
      MakePacket(
          kDeleteCommand,
          FriendApplicationCodec::EncodeDeleteApplicationRequest(
              services_->GetSelfTinyID(), tiny_ids.begin()->second, type)),
      imbase::BindOnce(&FriendApplicationLogic::HandleDeleteApplicationResponse,
                       weak_factory_.GetWeakPtr(), id));
}

void FriendApplicationLogic::HandleDeleteApplicationResponse(
    CompletionId<> id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  AnswerChange(id, code, message, body);
}

// Shared end of marks and deletes. Both replies are read with the mark-read decoder, so a change
// to that decoder affects deletes too.
void FriendApplicationLogic::AnswerChange(
    CompletionId<> id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!change_callbacks_.Has(id))
    return;
  const imbase::Value reply = DecodeReply(
      code, message, body,
      &FriendApplicationCodec::DecodeSetApplicationListReadResponse);
  change_callbacks_.Answer(id, ReplyCode(reply), ReplyMessage(reply));
}

}  // namespace relationship
}  // namespace im
