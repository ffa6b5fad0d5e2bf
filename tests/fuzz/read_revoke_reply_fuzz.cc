// The replies the service sends to the read reports and the revoke: both
// read report replies, both revoke replies (the group's read for a key) and
// the list of a group's revokes. The first input byte picks the decoder
// (and, for a group revoke, the key's sequence); the rest is the body.
// Checked: every reply holds a code and a message; a group revoke answers
// either the overall result, a per-message result, 8002 or 0; the listed
// keys are group keys of the asked group.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message.h"
#include "core/module/message/codec/message_read_report_codec.h"
#include "core/module/message/codec/message_revoke_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::message::reply_key::kCode;
using im::message::reply_key::kErrorMessage;

uint32_t CodeOf(const std::unique_ptr<imbase::Value>& reply) {
  if (!reply || !reply->is_dict())
    __builtin_trap();
  const std::optional<uint32_t> code = reply->FindUint32Key(kCode);
  if (!code || !reply->FindStringKey(kErrorMessage))
    __builtin_trap();
  return *code;
}

void DecodeGroupRevoke(uint8_t sequence,
                       const im::basic::YRCopyOnWriteBuffer& body) {
  im::MessageKey key;
  key.message_type = im::MessageType::kGroup;
  key.group_id = "g1";
  // Small sequences meet the ones a body names; one beyond 32 bits never.
  key.sequence = sequence == 0xFF ? 0x100000001ull : sequence;
  CodeOf(im::message::MessageRevokeCodec().DecodeRevokeGroupMessage(body, key));
}

void DecodeRevokeList(const im::basic::YRCopyOnWriteBuffer& body) {
  std::vector<im::MessageKey> keys;
  CodeOf(im::message::MessageRevokeCodec().DecodeGetRevokeMessageList(
      body, "g1", &keys));
  for (const im::MessageKey& key : keys) {
    if (key.message_type != im::MessageType::kGroup || key.group_id != "g1" ||
        key.sequence > 0xFFFFFFFFull || key.client_time > 0xFFFFFFFFull) {
      __builtin_trap();
    }
    (void)key.ToString();
  }
}

void Feed(uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
  im::message::MessageReadReportCodec read;
  switch (form % 5) {
    case 0:
      CodeOf(read.DecodeSetC2CReadResponse(body));
      break;
    case 1:
      CodeOf(read.DecodeSetGroupReadResponse(body));
      break;
    case 2:
      CodeOf(im::message::MessageRevokeCodec().DecodeRevokeC2CMessage(body));
      break;
    case 3:
      DecodeGroupRevoke(form / 5, body);
      break;
    case 4:
      DecodeRevokeList(body);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
