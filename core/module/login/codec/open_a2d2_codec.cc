/*
 * Writes and reads the bracketed frame that carries a head and a body message for the ticket
 * exchange. Encode measures both messages first, allocates the exact frame and fills it from front
 * to back. Decode goes the other way and checks size, markers and lengths before it parses
 * anything, then reads the body only if the head reports success.
 */
#include "core/module/login/codec/open_a2d2_codec.h"

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/longconnection/packet.h"
#include "core/module/login/codec/login_codec_util.h"

namespace im {
namespace login {

namespace {

constexpr uint8_t kFrameStart = '(';
constexpr uint8_t kFrameEnd = ')';
constexpr uint32_t kRequestHeadCommand = 2571;
constexpr uint32_t kRequestHeadVersion = 2;

// Big-endian, so 00 00 00 32 reads as 50. The casts come before the shifts because a byte of 0x80
// or more, promoted to int, would overflow when shifted by 24.
uint32_t ReadU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) |
         (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

OpenA2D2Codec::OpenA2D2Codec() = default;
OpenA2D2Codec::~OpenA2D2Codec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> OpenA2D2Codec::Encode(
    uint32_t sdk_app_id,
    const std::string& user_id,
    const std::string& user_sig) {
  basic::CPBMessageEncoder head;
  head.AddUInt32(2, kRequestHeadCommand);
  head.AddUInt32(3, kRequestHeadVersion);
  basic::CPBMessageEncoder body;
  body.AddUInt32(1, sdk_app_id);
  body.AddStr(3, user_id);
  body.AddStr(4, user_sig);

  const uint32_t head_length = head.BytesSize();
  const uint32_t body_length = body.BytesSize();
  // The overhead is two markers and two 4-byte lengths. A 5-byte head and a 50-byte body make 65
  // bytes, with the body at offset 14 and the end marker at offset 64.
  auto frame = std::make_unique<basic::YRCopyOnWriteBuffer>(
      kFrameOverhead + head_length + body_length);
  uint8_t* p = frame->data();
  size_t offset = 0;
  common::WriteUInt8(p, offset, kFrameStart);
  common::WriteUInt32(p, offset, head_length);
  common::WriteUInt32(p, offset, body_length);
  if (!head.Encode(p + offset, head_length)) {
    JOV_LOG(kError, "encode head failed");
    return nullptr;
  }
  // The Write helpers move |offset| themselves; Encode on a message does not, so its length is
  // added by hand.
  offset += head_length;
  if (!body.Encode(p + offset, body_length)) {
    JOV_LOG(kError, "encode body failed");
    return nullptr;
  }
  offset += body_length;
  common::WriteUInt8(p, offset, kFrameEnd);
  return frame;
}

imbase::Value OpenA2D2Codec::Decode(const basic::YRCopyOnWriteBuffer& frame,
                                    uint64_t& tiny_id,
                                    std::string& a2,
                                    std::string& d2,
                                    std::string& d2_key) {
  const uint8_t* p = frame.cdata();
  const size_t size = frame.size();
  // Must come first: p[size - 1] and the length fields below rely on at least 10 bytes.
  if (size < kFrameOverhead)
    return LoginCodecAnswer(common::ERR_DECODE_RESPONSE_FAILED,
                            "invalid buffer");
  if (p[0] != kFrameStart || p[size - 1] != kFrameEnd)
    return LoginCodecAnswer(common::ERR_DECODE_RESPONSE_FAILED,
                            "invalid STX or ETX");
  const uint64_t head_length = ReadU32(p + 1);
  const uint64_t body_length = ReadU32(p + 5);
  // The lengths are held in 64 bits so that the sum cannot wrap. In 32 bits, lengths of 0xFFFFFFFF
  // and 1 plus 10 would give 10 and match an empty frame; the parsers below would then read past
  // its end.
  if (head_length + body_length + kFrameOverhead != size) {
    return LoginCodecAnswer(common::ERR_DECODE_RESPONSE_FAILED,
                            "invalid buffer length");
  }
  basic::CPBMessageDecoder head;
  if (!head.Decode(p + 9, head_length))
    return LoginCodecAnswer(common::ERR_DECODE_RESPONSE_FAILED,
                            "decode head failed");
  const uint32_t code = head.GetUInt32(7);
  if (code != 0)
    return LoginCodecAnswer(code, head.GetStr(8));
  basic::CPBMessageDecoder body;
  if (!body.Decode(p + 9 + head_length, body_length))
    return LoginCodecAnswer(common::ERR_DECODE_RESPONSE_FAILED,
                            "decode body failed");
  tiny_id = body.GetUInt64(1);
  a2 = body.GetStr(2);
  d2 = body.GetStr(3);
  d2_key = body.GetStr(4);
  return LoginCodecAnswer(0, "OK");
}

}  // namespace login
}  // namespace im
