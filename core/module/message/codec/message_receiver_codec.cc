/*
 * Reads a pushed message with its session data and flags, and writes the acknowledgement that
 * returns the session data. Decoding has two depths: the overload with |message_body| reads the
 * flags and the head of the message and leaves the rest for later, and the shorter one calls it
 * and finishes the message at once. A caller of the split form has to run
 * MessageDecoder::DecodeBody itself to complete the message.
 */
#include "core/module/message/codec/message_receiver_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/module/utility/message_decoder.h"

namespace im {
namespace message {

namespace {

constexpr uint32_t kRecordField = 1;
// Used in both directions: the push carries the session here, and the acknowledgement writes it
// back under the same number.
constexpr uint32_t kSessionField = 2;
constexpr uint32_t kSynchronizeField = 3;
constexpr uint32_t kNoNeedAckField = 4;

}  // namespace

MessageReceiverCodec::MessageReceiverCodec() = default;
MessageReceiverCodec::~MessageReceiverCodec() = default;

std::unique_ptr<imbase::Value> MessageReceiverCodec::Decode(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t self_tiny_id,
    std::shared_ptr<Message>* message) {
  MessageDecoder::Body message_body;
  std::unique_ptr<imbase::Value> reply =
      Decode(body, self_tiny_id, message, &message_body);
  // The head may decode while the body does not. The message is then dropped whole, yet |reply|
  // keeps code 0, the session data and the flags, so the push can still be acknowledged.
  if (*message && !MessageDecoder::DecodeBody(message_body, message->get()))
    message->reset();
  return reply;
}

std::unique_ptr<imbase::Value> MessageReceiverCodec::Decode(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t self_tiny_id,
    std::shared_ptr<Message>* message,
    MessageDecoder::Body* message_body) {
  // Both outputs are cleared before parsing, so a reused pointer or body cannot carry an earlier
  // push into one that fails or holds no record.
  message->reset();
  *message_body = MessageDecoder::Body();
  auto reply = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder) {
    reply->SetUint32Key(push_key::kCode, common::ERR_DECODE_RESPONSE_FAILED);
    reply->SetStringKey(push_key::kErrorMessage, "decode pb failed");
    return reply;
  }
  reply->SetUint32Key(push_key::kCode, 0);
  reply->SetStringKey(push_key::kErrorMessage, "");
  reply->SetStringKey(push_key::kSessionData, decoder->GetStr(kSessionField));
  // A uint32 on the wire, where 1 and 2 both give true. Despite the "uint32" in its key the value
  // is stored as a bool and has to be read back as one.
  reply->SetBoolKey(push_key::kSynchronize,
                    decoder->GetUInt32(kSynchronizeField) != 0);
  reply->SetBoolKey(push_key::kNoNeedAck,
                    decoder->GetUInt32(kNoNeedAckField) != 0);
  if (std::shared_ptr<basic::CPBMessageDecoder> record =
          decoder->GetSubMessage(kRecordField)) {
    *message =
        MessageDecoder::DecodeHead(record.get(), self_tiny_id, message_body);
  }
  return reply;
}

std::unique_ptr<basic::YRCopyOnWriteBuffer> MessageReceiverCodec::Encode(
    const std::string& session_data) {
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(kSessionField, session_data);
  // An empty session still makes a field (tag and zero length).
  return basic::CreateBufferFromEncoder(&encoder);
}

}  // namespace message
}  // namespace im
