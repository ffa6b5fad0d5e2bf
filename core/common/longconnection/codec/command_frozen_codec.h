#ifndef CORE_COMMON_LONGCONNECTION_CODEC_COMMAND_FROZEN_CODEC_H_
#define CORE_COMMON_LONGCONNECTION_CODEC_COMMAND_FROZEN_CODEC_H_

#include <stdint.h>

#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace common {

// Reads the freeze order of the push "OverLoadPush.notify2":
//   1 string command, 2 int32 seconds, 3 int32 error code,
//   4 string error message.
class CommandFrozenCodec {
 public:
  CommandFrozenCodec();
  ~CommandFrozenCodec();

  // False when the buffer is empty or no protobuf message; otherwise fills
  // the outputs (absent numbers 0, absent strings empty).
  bool Decode(const basic::YRCopyOnWriteBuffer& buffer,
              std::string& command,
              int32_t& seconds,
              int32_t& error_code,
              std::string& error_message);
};

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_LONGCONNECTION_CODEC_COMMAND_FROZEN_CODEC_H_
