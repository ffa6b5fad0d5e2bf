/*
 * Gives the login decoders one shape for their answers: OpenLoginReply decodes a body,
 * ReadFailedResult looks for a result code in it, and both report through LoginCodecAnswer.
 */
#include "core/module/login/codec/login_codec_util.h"

#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"

namespace im {
namespace login {

imbase::Value LoginCodecAnswer(uint32_t code, const std::string& message) {
  imbase::Value answer(imbase::Value::Type::kDict);
  // Stored unsigned, so a service code of -1 is kept as 4294967295; OnlineCodec reads it back with
  // FindUint32Key.
  answer.SetUint32Key("error_code", code);
  answer.SetStringKey("error_message", message);
  return answer;
}

bool ReadFailedResult(const basic::CPBMessageDecoder& reply,
                      imbase::Value* answer) {
  std::shared_ptr<basic::CPBMessageDecoder> head = reply.GetSubMessage(1);
  if (!head)
    return false;
  const uint32_t code = head->GetUInt32(1);
  if (code == 0)
    return false;
  *answer = LoginCodecAnswer(code, reply.GetStr(2));
  return true;
}

std::unique_ptr<basic::CPBMessageDecoder> OpenLoginReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* answer) {
  std::unique_ptr<basic::CPBMessageDecoder> reply =
      basic::CreateDecoderFromBuffer(body);
  if (!reply) {
    JOV_LOG(kError, "decode response failed");
    *answer = LoginCodecAnswer(common::ERR_DECODE_RESPONSE_FAILED,
                               "decode response failed");
    return nullptr;
  }
  // A refused reply is dropped here: with code 1002 the caller gets null and 1002 with its text in
  // |answer|, so it cannot read outputs from it.
  if (ReadFailedResult(*reply, answer))
    return nullptr;
  return reply;
}

}  // namespace login
}  // namespace im
