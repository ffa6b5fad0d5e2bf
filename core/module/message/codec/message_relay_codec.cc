/*
 * Serialises a merged-forward message list, wraps it for upload, asks for a stored list by key,
 * and reads both replies. On the way out EncodeMessageList makes the list buffer and
 * EncodeMessageUploadRequest embeds it as bytes. On the way back DecodeMessageDownloadResponse
 * gives those bytes as a blob, which DecodeMessageList can read once they are in a buffer again.
 * The two reply decoders share DecodeReply for the code and text and then add their own fields.
 */
#include "core/module/message/codec/message_relay_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/module/utility/message_decoder.h"
#include "core/module/utility/message_encoder_codec.h"

namespace im {
namespace message {

namespace {

// Field 1 belongs to four separate bodies here, and field 3 is the stored list's key in an upload
// reply but the list itself in a download reply, so the constants are not interchangeable between
// bodies.
constexpr uint32_t kListMessageField = 1;
constexpr uint32_t kUploadListField = 1;
constexpr uint32_t kDownloadKeyField = 1;
constexpr uint32_t kReplyCodeField = 1;
constexpr uint32_t kReplyMessageField = 2;
constexpr uint32_t kReplyPbKeyField = 3;
constexpr uint32_t kReplyJsonKeyField = 4;
constexpr uint32_t kReplyListField = 3;

}  // namespace

MessageRelayCodec::MessageRelayCodec() = default;
MessageRelayCodec::~MessageRelayCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> MessageRelayCodec::EncodeMessageList(
    const std::vector<std::unique_ptr<Message>>& messages) {
  basic::CPBMessageEncoder encoder;
  for (const std::unique_ptr<Message>& message : messages) {
    // Tested before the submessage is added, so a null message leaves no empty record behind:
    // three entries with a null in the middle give two records.
    if (message) {
      MessageEncoderCodec::Encode(
          encoder.AddSubMessage(kListMessageField).get(), message.get(), true);
    }
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

MessageList MessageRelayCodec::DecodeMessageList(
    const basic::YRCopyOnWriteBuffer& buffer) {
  // The id is looked up during this call, which ties this overload to the logic thread; elsewhere,
  // pass an id obtained beforehand to the other one.
  return DecodeMessageList(buffer, GetSelfTinyID());
}

MessageList MessageRelayCodec::DecodeMessageList(
    const basic::YRCopyOnWriteBuffer& buffer,
    uint64_t self_tiny_id) {
  MessageList messages;
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(buffer);
  // Undecodable bytes and a list without records both come back as an empty MessageList; only the
  // log line tells them apart.
  if (!decoder) {
    JOV_LOG(kError, "decode relay buffer failed, invalid buffer");
    return messages;
  }
  const uint32_t count = decoder->GetRepeatSubMessageCount(kListMessageField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> record =
        decoder->GetRepeatSubMessage(kListMessageField, i);
    // Records that yield no message close up the list: if the second of three fails, the third
    // lands at index 1, so an index in the result need not match the record's.
    if (std::shared_ptr<Message> message =
            MessageDecoder::Decode(record.get(), self_tiny_id)) {
      messages.push_back(std::move(message));
    }
  }
  return messages;
}

std::unique_ptr<basic::YRCopyOnWriteBuffer>
MessageRelayCodec::EncodeMessageUploadRequest(
    std::unique_ptr<basic::YRCopyOnWriteBuffer> list) {
  if (!list || list->empty()) {
    JOV_LOG(kError, "invalid buffer");
    return nullptr;
  }
  basic::CPBMessageEncoder encoder;
  // |list| is owned by this call until it returns, so the bytes passed here stay valid while the
  // final buffer is built.
  encoder.AddBuf(kUploadListField, list->cdata(), list->size());
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<basic::YRCopyOnWriteBuffer>
MessageRelayCodec::EncodeMessageDownloadRequest(const std::string& key) {
  if (key.empty()) {
    JOV_LOG(kError, "invalid relay key");
    return nullptr;
  }
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(kDownloadKeyField, key);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
std::unique_ptr<basic::CPBMessageDecoder> MessageRelayCodec::DecodeReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* reply) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder) {
    reply->SetUint32Key(relay_key::kCode, common::ERR_DECODE_RESPONSE_FAILED);
    reply->SetStringKey(relay_key::kErrorMessage, "decode response failed");
    return nullptr;
  }
  // A non-zero code from the service still returns the decoder. Null means a parse failure only,
  // so the callers add their fields whatever the code is, and the user of the dictionary has to
  // check it.
  reply->SetUint32Key(relay_key::kCode, decoder->GetUInt32(kReplyCodeField));
  reply->SetStringKey(relay_key::kErrorMessage,
                      decoder->GetStr(kReplyMessageField));
  return decoder;
}

std::unique_ptr<imbase::Value> MessageRelayCodec::DecodeMessageUploadResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  auto reply = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  // After a parse failure the two keys are missing from the dictionary, not empty, so the code
  // should be looked at before they are read.
  if (std::unique_ptr<basic::CPBMessageDecoder> decoder =
          DecodeReply(body, reply.get())) {
    reply->SetStringKey(relay_key::kPbKey, decoder->GetStr(kReplyPbKeyField));
    reply->SetStringKey(relay_key::kJsonKey,
                        decoder->GetStr(kReplyJsonKeyField));
  }
  return reply;
}

std::unique_ptr<imbase::Value> MessageRelayCodec::DecodeMessageDownloadResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  auto reply = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  if (std::unique_ptr<basic::CPBMessageDecoder> decoder =
          DecodeReply(body, reply.get())) {
    // The list is binary protobuf, so it goes into a blob instead of a string value, copied by its
    // full length with zero bytes included.
    const std::string& list = decoder->GetStr(kReplyListField);
    reply->SetKey(relay_key::kMessageList,
                  imbase::Value(imbase::Value::BlobStorage(list.begin(),
                                                           list.end())));
  }
  return reply;
}

}  // namespace message
}  // namespace im
