#ifndef CORE_MODULE_CONVERSATION_CODEC_CONVERSATION_REPLY_H_
#define CORE_MODULE_CONVERSATION_CODEC_CONVERSATION_REPLY_H_

#include <string>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"

// The request-wide result of the conversation commands' replies: field 1001
// (uint64 code) and 1002 (string message), read into a dictionary holding
// the code under "uint32_code" (narrowed) or "uint64_code" and the message
// under "bytes_err_msg".

namespace im {
namespace conversation {

inline constexpr char kUint32CodeKey[] = "uint32_code";
inline constexpr char kUint64CodeKey[] = "uint64_code";
inline constexpr char kErrorMessageKey[] = "bytes_err_msg";
inline constexpr char kDecodeFailedMessage[] = "decode pb failed";

// The result of a reply under |code_key|; a null |reply| (a body that does
// not parse) gives 6001 "decode pb failed".
imbase::Value MakeReplyResult(const char* code_key,
                              const basic::CPBMessageDecoder* reply);

// The code and message of a result made by MakeReplyResult, the code as the
// int the completions carry.
int ReplyCode(const imbase::Value& result);
std::string ReplyMessage(const imbase::Value& result);

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CODEC_CONVERSATION_REPLY_H_
