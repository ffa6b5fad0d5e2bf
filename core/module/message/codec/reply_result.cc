/*
 * Gives transport failures, unreadable bodies and the service's own answers one shape, a
 * dictionary with a code and a text. ReadReply chooses between them: a transport code other than 0
 * becomes the reply without a look at the body, otherwise the caller's |decode| builds it.
 * ReplyCode and ReplyText read the result back, with 0 and empty text for missing keys.
 */
#include "core/module/message/codec/reply_result.h"

#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

namespace {

constexpr uint32_t kResultCodeField = 1;
constexpr uint32_t kResultMessageField = 2;

}  // namespace

std::unique_ptr<imbase::Value> MakeResultReply(uint32_t code,
                                               const std::string& text) {
  auto reply = std::make_unique<imbase::Value>(imbase::Value::Type::kDict);
  reply->SetUint32Key(reply_key::kCode, code);
  reply->SetStringKey(reply_key::kErrorMessage, text);
  return reply;
}

std::unique_ptr<imbase::Value> MakeUndecodableReply() {
  return MakeResultReply(common::ERR_DECODE_RESPONSE_FAILED,
                         "decode pb failed");
}

std::unique_ptr<imbase::Value> ReadResultReply(
    const basic::CPBMessageDecoder& body,
    uint32_t field) {
  std::shared_ptr<basic::CPBMessageDecoder> result = body.GetSubMessage(field);
  // A missing record is taken as success, so a body that parses but holds no result passes for
  // code 0.
  if (!result)
    return MakeResultReply(0, std::string());
  return MakeResultReply(result->GetUInt32(kResultCodeField),
                         result->GetStr(kResultMessageField));
}

// A dictionary without the code key reads as 0, which ReadReply takes for success.
uint32_t ReplyCode(const imbase::Value& reply) {
  return reply.FindUint32Key(reply_key::kCode).value_or(0);
}

std::string ReplyText(const imbase::Value& reply) {
  const std::string* text = reply.FindStringKey(reply_key::kErrorMessage);
  return text ? *text : std::string();
}

std::unique_ptr<imbase::Value> ReadReply(
    int code,
    const std::string& message,
    const basic::YRCopyOnWriteBuffer& body,
    const std::function<std::unique_ptr<imbase::Value>(
        const basic::YRCopyOnWriteBuffer&)>& decode) {
  if (code != 0) {
    // The request failed on the way: cut short by a logout, perhaps.
    LogFailureLine(code, message,
                   common::util::FormatString("error code:%d|error message:%s",
                                              code, message.c_str()));
    // A negative code wraps when made unsigned: -1 is stored as 4294967295, which is still not 0
    // and so still reads as a failure.
    return MakeResultReply(static_cast<uint32_t>(code), message);
  }
  // |decode| has to return a dictionary for every body, an unreadable one included
  // (MakeUndecodableReply), since the result is dereferenced at once.
  std::unique_ptr<imbase::Value> reply = decode(body);
  if (ReplyCode(*reply) != 0) {
    // The service's own answer is never work cut short, whatever its code.
    const int reply_code = static_cast<int>(ReplyCode(*reply));
    JOV_LOG(kError,
            common::util::FormatString("error code:%d|error message:%s",
                                       reply_code, ReplyText(*reply).c_str()));
  }
  return reply;
}

}  // namespace message
}  // namespace im
