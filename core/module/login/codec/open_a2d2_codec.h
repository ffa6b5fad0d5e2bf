#ifndef CORE_MODULE_LOGIN_CODEC_OPEN_A2D2_CODEC_H_
#define CORE_MODULE_LOGIN_CODEC_OPEN_A2D2_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace login {

// The inner frame of the ticket exchange, request and reply alike:
//   '(' | u32 head length h | u32 body length n | head | body | ')'
// big-endian, head and body protobuf by field number.
//   request head {2: 2571, 3: 2}
//   request body {1: SDK app id, 3: user id, 4: user signature}
//   reply head   {7: result code (0 success), 8: result text}
//   reply body   {1: tiny id, 2: a2, 3: d2, 4: d2 key}
// Stateless.
class OpenA2D2Codec {
 public:
  static constexpr size_t kFrameOverhead = 10;

  OpenA2D2Codec();
  ~OpenA2D2Codec();

  // The request frame; null when the head or body cannot be encoded (never
  // a frame with a part left blank).
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(
      uint32_t sdk_app_id,
      const std::string& user_id,
      const std::string& user_sig);

  // Reads a reply frame into the outputs. The answer is a dictionary with
  // "error_code" (uint32) and "error_message" (string): 6001 with the first
  // failing check ("invalid buffer", "invalid STX or ETX", "invalid buffer
  // length", "decode head failed", "decode body failed"), the head's result
  // code and text when it is not 0 (the body is then not read; a negative
  // service code arrives as its 32-bit pattern), or 0 "OK".
  imbase::Value Decode(const basic::YRCopyOnWriteBuffer& frame,
                       uint64_t& tiny_id,
                       std::string& a2,
                       std::string& d2,
                       std::string& d2_key);
};

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_CODEC_OPEN_A2D2_CODEC_H_
