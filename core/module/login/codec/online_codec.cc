/*
 * Builds the registration that sets a user online or offline, and turns its reply into an answer
 * dictionary plus four outputs. OpenLoginReply handles a body that does not decode and a nonzero
 * result code; Decode adds the translation of the kicked-off code and reads the fields of a
 * success.
 */
#include "core/module/login/codec/online_codec.h"

#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/systemconfig/system_config.h"
#include "core/common/util/common_util.h"
#include "core/module/login/codec/login_codec_util.h"

namespace im {
namespace login {

namespace {

// The fixed values of fields 2 to 6 of a registration.
constexpr uint32_t kInstanceType = 11;

}  // namespace

OnlineCodec::OnlineCodec() = default;
OnlineCodec::~OnlineCodec() = default;

std::unique_ptr<basic::YRCopyOnWriteBuffer> OnlineCodec::Encode(
    uint64_t tiny_id,
    bool online) {
  common::SystemConfig* config = common::SystemConfig::GetInstance();
  basic::CPBMessageEncoder encoder;
  // Protobuf readers find fields by number, so writing 20 ahead of 1 does not change the meaning.
  encoder.AddUInt64(20, tiny_id);
  encoder.AddUInt64(1, online ? 1 : 0);
  encoder.AddUInt32(2, 0);
  encoder.AddUInt32(3, kInstanceType);
  encoder.AddUInt32(4, 0);
  encoder.AddUInt32(5, 0);
  encoder.AddUInt32(6, 0);
  encoder.AddStr(7, config->GetDeviceID());
  encoder.AddUInt32(22, config->GetDeviceBrand());
  encoder.AddStr(23, common::util::GetSDKVersion());
  return basic::CreateBufferFromEncoder(&encoder);
}

imbase::Value OnlineCodec::Decode(const basic::YRCopyOnWriteBuffer& body,
                                  uint32_t& server_time,
                                  uint32_t& heartbeat_interval,
                                  std::string& client_address,
                                  uint32_t& client_port) {
  imbase::Value failed;
  std::unique_ptr<basic::CPBMessageDecoder> reply =
      OpenLoginReply(body, &failed);
  if (!reply) {
    // A null reply means |failed| came from LoginCodecAnswer, which sets "error_code" each time;
    // without that the dereference would hit a null pointer. Code 1002 gets the library's own code
    // and text in place of the service's, while other failures pass through unchanged.
    if (*failed.FindUint32Key("error_code") == kKickedOffCode) {
      return LoginCodecAnswer(common::ERR_KICKED_OFF_BY_OTHER,
                              "kicked off by other");
    }
    return failed;
  }
  server_time = reply->GetUInt32(3);
  heartbeat_interval = reply->GetUInt32(8);
  client_address = reply->GetStr(6);
  client_port = reply->GetUInt32(7);
  return LoginCodecAnswer(0, "OK");
}

}  // namespace login
}  // namespace im
