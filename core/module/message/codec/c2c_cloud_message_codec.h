#ifndef CORE_MODULE_MESSAGE_CODEC_C2C_CLOUD_MESSAGE_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_C2C_CLOUD_MESSAGE_CODEC_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_message_param.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// The bodies of "im_open_msg.c2cramble", the one-to-one cloud fetch.
//
// The request is a wrapper {1: {2: {2: frame}}} around a frame of two
// protobuf records, each preceded by its length:
//   0  4 head length H (big-endian, never 0)
//   4  4 body length B (big-endian, never 0)
//   8  H head: {1: {1: self tiny id, 2: 1},
//               2: {1: self tiny id, 2: peer tiny id, 3: application id}}
//   8+H B body: {1: self tiny id,
//                2: {2: count, 3: position {1: time, 2: sequence,
//                    3: random}, 4: 6},
//                3: {1: {1: direction (2 older, 5 newer), 2: time}}}
// The position is the start message's time (server time, else client
// time), sequence and random, each cut to 32 bits; without a start message
// it is the service's current time with sequence and random 0.
//
// The reply is {1: {1: result code, 2: text}, 2: frame} with a frame laid
// out as above: head {1: {7: code, 8: text}}, body {1: {1: complete},
// 2: {1: items}}; each item {1: {8: flag (4 deleted, 8 revoked)}, 3: the
// message record}, oldest first.
//
// Stateless.
class C2CCloudMessageCodec {
 public:
  // What a request names besides the option.
  struct Identity {
    uint64_t self_tiny_id = 0;
    uint64_t peer_tiny_id = 0;
    uint32_t sdk_app_id = 0;
    // The service's current time in seconds, the position when the option
    // has no start message.
    uint64_t now = 0;
  };

  // The service's direction values.
  static constexpr int32_t kOlderDirection = 2;
  static constexpr int32_t kNewerDirection = 5;
  static constexpr size_t kFrameHeadSize = 8;

  C2CCloudMessageCodec();
  virtual ~C2CCloudMessageCodec();

  // The request for |option|'s count of messages beyond its start.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(
      const Identity& identity,
      const MessageListGetOption& option);

  // Reads a reply into |messages|, newest first, and |complete|. False
  // (logged) when the body is empty or does not parse, when the reply or
  // its head carries a failure, or when the frame's lengths do not add up
  // to its size; the outputs are then left alone. Messages count as the
  // user's own when sent by |self_tiny_id|.
  bool Decode(const basic::YRCopyOnWriteBuffer& body,
              uint64_t self_tiny_id,
              bool* complete,
              MessageList* messages);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_C2C_CLOUD_MESSAGE_CODEC_H_
