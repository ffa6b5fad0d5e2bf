/*
 * Builds the request bodies and parses the replies that turn tiny ids into user ids and back. Both
 * requests open with the same head, written by AddHead, and both replies go through DecodeReply,
 * so the direction matters only in how the requested ids are encoded. IDConvertor checks the code
 * of a decoded reply first and looks for the pair list only when it is 0.
 */
#include "core/module/idconvertor/codec/id_convertor_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"

namespace im {

namespace {

// Field numbers count within their own message, so the repeated values do not clash: field 1 of
// the head is the app id in a request and the code in a reply.
constexpr uint32_t kHeadField = 1;
constexpr uint32_t kHeadAppIDField = 1;
constexpr uint32_t kHeadCodeField = 1;
constexpr uint32_t kHeadMessageField = 2;
constexpr uint32_t kEntryField = 2;
constexpr uint32_t kUserIDField = 3;
constexpr uint32_t kTinyIDField = 4;

void AddHead(basic::CPBMessageEncoder* encoder, uint32_t sdk_app_id) {
  encoder->AddSubMessage(kHeadField)->AddUInt32(kHeadAppIDField, sdk_app_id);
}

}  // namespace

IDConvertorCodec::IDConvertorCodec() = default;
IDConvertorCodec::~IDConvertorCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> IDConvertorCodec::EncodeFromTinyID(
    uint32_t sdk_app_id,
    const std::set<uint64_t>& tiny_ids) {
  basic::CPBMessageEncoder encoder;
  AddHead(&encoder, sdk_app_id);
  // The bare number goes directly into field 2, while EncodeFromUserID wraps each id in a message
  // there.
  for (uint64_t tiny_id : tiny_ids)
    encoder.AddUInt64(kEntryField, tiny_id);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<basic::YRCopyOnWriteBuffer> IDConvertorCodec::EncodeFromUserID(
    uint32_t sdk_app_id,
    const std::set<std::string>& user_ids) {
  basic::CPBMessageEncoder encoder;
  AddHead(&encoder, sdk_app_id);
  for (const std::string& user_id : user_ids)
    encoder.AddSubMessage(kEntryField)->AddStr(kUserIDField, user_id);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> IDConvertorCodec::DecodeToUserID(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeReply(body);
}

std::unique_ptr<imbase::Value> IDConvertorCodec::DecodeToTinyID(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeReply(body);
}

// static
std::unique_ptr<imbase::Value> IDConvertorCodec::DecodeReply(
    const basic::YRCopyOnWriteBuffer& body) {
  auto reply = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  reply->SetUint32Key(id_key::kCode, 0);
  reply->SetStringKey(id_key::kErrorMessage, "");
  // Code 0 but no list: ReadPairs in id_convertor.cc treats the lacking list as a failed request,
  // unlike a list that is empty.
  if (body.empty())
    return reply;
  basic::CPBMessageDecoder decoder;
  if (!decoder.Decode(body.cdata(), body.size())) {
    reply->SetUint32Key(id_key::kCode, common::ERR_DECODE_RESPONSE_FAILED);
    reply->SetStringKey(id_key::kErrorMessage, "decode pb failed");
    return reply;
  }
  // A reply without a head counts as a success, just as a head with code 0 does.
  if (std::shared_ptr<basic::CPBMessageDecoder> head =
          decoder.GetSubMessage(kHeadField)) {
    const uint32_t code = head->GetUInt32(kHeadCodeField);
    if (code != 0) {
      reply->SetUint32Key(id_key::kCode, code);
      reply->SetStringKey(id_key::kErrorMessage,
                          head->GetStr(kHeadMessageField));
      return reply;
    }
  }
  imbase::Value pairs(imbase::Value::Type::kList);
  const uint32_t count = decoder.GetRepeatSubMessageCount(kEntryField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder.GetRepeatSubMessage(kEntryField, i);
    imbase::Value pair(imbase::Value::Type::kDict);
    pair.SetUint64Key(id_key::kTinyID, entry->GetUInt64(kTinyIDField));
    pair.SetStringKey(id_key::kUserID, entry->GetStr(kUserIDField));
    pairs.Append(std::move(pair));
  }
  // Set even when no pair came, so a reply that names none of the ids still carries a list; the
  // convertor then marks the ids it asked for as unknown instead of ending the conversion as
  // failed.
  reply->SetKey(id_key::kPairs, std::move(pairs));
  return reply;
}

}  // namespace im
