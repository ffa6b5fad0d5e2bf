#ifndef CORE_MODULE_LOGIN_CODEC_HEARTBEAT_CODEC_H_
#define CORE_MODULE_LOGIN_CODEC_HEARTBEAT_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace login {

// The body of the heartbeat "im_open_status.stat_hello" and its reply.
// Protobuf by field number:
//   request {2: device id}
//   reply   {1: {1: result code}, 2: result text, 3: heartbeat interval (s),
//            4: client address, 5: client port}
// Stateless.
class HeartbeatCodec {
 public:
  HeartbeatCodec();
  ~HeartbeatCodec();

  // The request body with SystemConfig's device id; null when it cannot be
  // encoded.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode();

  // Reads a reply: "error_code" and "error_message" as OnlineCodec::Decode
  // answers them (without the 1002 translation); the outputs are read only
  // on success.
  imbase::Value Decode(const basic::YRCopyOnWriteBuffer& body,
                       uint32_t& heartbeat_interval,
                       std::string& client_address,
                       uint32_t& client_port);
};

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_CODEC_HEARTBEAT_CODEC_H_
