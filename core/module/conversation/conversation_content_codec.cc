/*
 * Packs a conversation's draft and its at-mention records into one byte blob and reads each part
 * back separately. Encode writes both parts under different field numbers, so it must be given
 * both each time: a part left out is absent from the new blob. DecodeDraft and DecodeAtInfo each
 * parse the whole blob again and pick out their own fields, so either can be called alone. Message
 * elements inside a draft are delegated to element_codec_.
 */
#include "core/module/conversation/conversation_content_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace conversation {

namespace {

using common::util::FormatString;

// Fields of the blob.
constexpr uint32_t kDraftTextField = 2;
constexpr uint32_t kDraftEditTimeField = 3;
constexpr uint32_t kDraftElementsField = 4;
constexpr uint32_t kAtInfoField = 11;

// Fields of an at-mention record.
constexpr uint32_t kAtTypesField = 1;
constexpr uint32_t kAtGroupIDField = 2;
constexpr uint32_t kAtMessageSequenceField = 3;
constexpr uint32_t kAtFromTinyIDField = 4;
constexpr uint32_t kAtSenderTinyIDField = 5;
constexpr uint32_t kAtReceiverTinyIDField = 6;
constexpr uint32_t kAtSequenceField = 7;
constexpr uint32_t kAtRandomField = 8;

// Empty content and content that fails to parse both give null, so the callers treat a
// conversation with nothing stored and an unreadable blob alike.
std::unique_ptr<basic::CPBMessageDecoder> Parse(
    const std::vector<uint8_t>& content) {
  if (content.empty())
    return nullptr;
  auto decoder = std::make_unique<basic::CPBMessageDecoder>();
  if (!decoder->Decode(content.data(), content.size()))
    return nullptr;
  return decoder;
}

}  // namespace

bool ConversationContentCodec::Encode(
    const DraftMessage* draft,
    const std::vector<ConversationGroupAtInfo>& at_list,
    std::vector<uint8_t>* out) const {
  out->clear();
  // Nothing to store is a success with empty output, which Parse later reads as no content. An
  // empty output together with false means a failure instead.
  if (!draft && at_list.empty())
    return true;
  basic::CPBMessageEncoder encoder;
  if (draft) {
    encoder.AddStr(kDraftTextField, draft->custom_info);
    encoder.AddUInt64(kDraftEditTimeField, draft->edit_time);
    element_codec_.Encode(encoder, kDraftElementsField, draft->message.get());
  }
  // Each mention becomes its own sub-message under the same field number, and the reader returns
  // them in this order.
  for (const ConversationGroupAtInfo& at_info : at_list) {
    std::shared_ptr<basic::CPBMessageEncoder> record =
        encoder.AddSubMessage(kAtInfoField);
    // The types are repeated values inside the record: a mention with two types adds this field
    // twice.
    for (GroupAtType type : at_info.at_types)
      record->AddUInt32(kAtTypesField, static_cast<uint32_t>(type));
    record->AddStr(kAtGroupIDField, at_info.group_id);
    record->AddUInt64(kAtMessageSequenceField, at_info.at_message_sequence);
    record->AddUInt64(kAtFromTinyIDField, at_info.at_from_tiny_id);
    record->AddUInt64(kAtSenderTinyIDField, at_info.sender_tiny_id);
    record->AddUInt64(kAtReceiverTinyIDField, at_info.receiver_tiny_id);
    record->AddUInt64(kAtSequenceField, at_info.sequence);
    record->AddUInt64(kAtRandomField, at_info.random);
  }
  // The size is checked before any memory is reserved for it. On this path the output is still
  // empty from the clear above.
  const uint32_t size = encoder.BytesSize();
  if (size == 0 || size > kMaxContentSize) {
    JOV_LOG(kError, FormatString("invalid byte_size:%u", size));
    return false;
  }
  // The buffer gets exactly the size the encoder reported, as Encode writes into existing storage
  // and does not grow the vector.
  out->resize(size);
  if (!encoder.Encode(out->data(), out->size())) {
    JOV_LOG(kError, "encode buffer failed");
    // The resized buffer may be partly written, so it is emptied to keep a failed call from
    // leaving bytes that look like a blob.
    out->clear();
    return false;
  }
  return true;
}

std::unique_ptr<DraftMessage> ConversationContentCodec::DecodeDraft(
    const std::vector<uint8_t>& content) const {
  std::unique_ptr<basic::CPBMessageDecoder> decoder = Parse(content);
  if (!decoder)
    return nullptr;
  auto draft = std::make_unique<DraftMessage>();
  draft->custom_info = decoder->GetStr(kDraftTextField);
  draft->edit_time = decoder->GetUInt64(kDraftEditTimeField);
  // The message is created only when the element field is present, so a draft of plain text keeps
  // a null message.
  if (decoder->Has(kDraftElementsField)) {
    auto message = std::make_unique<Message>();
    element_codec_.Decode(*decoder, kDraftElementsField, *message);
    // A message is read when one of its elements could be.
    if (!message->elements.empty())
      draft->message = std::move(message);
  }
  // A blob holding only mentions parses well but has none of the draft fields, and this check
  // reports it as no draft. A draft encoded with empty text, no elements and edit time 0 therefore
  // also reads back as null, while an edit time alone is enough to keep one.
  if (draft->custom_info.empty() && !draft->message && draft->edit_time == 0)
    return nullptr;
  return draft;
}

std::vector<ConversationGroupAtInfo> ConversationContentCodec::DecodeAtInfo(
    const std::vector<uint8_t>& content) const {
  std::vector<ConversationGroupAtInfo> at_list;
  std::unique_ptr<basic::CPBMessageDecoder> decoder = Parse(content);
  if (!decoder)
    return at_list;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kAtInfoField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> record =
        decoder->GetRepeatSubMessage(kAtInfoField, i);
    // An unreadable record is skipped and the remaining ones are still returned.
    if (!record)
      continue;
    ConversationGroupAtInfo at_info;
    const uint32_t types = record->GetRepeatUInt32Count(kAtTypesField);
    // Types keep their stored order and duplicates, and a number without a matching enumerator is
    // carried through as it is.
    for (uint32_t t = 0; t < types; ++t) {
      at_info.at_types.push_back(
          static_cast<GroupAtType>(record->GetRepeatUInt32(kAtTypesField, t)));
    }
    at_info.group_id = record->GetStr(kAtGroupIDField);
    at_info.at_message_sequence = record->GetUInt64(kAtMessageSequenceField);
    at_info.at_from_tiny_id = record->GetUInt64(kAtFromTinyIDField);
    at_info.sender_tiny_id = record->GetUInt64(kAtSenderTinyIDField);
    at_info.receiver_tiny_id = record->GetUInt64(kAtReceiverTinyIDField);
    at_info.sequence = record->GetUInt64(kAtSequenceField);
    at_info.random = record->GetUInt64(kAtRandomField);
    at_list.push_back(std::move(at_info));
  }
  return at_list;
}

}  // namespace conversation
}  // namespace im
