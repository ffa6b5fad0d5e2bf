#include "core/module/message/message_receiver.h"

#include <memory>
#include <utility>

#include "base/bind.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/notification_center.h"
#include "core/common/util/common_util.h"
#include "core/module/message/codec/message_receiver_codec.h"
#include "core/module/message/message_dispatcher.h"
#include "core/module/utility/message_sub_type.h"

namespace im {
namespace message {

namespace {

using common::util::FormatString;

// Names one pushed message whatever its user ids.
std::string PushedMessageID(const Message& message) {
  return FormatString("%d-%llu-%llu-%s-%llu-%llu-%llu",
                      static_cast<int>(message.message_type),
                      static_cast<unsigned long long>(message.sender_tiny_id),
                      static_cast<unsigned long long>(message.receiver_tiny_id),
                      message.group_id.c_str(),
                      static_cast<unsigned long long>(message.sequence),
                      static_cast<unsigned long long>(message.random),
                      static_cast<unsigned long long>(message.client_time));
}

}  // namespace

MessageReceiver::MessageReceiver(MessageServices* services,
                                 const imbase::TickClock* clock)
    : services_(services),
      clock_(clock ? clock : imbase::DefaultTickClock::GetInstance()) {
  // Made where the message center is made; used on the logic thread.
  DETACH_FROM_SEQUENCE(sequence_checker_);
}

MessageReceiver::~MessageReceiver() = default;

void MessageReceiver::SetObserver(Observer* observer) {
  observer_ = observer;
}

void MessageReceiver::Init() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->AddObserver(
      common::kNotifyReceiveS2CPacket, this,
      imbase::BindRepeating(&MessageReceiver::OnReceiveS2CPacket,
                            weak_factory_.GetWeakPtr()));
}

void MessageReceiver::Uninit() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  common::NotificationCenter::GetInstance()->RemoveObserver(
      common::kNotifyReceiveS2CPacket, this);
  // Conversions and storing still under way belong to the login that ends.
  weak_factory_.InvalidateWeakPtrs();
  unresolved_pushes_.clear();
}

void MessageReceiver::OnReceiveS2CPacket(
    const std::string& command,
    const basic::YRCopyOnWriteBuffer& body) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (command != kPushCommand)
    return;
  JOV_LOG(kTest, FormatString("command:%s|pb:%s", kPushCommand,
                              common::util::Binary2String(body.cdata(), body.size()).c_str()));
  if (body.empty()) {
    // Nothing to read and nothing a later delivery would add.
    JOV_LOG(kError, "empty push body, acknowledged");
    ResponseAck(std::string());
    return;
  }
  std::shared_ptr<Message> message;
  MessageDecoder::Body message_body;
  const std::unique_ptr<imbase::Value> reply = MessageReceiverCodec().Decode(
      body, services_->GetSelfTinyID(), &message, &message_body);
  const int code =
      static_cast<int>(reply->FindUint32Key(push_key::kCode).value_or(0));
  if (code != 0) {
    const std::string* text = reply->FindStringKey(push_key::kErrorMessage);
    JOV_LOG(kError, FormatString("error code:%d|error message:%s", code,
                                 text ? text->c_str() : ""));
    return;
  }
  const std::string* session = reply->FindStringKey(push_key::kSessionData);
  const std::string session_data = session ? *session : std::string();
  const bool need_ack =
      !reply->FindBoolKey(push_key::kNoNeedAck).value_or(false);
  if (need_ack && session_data.empty())
    JOV_LOG(kWarn, "push without session data");
  if (!message) {
    JOV_LOG(kError, "push without message, acknowledged");
    if (need_ack)
      ResponseAck(session_data);
    return;
  }

  // A copy of the user's own message from another device is read.
  if (message->is_message_sender)
    message->is_self_read = true;
  // A normal group message never asks for a one-to-one synchronisation.
  const bool synchronize =
      reply->FindBoolKey(push_key::kSynchronize).value_or(false) &&
      !(message->message_type == MessageType::kGroup &&
        message->message_sub_type == ToWire(MessageSubType::kNormal));

  services_->ConvertMessageTinyIDToUserID(
      MessageList{std::move(message)},
      imbase::BindOnce(&MessageReceiver::OnGetUserIDByTinyID,
                       weak_factory_.GetWeakPtr(), synchronize, need_ack,
                       session_data, std::move(message_body)));
}

void MessageReceiver::OnGetUserIDByTinyID(bool synchronize,
                                          bool need_ack,
                                          const std::string& session,
                                          MessageDecoder::Body body,
                                          MessageList messages,
                                          bool all_converted) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  for (const std::shared_ptr<Message>& message : messages) {
    if (!message)
      continue;
    if (!HasUnresolvedUserID(*message)) {
      if (!unresolved_pushes_.empty())
        unresolved_pushes_.erase(PushedMessageID(*message));
      continue;
    }
    // Stored now it would land in a conversation of nobody.
    if (!GiveUpUnresolvedPush(*message)) {
      // The push stays unacknowledged: the service delivers it again, and
      // the conversion is tried again then.
      JOV_LOG(kError,
              FormatString("convert tinyid to userid failed, push left for a "
                           "later delivery|message_id:%s",
                           message->GetMessageUniqueID().c_str()));
      return;
    }
    // Held back long enough: the pushes behind it go on, and the message
    // stays in the service's store for the synchronisation, which is
    // started now: the service does not push it again.
    JOV_LOG(kError, FormatString("users of pushed message cannot be named, "
                                 "acknowledged|%s",
                                 message->GetMessageKey().ToString().c_str()));
    if (need_ack)
      ResponseAck(session);
    if (observer_)
      observer_->OnS2CMessageLeftToSynchronization(synchronize, message);
    return;
  }
  if (!observer_) {
    // Nobody stores it: the push stays unacknowledged.
    JOV_LOG(kWarn, "no observer of received messages");
    return;
  }
  if (messages.size() != 1 || !messages[0]) {
    JOV_LOG(kError, "push without message, acknowledged");
    OnMessageHandled(need_ack, session, 0);
    return;
  }
  observer_->OnReceiveS2CMessage(
      synchronize, std::move(messages[0]),
      imbase::BindOnce(&MessageReceiver::ReadBody, weak_factory_.GetWeakPtr(),
                       std::move(body)),
      imbase::BindOnce(&MessageReceiver::OnMessageHandled,
                       weak_factory_.GetWeakPtr(), need_ack, session));
}

void MessageReceiver::ReadBody(MessageDecoder::Body body,
                               std::shared_ptr<Message> message,
                               MessageDispatcher::BodyReadCallback done) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  // The users the body names are named by the dispatcher, once it has
  // judged the message taken.
  std::move(done).Run(MessageDecoder::DecodeBody(body, message.get()));
}

bool MessageReceiver::GiveUpUnresolvedPush(const Message& message) {
  const imbase::TimeTicks now = clock_->NowTicks();
  const std::string id = PushedMessageID(message);
  auto it = unresolved_pushes_.find(id);
  if (it == unresolved_pushes_.end()) {
    // Entries of pushes that went away otherwise are dropped all at once.
    if (unresolved_pushes_.size() >= kMaxUnresolvedPushesTracked)
      unresolved_pushes_.clear();
    it = unresolved_pushes_.emplace(id, UnresolvedPush{0, now}).first;
  }
  UnresolvedPush& push = it->second;
  ++push.deliveries;
  if (push.deliveries < kMaxUnresolvedPushDeliveries &&
      now - push.first <
          imbase::TimeDelta::FromSeconds(kMaxUnresolvedPushSeconds)) {
    return false;
  }
  unresolved_pushes_.erase(it);
  return true;
}

void MessageReceiver::OnMessageHandled(bool need_ack,
                                       const std::string& session,
                                       int code) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_checker_);
  if (!need_ack)
    return;
  if (code != 0 && !MessageDispatcher::IsLastingStoreFailure(code)) {
    JOV_LOG(kWarn,
            FormatString("message not stored, push left for a later "
                         "delivery|error code:%d",
                         code));
    return;
  }
  ResponseAck(session);
}

void MessageReceiver::ResponseAck(const std::string& session) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      MessageReceiverCodec().Encode(session);
  const basic::YRCopyOnWriteBuffer data =
      body ? *body : basic::YRCopyOnWriteBuffer();
  JOV_LOG(kTest, FormatString("command:%s|pb:%s", kPushCommand,
                              common::util::Binary2String(data.cdata(), data.size()).c_str()));
  // The acknowledgement's answer is not awaited, and its failure changes
  // nothing: an unacknowledged push comes again.
  services_->Send(kPushCommand, data, common::SendPacketCallback());
}

}  // namespace message
}  // namespace im
