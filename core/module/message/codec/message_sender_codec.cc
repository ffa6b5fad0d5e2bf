/*
 * Turns an outgoing one-to-one or group message into its request body, and the body of the answer
 * into a dictionary keyed by send_key. Both directions start with the same check of the message
 * type and give null for any other, so what follows has just two cases to tell apart. A body that
 * parses gives a result code and text plus the numbers of its type; one that does not gives an
 * error code and text alone.
 */
#include "core/module/message/codec/message_sender_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/message_encoder_codec.h"

namespace im {
namespace message {

namespace {

// The request and the reply number their fields separately, as does the result record inside the
// reply, so three constants can share the number 1.
constexpr uint32_t kRecordField = 1;
constexpr uint32_t kResultField = 1;
constexpr uint32_t kResultCodeField = 1;
constexpr uint32_t kResultMessageField = 2;
constexpr uint32_t kC2CServerTimeField = 5;
constexpr uint32_t kGroupSequenceField = 2;
constexpr uint32_t kGroupServerTimeField = 3;

bool IsSendType(MessageType type) {
  return type == MessageType::kC2C || type == MessageType::kGroup;
}

}  // namespace

MessageSenderCodec::MessageSenderCodec() = default;
MessageSenderCodec::~MessageSenderCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> MessageSenderCodec::Encode(
    const Message* message) {
  if (!message)
    return nullptr;
  if (!IsSendType(message->message_type)) {
    JOV_LOG(kError,
            common::util::FormatString(
                "encode message failed, invalid message_type:%d",
                static_cast<int>(message->message_type)));
    return nullptr;
  }
  basic::CPBMessageEncoder encoder;
  // The record is written into a submessage of |encoder|, so this must come before the buffer is
  // made from |encoder|.
  MessageEncoderCodec::Encode(encoder.AddSubMessage(kRecordField).get(),
                              message, false);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> MessageSenderCodec::Decode(
    const MessageType& type,
    const basic::YRCopyOnWriteBuffer& body) {
  if (!IsSendType(type)) {
    JOV_LOG(kError, common::util::FormatString(
                        "decode message failed, invalid message_type:%d",
                        static_cast<int>(type)));
    return nullptr;
  }
  auto reply = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  // This reply lacks the time and sequence keys, so a reader must look at the code before it
  // relies on them.
  if (!decoder) {
    reply->SetUint32Key(send_key::kCode, common::ERR_DECODE_RESPONSE_FAILED);
    reply->SetStringKey(send_key::kErrorMessage, "decode pb failed");
    return reply;
  }
  // These values stand when the reply has no result record: that counts as success, and the
  // numbers below are still read from the outer message.
  uint32_t code = 0;
  std::string text;
  if (std::shared_ptr<basic::CPBMessageDecoder> result =
          decoder->GetSubMessage(kResultField)) {
    code = result->GetUInt32(kResultCodeField);
    text = result->GetStr(kResultMessageField);
  }
  reply->SetUint32Key(send_key::kCode, code);
  reply->SetStringKey(send_key::kErrorMessage, text);
  // The else branch means group only because the check at the top refused the rest; a further type
  // let through by IsSendType would be read as group.
  if (type == MessageType::kC2C) {
    reply->SetUint32Key(send_key::kC2CServerTime,
                        decoder->GetUInt32(kC2CServerTimeField));
  } else {
    reply->SetUint32Key(send_key::kGroupServerTime,
                        decoder->GetUInt32(kGroupServerTimeField));
    reply->SetUint32Key(send_key::kGroupSequence,
                        decoder->GetUInt32(kGroupSequenceField));
  }
  return reply;
}

}  // namespace message
}  // namespace im
