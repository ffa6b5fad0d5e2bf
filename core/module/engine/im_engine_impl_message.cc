// The engine's operations on messages. Sending and inserting stamp the
// message on the caller's thread and return its key at once; everything else
// follows the dispatch pattern.

#include <utility>

#include "core/basic/random_generator.h"
#include "core/basic/sequence_generator.h"
#include "core/basic/time_helper.h"
#include "core/module/conversation/conversation_manager.h"
#include "core/module/engine/im_engine_impl.h"
#include "core/module/engine/im_engine_impl_internal.h"
#include "core/module/message/message_center.h"
#include "core/module/utility/module_util.h"

namespace im {

namespace {

using common::util::FormatString;

// Text that goes with ERR_INVALID_PARAMETERS wherever a null message is passed in.
constexpr char kInvalidMessage[] = "invalid message";

}  // namespace

// Group messages draw from a process-wide generator; every other type draws from one owned by this
// engine. SendMessage and InsertLocalMessage call this on the caller's thread, before any posting,
// so it is not confined to the logic thread.
uint64_t IMEngineImpl::NextMessageRandom(MessageType type) {
  if (type == MessageType::kGroup)
    return basic::RandomGenerator::GetInstance()->Generate();
  return c2c_message_random_.Generate();
}

// Plain CheckLogin would answer a refusal with a null message, because it value-initializes the
// results. This variant gives the caller its own message back. With the login in place, the
// message is left untouched and the calling method goes on using it.
bool IMEngineImpl::CheckLoginHandingBack(
    std::unique_ptr<Message>& message,
    const IMCallback<std::unique_ptr<Message>>& completion,
    const char* file,
    const char* function,
    int line) {
  // The std::move here is only a cast. The pointer is really moved when CheckLoginAnswering
  // invokes the completion; if the user is logged in, or there is no completion, it stays with the
  // calling method.
  return CheckLoginAnswering(completion, file, function, line,
                             std::move(message));
}

// ---- Sending ----

MessageResult IMEngineImpl::SendMessage(
    std::unique_ptr<Message> message,
    SendMessageProgress progress,
    IMCallback<std::unique_ptr<Message>> completion) {
  // A null message is answered on the caller's thread, before SendMessage returns, and the result
  // is a default one without a usable key.
  if (!message) {
    if (completion)
      completion(common::ERR_INVALID_PARAMETERS, kInvalidMessage, nullptr);
    return MessageResult();
  }
  // A failed message sent again is stored anew under its new key; the old
  // row goes.
  std::optional<MessageKey> old_key;
  // The key has to be read before the stamps below overwrite the time and the random number;
  // afterwards the message could no longer name its old row. For any other status old_key stays
  // empty and nothing is deleted.
  if (message->message_status == MessageStatus::kSendFailed)
    old_key = message->GetMessageKey();
  // These stamps replace whatever the caller had put in the fields, and they are written before
  // the message is handed over, while this thread is still its only owner.
  message->is_message_sender = true;
  message->is_self_read = true;
  message->client_time = basic::time::GetSyncTime();
  message->random = NextMessageRandom(message->message_type);
  message->platform = services_->GetDevicePlatform();
  {
    // The sender is the current user, and nobody while no user is current:
    // a sender the caller named (a failed message sent again, a record
    // copied from the interface) must not let a message stamped before a
    // login pass as that user's once the login has completed.
    std::lock_guard<std::mutex> lock(ticket_mutex_);
    // Both ids are read under one lock, so they belong to the same user even if a login or logout
    // runs on another thread meanwhile.
    if (current_ticket_) {
      message->sender_user_id = current_ticket_->user_id;
      message->sender_tiny_id = current_ticket_->tiny_id;
    } else {
      // An empty sender is the mark that InternalSendMessage relies on: such a message can match
      // no logged-in user and is refused there.
      message->sender_user_id.clear();
      message->sender_tiny_id = 0;
    }
  }
  MessageResult result;
  // The key is taken after the last stamp, so it reflects the new values, and before the message
  // is moved away below, after which the pointer is null.
  result.message_key = message->GetMessageKey();
  result.sender_user_info = services_->GetSelfUserInfo();

  // On the logic thread the work runs inside this call, so a refusal reaches the completion before
  // the caller has received the key. A caller on that thread must not count on knowing the key
  // first.
  if (IsOnLogicThread()) {
    InternalSendMessage(std::move(message), std::move(old_key),
                        std::move(progress), std::move(completion));
  } else {
    // The task owns the message from here on. The bound arguments must keep the parameter order of
    // InternalSendMessage.
    PostToLogicThread(
        FROM_HERE,
        imbase::BindOnce(&IMEngineImpl::InternalSendMessage,
                         imbase::Unretained(this), std::move(message),
                         std::move(old_key), std::move(progress),
                         std::move(completion)));
  }
  return result;
}

// Second half of SendMessage, on the logic thread. Time may have passed since the stamping, so the
// login is examined again here, and a refused message goes back to the caller with its new stamps
// still on it.
void IMEngineImpl::InternalSendMessage(
    std::unique_ptr<Message> message,
    std::optional<MessageKey> old_key,
    SendMessageProgress progress,
    IMCallback<std::unique_ptr<Message>> completion) {
  // Covers the plain case of no login. The checks after it cover a login that is there but does
  // not belong to this message or is about to end.
  if (!CheckLoginHandingBack(message, completion))
    return;
  // The sender was stamped on the caller's thread from the current user. A
  // message stamped while no user was current (or another one was) is not
  // the logged-in user's: it is refused, never stored without its sender.
  // So is one sent while the user's work is stopped, from a completion that
  // a logout or Uninit runs while the user still counts as logged in: it
  // would outlive the login. Refused before a failed copy's row goes.
  const std::string user = GetLoginUserID();
  // Example: a message is stamped for user "a", then "b" logs in before the task runs; "a" differs
  // from "b" and the message is refused. The test for an empty user is needed on its own, since an
  // empty stamp would otherwise equal an empty login id.
  if (user.empty() || message->sender_user_id != user || IsUserWorkStopped()) {
    // Without explicit arguments the file, function and line default to this spot, so the log
    // names InternalSendMessage as the place of the refusal.
    engine_internal::LogGuardFailure(common::ERR_NOT_LOGIN,
                                     engine_internal::kNotLoginMessage);
    if (completion) {
      completion(common::ERR_NOT_LOGIN, engine_internal::kNotLoginMessage,
                 std::move(message));
    }
    return;
  }
  // The old key had to travel separately, because the message already carries the new one. The
  // deletion is requested ahead of the send and its outcome is not waited for.
  if (old_key)
    message_center_->DeleteLocalMessage(*old_key);
  message_center_->SendMessage(
      std::move(message), std::move(progress),
      ConvertToBaseOnceCallback(std::move(completion)));
}

// ---- Local insertion ----

MessageResult IMEngineImpl::InsertLocalMessage(
    std::unique_ptr<Message> message,
    IMCallback<std::unique_ptr<Message>> completion) {
  // Same early answer as in SendMessage: the completion runs on the caller's thread before the
  // method returns, and the result is a default one.
  if (!message) {
    if (completion)
      completion(common::ERR_INVALID_PARAMETERS, kInvalidMessage, nullptr);
    return MessageResult();
  }
  // Logged ahead of the stamping and of the login check, so the line shows the message as the
  // caller passed it, even if the insertion is refused later.
  JOV_LOG(kInfo, message->ToBriefString());
  // The clock is read once so that both times are equal; two reads could differ.
  const uint64_t now = basic::time::GetSyncTime();
  message->client_time = now;
  message->server_time = now;
  // Overrides any status the caller left in the message, including kSendFailed. Unlike
  // SendMessage, this path deletes no earlier row.
  message->message_status = MessageStatus::kLocalImported;
  message->platform = services_->GetDevicePlatform();
  // The caller names the sender; the message counts as sent when that is
  // the logged-in user.
  message->is_message_sender = message->sender_user_id == GetLoginUserID();
  message->random = NextMessageRandom(message->message_type);
  MessageResult result;
  // The key is taken at this point, before the logic thread has given the message its sequence.
  result.message_key = message->GetMessageKey();

  // As in SendMessage, a call on the logic thread may answer the completion before this method
  // returns the key; from another thread the message moves into the task.
  if (IsOnLogicThread()) {
    InternalInsertLocalMessage(std::move(message), std::move(completion));
  } else {
    PostToLogicThread(
        FROM_HERE, imbase::BindOnce(&IMEngineImpl::InternalInsertLocalMessage,
                                    imbase::Unretained(this),
                                    std::move(message), std::move(completion)));
  }
  return result;
}

// Second half of InsertLocalMessage. It picks the sequence according to the message type: a C2C
// message gets one at once, a group message has to wait for its conversation to be looked up.
void IMEngineImpl::InternalInsertLocalMessage(
    std::unique_ptr<Message> message,
    IMCallback<std::unique_ptr<Message>> completion) {
  if (!CheckLoginHandingBack(message, completion))
    return;
  switch (message->message_type) {
    case MessageType::kC2C:
      // The number comes from a local generator, so no lookup is needed and the insertion can
      // follow immediately.
      message->sequence = basic::SequenceGenerator::GetInstance()->Generate();
      message_center_->InsertLocalMessage(
          std::move(message), ConvertToBaseOnceCallback(std::move(completion)));
      return;
    case MessageType::kGroup:
      // Ownership of both message and completion passes on; the insertion itself happens in
      // OnUpdateLocalMessageSequence.
      UpdateLocalMessageSequence(std::move(message), std::move(completion));
      return;
    default:
      // The type is tested only here, after the stamping, so the caller may already hold a key for
      // a message that is not inserted. The message goes back to it through the completion.
      if (completion) {
        completion(common::ERR_INVALID_PARAMETERS, "invalid message type",
                   std::move(message));
      }
      return;
  }
}

void IMEngineImpl::UpdateLocalMessageSequence(
    std::unique_ptr<Message> message,
    IMCallback<std::unique_ptr<Message>> completion) {
  // The key is computed in a statement of its own because the message is moved into the callback
  // below. Within one call the order of evaluation is not fixed, and the key might be read from a
  // null pointer.
  const ConversationKey key = GetConversationKey(message.get());
  // While the lookup runs, the callback is the only owner of the message and the completion. It
  // also holds a bare engine pointer, so the engine must still exist when the answer comes.
  conversation_manager_->GetConversation(
      key, imbase::BindOnce(&IMEngineImpl::OnUpdateLocalMessageSequence,
                            imbase::Unretained(this), std::move(message),
                            std::move(completion)));
}

// The first two parameters were bound by UpdateLocalMessageSequence; the remaining four are the
// lookup's answer.
void IMEngineImpl::OnUpdateLocalMessageSequence(
    std::unique_ptr<Message> message,
    IMCallback<std::unique_ptr<Message>> completion,
    const int& code,
    const std::string& text,
    bool found,
    std::unique_ptr<Conversation> conversation) {
  // The pointer alone decides. The lookup's own code and text are not passed on: the caller sees
  // ERR_INVALID_PARAMETERS and gets the message back without a new sequence.
  if (!conversation) {
    if (completion) {
      completion(common::ERR_INVALID_PARAMETERS, "get conversation info failed",
                 std::move(message));
    }
    return;
  }
  // Places the message directly after the newest one the conversation knows: with a latest
  // sequence of 41 it gets 42. The number is not written back to the conversation here.
  message->sequence = conversation->group_latest_sequence + 1;
  message_center_->InsertLocalMessage(
      std::move(message), ConvertToBaseOnceCallback(std::move(completion)));
}

// The login is checked before the null test, so a null message from a user who is not logged in is
// answered with ERR_NOT_LOGIN, not with ERR_INVALID_PARAMETERS.
void IMEngineImpl::UpdateLocalMessageContent(std::unique_ptr<Message> message,
                                             IMCallback<> completion) {
  // The message is move-only, so it must be given with std::move; a copy would not compile. If the
  // call is posted, the null test below runs later on the logic thread.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(UpdateLocalMessageContent,
                                     std::move(message), std::move(completion));
  if (!CheckLogin(completion))
    return;
  if (!message) {
    if (completion)
      completion(common::ERR_INVALID_PARAMETERS, kInvalidMessage);
    return;
  }
  // Dereferences the message, so it has to stay below the null test, and above the move in the
  // next call.
  JOV_LOG(kInfo, FormatString("local_custom_number:%d|local_custom_string:%s|"
                              "cloud_custom_string:%s",
                              message->local_custom_number,
                              message->local_custom_string.c_str(),
                              message->cloud_custom_string.c_str()));
  message_center_->UpdateLocalMessageContent(
      std::move(message), ConvertToBaseOnceCallback(std::move(completion)));
}

// ---- Reading, revoking, deleting ----

void IMEngineImpl::CancelSendingMessage(
    const std::string& message_id,
    IMCallback<std::unique_ptr<Message>> completion) {
  // There is only an id here and no message to hand back, so plain CheckLogin is used and a
  // refusal carries a null message.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(CancelSendingMessage, message_id,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("message_id:%s", message_id.c_str()));
  message_center_->CancelSendingMessage(
      message_id, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::RevokeMessage(const MessageKey& key,
                                 IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(RevokeMessage, key, std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, key.ToString());
  // The key is the only thing that identifies the message; nothing here looks up whether it exists
  // or may still be revoked.
  message_center_->RevokeMessage(
      key, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::SetC2CMessageRead(const std::string& user_id,
                                     const uint64_t& read_time,
                                     IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetC2CMessageRead, user_id, read_time,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // The cast makes the argument match %llu on every platform, since uint64_t is unsigned long on
  // some and unsigned long long on others.
  JOV_LOG(kInfo, FormatString("user_id:%s|read_time:%llu", user_id.c_str(),
                              static_cast<unsigned long long>(read_time)));
  message_center_->SetC2CMessageRead(
      user_id, read_time, ConvertToBaseOnceCallback(std::move(completion)));
}

// Progress in a group is given as a sequence, while SetC2CMessageRead takes a time. Both are
// uint64_t, so the compiler does not notice if one is passed for the other.
void IMEngineImpl::SetGroupMessageRead(const std::string& group_id,
                                       const uint64_t& read_sequence,
                                       IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(SetGroupMessageRead, group_id,
                                     read_sequence, std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo,
          FormatString("group_id:%s|read_sequence:%llu", group_id.c_str(),
                       static_cast<unsigned long long>(read_sequence)));
  message_center_->SetGroupMessageRead(
      group_id, read_sequence,
      ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::DeleteLocalMessage(const MessageKey& key,
                                      IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteLocalMessage, key,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("message_key:%s", key.ToString().c_str()));
  // Passes a completion, unlike the deletion of a failed message's old row in InternalSendMessage,
  // where nobody is told the outcome.
  message_center_->DeleteLocalMessage(
      key, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::DeleteCloudMessageList(const std::vector<MessageKey>& keys,
                                          IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DeleteCloudMessageList, keys,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // Writes one line per key, so a long list makes as many log lines. An empty list logs nothing
  // but is still forwarded.
  for (const MessageKey& key : keys)
    JOV_LOG(kInfo, FormatString("message_key:%s", key.ToString().c_str()));
  message_center_->DeleteCloudMessageList(
      keys, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::ClearC2CLocalMessage(const std::string& user_id,
                                        IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(ClearC2CLocalMessage, user_id,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("user_id:%s", user_id.c_str()));
  // Takes a user id, while ClearGroupLocalMessage takes a group id; both are plain strings and are
  // not checked against each other.
  message_center_->ClearC2CLocalMessage(
      user_id, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::ClearGroupLocalMessage(const std::string& group_id,
                                          IMCallback<> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(ClearGroupLocalMessage, group_id,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  JOV_LOG(kInfo, FormatString("group_id:%s", group_id.c_str()));
  message_center_->ClearGroupLocalMessage(
      group_id, ConvertToBaseOnceCallback(std::move(completion)));
}

// ---- History and local queries (no login needed) ----

void IMEngineImpl::GetC2CHistoryMessageList(
    const std::string& user_id,
    const MessageListGetOption& option,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  // With no login guard after it, this thread check is the only step before the message center,
  // which therefore has to cope with a call made while nobody is logged in.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetC2CHistoryMessageList, user_id, option,
                                     std::move(completion));
  JOV_LOG(kInfo, FormatString("user_id:%s|%s", user_id.c_str(),
                              option.ToString().c_str()));
  message_center_->GetC2CHistoryMessageList(
      user_id, option, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetGroupHistoryMessageList(
    const std::string& group_id,
    const MessageListGetOption& option,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetGroupHistoryMessageList, group_id,
                                     option, std::move(completion));
  JOV_LOG(kInfo, FormatString("group_id:%s|%s", group_id.c_str(),
                              option.ToString().c_str()));
  // The completion receives the vector by value and with it the ownership of the messages.
  message_center_->GetGroupHistoryMessageList(
      group_id, option, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::QueryLocalMessageByMessageKey(
    const std::vector<MessageKey>& keys,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(QueryLocalMessageByMessageKey, keys,
                                     std::move(completion));
  // Keys without a stored message are not filtered here; a caller should match the results by key
  // and not by position.
  message_center_->QueryLocalMessageByMessageKey(
      keys, ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::QueryLocalMessageByMessageID(
    const std::vector<std::string>& message_ids,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(QueryLocalMessageByMessageID, message_ids,
                                     std::move(completion));
  message_center_->QueryLocalMessageByMessageID(
      message_ids, ConvertToBaseOnceCallback(std::move(completion)));
}

// The results are lent by const reference, unlike the other local queries, which give the messages
// away. A caller that needs them after its completion returns must copy them.
void IMEngineImpl::QueryLocalMessageBySearchKey(
    const MessageSearchParam& param,
    IMCallback<const std::vector<MessageSearchResult>&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(QueryLocalMessageBySearchKey, param,
                                     std::move(completion));
  message_center_->QueryLocalMessageBySearchKey(
      param, ConvertToBaseOnceCallback(std::move(completion)));
}

// ---- Downloads ----

void IMEngineImpl::DownloadMessageElement(const DownloadParam& param,
                                          DownloadProgress progress,
                                          IMCallback<> completion) {
  // Both callbacks are moved into the task. If the guard below then refuses, only the completion
  // is called and progress is dropped unused.
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DownloadMessageElement, param,
                                     std::move(progress),
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // Progress may be reported many times, so it becomes a repeating callback; the completion is
  // answered once and becomes a once callback.
  message_center_->DownloadMessageElement(
      param, ConvertToBaseRepeatingCallback(std::move(progress)),
      ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::DownloadRelayMessageList(
    std::unique_ptr<Message> message,
    IMCallback<std::vector<std::unique_ptr<Message>>> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(DownloadRelayMessageList,
                                     std::move(message), std::move(completion));
  if (!CheckLogin(completion))
    return;
  if (!message) {
    // The completion expects a list, so a null message is answered with an empty one. As in
    // UpdateLocalMessageContent, this comes after the login guard.
    if (completion) {
      completion(common::ERR_INVALID_PARAMETERS, kInvalidMessage,
                 std::vector<std::unique_ptr<Message>>());
    }
    return;
  }
  message_center_->DownloadRelayMessageList(
      std::move(message), ConvertToBaseOnceCallback(std::move(completion)));
}

void IMEngineImpl::GetDownloadUrl(const DownloadParam& param,
                                  IMCallback<const std::string&> completion) {
  IM_ENGINE_POST_IF_OFF_LOGIC_THREAD(GetDownloadUrl, param,
                                     std::move(completion));
  if (!CheckLogin(completion))
    return;
  // Goes to the services object, not to the message center as the two downloads above do. A
  // refused call has answered with an empty string, so the code must be read before the URL is
  // used.
  services_->GetDownloadUrl(param,
                            ConvertToBaseOnceCallback(std::move(completion)));
}

}  // namespace im
