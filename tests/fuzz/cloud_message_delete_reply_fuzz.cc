// Replies of the cloud delete of one-to-one and group messages. The first
// input byte picks the decoder; the rest is the body. Checked: every reply
// answers a code and a message; success is 0 "OK"; an empty body is 6001.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"
#include "core/module/message/codec/cloud_message_delete_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::message::CloudMessageDeleteCodec;
namespace delete_key = im::message::delete_key;

void Check(const imbase::Value& reply, size_t body_size) {
  const std::optional<uint32_t> code = reply.FindUint32Key(delete_key::kCode);
  const std::string* message = reply.FindStringKey(delete_key::kErrorMessage);
  if (!code || !message)
    __builtin_trap();
  if (*code == 0 && *message != "OK")
    __builtin_trap();
  if (body_size == 0 && *code != im::common::ERR_DECODE_RESPONSE_FAILED)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(
      data, size, [](uint8_t form, const im::basic::YRCopyOnWriteBuffer& body) {
        CloudMessageDeleteCodec codec;
        Check(form % 2 == 0 ? codec.DecodeDeleteC2CCloudMessageResponse(body)
                            : codec.DecodeDeleteGroupCloudMessageResponse(body),
              body.size());
      });
}
