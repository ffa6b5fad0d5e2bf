/*
 * Decodes the result and the message list of a reply in one pass. It presets success, parses the
 * body, lets a non-zero result end the work early, and turns each record into a message. The
 * parsed decoder is handed over last, so a caller that passes in an empty |decoder| can take a
 * filled one as the sign of success and read its remaining fields from it.
 */
#include "core/module/message/codec/message_list_reply.h"

#include <utility>

#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/module/utility/message_decoder.h"

namespace im {
namespace message {

namespace {

constexpr char kCodeKey[] = "uint32_code";
constexpr char kErrorMessageKey[] = "bytes_err_msg";

}  // namespace

std::unique_ptr<imbase::Value> DecodeMessageListReply(
    const basic::YRCopyOnWriteBuffer& body,
    uint32_t records_field,
    uint64_t self_tiny_id,
    MessageList* messages,
    std::unique_ptr<basic::CPBMessageDecoder>* decoder) {
  auto reply = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  // Success is the default because field 1 may be absent; the failure paths below overwrite both
  // keys.
  reply->SetUint32Key(kCodeKey, 0);
  reply->SetStringKey(kErrorMessageKey, "");
  std::unique_ptr<basic::CPBMessageDecoder> parsed =
      basic::CreateDecoderFromBuffer(body);
  if (!parsed) {
    reply->SetUint32Key(kCodeKey, common::ERR_DECODE_RESPONSE_FAILED);
    reply->SetStringKey(kErrorMessageKey, "decode pb failed");
    return reply;
  }
  if (std::shared_ptr<basic::CPBMessageDecoder> result =
          parsed->GetSubMessage(1)) {
    const uint32_t code = result->GetUInt32(1);
    reply->SetUint32Key(kCodeKey, code);
    reply->SetStringKey(kErrorMessageKey, result->GetStr(2));
    if (code != 0)
      return reply;
  }
  const uint32_t count = parsed->GetRepeatSubMessageCount(records_field);
  // Counts from the current size because the list is appended to: 20 messages held and 15 records
  // reserve 35.
  messages->reserve(messages->size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> record =
        parsed->GetRepeatSubMessage(records_field, i);
    // A record that yields no message is skipped, so fewer than |count| may be added.
    if (std::shared_ptr<Message> message =
            MessageDecoder::Decode(record.get(), self_tiny_id)) {
      messages->push_back(std::move(message));
    }
  }
  *decoder = std::move(parsed);
  return reply;
}

}  // namespace message
}  // namespace im
