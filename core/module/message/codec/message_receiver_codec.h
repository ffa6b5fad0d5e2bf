#ifndef CORE_MODULE_MESSAGE_CODEC_MESSAGE_RECEIVER_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_MESSAGE_RECEIVER_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/codec/codec_interface.h"
#include "core/include/im_message.h"
#include "core/module/utility/message_decoder.h"

namespace im {
namespace message {

// Keys of the dictionary a push decodes to.
namespace push_key {
inline constexpr char kCode[] = "uint32_code";
inline constexpr char kErrorMessage[] = "bytes_err_msg";
inline constexpr char kSessionData[] = "bytes_session_data";
inline constexpr char kSynchronize[] = "uint32_flag";
inline constexpr char kNoNeedAck[] = "uint32_no_need_ack";
}  // namespace push_key

// The bodies of "im_open_push.msg_push".
//
// The push (service to client): 1 the message record, 2 bytes session data
// (echoed in the acknowledgement), 3 uint32 synchronise flag (non-zero asks
// for a one-to-one synchronisation), 4 uint32 no-acknowledgement flag
// (non-zero: the push is not acknowledged).
// The acknowledgement (client to service): 2 the session data, nothing else.
//
// Stateless.
class MessageReceiverCodec : public basic::ICodec {
 public:
  MessageReceiverCodec();
  ~MessageReceiverCodec() override;

  using basic::ICodec::Decode;
  using basic::ICodec::Encode;

  // Reads a push into a dictionary: "uint32_code" 0 and an empty
  // "bytes_err_msg", "bytes_session_data" (text), and the two flags as
  // bools; |message| receives the record's message, or null when the push
  // holds none. A body that is empty or does not parse gives only code 6001
  // "decode pb failed" and no message. The message counts as the user's own
  // when its sender's tiny id is |self_tiny_id|.
  std::unique_ptr<imbase::Value> Decode(const basic::YRCopyOnWriteBuffer& body,
                                        uint64_t self_tiny_id,
                                        std::shared_ptr<Message>* message);
  // The same, reading only the head of the message (MessageDecoder::
  // DecodeHead); |message_body| receives what reads the rest.
  std::unique_ptr<imbase::Value> Decode(const basic::YRCopyOnWriteBuffer& body,
                                        uint64_t self_tiny_id,
                                        std::shared_ptr<Message>* message,
                                        MessageDecoder::Body* message_body);

  // The acknowledgement of the push that carried |session_data| (written
  // also when it is empty).
  std::unique_ptr<basic::YRCopyOnWriteBuffer> Encode(
      const std::string& session_data);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_MESSAGE_RECEIVER_CODEC_H_
