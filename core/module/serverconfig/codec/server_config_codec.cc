/*
 * Encodes the configuration request and turns the two kinds of configuration body into keyed
 * dictionaries. Both decoders start from a dictionary that already says success, try to open the
 * body and return early with the error marked when that fails. The reply is then copied field by
 * field, whereas the control push is driven by a constant table that maps record and field numbers
 * to dictionary keys.
 */
#include "core/module/serverconfig/codec/server_config_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"

namespace im {

namespace {

namespace k = server_config_key;

// One sub-field of a control record.
struct ControlField {
  uint32_t field;
  bool is_bool;
  const char* key;
};

// A record with fewer than four sub-fields leaves the remaining slots zero-initialised; their null
// key marks them as unused.
struct ControlRecord {
  uint32_t field;
  ControlField sub_fields[4];
};

// A new sub-field needs only an entry here, but a fifth one in a record also needs a larger array.
// The flag picks both the getter and the dictionary type, so it must agree with the key's readers.
constexpr ControlRecord kControlRecords[] = {
    {1,
     {{1, true, k::kLogAutoUpload},
      {2, false, k::kFirstReportTime},
      {3, false, k::kReportInterval}}},
    {2,
     {{1, true, k::kUseAnycast},
      {2, false, k::kAnycastTimeout},
      {3, false, k::kHttpDnsTimeout},
      {4, true, k::kFirstPushIPPrior}}},
    {3,
     {{1, false, k::kGroupInfoExpired},
      {2, false, k::kGroupMemberInfoExpired},
      {3, false, k::kChatRoomInfoExpired}}},
    {4, {{1, false, k::kUserInfoExpired}, {2, false, k::kFriendInfoExpired}}},
};

std::unique_ptr<imbase::Value> NewResult() {
  auto result = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  result->SetUint32Key(k::kCode, 0);
  result->SetStringKey(k::kErrorMessage, "");
  return result;
}

// The decoder of |body|, or null after marking |result| undecodable.
std::unique_ptr<basic::CPBMessageDecoder> Open(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* result) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder) {
    result->SetUint32Key(k::kCode, common::ERR_DECODE_RESPONSE_FAILED);
    result->SetStringKey(k::kErrorMessage, "decode pb failed");
  }
  return decoder;
}

}  // namespace

ServerConfigCodec::ServerConfigCodec() = default;
ServerConfigCodec::~ServerConfigCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer>
ServerConfigCodec::EncodeServerConfigRequest(uint32_t sdk_app_id,
                                             uint64_t version) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(1, sdk_app_id);
  encoder.AddUInt64(2, version);
  return basic::CreateBufferFromEncoder(&encoder);
}

std::unique_ptr<imbase::Value> ServerConfigCodec::DecodeServerConfigResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<imbase::Value> result = NewResult();
  std::unique_ptr<basic::CPBMessageDecoder> decoder = Open(body, result.get());
  if (!decoder)
    return result;
  // This is the code the service put inside the record. kCode tells only whether the body could be
  // decoded, so a reader has to look at both.
  result->SetIntKey(k::kErrorCode, decoder->GetInt32(1));
  result->SetStringKey(k::kRecordMessage, decoder->GetStr(2));
  result->SetUint32Key(k::kSdkAppID, decoder->GetUInt32(3));
  result->SetUint64Key(k::kVersion, decoder->GetUInt64(4));
  result->SetStringKey(k::kJsonConfig, decoder->GetStr(5));
  result->SetUint32Key(k::kExpiredTime, decoder->GetUInt32(6));
  return result;
}

std::unique_ptr<imbase::Value> ServerConfigCodec::DecodeServerConfigPushed(
    const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<imbase::Value> result = NewResult();
  std::unique_ptr<basic::CPBMessageDecoder> decoder = Open(body, result.get());
  if (!decoder)
    return result;
  // A body whose record 2 carries only sub-field 2 with value 5 adds a single key, kAnycastTimeout
  // = 5; the absent records are skipped.
  for (const ControlRecord& record : kControlRecords) {
    std::shared_ptr<basic::CPBMessageDecoder> nested =
        decoder->GetSubMessage(record.field);
    if (!nested)
      continue;
    for (const ControlField& sub : record.sub_fields) {
      // The key test passes over unused slots, such as the last two of record 4. Has tells a value
      // sent as 0 or false from one that was not sent.
      if (!sub.key || !nested->Has(sub.field))
        continue;
      if (sub.is_bool)
        result->SetBoolKey(sub.key, nested->GetBool(sub.field));
      else
        result->SetUint32Key(sub.key, nested->GetUInt32(sub.field));
    }
  }
  return result;
}

}  // namespace im
