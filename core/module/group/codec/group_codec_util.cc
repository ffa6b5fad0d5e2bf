/*
 * Handles the shared first and last steps of the codecs. Opening a reply checks its result message
 * and yields a decoder only when the caller may read on; finishing a request turns an encoder into
 * a body that is never null. The outcome travels in a dictionary apart from the decoder, so a
 * caller tests the pointer and returns the dictionary either way. The key-value helpers work on
 * whichever field number they are given, since that number differs between messages.
 */
#include "core/module/group/codec/group_codec_util.h"

#include "core/common/codec/value_protobuf_helper.h"
#include "core/common/jov_error_code.h"
#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/group/group_util.h"

namespace im {
namespace group {

imbase::Value MakeCodecResult(uint32_t code, const std::string& message) {
  imbase::Value result(imbase::Value::Type::kDict);
  result.SetUint32Key(kErrorCodeKey, code);
  result.SetStringKey(kErrorMessageKey, message);
  return result;
}

int GetResultCode(const imbase::Value& result) {
  return static_cast<int>(result.FindUint32Key(kErrorCodeKey).value_or(0));
}

std::string GetResultMessage(const imbase::Value& result) {
  const std::string* message = result.FindStringKey(kErrorMessageKey);
  return message ? *message : std::string();
}

std::unique_ptr<basic::CPBMessageDecoder> OpenGroupReply(
    const basic::YRCopyOnWriteBuffer& body,
    imbase::Value* result,
    uint32_t accepted_code,
    const char* decode_failed_message,
    uint32_t expected_code) {
  std::unique_ptr<basic::CPBMessageDecoder> decoder =
      basic::CreateDecoderFromBuffer(body);
  if (!decoder) {
    LogGroupError(common::ERR_DECODE_RESPONSE_FAILED, decode_failed_message);
    *result = MakeCodecResult(common::ERR_DECODE_RESPONSE_FAILED,
                              decode_failed_message);
    return nullptr;
  }
  if (std::shared_ptr<basic::CPBMessageDecoder> head =
          decoder->GetSubMessage(1)) {
    const uint32_t code = head->GetUInt32(1);
    if (code != 0) {
      const std::string& message = head->GetStr(2);
      // Only the log level is decided here. An expected code still has to pass the |accepted_code|
      // test below, so it normally ends in null as well.
      if (expected_code != 0 && code == expected_code) {
        JOV_LOG(kInfo,
                common::util::FormatString("error_code:%u|error_message:%s",
                                           code, message.c_str()));
      } else {
        LogGroupError(static_cast<int>(code), message);
      }
      // |code| is not 0 here, so an |accepted_code| of 0 refuses every code. With 10025 accepted,
      // 10025 falls through to the OK result and 10026 returns null.
      if (accepted_code == 0 || code != accepted_code) {
        *result = MakeCodecResult(code, message);
        return nullptr;
      }
    }
  }
  *result = MakeCodecResult(0, kOKMessage);
  // An accepted code has been replaced by 0 by now; the caller sees it as plain success.
  return decoder;
}

imbase::Value DecodeResultOnly(const basic::YRCopyOnWriteBuffer& body,
                               const char* decode_failed_message) {
  imbase::Value result;
  // The decoder is dropped at once; OpenGroupReply fills |result| on each of its paths.
  OpenGroupReply(body, &result, 0, decode_failed_message);
  return result;
}

std::unique_ptr<basic::YRCopyOnWriteBuffer> FinishBody(
    const basic::CPBMessageEncoder& encoder) {
  std::unique_ptr<basic::YRCopyOnWriteBuffer> body =
      basic::CreateBufferFromEncoder(&encoder);
  if (!body)
    body = std::make_unique<basic::YRCopyOnWriteBuffer>();
  return body;
}

void AddKeyValues(basic::CPBMessageEncoder* encoder,
                  uint32_t field,
                  const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        encoder->AddSubMessage(field);
    entry->AddStr(1, key);
    entry->AddStr(2, value);
  }
}

void AddCustomKeys(basic::CPBMessageEncoder* filter,
                   uint32_t field,
                   const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    std::shared_ptr<basic::CPBMessageEncoder> entry =
        filter->AddSubMessage(field);
    entry->AddStr(1, key);
    entry->AddStr(2, std::string());
  }
}

void ReadKeyValues(const basic::CPBMessageDecoder& decoder,
                   uint32_t field,
                   std::map<std::string, std::string>* values) {
  const uint32_t count = decoder.GetRepeatSubMessageCount(field);
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<basic::CPBMessageDecoder> entry =
        decoder.GetRepeatSubMessage(field, i);
    if (!entry)
      continue;
    // emplace leaves an existing key alone, so entries already in |values| before the call also
    // win over those of the message.
    values->emplace(entry->GetStr(1), entry->GetStr(2));
  }
}

}  // namespace group
}  // namespace im
