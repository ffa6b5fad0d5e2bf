/*
 * Runs two kinds of work against the service: one paged read of the blocked users at a time, and
 * additions and removals that may overlap. A read goes from page requests through a tiny id lookup
 * to the friend info delegate; its steps share read_, tiny_ids_ and pending_, and once started it
 * is answered through NotifyBlackListResult. A change files its callback in change_callbacks_ and
 * carries the id it gets through the user id lookup, the request and the reply. Each later step
 * first checks that its read or change is still waiting.
 */
#include "core/module/relationship/friend_blacklist_logic.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/module/relationship/codec/friend_blacklist_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/relationship_delegates.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"

namespace im {
namespace relationship {

namespace {

// These texts are logged and also returned to the caller as the message of the failure.
constexpr char kRunningMessage[] = "last request is running";
constexpr char kConvertUserIDFailed[] = "convert userid to tinyid failed";
constexpr char kNoDelegate[] = "invalid friend_info_delegate_";

}  // namespace

FriendBlacklistLogic::FriendBlacklistLogic(RelationshipServices* services)
    : services_(services) {
  // Unbinds the checker, so the first checked call decides which sequence the object belongs to,
  // not the place where it was constructed.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendBlacklistLogic::~FriendBlacklistLogic() = default;

void FriendBlacklistLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void FriendBlacklistLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Ending the read here makes its run stale, so a page or lookup that comes back later stops at
  // the IsCurrent check.
  if (read_.running())
    NotifyBlackListResult(common::ERR_PENDING_REQUEST_ABORTED, std::string());
  change_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                              std::string());
}

// The pointer is kept without ownership. It is consulted only after the blocked ids are converted,
// so a null delegate fails a read at its last step, not at its start.
void FriendBlacklistLogic::SetFriendInfoDelegate(FriendInfoDelegate* delegate) {
  friend_info_delegate_ = delegate;
}

// ---- Reading ----

void FriendBlacklistLogic::GetBlackList(FriendListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (read_.running()) {
    LogError(kRunningMessage);
    if (!callback.is_null()) {
      std::move(callback).Run(common::ERR_LAST_REQUEST_RUNNING, kRunningMessage,
                              std::vector<FriendInfo>());
    }
    return;
  }
  // The read is marked as running and its callback stored before the first request goes out,
  // because the reply handlers depend on both.
  read_.Start();
  tiny_ids_.clear();
  pending_ = std::move(callback);
  SendGetBlackListRequest(0, 0);
}

void FriendBlacklistLogic::SendGetBlackListRequest(uint64_t start_index,
                                                   uint64_t sequence) {
  // The reply is bound to the run and to the index asked for. The run tells a reply for an ended
  // read from one for the current read, and the index lets the handler check that paging advances.
  services_->Send(
      MakePacket(kGetCommand,
                 FriendBlackListCodec::EncodeGetBlackListRequest(
                     services_->GetSelfTinyID(), start_index, sequence)),
      imbase::BindOnce(&FriendBlacklistLogic::HandleBlackListResponse,
                       weak_factory_.GetWeakPtr(), read_.id(), start_index));
}

void FriendBlacklistLogic::HandleBlackListResponse(
    uint64_t run,
    uint64_t start_index,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!read_.IsCurrent(run))
    return;
  uint64_t next_start_index = 0;
  uint64_t sequence = 0;
  // tiny_ids_ is not cleared between pages, so it serves the whole read, while the next index and
  // the sequence start at 0 for each reply.
  const imbase::Value reply = DecodeReply(
      code, message, body, [&](const basic::YRCopyOnWriteBuffer& page) {
        return FriendBlackListCodec::DecodeGetBlackListResponse(
            page, &next_start_index, &sequence, &tiny_ids_);
      });
  // One failed page fails the whole read: if the third page fails, the ids of the first two are
  // discarded and the caller gets no partial list.
  if (ReplyCode(reply) != common::ERR_SUCC) {
    NotifyBlackListResult(ReplyCode(reply), ReplyMessage(reply));
    return;
  }
  // For example, request (0, 0) answered with next index 100 and sequence 7 is followed by request
  // (100, 7); a reply that names 0 then ends the paging.
  if (next_start_index != 0) {
    if (!read_.MayFollow(start_index, next_start_index)) {
      NotifyBlackListResult(common::ERR_INTERNAL_ERROR,
                            PagedRead::kPagesDoNotEnd);
      return;
    }
    SendGetBlackListRequest(next_start_index, sequence);
    return;
  }
  // An empty black list succeeds here, without an id lookup and without needing a delegate.
  if (tiny_ids_.empty()) {
    NotifyBlackListResult(common::ERR_SUCC, kOKMessage);
    return;
  }
  // The set drops repeated ids, so 5, 3, 5 is looked up as 3 and 5.
  services_->GetUserIDByTinyID(
      std::set<uint64_t>(tiny_ids_.begin(), tiny_ids_.end()),
      imbase::BindOnce(&FriendBlacklistLogic::HandleIDConvertResponse,
                       weak_factory_.GetWeakPtr(), read_.id()));
}

void FriendBlacklistLogic::HandleIDConvertResponse(
    uint64_t run,
    const std::map<uint64_t, std::string>& user_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!read_.IsCurrent(run))
    return;
  // In ascending tiny id order; users without a user id are left out.
  std::vector<std::string> ids;
  for (const auto& [tiny_id, user_id] : user_ids) {
    if (!user_id.empty())
      ids.push_back(user_id);
  }
  // Even when none converts, the lookup is asked (with an empty list) and
  // its answer is the read's answer.
  if (!friend_info_delegate_) {
    LogError(kNoDelegate);
    NotifyBlackListResult(common::ERR_INTERNAL_ERROR, kNoDelegate);
    return;
  }
  friend_info_delegate_->GetFriendsInfo(
      ids, imbase::BindOnce(&FriendBlacklistLogic::HandleFriendsInfoResponse,
                            weak_factory_.GetWeakPtr(), read_.id()));
}

void FriendBlacklistLogic::HandleFriendsInfoResponse(
    uint64_t run,
    const int& code,
    const std::string& message,
    const std::vector<FriendInfo>& friends) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!read_.IsCurrent(run))
    return;
  if (code != common::ERR_SUCC) {
    LogErrorCode(code, message);
    NotifyBlackListResult(code, message);
    return;
  }
  NotifyBlackListResult(code, message, friends);
}

void FriendBlacklistLogic::NotifyBlackListResult(
    int code,
    const std::string& message,
    const std::vector<FriendInfo>& friends) {
  // The callback is taken out and the read closed before the callback runs, so it may call
  // GetBlackList again at once without being refused. The state is reset even when the caller gave
  // no callback, or later reads would stay blocked.
  FriendListCallback callback = std::move(pending_);
  read_.End();
  tiny_ids_.clear();
  if (callback.is_null())
    return;
  std::move(callback).Run(
      code, message,
      code == common::ERR_SUCC ? friends : std::vector<FriendInfo>());
}

// ---- Adding and removing ----

void FriendBlacklistLogic::AddToBlackList(
    const std::vector<std::string>& user_ids,
    ResultListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ChangeBlackList(kAddCommand, user_ids, std::move(callback));
}

void FriendBlacklistLogic::DeleteFromBlackList(
    const std::vector<std::string>& user_ids,
    ResultListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ChangeBlackList(kDeleteCommand, user_ids, std::move(callback));
}

// Adding and removing share this path and differ only in |command|. The bound callback stores the
// pointer, not the text, so |command| must outlive the request, as the class constants do.
void FriendBlacklistLogic::ChangeBlackList(
    const char* command,
    const std::vector<std::string>& user_ids,
    ResultListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (user_ids.empty()) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  const auto id = change_callbacks_.Hold(std::move(callback));
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(&FriendBlacklistLogic::HandleIDConvertResponseForChange,
                       weak_factory_.GetWeakPtr(), id, command));
}

void FriendBlacklistLogic::HandleIDConvertResponseForChange(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    const char* command,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!change_callbacks_.Has(id))
    return;
  // Only a lookup that converts nobody fails. If two of three users convert, the change goes on
  // with those two.
  if (tiny_ids.empty()) {
    LogError(kConvertUserIDFailed);
    change_callbacks_.AnswerFailure(id, common::ERR_CONVERT_USER_ID_FAILED,
                                    kConvertUserIDFailed);
    return;
  }
  NamedTinyIDs named = NameTinyIDs(tiny_ids);
  // Both commands use the same encoder, so the command name alone tells an addition from a
  // removal. The map of users travels with the callback because the reply handler needs it to name
  // the results.
  services_->Send(
      MakePacket(command, FriendBlackListCodec::EncodeAddBlackListRequest(
                              services_->GetSelfTinyID(), named.tiny_ids)),
      imbase::BindOnce(&FriendBlacklistLogic::HandleChangeResponse,
                       weak_factory_.GetWeakPtr(), id, std::move(named.users)));
}

void FriendBlacklistLogic::HandleChangeResponse(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    const std::map<uint64_t, std::string>& users,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!change_callbacks_.Has(id))
    return;
  std::vector<FriendOperationResult> results;
  const imbase::Value reply =
      DecodeReply(code, message, body,
                  &FriendBlackListCodec::DecodeAddBlackListResponse, &results);
  if (ReplyCode(reply) != common::ERR_SUCC) {
    change_callbacks_.AnswerFailure(id, ReplyCode(reply), ReplyMessage(reply));
    return;
  }
  // This must come before the answer, since it completes |results| with the user ids the caller
  // knows.
  NameResults(users, &results);
  change_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, results);
}

}  // namespace relationship
}  // namespace im
