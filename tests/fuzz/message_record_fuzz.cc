// The message record of every chat message and notice the service sends.
// The whole input is the record. Checked: a record that parses always gives
// a message; every element is present; and a one-to-one or group message,
// written again in either mode and read back, keeps every chat element (no
// neighbour is lost on the way).

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/pbcodec/pb_message_encoder.h"
#include "core/include/im_message.h"
#include "core/module/utility/message_decoder.h"
#include "core/module/utility/message_encoder_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr uint64_t kSelf = 10009;

size_t ChatElementCount(const im::Message& message) {
  size_t count = 0;
  for (const std::unique_ptr<im::MessageBaseElement>& element :
       message.elements) {
    if (!element)
      __builtin_trap();
    const int type = static_cast<int>(element->element_type);
    if ((type >= 1 && type <= 8) || type == 10)
      ++count;
  }
  return count;
}

std::shared_ptr<im::Message> Decode(const uint8_t* data, size_t size) {
  im::basic::CPBMessageDecoder record;
  if (!record.Decode(data, size))
    return nullptr;
  std::shared_ptr<im::Message> message =
      im::MessageDecoder::Decode(&record, kSelf);
  if (!message)
    __builtin_trap();
  return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<im::Message> message = Decode(data, size);
  if (!message)
    return 0;
  const size_t chat_elements = ChatElementCount(*message);
  (void)message->ToString();
  (void)message->Clone();
  if (message->message_type != im::MessageType::kC2C &&
      message->message_type != im::MessageType::kGroup) {
    return 0;
  }
  for (bool full : {false, true}) {
    im::basic::CPBMessageEncoder encoder;
    im::MessageEncoderCodec::Encode(&encoder, message.get(), full);
    std::string bytes(encoder.BytesSize(), '\0');
    if (bytes.empty() || !encoder.Encode(bytes.data(), bytes.size()))
      __builtin_trap();
    std::shared_ptr<im::Message> again = Decode(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!again || again->message_type != message->message_type ||
        ChatElementCount(*again) != chat_elements ||
        again->elements.size() != chat_elements) {
      __builtin_trap();
    }
  }
  return 0;
}
