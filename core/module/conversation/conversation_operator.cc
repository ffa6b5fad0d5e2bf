/*
 * Carries out pins, deletes and draft changes by holding the caller's callback in a completion
 * table and passing its id through a chain of asynchronous steps. A step fetches the record
 * through the delegate, converts a user id to a tiny id where one is needed, sends a request or
 * reads its reply, and the chain ends by answering the id. Each step that resumes asynchronously
 * compares the generation it was bound with to generation_ and stops if a login or logout has come
 * between. Pins change the record after the service agrees, deletes change the list first and undo
 * it on failure, and drafts never leave the device.
 */
#include "core/module/conversation/conversation_operator.h"

#include <set>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/conversation/codec/conversation_operator_codec.h"
#include "core/module/conversation/codec/conversation_reply.h"
#include "core/module/conversation/conversation_util.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/service_codes.h"

namespace im {
namespace conversation {

namespace {

using common::util::FormatString;

constexpr char kInvalidKeyMessage[] = "invalid conversation key";
constexpr char kNotExistsMessage[] = "conversation not exists";
// Goes with a failed conversion of a user id to a tiny id; a malformed key is answered with
// kInvalidKeyMessage instead.
constexpr char kInvalidIDMessage[] = "invalid conversation id";
constexpr char kNotLoginMessage[] = "not login";
constexpr char kDraftTooLargeMessage[] = "draft too large";
constexpr char kStoppedMessage[] = "conversation operation stopped";
constexpr char kInvalidDelegateMessage[] = "invalid delegate";

}  // namespace

ConversationOperator::ConversationOperator(ConversationServices* services)
    : services_(services) {
  // Lets the object be built on another sequence: the checker binds to the first sequence that
  // calls a checked method.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

ConversationOperator::~ConversationOperator() = default;

void ConversationOperator::SetObserver(ConversationObserver* observer) {
  observer_ = observer;
}

void ConversationOperator::SetDelegate(ConversationDelegate* delegate) {
  delegate_ = delegate;
}

// Both Init and Uninit advance the generation, so no two logins share one. From 0, the first login
// runs as 1, its logout makes 2 and the next login runs as 3; an answer bound with 1 no longer
// matches from the logout on.
void ConversationOperator::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  ++generation_;
}

void ConversationOperator::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Advanced before the callbacks run, so an answer still under way is already stale. The stale
  // steps return without answering because AnswerAll has dealt with their ids here.
  ++generation_;
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, kStoppedMessage);
}

void ConversationOperator::InternaleGetConversation(
    const ConversationKey& key,
    CompletionId<> id,
    ConversationDelegate::GetConversationCallback continuation) {
  // Checked before the fetch, since the later steps report through the observer. On failure the
  // continuation is dropped without running, so the id has to be answered here.
  if (!delegate_ || !observer_) {
    JOV_LOG(kError, kInvalidDelegateMessage);
    completions_.Answer<>(id, common::ERR_INTERNAL_ERROR,
                          kInvalidDelegateMessage);
    return;
  }
  delegate_->GetConversation(key, std::move(continuation));
}

// ---- Pin ----

void ConversationOperator::PinConversation(const ConversationKey& key,
                                           bool pin,
                                           Completion<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // An empty callback becomes one that does nothing, so the code below can run or hold it without
  // further null checks.
  if (callback.is_null())
    callback = imbase::BindOnce([](const int&, const std::string&) {});
  // A bad key is answered directly, before anything is held, so the callback may run before this
  // method returns.
  if (!IsValidConversationKey(key)) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kInvalidKeyMessage);
    return;
  }
  // From here on the steps carry only the id. The callback itself stays in completions_, where
  // Uninit can still reach it while a step is waiting.
  const auto id = completions_.Hold(std::move(callback));
  // Bound to a weak pointer, so the continuation does nothing if this object is gone when the
  // fetch ends.
  InternaleGetConversation(
      key, id,
      imbase::BindOnce(&ConversationOperator::HandlePinConversation,
                       AsWeakPtr(), generation_, id, pin));
}

void ConversationOperator::HandlePinConversation(
    uint64_t generation,
    CompletionId<> id,
    bool pin,
    const int& code,
    const std::string& message,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  // A fetch can succeed and still bring no record; that case is turned into an internal error so
  // the caller isn't told 0.
  if (code != common::ERR_SUCC || !conversation) {
    completions_.Answer<>(
        id, code != common::ERR_SUCC ? code : common::ERR_INTERNAL_ERROR,
        message);
    return;
  }
  if (!exists) {
    completions_.Answer<>(id, common::ERR_INVALID_CONVERSATION,
                          kNotExistsMessage);
    return;
  }
  // Already in the wanted state: answered as a success with an empty message, with no request sent
  // and nothing reported.
  if (conversation->IsPlaceHead() == pin) {
    completions_.Answer<>(id, 0, std::string());
    return;
  }
  if (conversation->conversation_type == ConversationType::kC2C &&
      !IsValidTinyID(conversation->c2c_tiny_id)) {
    // The record did not learn the peer's tiny id; the request needs it.
    services_->GetTinyIDByUserID(
        {conversation->c2c_user_id},
        imbase::BindOnce(&ConversationOperator::OnConvertPeerForPin,
                         AsWeakPtr(), generation_, id, pin, conversation));
    return;
  }
  // Reached by groups as well as by one-to-one records that already hold a valid tiny id.
  RequestPinConversation(id, pin, conversation, conversation->c2c_tiny_id);
}

void ConversationOperator::OnConvertPeerForPin(
    uint64_t generation,
    CompletionId<> id,
    bool pin,
    std::shared_ptr<Conversation> conversation,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  // The converted id is used for this request only and is not written back to the record here.
  const uint64_t tiny_id = GetTinyIDByUserID(ids, conversation->c2c_user_id);
  if (!IsValidTinyID(tiny_id)) {
    JOV_LOG(kError, "convert userid to tinyid failed");
    completions_.Answer<>(id, common::ERR_CONVERT_USER_ID_FAILED,
                          kInvalidIDMessage);
    return;
  }
  RequestPinConversation(id, pin, conversation, tiny_id);
}

void ConversationOperator::RequestPinConversation(
    CompletionId<> id,
    bool pin,
    std::shared_ptr<Conversation> conversation,
    uint64_t peer_tiny_id) {
  // Zero stands for no logged-in user. Nothing has been changed locally at this point, so
  // answering is enough and there is nothing to undo.
  const uint64_t self_tiny_id = services_->GetSelfTinyID();
  if (self_tiny_id == 0) {
    completions_.Answer<>(id, common::ERR_NOT_LOGIN, kNotLoginMessage);
    return;
  }
  // Both the one-to-one and the group fields are copied from the record; conversation_type tells
  // which kind the item is.
  ConversationItem item;
  item.conversation_type =
      static_cast<int32_t>(conversation->conversation_type);
  item.user_id = conversation->c2c_user_id;
  item.tiny_id = peer_tiny_id;
  item.group_id = conversation->group_id;
  basic::YRCopyOnWriteBuffer body =
      ConversationOperatorCodec::EncodePlaceHeadConversationRequest(
          self_tiny_id,
          pin ? ConversationOperatorCodec::kPinOperation
              : ConversationOperatorCodec::kUnpinOperation,
          {item});
  JOV_LOG(kTest, FormatString(
                     "pin conversation|request|command:RecentContact.Top|pb:%s",
                     BodyHex(body).c_str()));
  // The shared record travels with the request, so the response changes that same object without
  // fetching it again.
  services_->Send(
      kPinCommand, std::move(body),
      imbase::BindOnce(&ConversationOperator::OnPinConversationResponse,
                       AsWeakPtr(), generation_, id, pin, conversation));
}

void ConversationOperator::OnPinConversationResponse(
    uint64_t generation,
    CompletionId<> id,
    bool pin,
    std::shared_ptr<Conversation> conversation,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Logged before the generation check, so answers that arrive after a logout still show up in the
  // log.
  JOV_LOG(kTest, FormatString("pin conversation|response|error code:%d|error "
                              "message:%s|pb:%s",
                              code, message.c_str(), BodyHex(body).c_str()));
  if (generation != generation_)
    return;
  // Failure is looked for twice: first the code of the request itself, then the code inside the
  // decoded body. A request that got through can still carry a refusal.
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("pin conversation|error code:%d|error message:%s", code,
                     message.c_str()));
    completions_.Answer<>(id, code, message);
    return;
  }
  const imbase::Value result =
      ConversationOperatorCodec::DecodePlaceHeadConversationResponse(body);
  const int result_code = ReplyCode(result);
  if (result_code != common::ERR_SUCC) {
    const std::string result_message = ReplyMessage(result);
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", result_code,
                                 result_message.c_str()));
    completions_.Answer<>(id, result_code, result_message);
    return;
  }
  // The record is changed in place first and then handed to the observer, which therefore sees the
  // new pin state.
  conversation->SetPlaceHead(pin);
  if (observer_)
    observer_->OnConversationChanged(conversation, true, false, true);
  completions_.Answer<>(id, 0, "OK");
}

// ---- Delete ----

void ConversationOperator::DeleteConversation(const ConversationKey& key,
                                              bool clear_cloud_message,
                                              Completion<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    callback = imbase::BindOnce([](const int&, const std::string&) {});
  if (!IsValidConversationKey(key)) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kInvalidKeyMessage);
    return;
  }
  const auto id = completions_.Hold(std::move(callback));
  InternaleGetConversation(
      key, id,
      imbase::BindOnce(&ConversationOperator::HandleDeleteConversation,
                       AsWeakPtr(), generation_, id, key, clear_cloud_message));
}

// Unlike a pin, a delete goes on when there is no stored record: the request is still sent, and
// saved stays null so a failure has nothing to put back.
void ConversationOperator::HandleDeleteConversation(
    uint64_t generation,
    CompletionId<> id,
    ConversationKey key,
    bool clear_cloud_message,
    const int& code,
    const std::string& message,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != common::ERR_SUCC) {
    // What is stored is unknown, so it could not be put back on a failure.
    completions_.Answer<>(id, code, message);
    return;
  }
  // A copy to put back if the service does not delete it.
  std::shared_ptr<Conversation> saved;
  // Cloned before the observer is told to delete, because the fetched record is shared and a later
  // change to it must not reach the copy.
  if (exists && conversation)
    saved = conversation->Clone();
  // The conversation leaves the list at once, whatever the service answers
  // later; a failure puts it back.
  if (observer_)
    observer_->OnDeleteConversation({key});
  // The key's id means different things by type: a user id that must first be converted for
  // one-to-one, or the group id itself, sent with a peer id of 0.
  if (key.conversation_type == ConversationType::kC2C) {
    services_->GetTinyIDByUserID(
        {key.conversation_id},
        imbase::BindOnce(&ConversationOperator::HandleDeleteC2CConversation,
                         AsWeakPtr(), generation_, id, clear_cloud_message,
                         saved, key.conversation_id));
  } else {
    RequestDeleteConversation(id, key.conversation_type, 0, key.conversation_id,
                              clear_cloud_message, saved);
  }
}

void ConversationOperator::HandleDeleteC2CConversation(
    uint64_t generation,
    CompletionId<> id,
    bool clear_cloud_message,
    std::shared_ptr<Conversation> saved,
    const std::string& user_id,
    const std::map<std::string, uint64_t>& ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  const uint64_t tiny_id = GetTinyIDByUserID(ids, user_id);
  // The conversation has already left the list, so failures from here on go through FailDelete
  // rather than answering the id directly.
  if (!IsValidTinyID(tiny_id)) {
    JOV_LOG(kError, "convert userid to tinyid failed");
    FailDelete(id, saved, common::ERR_CONVERT_USER_ID_FAILED,
               kInvalidIDMessage);
    return;
  }
  RequestDeleteConversation(id, ConversationType::kC2C, tiny_id, std::string(),
                            clear_cloud_message, saved);
}

void ConversationOperator::RequestDeleteConversation(
    CompletionId<> id,
    ConversationType type,
    uint64_t peer_tiny_id,
    const std::string& group_id,
    bool clear_cloud_message,
    std::shared_ptr<Conversation> saved) {
  const uint64_t self_tiny_id = services_->GetSelfTinyID();
  // The same test as for a pin, but here the removed conversation has to come back before the
  // answer.
  if (self_tiny_id == 0) {
    FailDelete(id, saved, common::ERR_NOT_LOGIN, kNotLoginMessage);
    return;
  }
  basic::YRCopyOnWriteBuffer body =
      ConversationOperatorCodec::EncodeDeleteConversationRequest(
          type, self_tiny_id, peer_tiny_id, group_id, clear_cloud_message);
  JOV_LOG(
      kTest,
      FormatString(
          "delete conversation|request|command:Recentcontact.Delete_PB|pb:%s",
          BodyHex(body).c_str()));
  // The saved copy rides along with the request and is dropped unused if the delete succeeds.
  services_->Send(
      kDeleteCommand, std::move(body),
      imbase::BindOnce(&ConversationOperator::OnDeleteConversationResponse,
                       AsWeakPtr(), generation_, id, saved));
}

void ConversationOperator::OnDeleteConversationResponse(
    uint64_t generation,
    CompletionId<> id,
    std::shared_ptr<Conversation> saved,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  JOV_LOG(kTest, FormatString("delete conversation|response|error code:%d|"
                              "error message:%s|pb:%s",
                              code, message.c_str(), BodyHex(body).c_str()));
  if (generation != generation_)
    return;
  if (code != common::ERR_SUCC) {
    LogFailureLine(
        code, message,
        FormatString("delete conversation|error code:%d|error message:%s", code,
                     message.c_str()));
    FailDelete(id, saved, code, message);
    return;
  }
  const imbase::Value result =
      ConversationOperatorCodec::DecodeDeleteConversationResponse(body);
  const int result_code = ReplyCode(result);
  // A group that the service doesn't find, or that the user is no longer in, counts as deleted:
  // the local removal stands and the caller gets 0.
  if (result_code != common::ERR_SUCC && result_code != kServerGroupNotFound &&
      result_code != kServerNotGroupMember) {
    const std::string result_message = ReplyMessage(result);
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", result_code,
                                 result_message.c_str()));
    FailDelete(id, saved, result_code, result_message);
    return;
  }
  completions_.Answer<>(id, 0, "OK");
}

// The record is restored before the id is answered, so the caller's callback runs after the
// observer has been told. A null saved means nothing was stored, and only the answer is given.
void ConversationOperator::FailDelete(CompletionId<> id,
                                      std::shared_ptr<Conversation> saved,
                                      int code,
                                      const std::string& message) {
  if (saved && observer_)
    observer_->OnRestoreConversation(saved);
  completions_.Answer<>(id, code, message);
}

// ---- Draft ----

void ConversationOperator::SetDraftMessage(const ConversationKey& key,
                                           std::unique_ptr<DraftMessage> draft,
                                           Completion<> callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (callback.is_null())
    callback = imbase::BindOnce([](const int&, const std::string&) {});
  if (!IsValidConversationKey(key)) {
    std::move(callback).Run(common::ERR_INVALID_PARAMETERS, kInvalidKeyMessage);
    return;
  }
  const auto id = completions_.Hold(std::move(callback));
  // Ownership of the draft moves into the continuation and is freed with it if the continuation
  // never runs.
  InternaleGetConversation(
      key, id,
      imbase::BindOnce(&ConversationOperator::HandleSetDraftMessage,
                       AsWeakPtr(), generation_, id, std::move(draft)));
}

void ConversationOperator::HandleSetDraftMessage(
    uint64_t generation,
    CompletionId<> id,
    std::unique_ptr<DraftMessage> draft,
    const int& code,
    const std::string& message,
    std::shared_ptr<Conversation> conversation,
    bool exists) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  // The record is needed even when exists is false, because the draft is then set on it and it is
  // stored as a new conversation.
  if (code != common::ERR_SUCC || !conversation) {
    completions_.Answer<>(
        id, code != common::ERR_SUCC ? code : common::ERR_INTERNAL_ERROR,
        message);
    return;
  }
  // Two null drafts are settled by the first test, so the comparison never gets two nulls. An
  // unchanged draft returns before edit_time is set, so the stored one keeps its earlier time.
  if ((!conversation->draft_message && !draft) ||
      IsSameDraftMessage(conversation->draft_message.get(), draft.get())) {
    completions_.Answer<>(id, 0, std::string());
    return;
  }
  // Worked out before the draft is moved into the record, since draft is null after that. A draft
  // with empty custom_info counts as cleared just like a null one: it gets no edit time and is
  // reported with false as the third argument.
  const bool cleared = !draft || draft->custom_info.empty();
  if (!cleared)
    draft->edit_time = services_->GetSyncTime();
  // A draft too large to be stored is refused, never stored empty.
  std::vector<uint8_t> content;
  // A trial run: only the result matters and the bytes are thrown away. The at-mentions are
  // encoded together with the draft, so the check covers both. It comes before the record is
  // touched, so a refusal leaves the old draft in place.
  if (!content_codec_.Encode(draft.get(), conversation->group_at_info_list,
                             &content)) {
    completions_.Answer<>(id, common::ERR_INVALID_PARAMETERS,
                          kDraftTooLargeMessage);
    return;
  }
  conversation->draft_message = std::move(draft);
  // The third argument is true only when a draft with content was set; pins pass false there. A
  // record not yet stored goes in as new instead.
  if (exists)
    observer_->OnConversationChanged(conversation, true, !cleared, true);
  else
    observer_->OnNewConversation(conversation);
  completions_.Answer<>(id, 0, std::string());
}

}  // namespace conversation
}  // namespace im
