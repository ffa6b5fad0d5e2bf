// Replies of the offline push commands: set token (also the reply of set
// configuration), get configuration, enter background and enter foreground.
// The first input byte picks the decoder; the rest is the body. Checked: a
// body that does not decode answers 6001 with its message, and a reply with
// a code other than 0 leaves the configuration as it was.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/jov_error_code.h"
#include "core/include/im_config.h"
#include "core/module/offlinepush/codec/offline_push_codec.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using im::OfflinePushConfig;
using im::basic::YRCopyOnWriteBuffer;
using im::offlinepush::OfflinePushCodec;

OfflinePushConfig Untouched() {
  OfflinePushConfig config;
  config.open_offline_push = -7;
  config.push_sound_1 = "one";
  config.push_sound_2 = "two";
  config.push_sound_3 = "three";
  return config;
}

bool SameConfig(const OfflinePushConfig& a, const OfflinePushConfig& b) {
  return a.open_offline_push == b.open_offline_push &&
         a.push_sound_1 == b.push_sound_1 && a.push_sound_2 == b.push_sound_2 &&
         a.push_sound_3 == b.push_sound_3;
}

OfflinePushCodec::Result Decode(uint8_t which,
                                const YRCopyOnWriteBuffer& body) {
  switch (which % 4) {
    case 0:
      return OfflinePushCodec::DecodeSetTokenResponse(body);
    case 1: {
      OfflinePushConfig config = Untouched();
      OfflinePushCodec::Result result =
          OfflinePushCodec::DecodeGetConfigResponse(body, &config);
      if (result.code != 0 && !SameConfig(config, Untouched()))
        __builtin_trap();
      (void)config.ToString();
      return result;
    }
    case 2:
      return OfflinePushCodec::DecodeEnterBackgroundResponse(body);
    default:
      return OfflinePushCodec::DecodeEnterForegroundResponse(body);
  }
}

// Feeds |body| to the decoder that |form| picks.
void Feed(uint8_t form, const YRCopyOnWriteBuffer& body) {
  const OfflinePushCodec::Result result = Decode(form, body);
  if (body.empty() && (result.code != im::common::ERR_DECODE_RESPONSE_FAILED ||
                       result.message != "decode response failed")) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return jov_fuzz::FeedBody(data, size, &Feed);
}
