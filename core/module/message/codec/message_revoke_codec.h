#ifndef CORE_MODULE_MESSAGE_CODEC_MESSAGE_REVOKE_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_MESSAGE_REVOKE_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/codec/codec_interface.h"
#include "core/include/im_message.h"
#include "core/module/message/codec/reply_result.h"

namespace im {
namespace message {

// The bodies of the revoke: "im_open_msg.msg_withdraw" (one-to-one),
// "group_open_svc.group_msg_recall" (group) and
// "group_open_svc.get_group_notify" (a group's revokes of a time span).
//
// One-to-one request: 1 uint32 application id, 2 uint32 the service
// framework's application id, 3 the message {1 uint64 sender tiny id,
// 2 uint64 receiver tiny id, 3 uint32 sequence, 4 uint32 random, 5 uint32
// server time}. Reply: 3 result {1 uint32 code, 2 error message}.
// Group request: 1 string group id, 2 uint32 sequence. Reply: 1 result as
// above, 2 repeated per-message results {1 uint32 sequence, 2 uint32 code}.
// Revokes of a span: 1 int32 1, 2 string group id, 3 uint64 start time,
// 4 uint64 end time, 5 uint32 the most notices wanted, 6 uint32 1. Reply:
// 1 result as above, 3 repeated notices {2 {2 repeated revoked messages
// {1 uint32 sequence, 2 uint64 sender tiny id, 3 uint32 client time,
// 4 uint64 random}}}.
//
// Every reply decodes to a dictionary holding its result (reply_key); a
// body that does not parse, an empty one included, is 6001 "decode pb
// failed". Stateless.
class MessageRevokeCodec : public basic::ICodec {
 public:
  // The per-message code of a group message too old to revoke, and the
  // text it is answered with.
  static constexpr uint32_t kTimeLimitExceeded = 10031;
  static constexpr char kTimeLimitExceededText[] =
      "Time limit exceed, 2 minutes as default";

  MessageRevokeCodec();
  ~MessageRevokeCodec() override;

  using basic::ICodec::Decode;
  using basic::ICodec::Encode;

  // The numbers of |key| are written in the widths above (the low bits).
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeRevokeC2CMessage(
      uint32_t sdk_app_id,
      uint32_t service_app_id,
      const MessageKey& key);
  // A reply without a result is a success.
  std::unique_ptr<imbase::Value> DecodeRevokeC2CMessage(
      const basic::YRCopyOnWriteBuffer& body);

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeRevokeGroupMessage(
      const MessageKey& key);
  // The result for |key|: a non-zero overall result; else the code of the
  // first per-message result of the key's sequence (10031 with
  // kTimeLimitExceededText); else 8002 "not this message" when the results
  // name only other sequences; else 0.
  std::unique_ptr<imbase::Value> DecodeRevokeGroupMessage(
      const basic::YRCopyOnWriteBuffer& body,
      const MessageKey& key);

  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeGetRevokeMessageList(
      const std::string& group_id,
      uint64_t start_time,
      uint64_t end_time,
      uint32_t count);
  // Appends a group key (of |group_id|) for each revoked message listed,
  // whatever the result; a reply without a result is a success.
  std::unique_ptr<imbase::Value> DecodeGetRevokeMessageList(
      const basic::YRCopyOnWriteBuffer& body,
      const std::string& group_id,
      std::vector<MessageKey>* keys);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_MESSAGE_REVOKE_CODEC_H_
