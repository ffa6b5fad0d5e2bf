#ifndef CORE_COMMON_CODEC_CODEC_INTERFACE_H_
#define CORE_COMMON_CODEC_CODEC_INTERFACE_H_

#include <memory>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace basic {

// Turns a dictionary value into bytes and back. The defaults produce
// nothing; the configuration and report codecs override both.
class ICodec {
 public:
  virtual ~ICodec();

  // The encoded bytes, or null.
  virtual std::unique_ptr<YRCopyOnWriteBuffer> Encode(
      const imbase::Value& value);
  // The decoded dictionary, or null.
  virtual std::unique_ptr<imbase::Value> Decode(
      const YRCopyOnWriteBuffer& buffer);
};

}  // namespace basic
}  // namespace im

#endif  // CORE_COMMON_CODEC_CODEC_INTERFACE_H_
