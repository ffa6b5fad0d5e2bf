#ifndef CORE_MODULE_GROUP_CODEC_GROUP_CODEC_UTIL_H_
#define CORE_MODULE_GROUP_CODEC_GROUP_CODEC_UTIL_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/group/group_util.h"

// What the codecs of the group commands share.
//
// Every decode answers a dictionary with "error_code" (uint32) and
// "error_message" (string): 0 and "OK" on success. Every reply of a group
// command starts with a result message in field 1 ({1: code, 2: message});
// a reply without it succeeded.

namespace im {
namespace group {

inline constexpr char kErrorCodeKey[] = "error_code";
inline constexpr char kErrorMessageKey[] = "error_message";
inline constexpr char kDecodeFailedMessage[] = "decode response failed";

// A decode answer.
imbase::Value MakeCodecResult(uint32_t code, const std::string& message);
// The code and message of a decode answer (0 and empty when absent).
int GetResultCode(const imbase::Value& result);
std::string GetResultMessage(const imbase::Value& result);

// Parses a reply and reads its result message. Returns the reply's decoder
// when the body parses and the result is 0, absent or |accepted_code| (not
// 0; logged at error level and taken as success); |result| then holds 0
// "OK". Otherwise returns null with |result| holding 6001 "decode response
// failed" (a body that is empty or does not parse) or the server's code and
// message, logged at error level.
// |decode_failed_message| replaces the message of a body that does not
// parse. |expected_code| (not 0) is a refusal that is no fault for this
// reply: answered like any other, but logged at info level.
std::unique_ptr<basic::CPBMessageDecoder> OpenGroupReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* result,
    uint32_t accepted_code = 0,
    const char* decode_failed_message = kDecodeFailedMessage,
    uint32_t expected_code = 0);

// A reply whose data, if any, is not read: its result.
imbase::Value DecodeResultOnly(
    const basic::YRCopyOnWriteBuffer& body,
    const char* decode_failed_message = kDecodeFailedMessage);

// The outcome of a request: the transport's failure when it failed, else
// the code and message |decode| (returning a decode answer) reads from the
// body. A failure is logged at error level.
struct ReplyOutcome {
  int code = 0;
  std::string message;
};
template <typename Decode>
ReplyOutcome ReadReply(int code, const std::string& message, Decode decode) {
  ReplyOutcome outcome{code, message};
  if (code == 0) {
    const imbase::Value result = decode();
    outcome.code = GetResultCode(result);
    outcome.message = GetResultMessage(result);
  } else {
    LogGroupError(code, message);
  }
  return outcome;
}

// The encoding of |encoder| in a new buffer; an empty buffer when it holds
// nothing.
std::unique_ptr<basic::YRCopyOnWriteBuffer> FinishBody(
    const basic::CPBMessageEncoder& encoder);

// Repeated {1: key, 2: value} entries under |field|, in key order.
void AddKeyValues(basic::CPBMessageEncoder* encoder,
                  uint32_t field,
                  const std::map<std::string, std::string>& values);
// Requested keys of custom information: {1: key, 2: ""} under |field|, in
// the given order.
void AddCustomKeys(basic::CPBMessageEncoder* filter,
                   uint32_t field,
                   const std::vector<std::string>& keys);
// Reads such entries into |values|; a key met twice keeps its first value
// and entries that do not parse are skipped.
void ReadKeyValues(const basic::CPBMessageDecoder& decoder,
                   uint32_t field,
                   std::map<std::string, std::string>* values);

}  // namespace group
}  // namespace im

#endif  // CORE_MODULE_GROUP_CODEC_GROUP_CODEC_UTIL_H_
