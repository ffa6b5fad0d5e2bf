#ifndef CORE_MODULE_LOGIN_CODEC_KICKOUT_CODEC_H_
#define CORE_MODULE_LOGIN_CODEC_KICKOUT_CODEC_H_

#include <stdint.h>

#include <memory>

#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace login {

// The forced-offline push "im_open_status.stat_forceoffline" {1: sequence}
// and its acknowledgement, sent with the same command, {1: sequence, 2: 1}.
// Stateless.
class KickoutCodec {
 public:
  KickoutCodec();
  ~KickoutCodec();

  // The acknowledgement of the push of |sequence|; null when it cannot be
  // encoded.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(uint32_t sequence);
  // The push's sequence; 0 for an empty or malformed body or a missing
  // field.
  uint32_t Decode(const basic::YRCopyOnWriteBuffer& body);
};

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_CODEC_KICKOUT_CODEC_H_
