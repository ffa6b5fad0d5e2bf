/*
 * Default codec behaviour: both directions ignore their argument and return null, so a subclass
 * may override just one.
 */
#include "core/common/codec/codec_interface.h"

namespace im {
namespace basic {

ICodec::~ICodec() = default;

std::unique_ptr<YRCopyOnWriteBuffer> ICodec::Encode(
    const imbase::Value& value) {
  return nullptr;
}

std::unique_ptr<imbase::Value> ICodec::Decode(
    const YRCopyOnWriteBuffer& buffer) {
  return nullptr;
}

}  // namespace basic
}  // namespace im
