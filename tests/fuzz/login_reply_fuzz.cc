// Replies and pushes of the login status commands: the registration reply
// ("stat_reg"), the heartbeat reply ("stat_hello") and the forced-offline
// push. The first input byte picks the decoder; the rest is the body.
// Checked: every answer holds a code and a message, a failed answer leaves
// the outputs as they were, a success answers 0 "OK", and the kicked-off
// code of a registration never comes back untranslated.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/login/codec/heartbeat_codec.h"
#include "core/module/login/codec/kickout_codec.h"
#include "core/module/login/codec/online_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::basic::YRCopyOnWriteBuffer;

constexpr uint32_t kUntouched = 0xA5A5A5A5u;
const char kUntouchedText[] = "untouched";

// The code of |answer|, which must hold a code and a message.
uint32_t CheckedCode(const imbase::Value& answer) {
  const std::optional<uint32_t> code = answer.FindUint32Key("error_code");
  const std::string* message = answer.FindStringKey("error_message");
  if (!code || !message)
    __builtin_trap();
  if (*code == 0 && *message != "OK")
    __builtin_trap();
  return *code;
}

void DecodeRegistration(const YRCopyOnWriteBuffer& body) {
  uint32_t server_time = kUntouched;
  uint32_t interval = kUntouched;
  uint32_t port = kUntouched;
  std::string address = kUntouchedText;
  const uint32_t code = CheckedCode(im::login::OnlineCodec().Decode(
      body, server_time, interval, address, port));
  if (code == im::login::OnlineCodec::kKickedOffCode)
    __builtin_trap();
  if (code != 0 && (server_time != kUntouched || interval != kUntouched ||
                    port != kUntouched || address != kUntouchedText)) {
    __builtin_trap();
  }
}

void DecodeHeartbeat(const YRCopyOnWriteBuffer& body) {
  uint32_t interval = kUntouched;
  uint32_t port = kUntouched;
  std::string address = kUntouchedText;
  const uint32_t code = CheckedCode(
      im::login::HeartbeatCodec().Decode(body, interval, address, port));
  if (code != 0 && (interval != kUntouched || port != kUntouched ||
                    address != kUntouchedText)) {
    __builtin_trap();
  }
}

void DecodeForcedOffline(const YRCopyOnWriteBuffer& body) {
  const uint32_t sequence = im::login::KickoutCodec().Decode(body);
  // Field 1 is at least two bytes.
  if (sequence != 0 && body.size() < 2)
    __builtin_trap();
}

// Feeds |body| to the decoder that |form| picks.
void Feed(uint8_t form, const YRCopyOnWriteBuffer& body) {
  switch (form % 3) {
    case 0:
      DecodeRegistration(body);
      break;
    case 1:
      DecodeHeartbeat(body);
      break;
    default:
      DecodeForcedOffline(body);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
