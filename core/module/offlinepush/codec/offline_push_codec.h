#ifndef CORE_MODULE_OFFLINEPUSH_CODEC_OFFLINE_PUSH_CODEC_H_
#define CORE_MODULE_OFFLINEPUSH_CODEC_OFFLINE_PUSH_CODEC_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_config.h"
#include "core/include/im_def.h"

namespace im {
namespace offlinepush {

// The bodies of the five offline push commands.
//
// The device platform goes on the wire as 1 for iOS and 2 for Android and
// is left out for any other platform. The push settings record, in the set
// request and the get reply: 1: open flag, 2, 3, 4: the three push sounds;
// each is written only when not 0 or not empty, and the record only when
// one of them is.
//
// Requests:
// - "im_open_status.stat_settoken": 1: "" (always), 3: 1, 6: sdk app id,
//   12: business id, 13: device brand, 14: device token;
// - "im_open_status.stat_set_pushsound": 1: platform, 2: push settings;
// - "im_open_status.stat_get_pushsound": 1: the login tiny id (left out
//   without a login), 2: platform;
// - "im_open_status.stat_background": 1: unread badge count, 2: the third
//   value, 5: the first value;
// - "im_open_status.stat_foreground": 1: the value.
// Every reply holds a result head in field 1 ({1: code, 2: message}), the
// get reply the push settings in field 3. A reply decodes to the head's code
// and message, 0 and empty without a head, and 6001 "decode response failed"
// for a body that is empty or does not parse.
//
// Stateless.
class OfflinePushCodec {
 public:
  // A decoded reply.
  struct Result {
    int code = 0;
    std::string message;
  };

  // The platform on the wire; nothing for platforms without a wire value.
  static std::optional<uint32_t> WirePlatform(Platform platform);

  OfflinePushCodec();
  virtual ~OfflinePushCodec();

  // Each returns the whole body; an empty buffer when it holds no field.
  basic::YRCopyOnWriteBuffer EncodeSetTokenRequest(
      uint32_t sdk_app_id,
      const OfflinePushToken& token) const;
  basic::YRCopyOnWriteBuffer EncodeSetConfigRequest(
      Platform platform,
      const OfflinePushConfig& config) const;
  basic::YRCopyOnWriteBuffer EncodeGetConfigRequest(
      std::optional<uint64_t> tiny_id,
      Platform platform) const;
  basic::YRCopyOnWriteBuffer EncodeEnterBackgroundRequest(
      const EnterBackgroundParam& param) const;
  basic::YRCopyOnWriteBuffer EncodeEnterForegroundRequest(
      const EnterForegroundParam& param) const;

  // Also the reply of the set-configuration command.
  static Result DecodeSetTokenResponse(const basic::YRCopyOnWriteBuffer& body);
  // |config| is filled only from a reply with code 0 that holds the record.
  static Result DecodeGetConfigResponse(const basic::YRCopyOnWriteBuffer& body,
                                        OfflinePushConfig* config);
  static Result DecodeEnterBackgroundResponse(
      const basic::YRCopyOnWriteBuffer& body);
  static Result DecodeEnterForegroundResponse(
      const basic::YRCopyOnWriteBuffer& body);
};

}  // namespace offlinepush
}  // namespace im

#endif  // CORE_MODULE_OFFLINEPUSH_CODEC_OFFLINE_PUSH_CODEC_H_
