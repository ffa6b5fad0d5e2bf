/*
 * Encodes the request for one page of recent conversations and decodes the page that comes back.
 * Decode walks the repeated items and passes each readable one to DecodeItem, which either builds
 * a conversation or returns null to drop it, so one bad item does not lose the page. The page's
 * timestamp and finished flag go to the caller, who passes the timestamp to the next Encode call
 * to go on.
 */
#include "core/module/conversation/codec/get_conversation_list_codec.h"

#include <memory>
#include <string>
#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/conversation/codec/conversation_reply.h"
#include "core/module/utility/message_decoder.h"

namespace im {
namespace conversation {

namespace {

using common::util::FormatString;

// Request.
constexpr uint32_t kFromTinyIDField = 1;
constexpr uint32_t kTimestampField = 2;
constexpr uint32_t kConstantField3 = 3;
constexpr uint32_t kConstantField4 = 4;
constexpr uint32_t kConstantField5 = 5;

// Reply.
constexpr uint32_t kItemField = 1;
constexpr uint32_t kNextTimestampField = 2;
constexpr uint32_t kFinishedField = 3;

// Item.
constexpr uint32_t kItemPeerTinyIDField = 1;
constexpr uint32_t kItemTypeField = 2;
constexpr uint32_t kItemLastMessageField = 3;
constexpr uint32_t kItemGroupIDField = 4;
constexpr uint32_t kItemGroupNameField = 7;
constexpr uint32_t kItemFlagsField = 20;
constexpr uint32_t kItemPinnedField = 21;

// One item as a conversation; null when it is left out.
std::shared_ptr<Conversation> DecodeItem(const basic::CPBMessageDecoder& item,
                                         uint64_t self_tiny_id) {
  const int64_t type = item.GetInt64(kItemTypeField);
  // The raw number is checked before it is cast, so the enum below holds only one of these two
  // values and "not a group" can be read as one-to-one.
  if (type != static_cast<int64_t>(ConversationType::kC2C) &&
      type != static_cast<int64_t>(ConversationType::kGroup)) {
    JOV_LOG(kError, FormatString("invalid conversation_type: %lld",
                                 static_cast<long long>(type)));
    return nullptr;
  }
  auto conversation = std::make_shared<Conversation>();
  conversation->conversation_type = static_cast<ConversationType>(type);
  // This is set before the last message is read because the fallback further down asks IsPlaceHead
  // whether to keep the item.
  conversation->SetPlaceHead(item.GetUInt64(kItemPinnedField) == 1);
  std::shared_ptr<Message> last_message;
  std::shared_ptr<basic::CPBMessageDecoder> record =
      item.GetSubMessage(kItemLastMessageField);
  if (record)
    last_message = MessageDecoder::Decode(record.get(), self_tiny_id);
  const bool is_group =
      conversation->conversation_type == ConversationType::kGroup;
  // With a readable last message the ids come from that message, and the item's own id fields are
  // not consulted.
  if (last_message) {
    const uint64_t flags = item.GetUInt64(kItemFlagsField);
    if (is_group) {
      conversation->group_name = item.GetStr(kItemGroupNameField);
      conversation->group_id = last_message->group_id;
      // Each kind of conversation tests its own bit: flags of 0x8 leave a group's message as it
      // was, but mark a one-to-one message revoked.
      if (flags & GetConversationListCodec::kGroupRevokedFlag)
        last_message->message_status = MessageStatus::kRevoked;
    } else {
      // The peer is whichever side is not the user. For user 10 and peer 20, a message from 10 to
      // 20 gives the receiver, 20, and one from 20 to 10 gives the sender, also 20.
      conversation->c2c_tiny_id = last_message->is_message_sender
                                      ? last_message->receiver_tiny_id
                                      : last_message->sender_tiny_id;
      if (flags & GetConversationListCodec::kC2CRevokedFlag)
        last_message->message_status = MessageStatus::kRevoked;
    }
    conversation->last_message = std::move(last_message);
    return conversation;
  }
  // A pinned conversation is kept even without a readable message, so last_message may be null in
  // the result. An unpinned one is dropped here.
  if (!conversation->IsPlaceHead()) {
    JOV_LOG(kError, "decode last message failed and not place head");
    return nullptr;
  }
  if (is_group) {
    conversation->group_name = item.GetStr(kItemGroupNameField);
    conversation->group_id = item.GetStr(kItemGroupIDField);
  } else {
    // With no message to derive the peer from, the item's own field is the source.
    conversation->c2c_tiny_id = item.GetUInt64(kItemPeerTinyIDField);
  }
  return conversation;
}

}  // namespace

basic::YRCopyOnWriteBuffer GetConversationListCodec::Encode(
    uint64_t from_tiny_id,
    uint64_t timestamp) const {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kFromTinyIDField, from_tiny_id);
  encoder.AddUInt64(kTimestampField, timestamp);
  encoder.AddUInt64(kConstantField3, 1);
  encoder.AddUInt64(kConstantField4, 4);
  encoder.AddUInt64(kConstantField5, 1);
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      basic::CreateBufferFromEncoder(&encoder);
  return body ? std::move(*body) : basic::YRCopyOnWriteBuffer();
}

imbase::Value GetConversationListCodec::Decode(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t self_tiny_id,
    ConversationList* conversations,
    uint64_t* next_timestamp,
    bool* finished) const {
  // The outputs are reset before parsing, so a body that does not parse leaves an empty list,
  // timestamp 0 and finished false instead of values from an earlier page.
  conversations->clear();
  *next_timestamp = 0;
  *finished = false;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder)
    return MakeReplyResult(kUint32CodeKey, nullptr);
  // The first count takes the field's values as strings, the second as sub-messages; a surplus in
  // the first is logged as items that did not decode. With 5 values and 3 sub-messages the loop
  // runs for i = 3 and 4 and logs twice.
  const uint32_t values = decoder->GetRepeatStrCount(kItemField);
  const uint32_t count = decoder->GetRepeatSubMessageCount(kItemField);
  for (uint32_t i = count; i < values; ++i)
    JOV_LOG(kError, "decode session_item failed");
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> item =
        decoder->GetRepeatSubMessage(kItemField, i);
    if (!item) {
      JOV_LOG(kError, "decode session_item failed");
      continue;
    }
    std::shared_ptr<Conversation> conversation =
        DecodeItem(*item, self_tiny_id);
    // Dropped items leave no gap or null entry, so the list may be shorter than the page, or
    // empty, while more pages remain; finished tells the end, not the list's size.
    if (conversation)
      conversations->push_back(std::move(conversation));
  }
  *next_timestamp = decoder->GetUInt64(kNextTimestampField);
  *finished = decoder->GetUInt64(kFinishedField) == 1;
  // The service's code is read independently of the items, so a non-zero code can come with a
  // filled list.
  return MakeReplyResult(kUint32CodeKey, decoder.get());
}

}  // namespace conversation
}  // namespace im
