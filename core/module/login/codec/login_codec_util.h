#ifndef CORE_MODULE_LOGIN_CODEC_LOGIN_CODEC_UTIL_H_
#define CORE_MODULE_LOGIN_CODEC_LOGIN_CODEC_UTIL_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace login {

// The answer of the login codecs' decoders: a dictionary with "error_code"
// (uint32; a negative service code arrives as its 32-bit pattern) and
// "error_message" (string).
imbase::Value LoginCodecAnswer(uint32_t code, const std::string& message);

// The result of a registration or heartbeat reply: field 1 is a head whose
// field 1 is the result code, field 2 of the reply the result text. True,
// with |answer| set, when the head carries a code other than 0; false when
// the reply is a success (no head, or code 0).
bool ReadFailedResult(const basic::CPBMessageDecoder& reply,
                      imbase::Value* answer);

// Opens a registration or heartbeat reply for its fields. Null, with
// |answer| set, when the body does not decode (6001 "decode response
// failed", logged) or carries a failed result (ReadFailedResult).
std::unique_ptr<basic::CPBMessageDecoder> OpenLoginReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* answer);

}  // namespace login
}  // namespace im

#endif  // CORE_MODULE_LOGIN_CODEC_LOGIN_CODEC_UTIL_H_
