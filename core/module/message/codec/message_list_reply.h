#ifndef CORE_MODULE_MESSAGE_CODEC_MESSAGE_LIST_REPLY_H_
#define CORE_MODULE_MESSAGE_CODEC_MESSAGE_LIST_REPLY_H_

#include <stdint.h>

#include <memory>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// The common start of the replies that carry a list of messages:
// 1 {1: result code, 2: text} and one message record per message in the
// repeated |records_field|.
//
// Answers a dictionary with "uint32_code" and "bytes_err_msg": the reply's
// result (0 and "" when it has none), or 6001 "decode pb failed" for a body
// that is empty or does not parse. Only a reply without a failure appends
// its messages, in reply order, to |messages| and hands back its decoder in
// |decoder|, for the fields that follow. Messages count as the user's own
// when sent by |self_tiny_id|.
std::unique_ptr<imbase::Value> DecodeMessageListReply(
    const basic::YRCopyOnWriteBuffer& body,
    uint32_t records_field,
    uint64_t self_tiny_id,
    MessageList* messages,
    std::unique_ptr<basic::CPBMessageDecoder>* decoder);

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_MESSAGE_LIST_REPLY_H_
