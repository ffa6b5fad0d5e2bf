#ifndef CORE_MODULE_MESSAGE_CODEC_MESSAGE_SENDER_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_MESSAGE_SENDER_CODEC_H_

#include <memory>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/codec/codec_interface.h"
#include "core/include/im_def.h"
#include "core/include/im_message.h"

namespace im {
namespace message {

// Keys of the dictionary a send reply decodes to.
namespace send_key {
inline constexpr char kCode[] = "uint32_code";
inline constexpr char kErrorMessage[] = "bytes_err_msg";
inline constexpr char kC2CServerTime[] = "C2C::RspBody::uint32_server_time";
inline constexpr char kGroupServerTime[] =
    "Group::RspBody::uint32_server_time";
inline constexpr char kGroupSequence[] = "Group::RspBody::uint32_msg_seq";
}  // namespace send_key

// The bodies of "im_open_msg.msg_send" (one-to-one) and
// "group_open_svc.group_msg_send" (group).
//
// Request of both: 1 the message record, written for sending.
// One-to-one reply: 1 result {1 uint32 code, 2 error message}, 5 uint32
// server time in seconds.
// Group reply: 1 result {1, 2 as above}, 2 uint32 the message's group
// sequence, 3 uint32 server time in seconds.
//
// Stateless.
class MessageSenderCodec : public basic::ICodec {
 public:
  MessageSenderCodec();
  ~MessageSenderCodec() override;

  using basic::ICodec::Decode;
  using basic::ICodec::Encode;

  // The request body; null (logged) for a null message or a type other than
  // one-to-one and group.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(const Message* message);

  // The reply as a dictionary: "uint32_code" and "bytes_err_msg" (0 and
  // empty when the result is absent) and the numbers of the type's reply
  // (0 when absent). A body that is empty or does not parse gives code 6001
  // "decode pb failed" alone. Null (logged) for another type.
  std::unique_ptr<imbase::Value> Decode(const MessageType& type,
                                        const basic::YRCopyOnWriteBuffer& body);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_MESSAGE_SENDER_CODEC_H_
