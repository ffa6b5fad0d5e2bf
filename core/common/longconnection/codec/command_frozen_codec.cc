/*
 * Unpacks the four numbered fields of a freeze order through a decoder that lives only for the
 * duration of the call.
 */
#include "core/common/longconnection/codec/command_frozen_codec.h"

#include <memory>

#include "core/common/codec/value_protobuf_helper.h"

namespace im {
namespace common {

CommandFrozenCodec::CommandFrozenCodec() = default;
CommandFrozenCodec::~CommandFrozenCodec() = default;

bool CommandFrozenCodec::Decode(const basic::YRCopyOnWriteBuffer& buffer,
                                std::string& command,
                                int32_t& seconds,
                                int32_t& error_code,
                                std::string& error_message) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(buffer);
  // Returning before the first assignment leaves all four outputs as the caller set them, so they
  // hold nothing from the push.
  if (!decoder)
    return false;
  command = decoder->GetStr(1);
  seconds = decoder->GetInt32(2);
  error_code = decoder->GetInt32(3);
  error_message = decoder->GetStr(4);
  return true;
}

}  // namespace common
}  // namespace im
