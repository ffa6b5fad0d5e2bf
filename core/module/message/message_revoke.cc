/*
 * Withdraws messages at the user's request and applies withdrawals made by others. The user's own
 * revoke goes to the service first and then to the stored row; a notice, or a fetched list of
 * missed revokes, is decoded into keys that are applied to the rows and told to the modules and
 * the observer. Row changes pass through SetLocalMessageStatusToRevoked, which runs one revoke per
 * key at a time, and EndMarking, which closes it and starts those queued. One-to-one revokes whose
 * users cannot be named wait in held_; a member's revokes of group messages not known yet wait in
 * recent_.
 */
#include "core/module/message/message_revoke.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "base/bind.h"
#include "core/common/database/database_table.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/message_revoke_codec.h"
#include "core/module/message/message_storage.h"
#include "core/module/message/recent_group_messages.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/notice_content_decoder.h"
#include "core/module/utility/notice_sender_check.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kC2CRevokeCommand[] = "im_open_msg.msg_withdraw";
constexpr char kGroupRevokeCommand[] = "group_open_svc.group_msg_recall";
constexpr char kGroupRevokeListCommand[] = "group_open_svc.get_group_notify";
constexpr char kInvalidParams[] = "invalid params";
constexpr char kEncodeFailed[] = "encode request failed";
constexpr char kOK[] = "OK";

std::string JoinLogTexts(const std::vector<MessageKey>& keys) {
  std::string text;
  for (const MessageKey& key : keys)
    text += "<" + key.ToString() + ">";
  return text;
}

// Whether a key of a notice names a message at all: a one-to-one message
// by its sender and receiver, a group message by its group and sequence.
bool IsCompleteKey(const MessageKey& key) {
  // Judged by tiny ids, not user ids: for a key just decoded the user ids may still be missing and
  // are looked up afterwards.
  if (key.message_type == MessageType::kC2C)
    return IsValidTinyID(key.sender_tiny_id) &&
           IsValidTinyID(key.receiver_tiny_id);
  return key.message_type == MessageType::kGroup && !key.group_id.empty() &&
         key.sequence != 0;
}

// The complete keys of |keys|; the others are logged in one line.
std::vector<MessageKey> CompleteKeys(std::vector<MessageKey> keys) {
  std::vector<MessageKey> complete;
  size_t incomplete = 0;
  // Points into keys, which this function owns. Only complete keys are moved from, so the key it
  // points to is still whole when it is logged.
  const MessageKey* first_incomplete = nullptr;
  for (MessageKey& key : keys) {
    if (IsCompleteKey(key)) {
      // The order of the complete keys is kept. Of five keys with the second and fourth
      // incomplete, the first, third and fifth are returned, and the one log line shows the second
      // key with count 2.
      complete.push_back(std::move(key));
    } else if (incomplete++ == 0) {
      first_incomplete = &key;
    }
  }
  if (first_incomplete) {
    JOV_LOG(kError, FormatString("invalid revoked message key:%s|count:%zu",
                                 first_incomplete->ToString().c_str(),
                                 incomplete));
  }
  return complete;
}

// Whether |key| names a one-to-one message whose sender or receiver is
// still to be named: it names no stored message, and no conversation.
bool HasUnnamedUser(const MessageKey& key) {
  return key.message_type == MessageType::kC2C && HasUnresolvedUserID(key);
}

// Whether |stored| was sent by the user |sender_user_id| names.
bool IsStoredSender(const Message& stored, const std::string& sender_user_id) {
  // The test for an empty id matters: without it a revoker without a user id would match a row
  // whose sender is empty too.
  return !sender_user_id.empty() && stored.sender_user_id == sender_user_id;
}

}  // namespace

// The retry timer runs on the same clock that dates the held revokes, so the waits and the ages
// compared with them cannot drift apart when a caller supplies its own clock.
MessageRevoke::MessageRevoke(MessageServices* services,
                             const imbase::TickClock* clock)
    : services_(services),
      clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()),
      retry_timer_(clock_) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageRevoke::~MessageRevoke() = default;

void MessageRevoke::SetObserver(Observer* observer) {
  observer_ = observer;
}

// Held weakly, so the storage may go away between two steps of one revoke. Each step that needs it
// locks it again and ends the marking when it is gone.
void MessageRevoke::SetMessageStorage(std::weak_ptr<MessageStorage> storage) {
  storage_ = std::move(storage);
}

// Without a delegate no role is consulted, and a member can revoke only their own messages.
void MessageRevoke::SetGroupDelegate(IGroupDelegate* delegate) {
  group_delegate_ = delegate;
}

// May be null: group revokes then neither wait for their message nor take the live-room path, and
// are judged on the stored row alone.
void MessageRevoke::SetRecentGroupMessages(RecentGroupMessages* recent) {
  recent_ = recent;
}

void MessageRevoke::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifyReceiveNotifyMessage, this,
      imbase::BindRepeating(&MessageRevoke::OnReceiveNotice,
                            weak_factory_.GetWeakPtr()));
}

// Callbacks are cut off before the state they work on is cleared, so no late answer can touch the
// queues of the next login. Pointers taken from the factory after this are valid again, which lets
// Init be called once more.
void MessageRevoke::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveNotifyMessage, this);
  // Nothing of this login goes on into the next.
  weak_factory_.InvalidateWeakPtrs();
  // Waiting marks are dropped here without their callbacks being run; those callbacks are bound to
  // weak pointers that no longer hold.
  marking_.clear();
  retry_timer_.Stop();
  names_wait_.Stop();
  held_.clear();
  asking_ = false;
  // The users' completions are still reachable because they are kept by id in completions_ and not
  // bound into the callbacks just invalidated. Otherwise a revoke under way at logout would never
  // be answered.
  completions_.AnswerAll(common::ERR_PENDING_REQUEST_ABORTED, std::string());
}

// ---- Revoking ----

void MessageRevoke::RevokeMessage(const MessageKey& key,
                                  ModuleCompletion<> completion) {
  // From Hold on, the revoke is known by its id, and each path that ends it has to call
  // completions_.Answer with that id. A null completion is turned away before anything is sent.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (completion.is_null()) {
    JOV_LOG(kError, kInvalidParams);
    return;
  }
  const auto id = completions_.Hold(std::move(completion));
  switch (key.message_type) {
    case MessageType::kC2C:
      SendC2CRevokeRequest(key, id);
      return;
    case MessageType::kGroup:
      SendGroupRevokeRequest(key, id);
      return;
    default:
      JOV_LOG(kError,
              FormatString("invalid message type:%s",
                           common::util::ConvertMessageType(key.message_type)
                               .c_str()));
      completions_.Answer(id, common::ERR_INVALID_PARAMETERS,
                          "invalid message type");
  }
}

void MessageRevoke::SendC2CRevokeRequest(const MessageKey& key,
                                         CompletionId<> id) {
  // User ids take precedence over tiny ids. Only a key with both user ids empty is sent with the
  // tiny ids it already carries; a key with just one of them is looked up and then refused in
  // OnGetTinyIDByUserID, since the empty one is not found. The set makes a message to oneself a
  // single lookup.
  std::set<std::string> user_ids;
  for (const std::string* user_id :
       {&key.sender_user_id, &key.receiver_user_id}) {
    if (!user_id->empty())
      user_ids.insert(*user_id);
  }
  if (user_ids.empty()) {
    InternalSendC2CRevokeRequest(key, id);
    return;
  }
  services_->GetTinyIDByUserID(
      std::move(user_ids),
      imbase::BindOnce(&MessageRevoke::OnGetTinyIDByUserID,
                       weak_factory_.GetWeakPtr(), key, id));
}

void MessageRevoke::OnGetTinyIDByUserID(
    MessageKey key,
    CompletionId<> id,
    const std::map<std::string, uint64_t>& tiny_ids) {
  auto sender = tiny_ids.find(key.sender_user_id);
  auto receiver = tiny_ids.find(key.receiver_user_id);
  if (sender == tiny_ids.end() || receiver == tiny_ids.end()) {
    JOV_LOG(kError, kInvalidParams);
    completions_.Answer(id, common::ERR_INVALID_PARAMETERS, kInvalidParams);
    return;
  }
  // The ids just looked up replace whatever the caller put in the key, so the request names the
  // same users as the user ids do.
  key.sender_tiny_id = sender->second;
  key.receiver_tiny_id = receiver->second;
  InternalSendC2CRevokeRequest(key, id);
}

void MessageRevoke::InternalSendC2CRevokeRequest(const MessageKey& key,
                                                 CompletionId<> id) {
  // The service is never asked to find a message of nobody.
  if (!IsValidTinyID(key.sender_tiny_id) ||
      !IsValidTinyID(key.receiver_tiny_id)) {
    JOV_LOG(kError, FormatString("invalid params|message_key:%s",
                                 key.ToString().c_str()));
    completions_.Answer(id, common::ERR_INVALID_PARAMETERS, kInvalidParams);
    return;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageRevokeCodec().EncodeRevokeC2CMessage(
          common::SystemConfig::GetInstance()->GetSdkAppID(),
          common::util::GetKeshAppID(), key);
  SendRevoke(kC2CRevokeCommand, std::move(body), key, id,
             &MessageRevoke::HandleC2CRevokeResponse);
}

void MessageRevoke::HandleC2CRevokeResponse(
    MessageKey key,
    CompletionId<> id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<imbase::Value> reply =
      ReadReply(code, message, body, [](const basic::YRCopyOnWriteBuffer& b) {
        return MessageRevokeCodec().DecodeRevokeC2CMessage(b);
      });
  if (ReplyCode(*reply) != 0) {
    completions_.Answer(id, static_cast<int>(ReplyCode(*reply)),
                        ReplyText(*reply));
    return;
  }
  // Told as soon as the service agrees, whether or not a row is stored here. OnLocalMessageRevoked
  // tells it again, with the row's own key, when a row was really changed.
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateLastMessageStatus, key, MessageStatus::kRevoked);
  MarkRevokedThenAnswer(key, id);
}

void MessageRevoke::SendGroupRevokeRequest(const MessageKey& key,
                                           CompletionId<> id) {
  // The request carries 32 bits of the sequence: a larger one would name
  // another message of the group.
  if (key.group_id.empty() ||
      key.sequence > std::numeric_limits<uint32_t>::max()) {
    // For example, sequence 4294967297 cut to 32 bits would be 1, and the service would withdraw
    // the first message in place of the one meant. 4294967295 is the largest sequence let through.
    JOV_LOG(kError, FormatString("invalid params|message_key:%s",
                                 key.ToString().c_str()));
    completions_.Answer(id, common::ERR_INVALID_PARAMETERS, kInvalidParams);
    return;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageRevokeCodec().EncodeRevokeGroupMessage(key);
  SendRevoke(kGroupRevokeCommand, std::move(body), key, id,
             &MessageRevoke::HandleGroupRevokeResponse);
}

// Common end of both revoke requests. The key and the id are bound ahead of the reply's own
// arguments, so a handler knows which message and which completion it serves without any lookup
// table. A null body ends the revoke here, with nothing sent.
void MessageRevoke::SendRevoke(const char* command,
                               std::unique_ptr<basic::YRCopyOnWriteBuffer> body,
                               const MessageKey& key,
                               CompletionId<> id,
                               ReplyHandler handler) {
  if (!body) {
    completions_.Answer(id, common::ERR_ENCODE_REQUEST_FAILED, kEncodeFailed);
    return;
  }
  services_->Send(command, std::move(*body),
                  imbase::BindOnce(handler, weak_factory_.GetWeakPtr(), key,
                                   id));
}

void MessageRevoke::HandleGroupRevokeResponse(
    MessageKey key,
    CompletionId<> id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  // The decoder gets the key because the reply is read for that one message. The lambda holds it
  // by reference, which is fine as long as ReadReply runs the lambda before it returns, as its
  // returned value requires.
  std::unique_ptr<imbase::Value> reply = ReadReply(
      code, message, body, [&key](const basic::YRCopyOnWriteBuffer& b) {
        return MessageRevokeCodec().DecodeRevokeGroupMessage(b, key);
      });
  if (ReplyCode(*reply) != 0) {
    completions_.Answer(id, static_cast<int>(ReplyCode(*reply)),
                        ReplyText(*reply));
    return;
  }
  MarkRevokedThenAnswer(key, id);
}

void MessageRevoke::MarkRevokedThenAnswer(const MessageKey& key,
                                          CompletionId<> id) {
  // The service has revoked it: the answer is "OK" whatever becomes of the
  // stored copy, but it waits until the row says revoked (its write is
  // committed), so that whoever reads the store once answered, through
  // the library or through another connection, reads it revoked.
  SetLocalMessageStatusToRevoked(
      key, std::nullopt, false,
      imbase::BindOnce(&MessageRevoke::OnOwnRevokeMarked,
                       weak_factory_.GetWeakPtr(), id));
}

// The result is left unused on purpose: a message that is not stored, already revoked or deleted
// here is withdrawn on the service all the same.
void MessageRevoke::OnOwnRevokeMarked(CompletionId<> id, MarkResult) {
  completions_.Answer(id, 0, kOK);
}

// ---- The stored copy ----

void MessageRevoke::SetLocalMessageStatusToRevoked(const MessageKey& key) {
  // Marks without judging a sender and without telling the caller the outcome; for revokes already
  // known to be allowed.
  SetLocalMessageStatusToRevoked(key, std::nullopt, false, MarkDone());
}

// Finds the stored row of |key| and sets it to revoked. Without |required_sender| the revoke is
// applied unjudged; with it the revoker must be the message's sender or be let through by
// JudgeRevoker. |may_wait| lets a group revoke stay behind until its message arrives. Every path
// that takes the key's entry in marking_ has to end in EndMarking, otherwise later revokes of that
// key queue up for good. |done| may run before this returns, for instance when there is no
// storage.
void MessageRevoke::SetLocalMessageStatusToRevoked(
    const MessageKey& key,
    std::optional<std::string> required_sender,
    bool may_wait,
    MarkDone done) {
  // One revoke of a message at a time: another one waits until the row is
  // read and, when that revoke may, written; then it reads the row anew.
  auto [it, first] = marking_.try_emplace(key);
  if (!first) {
    // Queued with its own sender and callback, because it may be judged differently from the one
    // under way. EndMarking passes it through this function again.
    it->second.push_back(
        {std::move(required_sender), may_wait, std::move(done)});
    return;
  }
  const bool group = key.message_type == MessageType::kGroup;
  // Asked before the storage is touched: messages of a live room are judged from recent_ and not
  // from rows.
  if (group && recent_ && recent_->IsLiveRoom(key.group_id)) {
    JudgeLiveRevoke(key, std::move(required_sender), may_wait, std::move(done));
    return;
  }
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, "invalid message_storage_");
    EndMarking(key, std::move(done), MarkResult::kUnchanged);
    return;
  }
  // A member's revoke of a group message that is not stored yet waits for
  // it. The wait starts before the row is read: a message handed to the
  // storage while the row is read is heard of all the same.
  uint64_t wait_serial = 0;
  // Needs all four: a group message, a revoker to be judged, leave to wait, and somewhere to wait.
  // Otherwise the serial stays 0, which OnGetLocalMessage reads as no wait.
  if (group && required_sender && may_wait && recent_) {
    wait_serial = recent_->WaitFor(
        key, *required_sender,
        imbase::BindOnce(&MessageRevoke::OnWaitedMessageArrived,
                         weak_factory_.GetWeakPtr(), key, *required_sender));
  }
  storage->GetMessage(key, imbase::BindOnce(&MessageRevoke::OnGetLocalMessage,
                                            weak_factory_.GetWeakPtr(), key,
                                            std::move(required_sender),
                                            std::move(done), wait_serial));
}

// Sorts the outcomes of the read. With a wait registered, a missing row leaves the wait in place
// and ends as kWaiting; a found row or a failed read cancels it, so that the revoke is not applied
// a second time later. Without a wait, a missing row is kNotStored for a judged revoke, and is
// logged as an error for an unjudged one.
void MessageRevoke::OnGetLocalMessage(
    MessageKey key,
    std::optional<std::string> required_sender,
    MarkDone done,
    uint64_t wait_serial,
    const int& code,
    const std::string& message,
    std::shared_ptr<Message> stored) {
  // The storage may report a missing row in two ways, as success with a null message or as
  // ERR_NOT_FOUND. Both mean that the message may still arrive; any other code is a failed read.
  const bool not_stored =
      (code == 0 && !stored) || code == common::ERR_NOT_FOUND;
  // A plain user's notice is logged once, whatever it names.
  if (wait_serial != 0) {
    if (not_stored) {
      EndMarking(key, std::move(done), MarkResult::kWaiting);
      return;
    }
    if (recent_)
      recent_->CancelWait(key, wait_serial);
  }
  if (required_sender && not_stored) {
    EndMarking(key, std::move(done), MarkResult::kNotStored);
    return;
  }
  if (code != 0) {
    JOV_LOG(kError, FormatString("get local message failed, error_code:%d|"
                                 "error_message:%s|message_key:%s",
                                 code, message.c_str(),
                                 key.ToString().c_str()));
    EndMarking(key, std::move(done), MarkResult::kUnchanged);
    return;
  }
  if (!stored) {
    JOV_LOG(kError, FormatString("get local message failed, message_key:%s",
                                 key.ToString().c_str()));
    EndMarking(key, std::move(done), MarkResult::kUnchanged);
    return;
  }
  // The stored row says who sent the message; a revoker who is not its
  // sender changes nothing, whatever the notice says the sender was,
  // unless the group's roles let them.
  if (required_sender && !IsStoredSender(*stored, *required_sender)) {
    // Copied out first, because |stored| is moved into the callback within the same call that
    // needs the sender.
    const std::string sender = stored->sender_user_id;
    JudgeRevoker(key, sender, *required_sender,
                 imbase::BindOnce(&MessageRevoke::OnStoredRevokerJudged,
                                  weak_factory_.GetWeakPtr(), key,
                                  std::move(stored), std::move(done)));
    return;
  }
  MarkStoredMessage(std::move(key), std::move(stored), std::move(done));
}

// The end of a judgement that may have taken a trip to the group delegate. The key's entry in
// marking_ is held all that time, so another revoke of the message cannot slip in between.
void MessageRevoke::OnStoredRevokerJudged(MessageKey key,
                                          std::shared_ptr<Message> stored,
                                          MarkDone done,
                                          bool may) {
  if (!may) {
    EndMarking(key, std::move(done), MarkResult::kRefused);
    return;
  }
  MarkStoredMessage(std::move(key), std::move(stored), std::move(done));
}

void MessageRevoke::MarkStoredMessage(MessageKey key,
                                      std::shared_ptr<Message> stored,
                                      MarkDone done) {
  // A deleted message stays deleted; a revoked one has nothing to change.
  if (stored->message_status == MessageStatus::kDeleted) {
    EndMarking(key, std::move(done), MarkResult::kUnchanged);
    return;
  }
  if (stored->message_status == MessageStatus::kRevoked) {
    EndMarking(key, std::move(done), MarkResult::kAlreadyRevoked);
    return;
  }
  // Locked anew: the judgement may have been answered much later than the read, and the storage
  // may be gone by now.
  std::shared_ptr<MessageStorage> storage = storage_.lock();
  if (!storage) {
    JOV_LOG(kError, "invalid message_storage_");
    EndMarking(key, std::move(done), MarkResult::kUnchanged);
    return;
  }
  // Only the status is written; the other fields of the row, its content included, are left as
  // they are.
  imbase::Value fields(imbase::Value::Type::kDict);
  fields.SetIntKey(common::message_status,
                   static_cast<int>(MessageStatus::kRevoked));
  storage->UpdateMessage(
      key, std::move(fields),
      imbase::BindOnce(&MessageRevoke::OnLocalMessageRevoked,
                       weak_factory_.GetWeakPtr(), key, std::move(stored),
                       std::move(done)));
}

// Decides a live-room revoke from the sender recent_ remembers. Reached only from the branch that
// has found recent_ set, so it is used here without a check. kRevoked means here that the revoke
// may be told, not that a row was changed.
void MessageRevoke::JudgeLiveRevoke(const MessageKey& key,
                                    std::optional<std::string> required_sender,
                                    bool may_wait,
                                    MarkDone done) {
  // Nothing is stored: the service's and an administrator's revokes are
  // only told.
  if (!required_sender) {
    EndMarking(key, std::move(done), MarkResult::kRevoked);
    return;
  }
  std::optional<std::string> sender = recent_->FindLiveSender(key);
  if (!sender) {
    if (!may_wait) {
      EndMarking(key, std::move(done), MarkResult::kNotStored);
      return;
    }
    // The wait may start after the lookup here, unlike for stored messages: FindLiveSender answers
    // at once on the same thread, so no message can come in between. The serial is not kept, since
    // nothing cancels this wait.
    recent_->WaitFor(
        key, *required_sender,
        imbase::BindOnce(&MessageRevoke::OnWaitedMessageArrived,
                         weak_factory_.GetWeakPtr(), key, *required_sender));
    EndMarking(key, std::move(done), MarkResult::kWaiting);
    return;
  }
  JudgeRevoker(key, *sender, *required_sender,
               imbase::BindOnce(
                   [](imbase::WeakPtr<MessageRevoke> self, MessageKey key,
                      MarkDone done, bool may) {
                     // Checked by hand: a weak pointer bound to a lambda does not cancel the call
                     // the way one bound to a member function does.
                     if (self) {
                       self->EndMarking(
                           key, std::move(done),
                           may ? MarkResult::kRevoked : MarkResult::kRefused);
                     }
                   },
                   weak_factory_.GetWeakPtr(), key, std::move(done)));
}

// Whether |revoker| may withdraw a message of |message_sender|: their own always, someone else's
// only in a group and only when the delegate says that they own or administer it. An empty revoker
// gets false even if the sender is empty as well. |judged| may run before this returns.
void MessageRevoke::JudgeRevoker(const MessageKey& key,
                                 const std::string& message_sender,
                                 const std::string& revoker,
                                 imbase::OnceCallback<void(bool)> judged) {
  if (!revoker.empty() && message_sender == revoker) {
    std::move(judged).Run(true);
    return;
  }
  if (key.message_type != MessageType::kGroup || !group_delegate_ ||
      revoker.empty()) {
    std::move(judged).Run(false);
    return;
  }
  group_delegate_->IsGroupOwnerOrAdministrator(key.group_id, revoker,
                                               std::move(judged));
}

// Runs when a message that a revoke was waiting for turns up. The revoker could not be judged
// earlier because the message's sender was unknown until now.
void MessageRevoke::OnWaitedMessageArrived(MessageKey key,
                                           std::string revoker,
                                           const std::string& message_sender,
                                           bool live) {
  JudgeRevoker(key, message_sender, revoker,
               imbase::BindOnce(&MessageRevoke::OnWaitedRevokeJudged,
                                weak_factory_.GetWeakPtr(), key, live));
}

void MessageRevoke::OnWaitedRevokeJudged(MessageKey key, bool live, bool may) {
  if (!may) {
    JOV_LOG(kWarn, FormatString("revoke ignored, not the sender of the "
                                "message|message_key:%s",
                                key.ToString().c_str()));
    return;
  }
  if (live) {
    // A live message has no row to mark, so telling the modules and the observer is all there is
    // to do.
    AnnounceRevokedMessage({key});
    return;
  }
  // The row is written before it is read again: the storage keeps the
  // order of its requests.
  SetLocalMessageStatusToRevoked(
      key, std::nullopt, false,
      imbase::BindOnce(&MessageRevoke::OnWaitedMessageMarked,
                       weak_factory_.GetWeakPtr(), key));
}

// Tells the revoke only when the row really says revoked. A message deleted in the meantime, or
// one whose write failed, gives kUnchanged and nothing is told.
void MessageRevoke::OnWaitedMessageMarked(MessageKey key, MarkResult result) {
  if (result == MarkResult::kRevoked || result == MarkResult::kAlreadyRevoked)
    AnnounceRevokedMessage({key});
}

void MessageRevoke::OnLocalMessageRevoked(MessageKey key,
                                          std::shared_ptr<Message> stored,
                                          MarkDone done,
                                          const int& code,
                                          const std::string& message) {
  if (code != 0) {
    JOV_LOG(kError, FormatString("update local message failed, error_code:%d|"
                                 "error_message:%s|message_key:%s",
                                 code, message.c_str(),
                                 key.ToString().c_str()));
    EndMarking(key, std::move(done), MarkResult::kUnchanged);
    return;
  }
  // Taken from the row and not from |key|: a group key from a notice may arrive without its
  // sender's user id, while the modules are told the message as it is stored.
  const MessageKey stored_key = stored->GetMessageKey();
  common::NotificationCenter* center = common::NotificationCenter::GetInstance();
  center->Notify(common::kNotifyUpdateLastMessageStatus, stored_key,
                 MessageStatus::kRevoked);
  // A received one-to-one message no longer counts as unread (a group's
  // follow the sequences of 10016).
  if (stored->message_type == MessageType::kC2C &&
      !stored->is_message_sender) {
    center->Notify(common::kNotifyUpdateC2CIgnoredUnreadMessage,
                   stored->sender_user_id,
                   std::vector<MessageKey>{stored_key});
  }
  EndMarking(key, std::move(done), MarkResult::kRevoked);
}

// Closes the marking of |key|, whatever its outcome. The entry is erased before |done| runs, so a
// revoke that |done| starts for the same key gets a fresh entry and does not join a queue nobody
// would serve.
void MessageRevoke::EndMarking(const MessageKey& key,
                               MarkDone done,
                               MarkResult result) {
  std::vector<WaitingMark> waiting;
  auto it = marking_.find(key);
  if (it != marking_.end()) {
    waiting = std::move(it->second);
    marking_.erase(it);
  }
  RunMarkDone(std::move(done), result);
  // The first of these takes the key again and, if it has to wait for the storage, the rest queue
  // up behind it in the same order. With B and C waiting behind A, B reads the row after A's
  // write, and C after B's.
  for (WaitingMark& mark : waiting) {
    SetLocalMessageStatusToRevoked(key, std::move(mark.required_sender),
                                   mark.may_wait, std::move(mark.done));
  }
}

// static
void MessageRevoke::RunMarkDone(MarkDone done, MarkResult result) {
  if (!done.is_null())
    std::move(done).Run(result);
}

// ---- Notices and missed revokes ----

void MessageRevoke::OnReceiveNotice(MessageSource source,
                                    std::shared_ptr<Message> message) {
  // This event carries notices of other kinds as well, so those that are not revoke notices are
  // left without a log line.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!message ||
      message->message_sub_type != ToWire(MessageSubType::kRevokeNotice)) {
    return;
  }
  if (message->message_content.empty()) {
    JOV_LOG(kError, "message or message_content is null");
    return;
  }
  // The decoder stops at kMaxNoticeKeys, which bounds the lookups and row updates a single notice
  // can cause. The keys beyond it are only counted.
  std::vector<MessageKey> decoded;
  const NoticeContentResult result =
      DecodeRevokeNoticeContent(services_->GetSelfTinyID(),
                                message->message_content, &decoded,
                                kMaxNoticeKeys);
  if (result.code != 0) {
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", result.code,
                                 result.message.c_str()));
    return;
  }
  if (result.left_out != 0) {
    JOV_LOG(kWarn, FormatString("revoke notice names more than %zu messages, "
                                "%zu left out",
                                kMaxNoticeKeys, result.left_out));
  }
  std::vector<MessageKey> keys = CompleteKeys(std::move(decoded));
  if (keys.empty()) {
    JOV_LOG(kError, "revoke notice names no message");
    return;
  }
  JOV_LOG(kInfo, FormatString("revoke_message_key_list:%s",
                              JoinLogTexts(keys).c_str()));
  // The service and an administrator revoke any message; anyone else only
  // what the store says they sent, judged by the sender the service stamped
  // on the notice.
  std::optional<std::string> required_sender;
  // An absent sender means that no judgement is needed, while a present but empty one is refused
  // in JudgeRevoker. The two must not be merged: a notice whose sender has no user id would
  // otherwise gain the service's rights.
  if (!MayRevokeOthersMessages(*message))
    required_sender = message->sender_user_id;
  std::set<uint64_t> tiny_ids;
  for (const MessageKey& key : keys) {
    // The receiver is looked up for one-to-one messages only; a group message is addressed by its
    // group id. The set asks once for users named by several keys.
    tiny_ids.insert(key.sender_tiny_id);
    if (key.message_type == MessageType::kC2C)
      tiny_ids.insert(key.receiver_tiny_id);
  }
  services_->GetUserIDByTinyIDReportingUnknown(
      std::move(tiny_ids),
      imbase::BindOnce(&MessageRevoke::OnGetUserIDByTinyID,
                       weak_factory_.GetWeakPtr(), std::move(keys),
                       std::move(required_sender)));
}

void MessageRevoke::OnGetUserIDByTinyID(
    std::vector<MessageKey> keys,
    std::optional<std::string> required_sender,
    const std::map<uint64_t, std::string>& user_ids,
    const std::set<uint64_t>& unknown) {
  // A one-to-one message is found, judged and told by the users it is
  // between: one whose users cannot be named yet waits until they can, and
  // is applied and told then. A group message is found by its group and
  // sequence, whoever its sender.
  const imbase::TimeTicks now = clock_->NowTicks();
  std::vector<MessageKey> named;
  size_t held = 0;
  size_t dropped = 0;
  for (MessageKey& key : keys) {
    // Works through the keys one by one, so one unnamed message holds back only itself. Of three
    // keys with the second unnamed, the first and third are applied now and the second goes to
    // Hold.
    NameUnnamedUsers(user_ids, &key);
    if (!HasUnnamedUser(key)) {
      named.push_back(std::move(key));
      continue;
    }
    // Worked out before the key is moved into the held entry. It separates users the service
    // reported as unknown from users it could not be asked about, and the retry treats the two
    // differently.
    const bool unavailable = !NamesOnlyUnknownUsers(key, unknown);
    ++held;
    dropped += Hold({std::move(key), required_sender, now, unavailable});
  }
  if (held != 0) {
    LogFailureLine(FormatString("revoke of messages held until their users "
                                "can be named|count:%zu|held:%zu|dropped:%zu",
                                held, held_.size(), dropped),
                   LogLevel::kWarn);
    ScheduleHeldRetry();
  }
  ApplyNamedRevokes(std::move(named), std::move(required_sender));
}

void MessageRevoke::ApplyNamedRevokes(
    std::vector<MessageKey> keys,
    std::optional<std::string> required_sender) {
  if (keys.empty())
    return;
  if (!required_sender) {
    // The service's and administrators' revokes are told at once, without waiting for the rows.
    HandleRevokedMessage(keys);
    return;
  }
  // Each message is judged on its stored row; only those revoked are told.
  auto batch = std::make_shared<SenderRevoke>();
  // The batch is shared by the callbacks of all its keys and lives until the last of them has run
  // or been dropped. A slot starts as kUnchanged and is filled by its index.
  batch->keys = std::move(keys);
  batch->results.assign(batch->keys.size(), MarkResult::kUnchanged);
  // Set to the full count before the first marking starts, because a marking may finish within the
  // call. Counting up inside the loop could reach zero after the first key and tell the batch too
  // early.
  batch->waiting = batch->keys.size();
  batch->sender = *required_sender;
  // Only the first few group messages may wait for their message: one
  // notice cannot take the room others' revokes wait in.
  size_t may_wait = kMaxWaitingPerNotice;
  for (size_t i = 0; i < batch->keys.size(); ++i) {
    // One-to-one keys do not use up the allowance. Were the limit 2, the keys group, one-to-one,
    // group, group would get true, false, true, false.
    const bool waits =
        batch->keys[i].message_type == MessageType::kGroup && may_wait != 0;
    may_wait -= waits ? 1 : 0;
    SetLocalMessageStatusToRevoked(
        batch->keys[i], required_sender, waits,
        imbase::BindOnce(&MessageRevoke::OnSenderRevokeMarked,
                         weak_factory_.GetWeakPtr(), batch, i));
  }
}

// Collects one key's result, and on the last one tells the whole batch. Since results are stored
// by index, the revoked keys are told in the notice's order, whichever row was finished first.
void MessageRevoke::OnSenderRevokeMarked(std::shared_ptr<SenderRevoke> batch,
                                         size_t index,
                                         MarkResult result) {
  batch->results[index] = result;
  if (--batch->waiting != 0)
    return;
  std::vector<MessageKey> revoked;
  size_t refused = 0;
  size_t waiting = 0;
  size_t not_stored = 0;
  const MessageKey* first_unknown = nullptr;
  for (size_t i = 0; i < batch->keys.size(); ++i) {
    const MarkResult result = batch->results[i];
    // A message revoked before is told again, as the service's notices
    // are.
    if (result == MarkResult::kRevoked ||
        result == MarkResult::kAlreadyRevoked) {
      // kWaiting keys are left out and told on their own once their message arrives, by
      // OnWaitedRevokeJudged or OnWaitedMessageMarked. kRefused, kNotStored and kUnchanged keys
      // are not told at all.
      revoked.push_back(batch->keys[i]);
    }
    refused += result == MarkResult::kRefused;
    waiting += result == MarkResult::kWaiting;
    not_stored += result == MarkResult::kNotStored;
    if (!first_unknown &&
        (result == MarkResult::kWaiting || result == MarkResult::kNotStored)) {
      first_unknown = &batch->keys[i];
    }
  }
  if (refused != 0) {
    JOV_LOG(kWarn, FormatString("revoke ignored, not the sender of the stored "
                                "message|sender:%s|count:%zu",
                                batch->sender.c_str(), refused));
  }
  // The line is also written when this notice has no unknown message but earlier waits were
  // dropped, so that those drops do show up in the log.
  const size_t dropped = recent_ ? recent_->TakeDroppedCount() : 0;
  if (first_unknown || dropped != 0) {
    JOV_LOG(kInfo, FormatString(
                       "revoke of messages not known yet|sender:%s|waiting:"
                       "%zu|passed_over:%zu|earlier_waits_dropped:%zu|"
                       "message_key:%s",
                       batch->sender.c_str(), waiting, not_stored, dropped,
                       first_unknown ? first_unknown->ToString().c_str() : ""));
  }
  AnnounceRevokedMessage(revoked);
}

// ---- Revokes held until their users are named ----

bool MessageRevoke::Hold(HeldRevoke held) {
  // Makes room by taking from whoever holds the most, so one busy revoker cannot push out
  // everybody else's. With A, B, B, C held at the limit, the highest count is 2 and the first B
  // goes, although A is older. Returns true when an entry had to go.
  bool dropped = false;
  if (held_.size() >= kMaxHeldRevokes) {
    // The oldest of the revoker who holds the most (the service and the
    // administrators count as one).
    std::map<std::string, size_t> counts;
    size_t most = 0;
    for (const HeldRevoke& each : held_)
      most = std::max(most, ++counts[each.required_sender.value_or("")]);
    auto oldest = std::find_if(
        held_.begin(), held_.end(), [&counts, most](const HeldRevoke& each) {
          return counts[each.required_sender.value_or("")] == most;
        });
    held_.erase(oldest);
    dropped = true;
  }
  held_.push_back(std::move(held));
  return dropped;
}

// Keeps at most one retry pending for all held revokes together. Called after each change of held_
// that may need a retry or make one needless; with nothing held, both the timer and the wait are
// stopped.
void MessageRevoke::ScheduleHeldRetry() {
  // An ask under way schedules the next once it is answered.
  if (asking_)
    return;
  if (held_.empty()) {
    retry_timer_.Stop();
    names_wait_.Stop();
    return;
  }
  const bool unavailable = std::any_of(
      held_.begin(), held_.end(),
      [](const HeldRevoke& held) { return held.names_unavailable; });
  const bool service_unavailable = services_->IsIDServiceUnavailable();
  if (retry_timer_.IsRunning()) {
    // Held while the retry waits, they join it. When the id service
    // answered again since it could not be asked about them, they are
    // asked about at once, as the retry brought forward.
    if (names_wait_.Join(unavailable, service_unavailable)) {
      retry_timer_.Start(FROM_HERE, imbase::TimeDelta(),
                         imbase::BindOnce(&MessageRevoke::AskHeldUsers,
                                          weak_factory_.GetWeakPtr()));
    }
    return;
  }
  // The front entry is the oldest, since entries are appended and removals keep the order. If it
  // has been held for 40 seconds, the next ask comes in 20, before clamping; one held just now
  // gives 0 and is raised to kFirstHeldRetrySeconds.
  const imbase::TimeTicks now = clock_->NowTicks();
  // The ask that ended cut the wait short: the wait goes on to its end.
  // Else half the time the oldest has been held: the asks grow sparser as
  // an outage goes on, and the first after its end comes within half of
  // it; none at all when the service answered again meanwhile.
  const imbase::TimeDelta delay =
      names_wait_.brought_forward()
          ? names_wait_.Resume(now)
          : names_wait_.Start(
                now,
                std::clamp(
                    imbase::TimeDelta::FromMicroseconds(
                        (now - held_.front().since).InMicroseconds() / 2),
                    imbase::TimeDelta::FromSeconds(kFirstHeldRetrySeconds),
                    imbase::TimeDelta::FromSeconds(kMaxHeldRetrySeconds)),
                unavailable, service_unavailable);
  retry_timer_.Start(FROM_HERE, delay,
                     imbase::BindOnce(&MessageRevoke::AskHeldUsers,
                                      weak_factory_.GetWeakPtr()));
}

// Brings the pending retry forward. When the timer is not running, either nothing is held or an
// ask is already under way, and OnHeldUsersNamed will then schedule what is needed.
void MessageRevoke::OnIDServiceAnswersAgain() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!retry_timer_.IsRunning() || !names_wait_.BringForward())
    return;
  // Stopped before asking directly, so the same retry does not fire a second time.
  retry_timer_.Stop();
  AskHeldUsers();
}

void MessageRevoke::AskHeldUsers() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  names_wait_.OnRetry();
  if (asking_)
    return;
  if (held_.empty()) {
    names_wait_.Stop();
    return;
  }
  // Only one-to-one keys are ever held, since HasUnnamedUser is false for a group key, so both ids
  // of each are worth asking for.
  std::set<uint64_t> tiny_ids;
  for (const HeldRevoke& held : held_) {
    tiny_ids.insert(held.key.sender_tiny_id);
    tiny_ids.insert(held.key.receiver_tiny_id);
  }
  // Set before the request goes out: were the answer to come within the call, setting it
  // afterwards would leave it true and block every later retry.
  asking_ = true;
  services_->GetUserIDByTinyIDReportingUnknown(
      std::move(tiny_ids), imbase::BindOnce(&MessageRevoke::OnHeldUsersNamed,
                                            weak_factory_.GetWeakPtr()));
}

// Splits held_ three ways: named revokes are applied, those held too long are given up, and the
// rest stay for another retry. held_ is taken as it is now, including revokes added while the ask
// was under way.
void MessageRevoke::OnHeldUsersNamed(
    const std::map<uint64_t, std::string>& user_ids,
    const std::set<uint64_t>& unknown) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  asking_ = false;
  const imbase::TimeTicks now = clock_->NowTicks();
  const imbase::TimeDelta longest =
      imbase::TimeDelta::FromSeconds(kMaxHeldSeconds);
  // The revokes named now, each revoker's together, in the order held.
  std::vector<std::pair<std::optional<std::string>, std::vector<MessageKey>>>
      named;
  std::vector<HeldRevoke> still;
  size_t given_up = 0;
  std::string first_given_up;
  for (HeldRevoke& held : held_) {
    NameUnnamedUsers(user_ids, &held.key);
    if (!HasUnnamedUser(held.key)) {
      // Grouped by revoker because ApplyNamedRevokes judges a whole batch against one sender. An
      // absent sender forms a group of its own, apart from an empty one.
      auto batch =
          std::find_if(named.begin(), named.end(), [&held](const auto& each) {
            return each.first == held.required_sender;
          });
      if (batch == named.end()) {
        named.emplace_back(held.required_sender, std::vector<MessageKey>());
        batch = std::prev(named.end());
      }
      batch->second.push_back(std::move(held.key));
      continue;
    }
    // Looked at only after the naming has failed once more, so a revoke whose users can be named
    // now is applied however long it was held.
    if (now - held.since >= longest) {
      if (given_up++ == 0)
        first_given_up = held.key.ToString();
      continue;
    }
    held.names_unavailable = !NamesOnlyUnknownUsers(held.key, unknown);
    still.push_back(std::move(held));
  }
  // The held list, the asking_ flag and the retry are settled before anything is applied: applying
  // can reach the observer and the modules, which then meet a consistent state if they call back
  // in.
  held_ = std::move(still);
  if (given_up != 0) {
    JOV_LOG(kError, FormatString("revoke given up, users cannot be named|"
                                 "count:%zu|message_key:%s",
                                 given_up, first_given_up.c_str()));
  }
  ScheduleHeldRetry();
  for (auto& [required_sender, keys] : named)
    ApplyNamedRevokes(std::move(keys), std::move(required_sender));
}

// Fetches the revokes a group saw within a span of time, for a user who missed the notices. The
// span must not be empty: a start of 100 with an end of 100 is refused like a reversed one. There
// is no completion, so failures show in the log at most.
void MessageRevoke::SynchronizeGroupRevokeMessage(const std::string& group_id,
                                                  uint64_t start_time,
                                                  uint64_t end_time) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (group_id.empty()) {
    JOV_LOG(kError, "invalid group id");
    return;
  }
  if (start_time >= end_time) {
    JOV_LOG(kError, FormatString("invalid params, start_time:%llu|end_time:%llu",
                                 static_cast<unsigned long long>(start_time),
                                 static_cast<unsigned long long>(end_time)));
    return;
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageRevokeCodec().EncodeGetRevokeMessageList(
          group_id, start_time, end_time, kMaxFetchedNotices);
  if (!body)
    return;
  services_->Send(
      kGroupRevokeListCommand, std::move(*body),
      imbase::BindOnce(&MessageRevoke::HandleGroupRevokeMessageResponse,
                       weak_factory_.GetWeakPtr(), group_id));
}

void MessageRevoke::HandleGroupRevokeMessageResponse(
    std::string group_id,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  std::vector<MessageKey> listed;
  std::unique_ptr<imbase::Value> reply = ReadReply(
      code, message, body,
      [&group_id, &listed](const basic::YRCopyOnWriteBuffer& b) {
        return MessageRevokeCodec().DecodeGetRevokeMessageList(b, group_id,
                                                               &listed);
      });
  if (ReplyCode(*reply) != 0)
    return;
  // The list comes from the service itself, so no sender is judged: the keys take the same path as
  // the service's own notices.
  std::vector<MessageKey> keys = CompleteKeys(std::move(listed));
  const uint64_t self = services_->GetSelfTinyID();
  // The test for 0 is needed because a group key counts as complete without a sender: with no tiny
  // id of one's own, a key with sender 0 would otherwise pass for the user's message.
  for (MessageKey& key : keys)
    key.is_message_sender = self != 0 && key.sender_tiny_id == self;
  HandleRevokedMessage(keys);
  // A span without revokes still tells the modules it was looked at.
  if (keys.empty()) {
    common::NotificationCenter* center =
        common::NotificationCenter::GetInstance();
    center->Notify(common::kNotifyDeleteGroupAtInfo, group_id, false,
                   std::vector<MessageKey>());
    center->Notify(common::kNotifyGroupIgnoredUnreadSequenceChange, group_id,
                   std::set<uint64_t>());
  }
}

// Marks and tells without joining the two: the revoke is announced even when a message is not
// stored here or its row cannot be written. Revokes that need judging must go through
// ApplyNamedRevokes, which waits for each result.
void MessageRevoke::HandleRevokedMessage(const std::vector<MessageKey>& keys) {
  for (const MessageKey& key : keys)
    SetLocalMessageStatusToRevoked(key);
  AnnounceRevokedMessage(keys);
}

void MessageRevoke::AnnounceRevokedMessage(const std::vector<MessageKey>& keys) {
  // Each group's keys and sequences, in the order the groups first appear.
  std::vector<std::string> groups;
  // Keys g1/5, g2/7, g1/6 give the groups g1, g2, with sequences 5 and 6 for g1, so each group
  // gets one pair of notifications. The sequences are a set, so a message named twice counts once
  // there, while the key list keeps both.
  std::map<std::string, std::vector<MessageKey>> group_keys;
  std::map<std::string, std::set<uint64_t>> group_sequences;
  for (const MessageKey& key : keys) {
    // One-to-one keys have no group to be told about, but they still reach the observer below.
    if (key.message_type != MessageType::kGroup)
      continue;
    if (group_keys.find(key.group_id) == group_keys.end())
      groups.push_back(key.group_id);
    group_keys[key.group_id].push_back(key);
    group_sequences[key.group_id].insert(key.sequence);
  }
  common::NotificationCenter* center = common::NotificationCenter::GetInstance();
  for (const std::string& group_id : groups) {
    center->Notify(common::kNotifyDeleteGroupAtInfo, group_id, false,
                   group_keys[group_id]);
    center->Notify(common::kNotifyGroupIgnoredUnreadSequenceChange, group_id,
                   group_sequences[group_id]);
  }
  if (observer_ && !keys.empty())
    observer_->OnReceiveMessageRevoked(keys);
}

}  // namespace message
}  // namespace im
