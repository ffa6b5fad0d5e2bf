/*
 * Turns push settings and state reports into numbered protobuf fields and reads the replies back.
 * Each encoder fills a CPBMessageEncoder and hands it to Finish for the bytes. The decoders share
 * DecodeHead, which reads the result head and leaves the parsed body with its caller, so that the
 * get reply can go on to its settings record. The field numbers written for that record and those
 * read from it have to stay in step.
 */
#include "core/module/offlinepush/codec/offline_push_codec.h"

#include <utility>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"

namespace im {
namespace offlinepush {

namespace {

constexpr char kDecodeFailed[] = "decode response failed";

basic::YRCopyOnWriteBuffer Finish(const basic::CPBMessageEncoder& encoder) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      basic::CreateBufferFromEncoder(&encoder);
  // A null result becomes an empty buffer, so callers need no null check.
  return body ? std::move(*body) : basic::YRCopyOnWriteBuffer();
}

// The result head of a reply; |decoder| receives the parsed body.
OfflinePushCodec::Result DecodeHead(
    const basic::YRCopyOnWriteBuffer& body,
    std::unique_ptr<basic::CPBMessageDecoder>* decoder) {
  // Starts at code 0, so a body that parses but has no head counts as success.
  OfflinePushCodec::Result result;
  *decoder = basic::CreateDecoderFromBuffer(body);
  // The caller's decoder is null on this path, so callers must look at the code before they use
  // it.
  if (!*decoder) {
    result.code = common::ERR_DECODE_RESPONSE_FAILED;
    result.message = kDecodeFailed;
    return result;
  }
  if (std::shared_ptr<basic::CPBMessageDecoder> head =
          (*decoder)->GetSubMessage(1)) {
    // The wire value is unsigned: 4294967295 arrives here as -1, which still counts as a failure.
    result.code = static_cast<int>(head->GetUInt32(1));
    result.message = head->GetStr(2);
  }
  return result;
}

OfflinePushCodec::Result DecodeResult(const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder;
  // The decoder is dropped on return; this suits replies where only the head matters.
  return DecodeHead(body, &decoder);
}

}  // namespace

// static
std::optional<uint32_t> OfflinePushCodec::WirePlatform(Platform platform) {
  switch (platform) {
    case Platform::kIOS:
      return 1;
    case Platform::kAndroid:
      return 2;
    default:
      return std::nullopt;
  }
}

OfflinePushCodec::OfflinePushCodec() = default;
OfflinePushCodec::~OfflinePushCodec() = default;

basic::YRCopyOnWriteBuffer OfflinePushCodec::EncodeSetTokenRequest(
    uint32_t sdk_app_id,
    const OfflinePushToken& token) const {
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(1, std::string());
  encoder.AddUInt32(3, 1);
  encoder.AddUInt32(6, sdk_app_id);
  encoder.AddUInt32(12, token.business_id);
  encoder.AddUInt32(13, token.device_brand);
  // Passed with its length, so a zero byte inside the token does not cut it short.
  encoder.AddBuf(14, token.device_token.data(), token.device_token.size());
  return Finish(encoder);
}

basic::YRCopyOnWriteBuffer OfflinePushCodec::EncodeSetConfigRequest(
    Platform platform,
    const OfflinePushConfig& config) const {
  basic::CPBMessageEncoder encoder;
  if (std::optional<uint32_t> wire = WirePlatform(platform))
    encoder.AddUInt32(1, *wire);
  // Left out when nothing is added to it.
  std::shared_ptr<basic::CPBMessageEncoder> settings = encoder.AddSubMessage(2);
  // A negative flag survives the trip: -1 is written as 4294967295 and cast back to -1 by
  // DecodeGetConfigResponse.
  if (config.open_offline_push != 0)
    settings->AddUInt32(1, static_cast<uint32_t>(config.open_offline_push));
  const std::string* sounds[] = {&config.push_sound_1, &config.push_sound_2,
                                 &config.push_sound_3};
  // The index gives the field: sound 1 (i = 0) goes to field 2 and sound 3 (i = 2) to field 4. An
  // empty sound leaves a gap and does not shift the later ones.
  for (uint32_t i = 0; i < 3; ++i) {
    if (!sounds[i]->empty())
      settings->AddStr(2 + i, *sounds[i]);
  }
  return Finish(encoder);
}

basic::YRCopyOnWriteBuffer OfflinePushCodec::EncodeGetConfigRequest(
    std::optional<uint64_t> tiny_id,
    Platform platform) const {
  basic::CPBMessageEncoder encoder;
  // Tests for presence, not for zero: an id of 0 that is set would still be added.
  if (tiny_id)
    encoder.AddUInt64(1, *tiny_id);
  // The platform is field 2 here but field 1 in the set request.
  if (std::optional<uint32_t> wire = WirePlatform(platform))
    encoder.AddUInt32(2, *wire);
  return Finish(encoder);
}

basic::YRCopyOnWriteBuffer OfflinePushCodec::EncodeEnterBackgroundRequest(
    const EnterBackgroundParam& param) const {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(1, param.unread_count);
  // The names and fields cross: reserved_number_2 goes to field 2, while reserved_number_1 goes to
  // field 5.
  encoder.AddUInt32(2, param.reserved_number_2);
  encoder.AddUInt32(5, param.reserved_number_1);
  return Finish(encoder);
}

basic::YRCopyOnWriteBuffer OfflinePushCodec::EncodeEnterForegroundRequest(
    const EnterForegroundParam& param) const {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(1, param.reserved_number);
  return Finish(encoder);
}

// static
OfflinePushCodec::Result OfflinePushCodec::DecodeSetTokenResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeResult(body);
}

// static
OfflinePushCodec::Result OfflinePushCodec::DecodeGetConfigResponse(
    const basic::YRCopyOnWriteBuffer& body,
    OfflinePushConfig* config) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder;
  Result result = DecodeHead(body, &decoder);
  // Has to come before the decoder is used, which is null after a body that did not parse. It also
  // leaves |config| untouched on failure.
  if (result.code != 0)
    return result;
  // Without the record the result is still a success and |config| keeps what the caller put in it.
  if (std::shared_ptr<basic::CPBMessageDecoder> settings =
          decoder->GetSubMessage(3)) {
    config->open_offline_push = static_cast<int32_t>(settings->GetUInt32(1));
    config->push_sound_1 = settings->GetStr(2);
    config->push_sound_2 = settings->GetStr(3);
    config->push_sound_3 = settings->GetStr(4);
  }
  return result;
}

// static
OfflinePushCodec::Result OfflinePushCodec::DecodeEnterBackgroundResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeResult(body);
}

// static
OfflinePushCodec::Result OfflinePushCodec::DecodeEnterForegroundResponse(
    const basic::YRCopyOnWriteBuffer& body) {
  return DecodeResult(body);
}

}  // namespace offlinepush
}  // namespace im
