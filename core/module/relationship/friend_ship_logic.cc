/*
 * Carries four friendship requests through the same path: user ids become tiny ids, one request is
 * encoded and sent, and the reply is decoded and answered to the caller. Meanwhile the caller's
 * completion waits in a PendingCompletions store, and the bound continuations carry its id. The
 * conversion step and the reply step each check that the id is still filed and stop if it is not,
 * which is how Uninit cuts off work under way. Adding and answering an application yield one
 * result and share a store; deleting and checking yield lists and have a store each.
 */
#include "core/module/relationship/friend_ship_logic.h"

#include <set>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/relationship/codec/friend_ship_codec.h"
#include "core/module/relationship/codec/relationship_codec_util.h"
#include "core/module/relationship/relationship_services.h"
#include "core/module/relationship/relationship_util.h"

namespace im {
namespace relationship {

namespace {

using common::util::FormatString;

// Goes both to the log and to the caller as the message of the failed operation.
constexpr char kConvertFailedMessage[] = "convert userid to tinyid failed";

std::string Hex(const basic::YRCopyOnWriteBuffer& body) {
  return common::util::Binary2String(body.cdata(), body.size());
}

// Used for add and delete; answering an application and checking relations write neither request
// nor reply to the log. The c_str() pointers stay valid because their temporary strings live until
// the end of the full expression.
void LogRequest(const char* command, const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest, FormatString("request|%s|pb:%s", command, Hex(body).c_str()));
}

void LogResponse(int code,
                 const std::string& message,
                 const basic::YRCopyOnWriteBuffer& body) {
  JOV_LOG(kTest, FormatString("response|error code:%d|error message:%s|pb:%s",
                              code, message.c_str(), Hex(body).c_str()));
}

// The user ids of the results the service took (code 0, a tiny id that was
// asked for) put back; returns them.
template <typename Result>
std::vector<std::string> PutUserIDsBack(
    const std::map<uint64_t, std::string>& users,
    std::vector<Result>* results) {
  // Replies identify users by tiny id, so |users| is the way back to user ids. With users {11:
  // "a", 12: "b"} and results 11 with code 0, 12 with code 7 and 13 with code 0, the first result
  // gets "a" and {"a"} is returned; the other two pass through unchanged.
  std::vector<std::string> named;
  for (Result& result : *results) {
    auto found = users.find(result.tiny_id);
    if (result.result_code == 0 && found != users.end()) {
      result.user_id = found->second;
      named.push_back(found->second);
    }
  }
  return named;
}

}  // namespace

FriendshipLogic::FriendshipLogic(RelationshipServices* services)
    : services_(services) {
  // Construction may happen on another sequence than the later calls; the checker binds to the
  // sequence of the first checked call after this.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

FriendshipLogic::~FriendshipLogic() = default;

void FriendshipLogic::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

// Answering empties the stores, so a conversion or reply that arrives later finds its id gone and
// returns without touching the observer or the caller. A new continuation must keep that check to
// preserve this.
void FriendshipLogic::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  operation_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                                 std::string());
  delete_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                              std::string());
  check_callbacks_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED,
                             std::string());
}

// The pointer is kept without ownership, so it has to be reset to null before the observer is
// destroyed. Null is allowed because each use tests it first.
void FriendshipLogic::SetObserver(Observer* observer) {
  observer_ = observer;
}

// Shared first step of deleting and checking. |next| is a member pointer whose id type matches
// |Result|, so a list of check results cannot be wired to the delete path by mistake. The template
// is defined in this .cc and can be instantiated from here alone.
template <typename Result>
void FriendshipLogic::ConvertUserIDs(
    PendingCompletions* callbacks,
    const std::vector<std::string>& user_ids,
    FriendType type,
    ModuleCompletion<const Result&> callback,
    void (FriendshipLogic::*next)(CompletionId<const Result&>,
                                  FriendType,
                                  const std::map<std::string, uint64_t>&)) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A value-initialised FriendType counts as no type given. The refusal comes before Hold, so
  // nothing is left filed for a request that never starts.
  if (user_ids.empty() || type == FriendType{}) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  // Filed before the lookup starts, so that the continuation has an id to carry and Uninit can
  // answer the operation while the conversion is still running.
  const CompletionId<const Result&> id = callbacks->Hold(std::move(callback));
  // The set drops repeated ids: {"a", "b", "a"} asks for "a" and "b" once each. The weak pointer
  // keeps the continuation from running on a destroyed object.
  services_->GetTinyIDByUserID(
      std::set<std::string>(user_ids.begin(), user_ids.end()),
      imbase::BindOnce(next, weak_factory_.GetWeakPtr(), id, type));
}

// Gate between conversion and sending, used by all four operations. |callbacks| must be the store
// that issued |id|. A partial conversion passes: if two of three users converted, the request goes
// out for those two.
template <typename Result>
bool FriendshipLogic::TakeConversion(
    PendingCompletions* callbacks,
    CompletionId<const Result&> id,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Checked before the empty case, so an operation that was already answered logs no conversion
  // error.
  if (!callbacks->Has(id))
    return false;
  if (ids.empty()) {
    JOV_LOG(kError, kConvertFailedMessage);
    callbacks->Answer(id, common::ERR_CONVERT_USER_ID_FAILED,
                      kConvertFailedMessage, Result());
    return false;
  }
  return true;
}

// ---- Adding a friend ----

void FriendshipLogic::AddFriend(const AddFriendParam& param,
                                OperationCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (param.user_id.empty() || param.add_type == FriendType{}) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  // From here the completion belongs to the store, and the later steps reach it through |id|.
  const auto id = operation_callbacks_.Hold(std::move(callback));
  services_->GetTinyIDByUserID(
      {param.user_id},
      imbase::BindOnce(&FriendshipLogic::HandleIDConvertResponseForAddFriend,
                       weak_factory_.GetWeakPtr(), id, param));
}

void FriendshipLogic::HandleIDConvertResponseForAddFriend(
    CompletionId<const FriendOperationResult&> id,
    AddFriendParam param,
    const std::map<std::string, uint64_t>& ids) {
  if (!TakeConversion(&operation_callbacks_, id, ids))
    return;
  // begin() is valid because TakeConversion has turned away an empty map, and one user was asked
  // for, so the first entry is that user. |param| is taken by value so the tiny id can be filled
  // in before it is sent on.
  param.tiny_id = ids.begin()->second;
  SendAddFriendRequest(id, param);
}

void FriendshipLogic::SendAddFriendRequest(
    CompletionId<const FriendOperationResult&> id,
    const AddFriendParam& param) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      FriendshipCodec::EncodeAddFriendRequest(services_->GetSelfTinyID(),
                                              param);
  // Logging has to come before the std::move below, which leaves |body| null. A null body from the
  // encoder is not logged but is still handed to MakePacket.
  if (body)
    LogRequest(kAddCommand, *body);
  // |param| is bound along with the id because the reply handler needs its user id for the result
  // and the observer.
  services_->Send(MakePacket(kAddCommand, std::move(body)),
                  imbase::BindOnce(&FriendshipLogic::HandleAddFriendResponse,
                                   weak_factory_.GetWeakPtr(), id, param));
}

void FriendshipLogic::HandleAddFriendResponse(
    CompletionId<const FriendOperationResult&> id,
    const AddFriendParam& param,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!operation_callbacks_.Has(id))
    return;
  LogResponse(code, message, body);
  FriendOperationResult result;
  // The user id is taken from the request, so the caller's result names the user as they were
  // asked for.
  result.user_id = param.user_id;
  const imbase::Value reply = DecodeReply(
      code, message, body, &FriendshipCodec::DecodeAddFriendResponse, &result);
  // Two levels of code are in play: the reply code covers the whole request, result_code this one
  // user. A failed reply is answered with a fresh result, so the user id set above does not go out
  // with it.
  if (ReplyCode(reply) != common::ERR_SUCC) {
    operation_callbacks_.Answer(id, ReplyCode(reply), ReplyMessage(reply),
                                FriendOperationResult());
    return;
  }
  // A refusal by the service, say result_code 5, skips the observer but still reaches the caller
  // as ERR_SUCC with 5 inside the result.
  if (result.result_code == 0 && observer_)
    observer_->OnAddFriendsSuccess({param.user_id});
  operation_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, result);
}

// ---- Answering a friend application ----

void FriendshipLogic::RespondFriendAppliction(const FriendResponse& response,
                                              OperationCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // A response type of 0 means no answer was chosen and is refused before anything is filed.
  if (response.user_id.empty() || response.response_type == 0) {
    RefuseInvalidParam(std::move(callback));
    return;
  }
  const auto id = operation_callbacks_.Hold(std::move(callback));
  services_->GetTinyIDByUserID(
      {response.user_id},
      imbase::BindOnce(
          &FriendshipLogic::HandleIDConvertResponseForRespondAppliction,
          weak_factory_.GetWeakPtr(), id, response));
}

void FriendshipLogic::HandleIDConvertResponseForRespondAppliction(
    CompletionId<const FriendOperationResult&> id,
    FriendResponse response,
    const std::map<std::string, uint64_t>& ids) {
  if (!TakeConversion(&operation_callbacks_, id, ids))
    return;
  // As with adding, exactly one user was asked for and the map is not empty here, so the first
  // entry is the applicant.
  response.tiny_id = ids.begin()->second;
  SendRespondFriendApplictionRequest(id, response);
}

void FriendshipLogic::SendRespondFriendApplictionRequest(
    CompletionId<const FriendOperationResult&> id,
    const FriendResponse& response) {
  services_->Send(
      MakePacket(kResponseCommand,
                 FriendshipCodec::EncodeRespondFriendApplicationRequest(
                     services_->GetSelfTinyID(), response)),
      imbase::BindOnce(&FriendshipLogic::HandleRespondFriendApplictionResponse,
                       weak_factory_.GetWeakPtr(), id, response));
}

void FriendshipLogic::HandleRespondFriendApplictionResponse(
    CompletionId<const FriendOperationResult&> id,
    const FriendResponse& response,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!operation_callbacks_.Has(id))
    return;
  FriendOperationResult result;
  result.user_id = response.user_id;
  const imbase::Value reply = DecodeReply(
      code, message, body,
      &FriendshipCodec::DecodeRespondFriendApplicationResponse, &result);
  if (ReplyCode(reply) != common::ERR_SUCC) {
    operation_callbacks_.Answer(id, ReplyCode(reply), ReplyMessage(reply),
                                FriendOperationResult());
    return;
  }
  // Only an answer the service took makes a friend.
  const bool accepted =
      response.response_type == 1 || response.response_type == 2;
  // With response_type 3 and result_code 0 the observer is not told, yet the caller still gets the
  // result; with 1 or 2 and result_code 0 both hear of it.
  if (accepted && result.result_code == 0 && observer_)
    observer_->OnAddFriendsSuccess({response.user_id});
  operation_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, result);
}

// ---- Deleting friends ----

void FriendshipLogic::DeleteFriends(const std::vector<std::string>& user_ids,
                                    FriendType type,
                                    OperationListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The store passed here has to be the one used by every later delete step, since the id is
  // looked up there again.
  ConvertUserIDs(&delete_callbacks_, user_ids, type, std::move(callback),
                 &FriendshipLogic::HandleIDConvertResponseForDeleteFriends);
}

void FriendshipLogic::HandleIDConvertResponseForDeleteFriends(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    FriendType type,
    const std::map<std::string, uint64_t>& ids) {
  if (TakeConversion(&delete_callbacks_, id, ids))
    SendDeleteFriendsRequest(id, type, ids);
}

void FriendshipLogic::SendDeleteFriendsRequest(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    FriendType type,
    const std::map<std::string, uint64_t>& ids) {
  // Splits the conversion into the tiny ids to send and the map from tiny id back to user id. The
  // list is used for encoding first, then the map is moved into the reply continuation.
  NamedTinyIDs named = NameTinyIDs(ids);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      FriendshipCodec::EncodeDeleteFriendsRequest(services_->GetSelfTinyID(),
                                                  type, named.tiny_ids);
  if (body)
    LogRequest(kDeleteCommand, *body);
  services_->Send(
      MakePacket(kDeleteCommand, std::move(body)),
      imbase::BindOnce(&FriendshipLogic::HandleDeleteFriendsResponse,
                       weak_factory_.GetWeakPtr(), id, std::move(named.users)));
}

void FriendshipLogic::HandleDeleteFriendsResponse(
    CompletionId<const std::vector<FriendOperationResult>&> id,
    const std::map<uint64_t, std::string>& users,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!delete_callbacks_.Has(id))
    return;
  LogResponse(code, message, body);
  std::vector<FriendOperationResult> results;
  const imbase::Value reply =
      DecodeReply(code, message, body,
                  &FriendshipCodec::DecodeDeleteFriendsResponse, &results);
  if (ReplyCode(reply) != common::ERR_SUCC) {
    delete_callbacks_.Answer(id, ReplyCode(reply), ReplyMessage(reply),
                             std::vector<FriendOperationResult>());
    return;
  }
  // Must run before the answer below, since it writes the user ids into |results| that the caller
  // receives.
  const std::vector<std::string> deleted = PutUserIDsBack(users, &results);
  // Unlike adding, this call is made even when |deleted| is empty, as when every result carries a
  // nonzero code, so an observer must accept an empty list.
  if (observer_)
    observer_->OnDeleteFriendsSuccess(deleted);
  delete_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, results);
}

// ---- Checking relations ----

void FriendshipLogic::CheckFriends(const std::vector<std::string>& user_ids,
                                   FriendType type,
                                   CheckListCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ConvertUserIDs(&check_callbacks_, user_ids, type, std::move(callback),
                 &FriendshipLogic::HandleIDConvertResponseForCheckFriends);
}

void FriendshipLogic::HandleIDConvertResponseForCheckFriends(
    CompletionId<const std::vector<FriendCheckResult>&> id,
    FriendType type,
    const std::map<std::string, uint64_t>& ids) {
  if (TakeConversion(&check_callbacks_, id, ids))
    SendCheckFriendsRequest(id, type, ids);
}

void FriendshipLogic::SendCheckFriendsRequest(
    CompletionId<const std::vector<FriendCheckResult>&> id,
    FriendType type,
    const std::map<std::string, uint64_t>& ids) {
  // The map of users travels with the continuation for the same reason as in deleting: the reply
  // is matched by tiny id.
  NamedTinyIDs named = NameTinyIDs(ids);
  services_->Send(
      MakePacket(kCheckCommand,
                 FriendshipCodec::EncodeCheckFriendsRequest(
                     services_->GetSelfTinyID(), type, named.tiny_ids)),
      imbase::BindOnce(&FriendshipLogic::HandleCheckFriendsResponse,
                       weak_factory_.GetWeakPtr(), id, std::move(named.users)));
}

void FriendshipLogic::HandleCheckFriendsResponse(
    CompletionId<const std::vector<FriendCheckResult>&> id,
    const std::map<uint64_t, std::string>& users,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!check_callbacks_.Has(id))
    return;
  std::vector<FriendCheckResult> results;
  const imbase::Value reply =
      DecodeReply(code, message, body,
                  &FriendshipCodec::DecodeCheckFriendsResponse, &results);
  if (ReplyCode(reply) != common::ERR_SUCC) {
    check_callbacks_.Answer(id, ReplyCode(reply), ReplyMessage(reply),
                            std::vector<FriendCheckResult>());
    return;
  }
  // Called for its effect on |results|; the returned names are dropped because a check changes no
  // friendship and the observer is not told.
  PutUserIDsBack(users, &results);
  check_callbacks_.Answer(id, common::ERR_SUCC, kOKMessage, results);
}

}  // namespace relationship
}  // namespace im
