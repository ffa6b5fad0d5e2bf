// Replies of the message fetches: the one-to-one cloud fetch (with its
// framed head and body), the group cloud fetch, the long polling and the
// one-to-one synchronisation. The first input byte picks the decoder (and,
// for the synchronisation, whether the request answered followed the
// service's "nothing further"); the rest is the body. Checked: a refused
// reply writes none of its outputs; every message answered is present;
// synchronised peers are keyed by their own tiny id, and a failure leaves
// the cookie and the sync flag as they were.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/message/codec/c2c_cloud_message_codec.h"
#include "core/module/message/codec/c2c_message_synchronize_codec.h"
#include "core/module/message/codec/group_cloud_message_codec.h"
#include "core/module/message/codec/message_long_polling_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::basic::YRCopyOnWriteBuffer;
using namespace im::message;  // NOLINT: the codecs under test.

constexpr uint64_t kSelf = 10009;
constexpr char kUntouched[] = "untouched";

void CheckMessages(const im::MessageList& messages) {
  for (const auto& message : messages) {
    if (!message)
      __builtin_trap();
    (void)message->ToString();
  }
}

// The code of a reply dictionary; traps when it has no code or message.
uint32_t Code(const imbase::Value& reply) {
  const auto code = reply.FindUint32Key("uint32_code");
  if (!code || !reply.FindStringKey("bytes_err_msg"))
    __builtin_trap();
  return *code;
}

void DecodeC2CCloud(const YRCopyOnWriteBuffer& body) {
  bool complete = false;
  im::MessageList messages(1);
  if (!C2CCloudMessageCodec().Decode(body, kSelf, &complete, &messages)) {
    if (complete || messages.size() != 1 || messages[0])
      __builtin_trap();
    return;
  }
  CheckMessages(messages);
}

void DecodeGroupCloud(const YRCopyOnWriteBuffer& body) {
  im::MessageList messages;
  bool complete = false;
  std::unique_ptr<imbase::Value> reply =
      GroupCloudMessageCodec().Decode(body, kSelf, &messages, &complete);
  if (!reply || (Code(*reply) != 0 && (!messages.empty() || complete)))
    __builtin_trap();
  CheckMessages(messages);
}

void DecodeLongPolling(const YRCopyOnWriteBuffer& body) {
  im::MessageList messages;
  MessageLongPollingCodec::Next next;
  next.key = kUntouched;
  std::unique_ptr<imbase::Value> reply =
      MessageLongPollingCodec().Decode(body, kSelf, &messages, &next);
  if (!reply ||
      (Code(*reply) != 0 && (!messages.empty() || next.key != kUntouched)))
    __builtin_trap();
  CheckMessages(messages);
}

void DecodeSynchronize(bool after_nothing_further,
                       const YRCopyOnWriteBuffer& body) {
  C2CMessageSynchronizeCodec codec;
  const int32_t flag =
      after_nothing_further ? C2CMessageSynchronizeCodec::kNothingFurther : 0;
  codec.SetEncodeParams(false, true, flag, kUntouched);
  std::unique_ptr<C2CMessageSynchronizeResult> result =
      codec.Decode(body, kSelf);
  if (!result || result->code != 0) {
    if (codec.cookie() != kUntouched || codec.sync_flag() != flag ||
        (result && !result->peers.empty()))
      __builtin_trap();
    return;
  }
  if (result->complete != after_nothing_further ||
      result->cookie != codec.cookie() ||
      result->nothing_further !=
          (codec.sync_flag() == C2CMessageSynchronizeCodec::kNothingFurther))
    __builtin_trap();
  for (const auto& [tiny_id, info] : result->peers) {
    if (info.tiny_id != tiny_id)
      __builtin_trap();
    CheckMessages(info.messages);
    (void)info.ToString();
  }
  if (!codec.Encode())
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(
      data, size, [](uint8_t form, const YRCopyOnWriteBuffer& body) {
        switch (form % 5) {
          case 0:
            return DecodeC2CCloud(body);
          case 1:
            return DecodeGroupCloud(body);
          case 2:
            return DecodeLongPolling(body);
          case 3:
            return DecodeSynchronize(false, body);
          default:
            return DecodeSynchronize(true, body);
        }
      });
}
