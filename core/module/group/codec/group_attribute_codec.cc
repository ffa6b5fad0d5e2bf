/*
 * Builds the requests that set, delete, clear and fetch the attributes of a live room, and decodes
 * their replies. Payload writes the form number and opens the matching sub-message, which the
 * public encoders fill before FinishBody; initialise and update share EncodeSet and differ in the
 * form alone. Both gets share DecodeGet and differ in the reply field they look in, so a reply
 * must go to the decoder that pairs with its request. Field numbers inside the payload shift
 * between forms and cannot be copied from one encoder to another.
 */
#include "core/module/group/codec/group_attribute_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/module/group/codec/group_codec_util.h"

namespace im {
namespace group {

namespace {

using basic::CPBMessageDecoder;
using basic::CPBMessageEncoder;
using basic::YRCopyOnWriteBuffer;

// Used for gets and for result-only replies alike, so a body that cannot be parsed is reported
// with the same text, which the header documents word for word.
constexpr char kParseFailed[] = "prase response failed";

// A request of |form| whose payload the caller fills.
std::shared_ptr<CPBMessageEncoder> Payload(CPBMessageEncoder* encoder,
                                           uint32_t form) {
  // The form number and the payload's field must agree: form 1 opens field 2, while form 2 writes
  // 2 into field 1 and opens field 3. The returned encoder belongs to the request and has to be
  // filled before the request is finished.
  encoder->AddUInt32(1, form);
  return encoder->AddSubMessage(form == 1 ? 2 : 3);
}

std::unique_ptr<YRCopyOnWriteBuffer> EncodeSet(uint32_t form,
                                               const std::string& group_id,
                                               const std::string& key,
                                               const std::map<std::string,
                                                              std::string>&
                                                   attributes) {
  CPBMessageEncoder encoder;
  std::shared_ptr<CPBMessageEncoder> payload = Payload(&encoder, form);
  payload->AddStr(1, group_id);
  payload->AddStr(3, key);
  AddKeyValues(payload.get(), 2, attributes);
  return FinishBody(encoder);
}

// The attributes in |field| of a get reply.
imbase::Value DecodeGet(const YRCopyOnWriteBuffer& body,
                        uint32_t field,
                        std::map<std::string, std::string>* attributes) {
  imbase::Value result;
  std::unique_ptr<CPBMessageDecoder> reply =
      OpenGroupReply(body, &result, 0, kParseFailed);
  if (!reply)
    return result;
  // The decoded map replaces the caller's map instead of merging into it: with {"a": "1"} held and
  // {"b": "2"} in the reply, just "b" remains. A caller that fetched listed keys must merge them
  // into its own cache.
  std::map<std::string, std::string> decoded;
  // A reply without this field still succeeds and leaves the caller with an empty map.
  if (std::shared_ptr<CPBMessageDecoder> data = reply->GetSubMessage(field)) {
    ReadKeyValues(*data, 1, &decoded);
    // Drops the entry with an empty key after reading, so {"": "x", "a": "1"} becomes {"a": "1"}.
    decoded.erase(std::string());
  }
  *attributes = std::move(decoded);
  return result;
}

}  // namespace

GroupAttributeCodec::GroupAttributeCodec() = default;

GroupAttributeCodec::~GroupAttributeCodec() = default;

std::unique_ptr<YRCopyOnWriteBuffer> GroupAttributeCodec::EncodeInitRequest(
    const std::string& group_id,
    const std::string& key,
    const Attributes& attributes) const {
  return EncodeSet(1, group_id, key, attributes);
}

std::unique_ptr<YRCopyOnWriteBuffer> GroupAttributeCodec::EncodeUpdateRequest(
    const std::string& group_id,
    const std::string& key,
    const Attributes& attributes) const {
  return EncodeSet(2, group_id, key, attributes);
}

std::unique_ptr<YRCopyOnWriteBuffer> GroupAttributeCodec::EncodeDeleteRequest(
    const std::string& group_id,
    const std::string& key,
    const std::vector<std::string>& keys) const {
  CPBMessageEncoder encoder;
  std::shared_ptr<CPBMessageEncoder> payload = Payload(&encoder, 1);
  payload->AddStr(1, group_id);
  payload->AddStr(3, key);
  // Names are repeated values of field 2. An empty list adds none and the request stays form 1;
  // clearing everything is a separate form, built by EncodeClearRequest.
  for (const std::string& name : keys)
    payload->AddStr(2, name);
  return FinishBody(encoder);
}

std::unique_ptr<YRCopyOnWriteBuffer> GroupAttributeCodec::EncodeClearRequest(
    const std::string& group_id,
    const std::string& key) const {
  CPBMessageEncoder encoder;
  std::shared_ptr<CPBMessageEncoder> payload = Payload(&encoder, 2);
  payload->AddStr(1, group_id);
  // With no list of names in this form, the key moves up to field 2 from the field 3 it has in a
  // delete by name.
  payload->AddStr(2, key);
  return FinishBody(encoder);
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupAttributeCodec::EncodeGetAllAttributeRequest(const std::string& group_id,
                                                  const std::string& key,
                                                  uint64_t number) const {
  CPBMessageEncoder encoder;
  std::shared_ptr<CPBMessageEncoder> payload = Payload(&encoder, 1);
  payload->AddStr(1, group_id);
  // The number sits in field 2 here, but in field 3 when keys are listed, because the names take
  // field 2 there and push the key to field 4.
  payload->AddUInt64(2, number);
  payload->AddStr(3, key);
  payload->AddUInt32(4, 1);
  return FinishBody(encoder);
}

std::unique_ptr<YRCopyOnWriteBuffer>
GroupAttributeCodec::EncodeGetSpecialAttributeRequest(
    const std::string& group_id,
    const std::string& key,
    uint64_t number,
    const std::vector<std::string>& keys) const {
  CPBMessageEncoder encoder;
  std::shared_ptr<CPBMessageEncoder> payload = Payload(&encoder, 2);
  payload->AddStr(1, group_id);
  for (const std::string& name : keys)
    payload->AddStr(2, name);
  payload->AddUInt64(3, number);
  payload->AddStr(4, key);
  payload->AddUInt32(5, 1);
  return FinishBody(encoder);
}

imbase::Value GroupAttributeCodec::DecodeResultResponse(
    const YRCopyOnWriteBuffer& body) const {
  return DecodeResultOnly(body, kParseFailed);
}

imbase::Value GroupAttributeCodec::DecodeGetAllAttributeResponse(
    const YRCopyOnWriteBuffer& body,
    Attributes* attributes) const {
  // Given the reply to a listed-keys get, this would find no field 3 and report success with no
  // attributes.
  return DecodeGet(body, 3, attributes);
}

imbase::Value GroupAttributeCodec::DecodeGetSpecialAttributeResponse(
    const YRCopyOnWriteBuffer& body,
    Attributes* attributes) const {
  return DecodeGet(body, 4, attributes);
}

}  // namespace group
}  // namespace im
