/*
 * Translates the settings dictionary to protobuf bytes and back. Encode and Decode handle the
 * top-level message and hand each nested record to a static helper for its type, and every Encode
 * helper has a Decode twin. The twins must agree on key, field number and value type, or a setting
 * is lost between one save and the next load. SystemConfig builds the dictionary before Encode and
 * applies it after Decode.
 */
#include "core/common/systemconfig/config_codec.h"

#include "base/bind.h"
#include "core/common/codec/value_protobuf_helper.h"

namespace im {
namespace common {

namespace k = config_key;

ConfigCodec::ConfigCodec() = default;
ConfigCodec::~ConfigCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> ConfigCodec::Encode(
    const imbase::Value& value) {
  basic::CPBMessageEncoder encoder;
  // One helper serves both address lists, so a field added for pushed addresses appears in anycast
  // records too.
  const auto addr = imbase::BindRepeating(&ConfigCodec::EncodeSsoAddr);
  basic::EncodeList(&value, k::kPushAddresses, &encoder, 1, addr);
  // The calls don't follow the field numbers (10, then 7 to 9, then 2), while Decode asks for them
  // in ascending order. That works because protobuf identifies a field by its number and not by
  // its position.
  basic::EncodeBool(&value, k::kFirstPushIPPrior, &encoder, 10);
  basic::EncodeList(&value, k::kAnycastAddresses, &encoder, 7, addr);
  basic::EncodeBool(&value, k::kAnycastEnabled, &encoder, 8);
  basic::EncodeUInt32(&value, k::kAnycastCacheTimeout, &encoder, 9);
  basic::EncodeList(&value, k::kTickets, &encoder, 2,
                    imbase::BindRepeating(&ConfigCodec::EncodeTicketInfo));
  basic::EncodeUInt32(&value, k::kLogLastUploadTime, &encoder, 3);
  basic::EncodeBool(&value, k::kLogAutoUpload, &encoder, 4);
  basic::EncodeUInt32(&value, k::kFirstReportDelay, &encoder, 5);
  basic::EncodeUInt32(&value, k::kReportInterval, &encoder, 6);
  // Only a dictionary is searched for the nested record; with any other type of value it is simply
  // not written.
  if (const imbase::Value* server =
          value.is_dict() ? value.FindDictKey(k::kServerConfig) : nullptr) {
    // The record is written even when all its fields are empty.
    std::shared_ptr<basic::CPBMessageEncoder> nested =
        encoder.AddSubMessage(11);
    EncodeServerConfig(*server, nested.get());
  }
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> ConfigCodec::Decode(
    const basic::YRCopyOnWriteBuffer& buffer) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(buffer);
  // Null tells the caller that the bytes can't be read at all; SystemConfig::Load then reports a
  // failed decode and applies nothing.
  if (!decoder)
    return nullptr;
  auto value = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  const auto addr = imbase::BindRepeating(&ConfigCodec::DecodeSsoAddr);
  basic::DecodeList(decoder.get(), 1, value.get(), k::kPushAddresses, addr);
  basic::DecodeList(decoder.get(), 2, value.get(), k::kTickets,
                    imbase::BindRepeating(&ConfigCodec::DecodeTicketInfo));
  basic::DecodeUInt32(decoder.get(), 3, value.get(), k::kLogLastUploadTime);
  basic::DecodeBool(decoder.get(), 4, value.get(), k::kLogAutoUpload);
  basic::DecodeUInt32(decoder.get(), 5, value.get(), k::kFirstReportDelay);
  basic::DecodeUInt32(decoder.get(), 6, value.get(), k::kReportInterval);
  basic::DecodeList(decoder.get(), 7, value.get(), k::kAnycastAddresses, addr);
  basic::DecodeBool(decoder.get(), 8, value.get(), k::kAnycastEnabled);
  basic::DecodeUInt32(decoder.get(), 9, value.get(), k::kAnycastCacheTimeout);
  basic::DecodeBool(decoder.get(), 10, value.get(), k::kFirstPushIPPrior);
  basic::DecodeMessage(decoder.get(), 11, value.get(), k::kServerConfig,
                       imbase::BindRepeating(&ConfigCodec::DecodeServerConfig));
  return value;
}

// static
bool ConfigCodec::EncodeSsoAddr(const imbase::Value& value,
                                basic::CPBMessageEncoder* encoder) {
  // Field numbers count within their own message: 1 here is the IP, while 1 at the top level is
  // the pushed-address list.
  basic::EncodeString(&value, k::kIP, encoder, 1);
  basic::EncodeUInt32(&value, k::kPort, encoder, 2);
  basic::EncodeString(&value, k::kNetType, encoder, 3);
  // No field is checked here, so a record is reported as encoded whatever it holds; the other two
  // Encode helpers do the same.
  return true;
}

// static
bool ConfigCodec::EncodeTicketInfo(const imbase::Value& value,
                                   basic::CPBMessageEncoder* encoder) {
  basic::EncodeUInt32(&value, k::kSdkAppID, encoder, 1);
  basic::EncodeString(&value, k::kUserID, encoder, 2);
  basic::EncodeUInt64(&value, k::kTinyID, encoder, 3);
  // The three secrets pass through unchanged. SystemConfig seals them before Encode and opens them
  // after Decode, so no key is needed here, and a sealed value holds arbitrary bytes rather than
  // readable text.
  basic::EncodeString(&value, k::kA2, encoder, 4);
  basic::EncodeString(&value, k::kD2, encoder, 5);
  basic::EncodeString(&value, k::kD2Key, encoder, 6);
  return true;
}

// static
bool ConfigCodec::EncodeServerConfig(const imbase::Value& value,
                                     basic::CPBMessageEncoder* encoder) {
  basic::EncodeUInt64(&value, k::kVersion, encoder, 1);
  basic::EncodeString(&value, k::kJsonConfig, encoder, 2);
  // The time is 32 bits wide in the file; SystemConfig narrows its own value before it gets here.
  basic::EncodeUInt32(&value, k::kExpiredTime, encoder, 3);
  return true;
}

// static
imbase::Value ConfigCodec::DecodeSsoAddr(
    const basic::CPBMessageDecoder* decoder) {
  imbase::Value value(imbase::Value::Type::kDict);
  basic::DecodeString(decoder, 1, &value, k::kIP);
  basic::DecodeUInt32(decoder, 2, &value, k::kPort);
  basic::DecodeString(decoder, 3, &value, k::kNetType);
  return value;
}

// static
imbase::Value ConfigCodec::DecodeTicketInfo(
    const basic::CPBMessageDecoder* decoder) {
  imbase::Value value(imbase::Value::Type::kDict);
  basic::DecodeUInt32(decoder, 1, &value, k::kSdkAppID);
  basic::DecodeString(decoder, 2, &value, k::kUserID);
  basic::DecodeUInt64(decoder, 3, &value, k::kTinyID);
  // These may be sealed or plain; telling the two apart is left to SystemConfig::ApplyFileValue.
  basic::DecodeString(decoder, 4, &value, k::kA2);
  basic::DecodeString(decoder, 5, &value, k::kD2);
  basic::DecodeString(decoder, 6, &value, k::kD2Key);
  return value;
}

// static
imbase::Value ConfigCodec::DecodeServerConfig(
    const basic::CPBMessageDecoder* decoder) {
  imbase::Value value(imbase::Value::Type::kDict);
  basic::DecodeUInt64(decoder, 1, &value, k::kVersion);
  basic::DecodeString(decoder, 2, &value, k::kJsonConfig);
  basic::DecodeUInt32(decoder, 3, &value, k::kExpiredTime);
  return value;
}

}  // namespace common
}  // namespace im
