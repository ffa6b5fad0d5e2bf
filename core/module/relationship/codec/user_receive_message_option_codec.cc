/*
 * Turns per-peer receive options into protobuf bodies and back, for two service commands and for a
 * stored blob. Both reply decoders go through OpenReply, which settles the outcome first and hands
 * over a decoder only when the remaining fields may be read. Options on the wire pass through
 * ConvertUserMessageRecvOption in either direction, whereas the blob holds the enumeration's own
 * value, so the two forms must not be mixed. No state is kept between calls.
 */
#include "core/module/relationship/codec/user_receive_message_option_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace relationship {

namespace {

// Field 2 is a sequence in the get request but a peer tiny id in the set request, hence a separate
// constant for each meaning.
constexpr uint32_t kOwnTinyIDField = 1;
constexpr uint32_t kRequestSequenceField = 2;
constexpr uint32_t kSetTinyIDField = 2;
constexpr uint32_t kSetOptionField = 3;

constexpr uint32_t kResultField = 1;
constexpr uint32_t kResultCodeField = 1;
constexpr uint32_t kResultMessageField = 2;
constexpr uint32_t kReplySequenceField = 2;
constexpr uint32_t kPeerField = 3;
constexpr uint32_t kPeerTinyIDField = 1;
constexpr uint32_t kPeerOptionField = 2;

// Layout of the stored blob. A blob written earlier decodes only as long as these numbers stay the
// same.
constexpr uint32_t kEntryField = 1;
constexpr uint32_t kEntryUserIDField = 1;
constexpr uint32_t kEntryOptionField = 2;

constexpr char kDecodeFailed[] = "decode response failed";

// ReplyCode and ReplyMessage look up the same two keys, so a change of key here has to be matched
// there.
imbase::Value MakeOptionReply(uint32_t code, const std::string& message) {
  imbase::Value reply(imbase::Value::Type::kDict);
  reply.SetUint32Key(kOptionReplyCode, code);
  reply.SetStringKey(kOptionReplyMessage, message);
  return reply;
}

// Opens a reply: its decoder with |reply| set to 0 "OK", or null with
// |reply| set to the failure.
std::unique_ptr<basic::CPBMessageDecoder> OpenReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* reply) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder) {
    JOV_LOG(kError, kDecodeFailed);
    *reply = MakeOptionReply(common::ERR_DECODE_RESPONSE_FAILED, kDecodeFailed);
    return nullptr;
  }
  // An empty result message is a result of code 0.
  if (decoder->Has(kResultField) && !decoder->GetStr(kResultField).empty()) {
    std::shared_ptr<basic::CPBMessageDecoder> result =
        decoder->GetSubMessage(kResultField);
    if (!result) {
      JOV_LOG(kError, kDecodeFailed);
      *reply =
          MakeOptionReply(common::ERR_DECODE_RESPONSE_FAILED, kDecodeFailed);
      return nullptr;
    }
    const uint32_t code = result->GetUInt32(kResultCodeField);
    // Returning null here is what makes both decoders skip the other fields, so a refused request
    // leaves the caller's sequence and options untouched.
    if (code != 0) {
      *reply = MakeOptionReply(code, result->GetStr(kResultMessageField));
      return nullptr;
    }
  }
  *reply = MakeOptionReply(0, "OK");
  return decoder;
}

}  // namespace

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
UserReceiveMessageOptionCodec::EncodeGetUserReceiveMessageOptionRequest(
    uint64_t own_tiny_id,
    uint64_t sequence) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  encoder.AddUInt64(kRequestSequenceField, sequence);
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value
UserReceiveMessageOptionCodec::DecodeGetMessageReceiveOptionResponse(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t* sequence,
    std::map<uint64_t, UserMessageReceiveOption>* options) {
  // OpenReply assigns this on each of its paths, so it can be returned whether or not a decoder
  // comes back.
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder = OpenReply(body, &reply);
  if (!decoder)
    return reply;
  const uint32_t count = decoder->GetRepeatSubMessageCount(kPeerField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> peer =
        decoder->GetRepeatSubMessage(kPeerField, i);
    // One peer that cannot be read is passed over and does not fail the whole reply.
    if (!peer)
      continue;
    // Since emplace never overwrites, entries the caller already had in the map also win over the
    // reply. Pass an empty map to get the reply's options alone.
    options->emplace(peer->GetUInt64(kPeerTinyIDField),
                     common::util::ConvertUserMessageRecvOption(
                         peer->GetUInt32(kPeerOptionField)));
  }
  *sequence = decoder->GetUInt32(kReplySequenceField);
  return reply;
}

// static
std::unique_ptr<basic::YRCopyOnWriteBuffer>
UserReceiveMessageOptionCodec::EncodeSetUserReceiveMessageOptionRequest(
    uint64_t own_tiny_id,
    const std::set<uint64_t>& tiny_ids,
    UserMessageReceiveOption option) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt64(kOwnTinyIDField, own_tiny_id);
  // Field 2 is written once per peer. The set gives ascending order without duplicates, so {9, 7}
  // goes out as 7, then 9; an empty set writes no peer at all.
  for (uint64_t tiny_id : tiny_ids)
    encoder.AddUInt64(kSetTinyIDField, tiny_id);
  // The argument type picks the conversion: an enumeration value goes in here and the service's
  // form comes out, the reverse of the call in the get decoder.
  encoder.AddUInt32(kSetOptionField,
                    static_cast<uint32_t>(
                        common::util::ConvertUserMessageRecvOption(option)));
  return basic::CreateBufferFromEncoder(&encoder);
}

// static
imbase::Value
UserReceiveMessageOptionCodec::DecodeSetUserReceiveMessageOptionResponse(
    const basic::YRCopyOnWriteBuffer& body,
    uint64_t* sequence) {
  imbase::Value reply;
  std::unique_ptr<basic::CPBMessageDecoder> decoder = OpenReply(body, &reply);
  // The outcome is already in the reply; only the sequence depends on having a decoder.
  if (decoder)
    *sequence = decoder->GetUInt32(kReplySequenceField);
  return reply;
}

// static
std::string UserReceiveMessageOptionCodec::EncodeOptionBlob(
    const OptionMap& options) {
  if (options.empty())
    return std::string();
  basic::CPBMessageEncoder encoder;
  for (const auto& [user_id, option] : options) {
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        encoder.AddSubMessage(kEntryField);
    entry->AddStr(kEntryUserIDField, user_id);
    entry->AddUInt32(kEntryOptionField, static_cast<uint32_t>(option));
  }
  std::unique_ptr<basic::YRCopyOnWriteBuffer> buffer =
      basic::CreateBufferFromEncoder(&encoder);
  // A failed encoding yields the same empty string as an empty map; the log line is what tells
  // them apart.
  if (!buffer) {
    JOV_LOG(kError, "encode buffer failed");
    return std::string();
  }
  // The size is passed explicitly because protobuf bytes may contain zeros, which would cut a
  // string built from the pointer alone.
  return std::string(reinterpret_cast<const char*>(buffer->cdata()),
                     buffer->size());
}

// static
bool UserReceiveMessageOptionCodec::DecodeOptionBlob(const std::string& blob,
                                                     OptionMap* options) {
  // Clearing comes before every return, so options from an earlier call cannot survive an empty or
  // unreadable blob.
  options->clear();
  if (blob.empty())
    return true;
  basic::CPBMessageDecoder decoder;
  if (!decoder.Decode(blob.data(), blob.size())) {
    JOV_LOG(kError, "decode buffer failed");
    return false;
  }
  const uint32_t count = decoder.GetRepeatSubMessageCount(kEntryField);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder.GetRepeatSubMessage(kEntryField, i);
    if (!entry)
      continue;
    // The first entry for a user id wins before the filter below runs. With "a" at 1 followed by
    // "a" at 2, the 1 is stored, the 2 is refused, and the filter then removes "a" altogether.
    options->emplace(entry->GetStr(kEntryUserIDField),
                     static_cast<UserMessageReceiveOption>(
                         entry->GetUInt32(kEntryOptionField)));
  }
  // Only options other than 1 are ever held.
  std::erase_if(*options, [](const auto& entry) {
    return entry.first.empty() ||
           entry.second == UserMessageReceiveOption::kAutoReceive;
  });
  return true;
}

// static
int UserReceiveMessageOptionCodec::ReplyCode(const imbase::Value& reply) {
  // A value that is no dictionary, or has no code, reads as 0, which is also the code of success.
  if (!reply.is_dict())
    return 0;
  const imbase::Value* code = reply.FindKey(kOptionReplyCode);
  return code ? static_cast<int>(code->GetUint64()) : 0;
}

// static
std::string UserReceiveMessageOptionCodec::ReplyMessage(
    const imbase::Value& reply) {
  if (!reply.is_dict())
    return std::string();
  const std::string* message = reply.FindStringKey(kOptionReplyMessage);
  return message ? *message : std::string();
}

}  // namespace relationship
}  // namespace im
