/*
 * Turns a conversation reply into a dictionary of code and message, and reads the two back out.
 * The key chosen when writing also fixes the integer width, and ReplyCode tries both keys, so its
 * callers need not know which command was answered.
 */
#include "core/module/conversation/codec/conversation_reply.h"

#include <stdint.h>

#include <optional>

#include "core/common/jov_error_code.h"

namespace im {
namespace conversation {

namespace {

constexpr uint32_t kCodeField = 1001;
constexpr uint32_t kMessageField = 1002;

}  // namespace

imbase::Value MakeReplyResult(const char* code_key,
                              const basic::CPBMessageDecoder* reply) {
  imbase::Value result(imbase::Value::Type::kDict);
  // Building a string compares the characters; comparing the two char pointers would compare
  // addresses.
  const bool wide = std::string(code_key) == kUint64CodeKey;
  // These defaults stand only when there is no decoder.
  uint64_t code = common::ERR_DECODE_RESPONSE_FAILED;
  std::string message = kDecodeFailedMessage;
  if (reply) {
    code = reply->GetUInt64(kCodeField);
    message = reply->GetStr(kMessageField);
  }
  if (wide)
    result.SetUint64Key(code_key, code);
  else
    result.SetUint32Key(code_key, static_cast<uint32_t>(code));
  result.SetStringKey(kErrorMessageKey, message);
  return result;
}

int ReplyCode(const imbase::Value& result) {
  if (std::optional<uint32_t> code = result.FindUint32Key(kUint32CodeKey))
    return static_cast<int>(*code);
  if (std::optional<uint64_t> code = result.FindUint64Key(kUint64CodeKey))
    return static_cast<int>(*code);
  // A dictionary without either key reports a decode failure rather than success.
  return common::ERR_DECODE_RESPONSE_FAILED;
}

std::string ReplyMessage(const imbase::Value& result) {
  const std::string* message = result.FindStringKey(kErrorMessageKey);
  return message ? *message : std::string();
}

}  // namespace conversation
}  // namespace im
