#ifndef CORE_MODULE_LOGIN_CODEC_ONLINE_CODEC_H_
#define CORE_MODULE_LOGIN_CODEC_ONLINE_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace login {

// The body of "im_open_status.stat_reg", which registers the user online or
// offline, and its reply. Protobuf by field number:
//   request {1: 1 online / 0 offline (uint64), 2: 0, 3: 11, 4: 0, 5: 0,
//            6: 0, 7: device id, 20: tiny id (uint64), 22: device brand,
//            23: library version}
//   reply   {1: {1: result code}, 2: result text, 3: server time (s),
//            6: client address, 7: client port, 8: heartbeat interval (s)}
// Stateless.
class OnlineCodec {
 public:
  // The result code of a registration refused because the user was kicked
  // off by another login; it is answered as ERR_KICKED_OFF_BY_OTHER.
  static constexpr uint32_t kKickedOffCode = 1002;

  OnlineCodec();
  ~OnlineCodec();

  // The request body, with the device id and brand of SystemConfig; null
  // when it cannot be encoded.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(uint64_t tiny_id,
                                                     bool online);

  // Reads a reply. The answer holds "error_code" (uint32) and
  // "error_message": 6001 "decode response failed" for a body that does not
  // decode; the result code and text when it is not 0 (1002 as 6208
  // "kicked off by other"), the outputs then untouched; otherwise 0 "OK"
  // with the outputs read (absent fields give 0 or empty).
  imbase::Value Decode(const basic::YRCopyOnWriteBuffer& body,
                       uint32_t& server_time,
                       uint32_t& heartbeat_interval,
                       std::string& client_address,
                       uint32_t& client_port);
};

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_CODEC_ONLINE_CODEC_H_
