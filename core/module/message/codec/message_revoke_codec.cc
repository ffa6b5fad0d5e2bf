/*
 * Builds the requests that revoke a one-to-one message, revoke a group message and list a group's
 * revokes, and reads the three replies. Each decoder answers an unparsable body at once and
 * otherwise reads the overall result from the field its own reply uses. The group decoder then
 * goes on to the per-message results, for which it needs the key the request was made from. The
 * list decoder instead builds new group keys from the notices.
 */
#include "core/module/message/codec/message_revoke_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"

namespace im {
namespace message {

namespace {

// One-to-one.
constexpr uint32_t kAppIDField = 1;
// Numbers are unique only within one nesting level: in the one-to-one bodies 3 is the message in
// the request, the sequence inside that message, and the result in the reply.
constexpr uint32_t kServiceAppIDField = 2;
constexpr uint32_t kC2CMessageField = 3;
constexpr uint32_t kC2CSenderField = 1;
constexpr uint32_t kC2CReceiverField = 2;
constexpr uint32_t kC2CSequenceField = 3;
constexpr uint32_t kC2CRandomField = 4;
constexpr uint32_t kC2CServerTimeField = 5;
constexpr uint32_t kC2CResultField = 3;

// Group.
constexpr uint32_t kGroupIDField = 1;
constexpr uint32_t kGroupSequenceField = 2;
constexpr uint32_t kGroupResultField = 1;
constexpr uint32_t kGroupMessageResultField = 2;
constexpr uint32_t kMessageResultSequenceField = 1;
constexpr uint32_t kMessageResultCodeField = 2;

// Revokes of a span.
constexpr uint32_t kListKindField = 1;
constexpr uint32_t kListGroupIDField = 2;
constexpr uint32_t kListStartField = 3;
constexpr uint32_t kListEndField = 4;
constexpr uint32_t kListCountField = 5;
constexpr uint32_t kListFlagField = 6;
constexpr uint32_t kListResultField = 1;
// The path down to a revoked message is 3, 2, 2: the repeated notice, its single body, and the
// repeated messages in that body.
constexpr uint32_t kListNoticeField = 3;
constexpr uint32_t kNoticeBodyField = 2;
constexpr uint32_t kNoticeMessageField = 2;
constexpr uint32_t kRevokedSequenceField = 1;
constexpr uint32_t kRevokedSenderField = 2;
constexpr uint32_t kRevokedClientTimeField = 3;
constexpr uint32_t kRevokedRandomField = 4;

constexpr char kNotThisMessage[] = "not this message";

}  // namespace

MessageRevokeCodec::MessageRevokeCodec() = default;
MessageRevokeCodec::~MessageRevokeCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer>
MessageRevokeCodec::EncodeRevokeC2CMessage(uint32_t sdk_app_id,
                                           uint32_t service_app_id,
                                           const MessageKey& key) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(kAppIDField, sdk_app_id);
  encoder.AddUInt32(kServiceAppIDField, service_app_id);
  std::shared_ptr<basic::CPBMessageEncoder> message =
      encoder.AddSubMessage(kC2CMessageField);
  message->AddUInt64(kC2CSenderField, key.sender_tiny_id);
  message->AddUInt64(kC2CReceiverField, key.receiver_tiny_id);
  // The cast keeps the low 32 bits, so a value of 4294967301 (2^32 + 5) is written as 5.
  message->AddUInt32(kC2CSequenceField, static_cast<uint32_t>(key.sequence));
  message->AddUInt32(kC2CRandomField, static_cast<uint32_t>(key.random));
  message->AddUInt32(kC2CServerTimeField,
                     static_cast<uint32_t>(key.server_time));
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> MessageRevokeCodec::DecodeRevokeC2CMessage(
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder)
    return MakeUndecodableReply();
  // The result sits in field 3 of this reply, but in field 1 of the other two.
  return ReadResultReply(*decoder, kC2CResultField);
}

std::unique_ptr<basic::YRCopyOnWriteBuffer>
MessageRevokeCodec::EncodeRevokeGroupMessage(const MessageKey& key) {
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(kGroupIDField, key.group_id);
  // Group id and sequence alone name the message here; the sender, random and times in |key| are
  // not sent.
  encoder.AddUInt32(kGroupSequenceField, static_cast<uint32_t>(key.sequence));
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> MessageRevokeCodec::DecodeRevokeGroupMessage(
    const basic::YRCopyOnWriteBuffer& body,
    const MessageKey& key) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder)
    return MakeUndecodableReply();
  // |reply| is the answer so far: the overall result at first, perhaps replaced by a mismatch in
  // the loop, and returned at the end unless a record for the key settles the matter earlier.
  std::unique_ptr<imbase::Value> reply =
      ReadResultReply(*decoder, kGroupResultField);
  if (ReplyCode(*reply) != 0)
    return reply;
  // The per-message results decide, also without an overall result: a
  // refusal of the message is never read as its revoke.
  const uint32_t count =
      decoder->GetRepeatSubMessageCount(kGroupMessageResultField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> result =
        decoder->GetRepeatSubMessage(kGroupMessageResultField, i);
    // A record that cannot be had leaves |reply| untouched, so it counts neither as a match nor as
    // a mismatch.
    if (!result)
      continue;
    if (result->GetUInt32(kMessageResultSequenceField) != key.sequence) {
      // Provisional, since a later record may still match. For key sequence 7, records 5 and 7 set
      // 8002 first and then return the code of the second; records 5 and 6 leave 8002 standing.
      reply = MakeResultReply(common::ERR_NOT_THIS_MESSAGE, kNotThisMessage);
      continue;
    }
    // The first match ends the search, so a second record of the same sequence is not looked at.
    // The records carry no text of their own: 10031 gets the fixed one, and other codes, 0
    // included, go out with an empty text.
    const uint32_t code = result->GetUInt32(kMessageResultCodeField);
    return MakeResultReply(
        code, code == kTimeLimitExceeded ? kTimeLimitExceededText : "");
  }
  return reply;
}

std::unique_ptr<basic::YRCopyOnWriteBuffer>
MessageRevokeCodec::EncodeGetRevokeMessageList(const std::string& group_id,
                                               uint64_t start_time,
                                               uint64_t end_time,
                                               uint32_t count) {
  basic::CPBMessageEncoder encoder;
  encoder.AddInt32(kListKindField, 1);
  encoder.AddStr(kListGroupIDField, group_id);
  encoder.AddUInt64(kListStartField, start_time);
  encoder.AddUInt64(kListEndField, end_time);
  encoder.AddUInt32(kListCountField, count);
  encoder.AddUInt32(kListFlagField, 1);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> MessageRevokeCodec::DecodeGetRevokeMessageList(
    const basic::YRCopyOnWriteBuffer& body,
    const std::string& group_id,
    std::vector<MessageKey>* keys) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder)
    return MakeUndecodableReply();
  // Unlike DecodeRevokeGroupMessage, a non-zero code does not return early here. |keys| can
  // therefore grow alongside a failure, and the caller has to judge by the code whether to use
  // them.
  std::unique_ptr<imbase::Value> reply =
      ReadResultReply(*decoder, kListResultField);
  const uint32_t notices = decoder->GetRepeatSubMessageCount(kListNoticeField);
  for (uint32_t i = 0; i < notices; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> notice =
        decoder->GetRepeatSubMessage(kListNoticeField, i);
    // The notice is checked before its body is asked for; one without a body is skipped and the
    // notices after it are still read.
    std::shared_ptr<basic::CPBMessageDecoder> notice_body =
        notice ? notice->GetSubMessage(kNoticeBodyField) : nullptr;
    if (!notice_body)
      continue;
    const uint32_t messages =
        notice_body->GetRepeatSubMessageCount(kNoticeMessageField);
    for (uint32_t j = 0; j < messages; ++j) {
      std::shared_ptr<basic::CPBMessageDecoder> revoked =
          notice_body->GetRepeatSubMessage(kNoticeMessageField, j);
      if (!revoked)
        continue;
      // A fresh key for each message. The record names no group, so the type and group id come
      // from the call. Fields not set below, such as the receiver and the server time, keep what a
      // new MessageKey holds.
      MessageKey key;
      key.message_type = MessageType::kGroup;
      key.group_id = group_id;
      key.sequence = revoked->GetUInt32(kRevokedSequenceField);
      key.sender_tiny_id = revoked->GetUInt64(kRevokedSenderField);
      key.client_time = revoked->GetUInt32(kRevokedClientTimeField);
      key.random = revoked->GetUInt64(kRevokedRandomField);
      // Added behind whatever |keys| already held, in reply order and without removing duplicates:
      // notices of 2 and 3 messages add 5 keys, and a message listed twice gives two.
      keys->push_back(std::move(key));
    }
  }
  return reply;
}

}  // namespace message
}  // namespace im
