/*
 * Builds the request for one page of a group's messages and leaves its reply to the shared
 * DecodeMessageListReply, adding only the completeness flag, which it reads from the decoder that
 * call hands back.
 */
#include "core/module/message/codec/group_cloud_message_codec.h"

#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/module/message/codec/message_list_reply.h"

namespace im {
namespace message {

GroupCloudMessageCodec::GroupCloudMessageCodec() = default;
GroupCloudMessageCodec::~GroupCloudMessageCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> GroupCloudMessageCodec::Encode(
    const std::string& group_id,
    uint64_t end_sequence,
    uint64_t count) {
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(1, group_id);
  if (end_sequence != 0)
    encoder.AddUInt64(2, end_sequence);
  encoder.AddUInt64(3, count);
  encoder.AddUInt32(6, 4);
  encoder.AddUInt32(7, 1);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> GroupCloudMessageCodec::Decode(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t self_tiny_id,
    MessageList* messages,
    bool* complete) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder;
  std::unique_ptr<imbase::Value> reply =
      DecodeMessageListReply(body, 2, self_tiny_id, messages, &decoder);
  // When no decoder comes back, |complete| keeps the value it had, so the caller has to initialise
  // it. Otherwise any value but 0 means complete.
  if (decoder)
    *complete = decoder->GetUInt32(3) != 0;
  return reply;
}

}  // namespace message
}  // namespace im
