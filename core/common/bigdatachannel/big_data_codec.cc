/*
 * Builds and reads the messages of the key exchange and of the apply exchange that yields a
 * resource's URL. The key answer fills a DownloadKeyAndAddress, and both halves of the apply
 * exchange need that record: its key seals the request body and opens the download info in the
 * answer, and its ticket goes into the request head. Encoders report failure by an empty buffer,
 * decoders by a dictionary with an error code and a message, where code 0 means success. No state
 * is kept between calls, so the caller has to pass the same record to both apply methods.
 */
#include "core/common/bigdatachannel/big_data_codec.h"

#include <string.h>

#include <memory>
#include <utility>

#include "base/memory/scoped_refptr.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/qep/uq_tea.h"
#include "core/basic/random_generator.h"
#include "core/basic/time_helper.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"

namespace im {
namespace common {

namespace {

constexpr uint64_t kKeyRequestType = 35;
constexpr uint32_t kKeyRequestFourth = 3;
// Each is sent as an entry of its own in field 5. Type 1 is the one BigDataChannel sends applies
// to, and type 4 is kExtraServiceType below.
constexpr uint32_t kKeyRequestServiceTypes[] = {1, 2, 4};
constexpr uint32_t kApplyHeadFifth = 3;
constexpr uint32_t kApplyHeadEighth = 1;
// The server whose extra fields go into the apply body.
constexpr uint32_t kExtraServiceType = 4;
constexpr uint32_t kAddressKind = 1;

constexpr char kErrorCode[] = "error_code";
constexpr char kErrorMessage[] = "error_message";

// Both keys are set on success too, so callers can read the code and the text in the same way for
// either outcome.
imbase::Value Result(int code, const std::string& message) {
  imbase::Value result(imbase::Value::Type::kDict);
  result.SetIntKey(kErrorCode, code);
  result.SetStringKey(kErrorMessage, message);
  return result;
}

imbase::Value Failure(const std::string& message) {
  JOV_LOG(kError, message);
  return Result(ERR_DECODE_RESPONSE_FAILED, message);
}

// Writes the highest byte first, whatever the machine's byte order: 300 becomes 00 00 01 2C.
void PutUInt32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

basic::YRCopyOnWriteBuffer Encoded(const basic::CPBMessageEncoder& encoder) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> bytes =
      basic::CreateBufferFromEncoder(&encoder);
  return bytes ? std::move(*bytes) : basic::YRCopyOnWriteBuffer();
}

// Points into the record's own string, so the result holds only while that key is neither changed
// nor destroyed.
const uint8_t* KeyBytes(const DownloadKeyAndAddress& key_and_address) {
  return reinterpret_cast<const uint8_t*>(key_and_address.key.data());
}

}  // namespace

BigDataCodec::BigDataCodec() = default;
BigDataCodec::~BigDataCodec() = default;

// static
uint32_t BigDataCodec::PlatformCode(Platform platform) {
  // Switching on the integer lets the plain value 0 have a case without an enumerator for it.
  // Platforms without a case of their own get 2.
  switch (static_cast<int32_t>(platform)) {
    case static_cast<int32_t>(Platform::kAndroid):
      return 1;
    case static_cast<int32_t>(Platform::kWindows):
      return 3;
    case 0:
      return 10;
    default:
      return 2;
  }
}

basic::YRCopyOnWriteBuffer BigDataCodec::EncodeGetDownloadKeyRequest(
    uint32_t app_id,
    const std::string& a2,
    uint64_t tiny_id) {
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(1, std::to_string(tiny_id));
  std::shared_ptr<basic::CPBMessageEncoder> account = encoder.AddSubMessage(3);
  account->AddUInt64(1, kKeyRequestType);
  account->AddUInt64(2, app_id);
  account->AddStr(3, a2);
  encoder.AddUInt32(4, kKeyRequestFourth);
  for (uint32_t type : kKeyRequestServiceTypes)
    encoder.AddUInt32(5, type);
  encoder.AddUInt32(6, util::GetKeshAppID());
  return Encoded(encoder);
}

imbase::Value BigDataCodec::DecodeGetDownloadKeyRequest(
    const basic::YRCopyOnWriteBuffer& reply,
    DownloadKeyAndAddress& key_and_address) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(reply);
  if (!decoder)
    return Failure("decode response failed");
  // Filled apart from |key_and_address|, so that each failure return below leaves the caller's
  // record untouched, even when some servers were already read.
  DownloadKeyAndAddress decoded;
  decoded.ticket = decoder->GetStr(1);
  decoded.key = decoder->GetStr(2);
  const uint32_t server_count = decoder->GetRepeatSubMessageCount(3);
  for (uint32_t i = 0; i < server_count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder->GetRepeatSubMessage(3, i);
    if (!entry)
      return Failure("decode response failed");
    ServerAddress server;
    server.service_type = entry->GetUInt32(1);
    const uint32_t address_count = entry->GetRepeatSubMessageCount(2);
    for (uint32_t j = 0; j < address_count; ++j) {
      std::shared_ptr<basic::CPBMessageDecoder> address =
          entry->GetRepeatSubMessage(2, j);
      if (!address)
        return Failure("decode response failed");
      IPAddress ip;
      ip.kind = address->GetUInt32(1);
      ip.ip = address->GetUInt32(2);
      ip.port = address->GetUInt32(3);
      server.addresses.push_back(ip);
    }
    // The extra part is optional: a server without field 4 is still accepted and keeps its extra
    // fields as constructed. A field that is there but can't be read fails the whole answer.
    if (entry->Has(4)) {
      std::shared_ptr<basic::CPBMessageDecoder> extra = entry->GetSubMessage(4);
      if (!extra)
        return Failure("decode response failed");
      server.extra1 = extra->GetUInt32(1);
      const std::string& data = extra->GetStr(2);
      server.extra_data = util::Binary2String(
          reinterpret_cast<const uint8_t*>(data.data()), data.size());
      server.extra2 = extra->GetUInt32(3);
    }
    decoded.servers.push_back(std::move(server));
  }
  // Each answer replaces the whole record: servers of an earlier answer (an
  // earlier user's) never stay in use.
  key_and_address = std::move(decoded);
  return Result(0, "OK");
}

basic::YRCopyOnWriteBuffer BigDataCodec::EncodeGetDownloadUrlRequest(
    const DownloadParam& param,
    const DownloadKeyAndAddress& key_and_address) {
  SystemConfig* config = SystemConfig::GetInstance();
  scoped_refptr<Ticket> ticket = config->GetLoginUserTicket();
  // The empty buffer is the failure signal that GetDownloadUrl() tests for. A finished frame can't
  // be mistaken for it, as it has at least its marker and length bytes.
  if (!ticket || key_and_address.key.size() < kKeyLength)
    return basic::YRCopyOnWriteBuffer();

  // The apply body, sealed under the download key.
  basic::CPBMessageEncoder body;
  // The random number fills the high 32 bits and the time divided by 1000 the low ones: 5 and
  // 1700000000 give 5 * 2^32 + 1700000000 = 23174836480. The cast comes before the shift, so that
  // the shift is done in 64 bits.
  const uint64_t nonce =
      (static_cast<uint64_t>(basic::RandomGenerator::GetInstance()->Generate())
       << 32) +
      basic::time::GetUTCTime() / 1000;
  body.AddUInt64(1, nonce);
  std::shared_ptr<basic::CPBMessageEncoder> apply = body.AddSubMessage(2);
  apply->AddUInt64(1, static_cast<uint64_t>(param.business_id));
  apply->AddUInt32(2, 0);
  apply->AddUInt32(3, static_cast<uint32_t>(param.download_type));
  apply->AddStr(4, param.uuid);
  // Only the first server of this type is used, and of its addresses only the first of the wanted
  // kind. If there is none, the fields are left out and the request is still sent.
  for (const ServerAddress& server : key_and_address.servers) {
    if (server.service_type != kExtraServiceType)
      continue;
    apply->AddUInt32(5, server.extra1);
    apply->AddStr(6, server.extra_data);
    for (const IPAddress& address : server.addresses) {
      if (address.kind == kAddressKind) {
        apply->AddUInt32(7, address.ip);
        break;
      }
    }
    break;
  }
  const basic::YRCopyOnWriteBuffer plain = Encoded(body);
  // The output gets 17 bytes more than the input because sealing makes the data longer. For 100
  // plain bytes there is room for 117; if the call reports 112, the resize below cuts the 5 unused
  // zero bytes, which would otherwise be sent as sealed data.
  std::string sealed(plain.size() + 17, '\0');
  int sealed_length = 0;
  basic::UQ_uq_symmetry_encrypt2(
      plain.cdata(), static_cast<int>(plain.size()), KeyBytes(key_and_address),
      reinterpret_cast<uint8_t*>(sealed.data()), &sealed_length);
  sealed.resize(static_cast<size_t>(sealed_length));

  basic::CPBMessageEncoder head;
  std::shared_ptr<basic::CPBMessageEncoder> common = head.AddSubMessage(1);
  common->AddUInt32(1, ticket->sdk_app_id);
  common->AddStr(2, std::to_string(ticket->tiny_id));
  common->AddStr(3, kApplyCommand);
  common->AddUInt32(5, kApplyHeadFifth);
  common->AddStr(6, util::GetSDKVersion());
  common->AddStr(7, ticket->a2);
  common->AddUInt32(8, kApplyHeadEighth);
  std::shared_ptr<basic::CPBMessageEncoder> request = head.AddSubMessage(21);
  request->AddStr(1, key_and_address.ticket);
  // The length is passed explicitly because sealed bytes can include zeros.
  request->AddBuf(2, sealed.data(), sealed.size());
  request->AddUInt32(3, PlatformCode(config->GetDevicePlatform()));
  const basic::YRCopyOnWriteBuffer head_bytes = Encoded(head);

  // The layout is the start byte, four bytes of head length, four zero bytes, the head from byte 9
  // and the end byte. A head of 200 bytes fills bytes 9 to 208 and the end byte is 209, so
  // kFrameOverhead has to be at least 10. Writing through data() is allowed here because the
  // buffer was just made and is not shared.
  basic::YRCopyOnWriteBuffer frame(head_bytes.size() + kFrameOverhead);
  uint8_t* out = frame.data<uint8_t>();
  out[0] = kFrameStart;
  PutUInt32(out + 1, static_cast<uint32_t>(head_bytes.size()));
  PutUInt32(out + 5, 0);
  if (!head_bytes.empty())
    memcpy(out + 9, head_bytes.cdata(), head_bytes.size());
  out[9 + head_bytes.size()] = kFrameEnd;
  return frame;
}

imbase::Value BigDataCodec::DecodeGetDownloadUrlResponse(
    const basic::YRCopyOnWriteBuffer& reply,
    const DownloadKeyAndAddress& key_and_address,
    std::string& url) {
  // Also guards the subtraction below: size() is unsigned, so a 9-byte reply minus 10 would wrap
  // to a huge length. A 10-byte reply gives a head of 0 bytes, one of 210 bytes a head of 200.
  if (reply.size() <= 9)
    return Failure("invalid buffer size");
  // The head runs from byte 9 to the last byte, which is left out.
  basic::CPBMessageDecoder head;
  if (!head.Decode(reply.cdata() + 9, reply.size() - 10))
    return Failure("decode response failed");
  if (!head.Has(21))
    return Failure("decode msg_apply_download_rsp failed");
  std::shared_ptr<basic::CPBMessageDecoder> answer = head.GetSubMessage(21);
  if (!answer)
    return Failure("decode msg_apply_download_rsp failed");
  // The service's own error is looked at before the key is needed, so its code and text reach the
  // caller even when nothing could be decrypted.
  const int code = static_cast<int>(answer->GetUInt32(2));
  if (code != 0) {
    const std::string& message = answer->GetStr(3);
    JOV_LOG(kError, util::FormatString("error code:%d|error message:%s", code,
                                       util::EscapeForLog(message).c_str()));
    return Result(code, message);
  }
  if (key_and_address.key.size() < kKeyLength)
    return Failure("decode download info failed");
  const std::string& sealed = answer->GetStr(4);
  std::string plain(kMaxDownloadInfoBytes, '\0');
  // Goes in as the room in |plain| and comes back as the number of bytes written, to which the
  // string is then cut.
  int plain_length = kMaxDownloadInfoBytes;
  if (!basic::UQ_uq_symmetry_decrypt2(
          reinterpret_cast<const uint8_t*>(sealed.data()),
          static_cast<int>(sealed.size()), KeyBytes(key_and_address),
          reinterpret_cast<uint8_t*>(plain.data()), &plain_length)) {
    return Failure("decode download info failed");
  }
  plain.resize(static_cast<size_t>(plain_length));
  basic::CPBMessageDecoder info;
  // Empty plain text isn't an error: Decode() is skipped, no entries are found and the result is
  // code 0 with an empty URL, which the caller has to check for.
  if (!plain.empty() && !info.Decode(plain.data(), plain.size()))
    return Failure("decode download info failed");
  url.clear();
  const uint32_t count = info.GetRepeatSubMessageCount(1);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        info.GetRepeatSubMessage(1, i);
    // The first entry that has field 3 decides, even if its text is empty; unreadable entries and
    // those without the field are passed over.
    if (entry && entry->Has(3)) {
      url = entry->GetStr(3);
      break;
    }
  }
  return Result(0, "OK");
}

}  // namespace common
}  // namespace im
