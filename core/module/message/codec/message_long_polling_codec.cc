/*
 * Writes the long-polling request and reads its reply. DecodeMessageListReply takes care of the
 * result and the messages, and the values for the following poll are read from the decoder it
 * hands back. What lands in |next| matches the three arguments of Encode.
 */
#include "core/module/message/codec/message_long_polling_codec.h"

#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/module/message/codec/message_list_reply.h"

namespace im {
namespace message {

MessageLongPollingCodec::MessageLongPollingCodec() = default;
MessageLongPollingCodec::~MessageLongPollingCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> MessageLongPollingCodec::Encode(
    const std::string& key,
    uint32_t sequence,
    uint32_t time_interval) {
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(1, key);
  encoder.AddUInt32(2, sequence);
  encoder.AddUInt32(3, time_interval);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> MessageLongPollingCodec::Decode(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t self_tiny_id,
    MessageList* messages,
    Next* next) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder;
  std::unique_ptr<imbase::Value> reply =
      DecodeMessageListReply(body, 2, self_tiny_id, messages, &decoder);
  // Null after a body that did not parse or a non-zero result code; |next| then keeps what it
  // held, so a failed poll does not wipe the caller's key and sequence.
  if (decoder) {
    next->key = decoder->GetStr(3);
    next->time_interval = decoder->GetUInt32(4);
    next->sequence = decoder->GetUInt32(5);
  }
  return reply;
}

}  // namespace message
}  // namespace im
