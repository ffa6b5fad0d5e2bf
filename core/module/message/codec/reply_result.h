#ifndef CORE_MODULE_MESSAGE_CODEC_REPLY_RESULT_H_
#define CORE_MODULE_MESSAGE_CODEC_REPLY_RESULT_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"

namespace im {
namespace message {

// Keys of the result every reply dictionary of the read reports and the
// revoke holds.
namespace reply_key {
inline constexpr char kCode[] = "uint32_code";
inline constexpr char kErrorMessage[] = "bytes_err_msg";
}  // namespace reply_key

// A reply dictionary holding the result |code| and |text|.
std::unique_ptr<imbase::Value> MakeResultReply(uint32_t code,
                                               const std::string& text);
// The reply of a body that does not parse: 6001 "decode pb failed".
std::unique_ptr<imbase::Value> MakeUndecodableReply();
// The reply holding the result record {1 uint32 code, 2 error message}
// under |field| of |body|; 0 and empty when the record is absent.
std::unique_ptr<imbase::Value> ReadResultReply(
    const basic::CPBMessageDecoder& body,
    uint32_t field);

// The result of a reply dictionary: its code, and its text.
uint32_t ReplyCode(const imbase::Value& reply);
std::string ReplyText(const imbase::Value& reply);

// The answer of a request as a reply dictionary: the transport's |code|
// and |message| when the request failed, else what |decode| makes of the
// body. A failure of either is logged: the transport's at info level when
// it is work cut short (IsCutShort), the service's always at error level.
std::unique_ptr<imbase::Value> ReadReply(
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body,
    const std::function<std::unique_ptr<imbase::Value>(
        const basic::YRCopyOnWriteBuffer&)>& decode);

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_REPLY_RESULT_H_
