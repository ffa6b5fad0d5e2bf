/*
 * Builds the request bodies for pinning and deleting conversations and turns their replies into
 * result dictionaries. Each encode call fills a fresh encoder and passes it through Finish, while
 * each decode call hands a possibly null decoder to MakeReplyResult, which covers the failed
 * parse. No state is kept between calls, so requests and replies may be handled in any order.
 */
#include "core/module/conversation/codec/conversation_operator_codec.h"

#include <memory>
#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/module/conversation/codec/conversation_reply.h"

namespace im {
namespace conversation {

namespace {

constexpr uint32_t kFromTinyIDField = 1;
// Pin.
constexpr uint32_t kOperationField = 2;
constexpr uint32_t kItemField = 3;
constexpr uint32_t kItemTypeField = 1;
constexpr uint32_t kItemPeerTinyIDField = 2;
constexpr uint32_t kItemGroupIDField = 3;
// Delete.
constexpr uint32_t kTypeField = 2;
// Field numbers are reused between the two requests: 3 is the repeated item when pinning but the
// peer's id when deleting.
constexpr uint32_t kPeerTinyIDField = 3;
constexpr uint32_t kGroupIDField = 4;
constexpr uint32_t kClearCloudField = 5;

// A null buffer from the encoder becomes an empty one, so callers receive a value and can
// recognise this case only by its emptiness.
basic::YRCopyOnWriteBuffer Finish(const basic::CPBMessageEncoder& encoder) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      basic::CreateBufferFromEncoder(&encoder);
  return body ? std::move(*body) : basic::YRCopyOnWriteBuffer();
}

}  // namespace

// static
basic::YRCopyOnWriteBuffer
ConversationOperatorCodec::EncodePlaceHeadConversationRequest(
    uint64_t from_tiny_id,
    uint64_t operation,
    const std::vector<ConversationItem>& items) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kFromTinyIDField, from_tiny_id);
  encoder.AddUInt64(kOperationField, operation);
  for (const ConversationItem& item : items) {
    const bool c2c =
        item.conversation_type == static_cast<int32_t>(ConversationType::kC2C);
    const bool group = item.conversation_type ==
                       static_cast<int32_t>(ConversationType::kGroup);
    // The type is checked before AddSubMessage, so a skipped item leaves no blank entry behind:
    // types 1, 2 and 3 give two entries.
    if (!c2c && !group)
      continue;
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        encoder.AddSubMessage(kItemField);
    entry->AddUInt64(kItemTypeField,
                     static_cast<uint64_t>(item.conversation_type));
    // Both id fields are added for each entry, the one that does not apply as 0 or an empty
    // string.
    entry->AddUInt64(kItemPeerTinyIDField, c2c ? item.tiny_id : 0);
    entry->AddStr(kItemGroupIDField, c2c ? std::string() : item.group_id);
  }
  return Finish(encoder);
}

// static
imbase::Value ConversationOperatorCodec::DecodePlaceHeadConversationResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  // The pin code is stored under the 64-bit key, which ReplyCode tries second.
  return MakeReplyResult(kUint64CodeKey, decoder.get());
}

// static
basic::YRCopyOnWriteBuffer
ConversationOperatorCodec::EncodeDeleteConversationRequest(
    ConversationType type,
    uint64_t from_tiny_id,
    uint64_t peer_tiny_id,
    const std::string& group_id,
    bool clear_cloud_message) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kFromTinyIDField, from_tiny_id);
  encoder.AddUInt64(kTypeField, static_cast<uint64_t>(type));
  // Unlike a pin entry, this request carries only the id that fits the type; the other field is
  // not added at all.
  if (type == ConversationType::kC2C)
    encoder.AddUInt64(kPeerTinyIDField, peer_tiny_id);
  else
    encoder.AddStr(kGroupIDField, group_id);
  encoder.AddUInt64(kClearCloudField, clear_cloud_message ? 1 : 0);
  return Finish(encoder);
}

// static
imbase::Value ConversationOperatorCodec::DecodeDeleteConversationResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  return MakeReplyResult(kUint32CodeKey, decoder.get());
}

}  // namespace conversation
}  // namespace im
