// The bodies the service sends the message module: the message push and
// the replies of sending, storing and fetching merged-forward lists, and
// the fetched list itself. The first input byte picks the decoder; the
// rest is the body. Checked: every reply holds a code and a message; a push
// or reply that decoded without a code holds all of its fields; a decoded
// push's message and every message of a list survive a copy and their log
// text.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"
#include "core/include/im_message.h"
#include "core/module/message/codec/message_receiver_codec.h"
#include "core/module/message/codec/message_relay_codec.h"
#include "core/module/message/codec/message_sender_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr uint64_t kSelf = 10009;

// The code, after checking it comes with a message text.
uint32_t CodeOf(const imbase::Value* reply,
                const char* code_key,
                const char* message_key) {
  if (!reply || !reply->is_dict())
    __builtin_trap();
  const std::optional<uint32_t> code = reply->FindUint32Key(code_key);
  if (!code || !reply->FindStringKey(message_key))
    __builtin_trap();
  return *code;
}

void Touch(const im::Message& message) {
  (void)message.ToString();
  if (!message.Clone())
    __builtin_trap();
}

void DecodePush(const im::basic::YRCopyOnWriteBuffer& body) {
  namespace key = im::message::push_key;
  std::shared_ptr<im::Message> message;
  const std::unique_ptr<imbase::Value> reply =
      im::message::MessageReceiverCodec().Decode(body, kSelf, &message);
  if (CodeOf(reply.get(), key::kCode, key::kErrorMessage) != 0) {
    if (message)
      __builtin_trap();
    return;
  }
  if (!reply->FindStringKey(key::kSessionData) ||
      !reply->FindBoolKey(key::kSynchronize) ||
      !reply->FindBoolKey(key::kNoNeedAck)) {
    __builtin_trap();
  }
  if (message)
    Touch(*message);
}

void DecodeSendReply(im::MessageType type,
                     const im::basic::YRCopyOnWriteBuffer& body) {
  namespace key = im::message::send_key;
  const std::unique_ptr<imbase::Value> reply =
      im::message::MessageSenderCodec().Decode(type, body);
  if (CodeOf(reply.get(), key::kCode, key::kErrorMessage) ==
      im::common::ERR_DECODE_RESPONSE_FAILED) {
    return;
  }
  const bool c2c = type == im::MessageType::kC2C;
  if (!reply->FindUint32Key(c2c ? key::kC2CServerTime
                                : key::kGroupServerTime) ||
      (!c2c && !reply->FindUint32Key(key::kGroupSequence))) {
    __builtin_trap();
  }
}

void DecodeRelayReply(bool upload, const im::basic::YRCopyOnWriteBuffer& body) {
  namespace key = im::message::relay_key;
  im::message::MessageRelayCodec codec;
  const std::unique_ptr<imbase::Value> reply =
      upload ? codec.DecodeMessageUploadResponse(body)
             : codec.DecodeMessageDownloadResponse(body);
  if (CodeOf(reply.get(), key::kCode, key::kErrorMessage) ==
      im::common::ERR_DECODE_RESPONSE_FAILED) {
    return;
  }
  if (upload ? !reply->FindStringKey(key::kPbKey) ||
                   !reply->FindStringKey(key::kJsonKey)
             : !reply->FindBlobKey(key::kMessageList)) {
    __builtin_trap();
  }
}

void DecodeList(const im::basic::YRCopyOnWriteBuffer& body) {
  for (const std::shared_ptr<im::Message>& message :
       im::message::MessageRelayCodec().DecodeMessageList(body, kSelf)) {
    if (!message)
      __builtin_trap();
    Touch(*message);
  }
}

void Feed(uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
  switch (form % 6) {
    case 0:
      DecodePush(body);
      break;
    case 1:
      DecodeSendReply(im::MessageType::kC2C, body);
      break;
    case 2:
      DecodeSendReply(im::MessageType::kGroup, body);
      break;
    case 3:
      DecodeRelayReply(true, body);
      break;
    case 4:
      DecodeRelayReply(false, body);
      break;
    case 5:
      DecodeList(body);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
