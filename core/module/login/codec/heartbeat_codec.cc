/*
 * Builds the heartbeat request from the device id and turns the reply into an answer dictionary
 * plus three outputs. OpenLoginReply decodes the body and checks its result code, so Decode only
 * has to pick the fields of a success.
 */
#include "core/module/login/codec/heartbeat_codec.h"

#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/systemconfig/system_config.h"
#include "core/module/login/codec/login_codec_util.h"

namespace im {
namespace login {

HeartbeatCodec::HeartbeatCodec() = default;
HeartbeatCodec::~HeartbeatCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> HeartbeatCodec::Encode() {
  basic::CPBMessageEncoder encoder;
  encoder.AddStr(2, common::SystemConfig::GetInstance()->GetDeviceID());
  return basic::CreateBufferFromEncoder(&encoder);
}

imbase::Value HeartbeatCodec::Decode(const basic::YRCopyOnWriteBuffer& body,
                                     uint32_t& heartbeat_interval,
                                     std::string& client_address,
                                     uint32_t& client_port) {
  imbase::Value failed;
  std::unique_ptr<basic::CPBMessageDecoder> reply =
      OpenLoginReply(body, &failed);
  // |failed| is filled wherever OpenLoginReply answers null, so it already carries code and text
  // here, and the three outputs keep what the caller put in them.
  if (!reply)
    return failed;
  heartbeat_interval = reply->GetUInt32(3);
  client_address = reply->GetStr(4);
  client_port = reply->GetUInt32(5);
  return LoginCodecAnswer(0, "OK");
}

}  // namespace login
}  // namespace im
