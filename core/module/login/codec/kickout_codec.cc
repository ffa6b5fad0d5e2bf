/*
 * Reads the sequence out of a forced-offline push and writes the acknowledgement that echoes it;
 * the caller carries the number from Decode to Encode, since nothing is kept here.
 */
#include "core/module/login/codec/kickout_codec.h"

#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"

namespace im {
namespace login {

namespace {

// The value that acknowledges a forced-offline push.
constexpr uint32_t kKickoutAcknowledged = 1;

}  // namespace

KickoutCodec::KickoutCodec() = default;
KickoutCodec::~KickoutCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> KickoutCodec::Encode(
    uint32_t sequence) {
  basic::CPBMessageEncoder encoder;
  encoder.AddUInt32(1, sequence);
  encoder.AddUInt32(2, kKickoutAcknowledged);
  return basic::CreateBufferFromEncoder(&encoder);
}

uint32_t KickoutCodec::Decode(const basic::YRCopyOnWriteBuffer& body) {
  std::unique_ptr<basic::CPBMessageDecoder> push =
      basic::CreateDecoderFromBuffer(body);
  // A push whose sequence really is 0 therefore looks the same as a body that does not decode.
  return push ? push->GetUInt32(1) : 0;
}

}  // namespace login
}  // namespace im
