/*
 * Deletes messages locally, by removing the row or marking it deleted, and in the cloud together
 * with the stored copies. Except for outright row removal, accepted requests become an operation
 * in operations_, which counts the steps still waiting and answers its callback when none is left.
 * A cloud delete reads the stored copies, marks those whose sending failed, sends the rest to the
 * service and marks these once it agrees. Conversations learn of changed unread state and last
 * message through the notification center. Asynchronous answers carry the generation they were
 * started in, and Uninit advances it so that older ones are dropped.
 */
#include "core/module/message/message_delete.h"

#include <utility>

#include "base/bind.h"
#include "base/callback_helpers.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/cloud_message_delete_codec.h"
#include "core/module/message/message_storage.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

constexpr char kOK[] = "OK";
constexpr char kInvalidStorage[] = "invalid message_storage_";

std::string TypeText(MessageType type) {
  return std::to_string(static_cast<int>(type));
}

// Whether |stored| is the message |key| names: same type, conversation,
// sequence, random and client time (a key may carry the server time or
// not, and the user ids of a received message differ in form).
bool Names(const MessageKey& key, const Message& stored) {
  return stored.message_type == key.message_type &&
         GetConversationID(&stored) == GetConversationID(key) &&
         stored.sequence == key.sequence && stored.random == key.random &&
         stored.client_time == key.client_time;
}

}  // namespace

// |services| is kept as a raw pointer and used without a null check, so it must be valid for as
// long as this object handles cloud deletes.
MessageDelete::MessageDelete(MessageServices* services) : services_(services) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageDelete::~MessageDelete() = default;

// Held weakly and locked afresh for each use, so a storage that has gone away shows up as an error
// or a skipped step and is not kept alive from here.
void MessageDelete::SetMessageStorage(std::weak_ptr<MessageStorage> storage) {
  message_storage_ = std::move(storage);
}

// After the detach in the constructor, the first checked call binds the sequence. When Init comes
// first, its thread is the one later calls must use.
void MessageDelete::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
}

void MessageDelete::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Advanced before any callback runs: answers still on their way from the storage or the services
  // no longer match, while an operation started from within one of the callbacks below already
  // carries the new generation and goes on.
  ++generation_;
  std::map<OperationId, std::unique_ptr<Operation>> operations;
  // Swapped out first, because a callback may start another operation and so change operations_
  // during the loop. Aborted operations send no notifications and recompute no last message.
  operations.swap(operations_);
  for (auto& [id, operation] : operations) {
    std::move(operation->callback)
        .Run(common::ERR_PENDING_REQUEST_ABORTED, "message delete aborted");
  }
}

// ---- Operations ----

MessageDelete::OperationId MessageDelete::StartOperation(
    DeleteCallback callback) {
  auto operation = std::make_unique<Operation>();
  // An empty callback is replaced by one that does nothing, so that FinishStep and Uninit can run
  // it without checking.
  operation->callback =
      callback ? std::move(callback)
               : imbase::DoNothing::Once<const int&, const std::string&>();
  operation->message = kOK;
  // The start itself is a step, so that steps ending at once cannot answer
  // before every step is known.
  operation->waiting = 1;
  const OperationId id = ++last_operation_id_;
  operations_.emplace(id, std::move(operation));
  return id;
}

// Ends one step of the operation and, with the last one, answers it. Whoever adds a step must
// raise waiting before the step can end. An unknown id is ignored, as the operation has been
// answered or aborted already.
void MessageDelete::FinishStep(OperationId id,
                               int code,
                               const std::string& message) {
  auto it = operations_.find(id);
  if (it == operations_.end())
    return;
  Operation& operation = *it->second;
  // The first failure decides the answer; later failures do not replace it and later successes do
  // not clear it. The other steps are still waited for.
  if (code != 0 && operation.code == 0) {
    operation.code = code;
    operation.message = message;
  }
  if (--operation.waiting > 0)
    return;
  // Taken out of the map before the callback runs, so that the callback may start operations or
  // call Uninit without this one being answered a second time.
  std::unique_ptr<Operation> done = std::move(it->second);
  operations_.erase(it);
  std::move(done->callback).Run(done->code, done->message);
  // Only a local delete of a group message fills ignored_sequences. Cloud deletes notify by
  // themselves in HandleCloudDeleteResponse, so nothing is reported twice.
  if (done->code == 0 && !done->ignored_sequences.empty()) {
    common::NotificationCenter::GetInstance()->Notify(
        common::kNotifyGroupIgnoredUnreadSequenceChange, done->group_id,
        done->ignored_sequences);
  }
  // Done once per operation, after all its marks have answered, even if messages were marked in
  // two rounds. It also happens after a failure, since some of the marks may have succeeded.
  if (done->marked)
    RecomputeLastMessage(done->conversation);
}

// ---- Local deletes ----

void MessageDelete::DeleteLocalMessage(const MessageKey& key) {
  // Nothing is reported here: there is no callback, no unread notification and no new last
  // message, unlike the overload that marks.
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  std::shared_ptr<MessageStorage> storage = message_storage_.lock();
  if (!storage) {
    JOV_LOG(kWarn, "invalid messsage_storage");
    return;
  }
  storage->DeleteMessage(key);
}

void MessageDelete::DeleteLocalMessage(const MessageKey& key,
                                       DeleteCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  const OperationId id = StartOperation(std::move(callback));
  // Remembered now and notified by FinishStep only if the mark succeeds. For other message types
  // the set stays empty and no unread change is sent.
  if (key.message_type == MessageType::kGroup) {
    Operation& operation = *operations_[id];
    operation.group_id = key.group_id;
    operation.ignored_sequences.insert(key.sequence);
  }
  DeleteLocalMessage(std::vector<MessageKey>{key}, id);
  // Ends the start step. With one key, waiting goes from 1 to 2 when the mark is requested, to 1
  // here and to 0 when the mark answers; if the storage answers at once, the count passes through
  // the same values and the callback runs here.
  FinishStep(id, 0, kOK);
}

// Adds one step per key to operation |id|. The caller must still hold a step of its own, or the
// operation could end between two marks. |keys| must not be empty and must belong to one
// conversation, as the first key names the one to recompute.
void MessageDelete::DeleteLocalMessage(const std::vector<MessageKey>& keys,
                                       OperationId id) {
  std::shared_ptr<MessageStorage> storage = message_storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorage);
    auto it = operations_.find(id);
    // FinishStep below takes one step away, so one is added first. The error is recorded while the
    // caller's own step stays open for the caller to end.
    if (it != operations_.end())
      ++it->second->waiting;
    FinishStep(id, common::ERR_INTERNAL_ERROR, kInvalidStorage);
    return;
  }
  auto it = operations_.find(id);
  if (it == operations_.end())
    return;
  Operation& operation = *it->second;
  operation.marked = true;
  operation.conversation = GetConversationKey(keys.front());
  for (const MessageKey& key : keys) {
    ++operation.waiting;
    storage->MarkMessageAsDeleted(
        key, imbase::BindOnce(&MessageDelete::OnMarked,
                              weak_factory_.GetWeakPtr(), generation_, id));
  }
}

// Asks for what is now the last message of the conversation; OnGetLastMessage passes it on.
void MessageDelete::RecomputeLastMessage(const ConversationKey& conversation) {
  std::shared_ptr<MessageStorage> storage = message_storage_.lock();
  if (!storage)
    return;
  MessageStorage::MessageCallback on_last =
      imbase::BindOnce(&MessageDelete::OnGetLastMessage,
                       weak_factory_.GetWeakPtr(), generation_, conversation);
  if (conversation.conversation_type == ConversationType::kC2C)
    storage->GetC2CLastMessage(conversation.conversation_id,
                               std::move(on_last));
  else
    storage->GetGroupLastMessage(conversation.conversation_id,
                                 std::move(on_last));
}

void MessageDelete::OnMarked(uint32_t generation,
                             OperationId id,
                             const int& code,
                             const std::string& message) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  FinishStep(id, code, message);
}

void MessageDelete::OnGetLastMessage(uint32_t generation,
                                     ConversationKey conversation,
                                     const int& code,
                                     const std::string& message,
                                     std::shared_ptr<Message> last) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  // Not found is a valid result: the conversation has no message left, and the notification below
  // then carries a null message.
  if (code != 0 && code != common::ERR_NOT_FOUND) {
    // What the conversation shows stays as it was.
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()));
    return;
  }
  if (code != 0)
    last.reset();
  if (last && last->IsOnlineOnly())
    return;
  common::NotificationCenter::GetInstance()->Notify(
      common::kNotifyUpdateLastMessage, conversation,
      MessageSource::kDeleteLocalMessage, std::move(last));
}

// ---- Cloud delete ----

void MessageDelete::DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                                           DeleteCallback callback) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // Answers refusals directly, before an operation exists. It refers to |callback|, so it must not
  // be used once that has been moved into StartOperation.
  auto answer = [&callback](int code, const std::string& message) {
    if (callback)
      std::move(callback).Run(code, message);
  };
  // Past this check keys.front() is valid, which the rest of the cloud path relies on.
  if (keys.empty() || keys.size() > kMaxCloudDeleteCount) {
    JOV_LOG(kError, FormatString("too many messages:%d",
                                 static_cast<int>(keys.size())));
    answer(common::ERR_INVALID_PARAMETERS,
           "The size of messages must be between 0 and 30");
    return;
  }
  const MessageKey& first = keys.front();
  if (first.message_type != MessageType::kC2C &&
      first.message_type != MessageType::kGroup) {
    JOV_LOG(kError, FormatString("invalid message type:%s",
                                 TypeText(first.message_type).c_str()));
    answer(common::ERR_INVALID_PARAMETERS, "invalid message type");
    return;
  }
  // One request uses one command and, for a group, one group id, and the notifications name one
  // conversation, so a mixed list is refused as a whole.
  const std::string conversation_id = GetConversationID(first);
  for (const MessageKey& key : keys) {
    if (key.message_type != first.message_type) {
      JOV_LOG(kError, FormatString("not the same message type, first is:%s but "
                                   "contains %s",
                                   TypeText(first.message_type).c_str(),
                                   TypeText(key.message_type).c_str()));
      answer(common::ERR_INVALID_PARAMETERS,
             "messages must be the same conversation");
      return;
    }
    if (GetConversationID(key) != conversation_id) {
      JOV_LOG(kError, FormatString("not the same conversation, first is:%s but "
                                   "contains %s",
                                   conversation_id.c_str(),
                                   GetConversationID(key).c_str()));
      answer(common::ERR_INVALID_PARAMETERS,
             "messages must be the same conversation");
      return;
    }
  }

  // An unsigned difference: a clock that stepped back lets the request
  // through.
  const uint64_t now = services_->GetSyncTime();
  // Refused only when the time has not moved: with a last time of 100, a request at 100 gives 0
  // and is refused, one at 101 gives 1 and passes, and one at 99 wraps to a huge value and passes.
  if (now - last_cloud_delete_time_ < 1) {
    JOV_LOG(kError, FormatString("too many messages:%d",
                                 static_cast<int>(keys.size())));
    answer(common::ERR_INTERFACE_FREQUENCY_LIMIT,
           "deleteMessages interface call exceeds frequency limit");
    return;
  }
  // Set before the storage is checked, so a request that fails there still counts for the limit,
  // whereas one refused for its parameters does not.
  last_cloud_delete_time_ = now;

  std::shared_ptr<MessageStorage> storage = message_storage_.lock();
  if (!storage) {
    JOV_LOG(kError, kInvalidStorage);
    answer(common::ERR_INTERNAL_ERROR, kInvalidStorage);
    return;
  }
  const OperationId id = StartOperation(std::move(callback));
  storage->GetMessageListByMessageKey(
      keys,
      imbase::BindOnce(&MessageDelete::OnGetLocalMessageList,
                       weak_factory_.GetWeakPtr(), generation_, id, keys));
}

void MessageDelete::OnGetLocalMessageList(uint32_t generation,
                                          OperationId id,
                                          std::vector<MessageKey> keys,
                                          const int& code,
                                          const std::string& message,
                                          const MessageList& stored) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  if (code != 0) {
    // Without the stored copies every message goes to the service.
    LogFailureLine(
        code, message,
        FormatString("error code:%d|error message:%s", code, message.c_str()),
        LogLevel::kWarn);
  }
  // Keys still to be sent to the service. The set also merges duplicate keys.
  std::set<MessageKey> remaining(keys.begin(), keys.end());
  std::vector<MessageKey> local;
  for (const MessageKey& key : keys) {
    for (const std::shared_ptr<Message>& item : stored) {
      // A message whose sending failed is only marked locally. The erase succeeds once per key, so
      // a duplicate in |keys| is not marked twice.
      if (item && item->message_status == MessageStatus::kSendFailed &&
          Names(key, *item) && remaining.erase(key) > 0) {
        local.push_back(key);
        break;
      }
    }
  }
  // Take three messages, one of them failed: waiting goes from 1 to 2 for its mark and to 3 for
  // the request, then to 2 as SendCloudDelete ends the start step and to 1 when the mark answers.
  // The service's success adds two marks, making 3; ending the answer step leaves 2, and the two
  // marks bring it to 0.
  if (!local.empty())
    DeleteLocalMessage(local, id);
  if (remaining.empty()) {
    FinishStep(id, 0, kOK);
    return;
  }
  std::vector<MessageKey> to_send(remaining.begin(), remaining.end());
  if (to_send.front().message_type == MessageType::kC2C) {
    ConvertUserIDForC2C(id, std::move(to_send));
  } else {
    // Copied, because the vector holding it is moved away in the same call.
    const std::string group_id = to_send.front().group_id;
    DeleteGroupCloudMessage(id, group_id, std::move(to_send));
  }
}

// The one-to-one request is encoded from keys that carry tiny ids, so these are looked up first.
// The start step stays open meanwhile and keeps the operation alive.
void MessageDelete::ConvertUserIDForC2C(OperationId id,
                                        std::vector<MessageKey> keys) {
  std::set<std::string> user_ids;
  for (const MessageKey& key : keys) {
    if (!key.sender_user_id.empty())
      user_ids.insert(key.sender_user_id);
    if (!key.receiver_user_id.empty())
      user_ids.insert(key.receiver_user_id);
  }
  services_->GetTinyIDByUserID(
      std::move(user_ids),
      imbase::BindOnce(&MessageDelete::HandleIDConvertResponseForC2C,
                       weak_factory_.GetWeakPtr(), generation_, id,
                       std::move(keys)));
}

void MessageDelete::HandleIDConvertResponseForC2C(
    uint32_t generation,
    OperationId id,
    std::vector<MessageKey> keys,
    const std::map<std::string, uint64_t>& tiny_ids) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  // A user who cannot be resolved does not stop the delete: the key keeps the tiny id it came with
  // and is sent all the same.
  for (MessageKey& key : keys) {
    auto sender = tiny_ids.find(key.sender_user_id);
    if (sender != tiny_ids.end()) {
      key.sender_tiny_id = sender->second;
    } else {
      JOV_LOG(kWarn, FormatString("convert sender_user_id:%s to tiny_id failed",
                                  key.sender_user_id.c_str()));
    }
    auto receiver = tiny_ids.find(key.receiver_user_id);
    if (receiver != tiny_ids.end()) {
      key.receiver_tiny_id = receiver->second;
    } else {
      JOV_LOG(kWarn,
              FormatString("convert receiver_user_id:%s to tiny_id failed",
                           key.receiver_user_id.c_str()));
    }
    JOV_LOG(kInfo,
            FormatString("delete cloud message|%s", key.ToString().c_str()));
  }
  DeleteC2CCloudMessage(id, std::move(keys));
}

void MessageDelete::DeleteC2CCloudMessage(OperationId id,
                                          std::vector<MessageKey> keys) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      CloudMessageDeleteCodec().EncodeDeleteC2CCloudMessageRequest(keys);
  SendCloudDelete(id, kC2CDeleteCommand, std::move(*body), std::move(keys));
}

void MessageDelete::DeleteGroupCloudMessage(OperationId id,
                                            const std::string& group_id,
                                            std::vector<MessageKey> keys) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      CloudMessageDeleteCodec().EncodeDeleteGroupCloudMessageRequest(
          group_id, services_->GetSelfTinyID(), keys);
  SendCloudDelete(id, kGroupDeleteCommand, std::move(*body), std::move(keys));
}

// Ends the start step, so callers must have added any other steps before. |keys| travel with the
// request because its answer has to mark the same messages.
void MessageDelete::SendCloudDelete(OperationId id,
                                    const char* command,
                                    basic::YRCopyOnWriteBuffer body,
                                    std::vector<MessageKey> keys) {
  // The service's answer is a step of its own.
  ++operations_.at(id)->waiting;
  services_->Send(command, std::move(body),
                  imbase::BindOnce(&MessageDelete::HandleCloudDeleteResponse,
                                   weak_factory_.GetWeakPtr(), generation_, id,
                                   std::move(keys)));
  FinishStep(id, 0, kOK);
}

void MessageDelete::HandleCloudDeleteResponse(
    uint32_t generation,
    OperationId id,
    std::vector<MessageKey> keys,
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (generation != generation_)
    return;
  const bool group = keys.front().message_type == MessageType::kGroup;
  std::string text = message;
  // The reply is decoded only if the request itself went through; its own code and text then
  // replace those of the transport. A reply without a code counts as success.
  if (code == 0) {
    CloudMessageDeleteCodec codec;
    const imbase::Value reply =
        group ? codec.DecodeDeleteGroupCloudMessageResponse(body)
              : codec.DecodeDeleteC2CCloudMessageResponse(body);
    code = static_cast<int>(reply.FindUint32Key(delete_key::kCode).value_or(0));
    const std::string* error_message =
        reply.FindStringKey(delete_key::kErrorMessage);
    text = error_message ? *error_message : std::string();
  }
  if (code != 0) {
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", code,
                                 common::util::EscapeForLog(text).c_str()));
    // The stored copies of the messages sent stay unmarked when the service refuses, while failed
    // messages found earlier have already been handed over for marking.
    FinishStep(id, code, text);
    return;
  }
  // Adds the marks while the answer step is still open; that step is ended at the bottom. The
  // notifications below do not wait for the marks, since the service has already deleted the
  // messages.
  DeleteLocalMessage(keys, id);
  common::NotificationCenter* center =
      common::NotificationCenter::GetInstance();
  if (group) {
    // The group's sequences no longer count as unread.
    std::set<uint64_t> sequences;
    for (const MessageKey& key : keys)
      sequences.insert(key.sequence);
    center->Notify(common::kNotifyGroupIgnoredUnreadSequenceChange,
                   keys.front().group_id, sequences);
  } else {
    // Nor do the received one-to-one messages (the peer sent them).
    std::vector<MessageKey> received;
    for (const MessageKey& key : keys) {
      if (!key.is_message_sender)
        received.push_back(key);
    }
    if (!received.empty()) {
      // All keys are of one conversation, so the sender of any received message is the peer, and
      // the first one's sender names the conversation.
      center->Notify(common::kNotifyUpdateC2CIgnoredUnreadMessage,
                     received.front().sender_user_id, received);
    }
  }
  FinishStep(id, 0, kOK);
}

}  // namespace message
}  // namespace im
