/*
 * Writes the delete requests for one-to-one and group messages and turns either reply into a
 * dictionary of a code and a text. A one-to-one request repeats a full entry for each key, while a
 * group request names the group and the user once and repeats only the sequence. Both replies have
 * the same layout and go through one helper, which reports a body it cannot parse as a code in the
 * dictionary too.
 */
#include "core/module/message/codec/cloud_message_delete_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace message {

namespace {

// One-to-one request.
constexpr uint32_t kC2CMessageField = 1;
// These numbers apply inside one kC2CMessageField entry, so they may repeat the number used at the
// top level.
constexpr uint32_t kC2CSenderTinyIDField = 1;
constexpr uint32_t kC2CReceiverTinyIDField = 2;
constexpr uint32_t kC2CSequenceField = 3;
constexpr uint32_t kC2CRandomField = 4;
constexpr uint32_t kC2CServerTimeField = 5;

// Group request.
constexpr uint32_t kGroupKindField = 1;
// A value and not a field number: it is what kGroupKindField carries.
constexpr uint32_t kGroupKind = 2;
constexpr uint32_t kGroupMessagesField = 3;
// From here on the numbers apply inside the kGroupMessagesField record.
constexpr uint32_t kGroupIDField = 1;
constexpr uint32_t kGroupSequenceField = 2;
constexpr uint32_t kGroupTinyIDField = 3;

// Both replies.
constexpr uint32_t kResultField = 1;
constexpr uint32_t kResultCodeField = 1;
constexpr uint32_t kResultMessageField = 2;

imbase::Value Reply(uint32_t code, const std::string& message) {
  imbase::Value reply(imbase::Value::Type::kDict);
  reply.SetUint32Key(delete_key::kCode, code);
  reply.SetStringKey(delete_key::kErrorMessage, message);
  return reply;
}

imbase::Value DecodeResponse(const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder) {
    JOV_LOG(kError, "decode response failed");
    return Reply(common::ERR_DECODE_RESPONSE_FAILED, "decode response failed");
  }
  std::shared_ptr<basic::CPBMessageDecoder> result =
      decoder->GetSubMessage(kResultField);
  // A missing result record is read as code 0. With code 0 the answer is "OK", and a text sent
  // along with it is not passed on.
  const uint32_t code = result ? result->GetUInt32(kResultCodeField) : 0;
  if (code == 0)
    return Reply(0, "OK");
  // |result| cannot be null here, since a code other than 0 comes only from it.
  const std::string message = result->GetStr(kResultMessageField);
  // Only the logged text is escaped; the dictionary gets it as received.
  JOV_LOG(kError, common::util::FormatString(
                      "error_code:%d|error_message:%s", static_cast<int>(code),
                      common::util::EscapeForLog(message).c_str()));
  return Reply(code, message);
}

}  // namespace

CloudMessageDeleteCodec::CloudMessageDeleteCodec() = default;
CloudMessageDeleteCodec::~CloudMessageDeleteCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer>
CloudMessageDeleteCodec::EncodeDeleteC2CCloudMessageRequest(
    const std::vector<MessageKey>& keys) {
  basic::CPBMessageEncoder encoder;
  // With no keys the loop adds nothing, and the encoder stays without fields.
  for (const MessageKey& key : keys) {
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        encoder.AddSubMessage(kC2CMessageField);
    entry->AddUInt64(kC2CSenderTinyIDField, key.sender_tiny_id);
    entry->AddUInt64(kC2CReceiverTinyIDField, key.receiver_tiny_id);
    // The sequence and the server time are cut to their low 32 bits, while the random keeps 64.
    entry->AddUInt32(kC2CSequenceField, static_cast<uint32_t>(key.sequence));
    entry->AddUInt64(kC2CRandomField, key.random);
    entry->AddUInt32(kC2CServerTimeField,
                     static_cast<uint32_t>(key.server_time));
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<basic::YRCopyOnWriteBuffer>
CloudMessageDeleteCodec::EncodeDeleteGroupCloudMessageRequest(
    const std::string& group_id,
    uint64_t tiny_id,
    const std::vector<MessageKey>& keys) {
  // The kind, the group id and the user id do not depend on the keys, so without this check an
  // empty list would still produce a request.
  if (keys.empty())
    return nullptr;
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(kGroupKindField, kGroupKind);
  std::shared_ptr<basic::CPBMessageEncoder> messages =
      encoder.AddSubMessage(kGroupMessagesField);
  messages->AddStr(kGroupIDField, group_id);
  messages->AddUInt64(kGroupTinyIDField, tiny_id);
  // Only the sequence of a key is sent, so all the keys must belong to |group_id|. Duplicates are
  // kept: sequences 5, 7, 5 add the field three times.
  for (const MessageKey& key : keys)
    messages->AddUInt32(kGroupSequenceField,
                        static_cast<uint32_t>(key.sequence));
  return basic::CreateBufferFromEncoder(&encoder);
}

imbase::Value CloudMessageDeleteCodec::DecodeDeleteC2CCloudMessageResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeResponse(body);
}

imbase::Value CloudMessageDeleteCodec::DecodeDeleteGroupCloudMessageResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeResponse(body);
}

}  // namespace message
}  // namespace im
