/*
 * Moves values between a dictionary and protobuf messages, one named entry and one field number
 * per call. The encoding helpers touch the encoder only once the entry is found; the decoding ones
 * touch the dictionary only when the field brought something. Nested messages pass through a
 * caller's callback, which can call these helpers again for deeper levels. CreateBufferFromEncoder
 * and CreateDecoderFromBuffer stand at the outer ends, between the message objects and their
 * bytes.
 */
#include "core/common/codec/value_protobuf_helper.h"

#include <utility>

#include "base/logging.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace basic {

namespace {

// The entry |name| of the dictionary |value| when it has |type|; null
// otherwise (also when |value| is no dictionary).
const imbase::Value* FindEntry(const imbase::Value* value,
                               const char* name,
                               imbase::Value::Type type) {
  if (!value || !name || !value->is_dict())
    return nullptr;
  // The kind must match exactly, with no conversion: a kUint64 entry holding 5 is not found for
  // EncodeUInt32, which then writes nothing.
  return value->FindKeyOfType(name, type);
}

// Has runs last, after the null test on the decoder it depends on. When this is false the callers
// leave the dictionary alone, so a default stored beforehand survives an absent field.
bool CanDecode(const CPBMessageDecoder* decoder,
               uint32_t field,
               const imbase::Value* value,
               const char* name) {
  return decoder && value && name && value->is_dict() && decoder->Has(field);
}

}  // namespace

std::unique_ptr<YRCopyOnWriteBuffer> CreateBufferFromEncoder(
    const CPBMessageEncoder* encoder) {
  if (!encoder)
    return nullptr;
  const uint32_t size = encoder->BytesSize();
  // An encoder of size 0 gives null just as a failed encoding does, so callers cannot tell the two
  // apart by the result.
  if (size == 0)
    return nullptr;
  auto buffer = std::make_unique<YRCopyOnWriteBuffer>(size, size);
  if (!encoder->Encode(buffer->data(), buffer->size()))
    return nullptr;
  return buffer;
}

std::unique_ptr<CPBMessageDecoder> CreateDecoderFromBuffer(
    const YRCopyOnWriteBuffer& buffer) {
  // Protobuf allows a message of zero bytes, but here it gives null, the same as malformed input.
  if (buffer.empty())
    return nullptr;
  auto decoder = std::make_unique<CPBMessageDecoder>();
  if (!decoder->Decode(buffer.cdata(), buffer.size()))
    return nullptr;
  return decoder;
}

bool EncodeUInt32(const imbase::Value* value,
                  const char* name,
                  CPBMessageEncoder* encoder,
                  uint32_t field) {
  const imbase::Value* entry =
      FindEntry(value, name, imbase::Value::Type::kUint32);
  if (!entry || !encoder)
    return false;
  // Presence decides, not the value: an entry holding 0 is still handed to the encoder.
  encoder->AddUInt32(field, entry->GetUint32());
  return true;
}

bool EncodeUInt64(const imbase::Value* value,
                  const char* name,
                  CPBMessageEncoder* encoder,
                  uint32_t field) {
  const imbase::Value* entry =
      FindEntry(value, name, imbase::Value::Type::kUint64);
  if (!entry || !encoder)
    return false;
  encoder->AddUInt64(field, entry->GetUint64());
  return true;
}

bool EncodeBool(const imbase::Value* value,
                const char* name,
                CPBMessageEncoder* encoder,
                uint32_t field) {
  const imbase::Value* entry =
      FindEntry(value, name, imbase::Value::Type::kBool);
  if (!entry || !encoder)
    return false;
  encoder->AddBool(field, entry->GetBool());
  return true;
}

bool EncodeDouble(const imbase::Value* value,
                  const char* name,
                  CPBMessageEncoder* encoder,
                  uint32_t field) {
  const imbase::Value* entry =
      FindEntry(value, name, imbase::Value::Type::kDouble);
  if (!entry || !encoder)
    return false;
  encoder->AddDouble(field, entry->GetDouble());
  return true;
}

bool EncodeString(const imbase::Value* value,
                  const char* name,
                  CPBMessageEncoder* encoder,
                  uint32_t field) {
  const imbase::Value* entry =
      FindEntry(value, name, imbase::Value::Type::kString);
  if (!entry || !encoder)
    return false;
  encoder->AddStr(field, entry->GetString());
  return true;
}

bool EncodeMessage(const imbase::Value* value,
                   const char* name,
                   CPBMessageEncoder* encoder,
                   uint32_t field,
                   const EncodeCallback& callback) {
  if (!value || !name || !encoder || !callback || !value->is_dict())
    return false;
  // Looked up without a kind, so that an absent entry returns false while one that is no
  // dictionary stops the process at the CHECK below.
  const imbase::Value* entry = value->FindKey(name);
  if (!entry)
    return false;
  const imbase::Value& val = *entry;
  CHECK(val.is_dict());
  // The nested message is added before the callback fills it, so a failing callback does not take
  // it back. True therefore means that the entry was found, not that it was fully encoded.
  std::shared_ptr<CPBMessageEncoder> nested = encoder->AddSubMessage(field);
  if (!callback.Run(val, nested.get())) {
    JOV_LOG(kWarn, common::util::FormatString("Encode failure!Field:%s", name));
  }
  return true;
}

bool EncodeList(const imbase::Value* value,
                const char* name,
                CPBMessageEncoder* encoder,
                uint32_t field,
                const EncodeCallback& callback) {
  if (!encoder || !callback)
    return false;
  const imbase::Value* entry =
      FindEntry(value, name, imbase::Value::Type::kList);
  if (!entry)
    return false;
  // Each item adds its nested message even when its callback fails: three items with a failing
  // second still make three messages. The kind of an item is not checked here, so the callback
  // must cope with any.
  for (const imbase::Value& item : entry->GetList()) {
    std::shared_ptr<CPBMessageEncoder> nested = encoder->AddSubMessage(field);
    if (!callback.Run(item, nested.get())) {
      JOV_LOG(kWarn,
              common::util::FormatString("Encode failure!Field:%s", name));
    }
  }
  return true;
}

bool DecodeUInt32(const CPBMessageDecoder* decoder,
                  uint32_t field,
                  imbase::Value* value,
                  const char* name) {
  if (!CanDecode(decoder, field, value, name))
    return false;
  value->SetUint32Key(name, decoder->GetUInt32(field));
  return true;
}

bool DecodeUInt64(const CPBMessageDecoder* decoder,
                  uint32_t field,
                  imbase::Value* value,
                  const char* name) {
  if (!CanDecode(decoder, field, value, name))
    return false;
  value->SetUint64Key(name, decoder->GetUInt64(field));
  return true;
}

bool DecodeBool(const CPBMessageDecoder* decoder,
                uint32_t field,
                imbase::Value* value,
                const char* name) {
  if (!CanDecode(decoder, field, value, name))
    return false;
  value->SetBoolKey(name, decoder->GetBool(field));
  return true;
}

bool DecodeString(const CPBMessageDecoder* decoder,
                  uint32_t field,
                  imbase::Value* value,
                  const char* name) {
  if (!CanDecode(decoder, field, value, name))
    return false;
  value->SetStringKey(name, decoder->GetStr(field));
  return true;
}

bool DecodeMessage(const CPBMessageDecoder* decoder,
                   uint32_t field,
                   imbase::Value* value,
                   const char* name,
                   const DecodeCallback& callback) {
  if (!callback || !CanDecode(decoder, field, value, name))
    return false;
  std::shared_ptr<CPBMessageDecoder> nested = decoder->GetSubMessage(field);
  // Unlike in DecodeList, a none result is neither logged nor dropped: the key is set to it and
  // the call still returns true.
  value->SetKey(name, callback.Run(nested.get()));
  return true;
}

bool DecodeList(const CPBMessageDecoder* decoder,
                uint32_t field,
                imbase::Value* value,
                const char* name,
                const DecodeCallback& callback) {
  if (!decoder || !value || !name || !callback || !value->is_dict())
    return false;
  imbase::Value list(imbase::Value::Type::kList);
  const uint32_t count = decoder->GetRepeatSubMessageCount(field);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<CPBMessageDecoder> nested =
        decoder->GetRepeatSubMessage(field, i);
    imbase::Value item = callback.Run(nested.get());
    // Later items move up: of three messages with a failing second, the list holds the first and
    // third at positions 0 and 1.
    if (item.is_none()) {
      JOV_LOG(kWarn,
              common::util::FormatString("Decode Failure!field:%s", name));
      continue;
    }
    list.Append(std::move(item));
  }
  // With nothing decoded, an entry stored earlier under the name stays. An empty list does not
  // survive a round trip: EncodeList adds no message for it, and no key is set here.
  if (!list.GetList().empty())
    value->SetKey(name, std::move(list));
  return true;
}

}  // namespace basic
}  // namespace im
