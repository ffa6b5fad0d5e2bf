#ifndef CORE_MODULE_MESSAGE_CODEC_MESSAGE_RELAY_CODEC_H_
#define CORE_MODULE_MESSAGE_CODEC_MESSAGE_RELAY_CODEC_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/pbcodec/pb_message_decoder.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/codec/codec_interface.h"
#include "core/include/im_message.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace message {

// Keys of the dictionaries the relay replies decode to.
namespace relay_key {
inline constexpr char kCode[] = "uint32_code";
inline constexpr char kErrorMessage[] = "bytes_err_msg";
inline constexpr char kPbKey[] = "bytes_pb_msg_key";
inline constexpr char kJsonKey[] = "bytes_json_msg_key";
// A blob.
inline constexpr char kMessageList[] = "bytes_msg_list";
}  // namespace relay_key

// The merged-forward list and the bodies that store it on the service and
// fetch it back.
//
// The list: one repeated record 1 per message, in list order, each the
// message record written whole (server time, group sequence, both user ids;
// no offline push information).
// "im_long_msg.save_relay_pb_msg": request 1 bytes the list; reply 1 uint32
// code, 2 error message, 3 the key of the stored list, 4 the key of its
// JSON form.
// "im_long_msg.get_relay_pb_msg": request 1 the list's key; reply 1 uint32
// code, 2 error message, 3 bytes the list.
// A reply that is empty or does not parse gives code 6001 "decode response
// failed" alone.
//
// Stateless.
class MessageRelayCodec : public basic::ICodec {
 public:
  MessageRelayCodec();
  ~MessageRelayCodec() override;

  // Null for an empty list; null messages are left out.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeMessageList(
      const std::vector<std::unique_ptr<Message>>& messages);
  // The messages of a list in order; an empty list (logged) when the bytes
  // do not parse. A message counts as the user's own when its sender's tiny
  // id is |self_tiny_id|; without it, the logged-in user's (logic thread).
  MessageList DecodeMessageList(const basic::YRCopyOnWriteBuffer& buffer);
  MessageList DecodeMessageList(const basic::YRCopyOnWriteBuffer& buffer,
                                uint64_t self_tiny_id);

  // Null (logged "invalid buffer") for a missing or empty list.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeMessageUploadRequest(
      std::unique_ptr<basic::YRCopyOnWriteBuffer> list);
  // Null (logged "invalid relay key") for an empty key.
  std::unique_ptr<basic::YRCopyOnWriteBuffer> EncodeMessageDownloadRequest(
      const std::string& key);

  // Code, message and both keys (empty when absent).
  std::unique_ptr<imbase::Value> DecodeMessageUploadResponse(
      const basic::YRCopyOnWriteBuffer& body);
  // Code, message and the list (an empty blob when absent).
  std::unique_ptr<imbase::Value> DecodeMessageDownloadResponse(
      const basic::YRCopyOnWriteBuffer& body);

 private:
  // The reply's decoder, or null after filling |reply| with 6001.
  static std::unique_ptr<basic::CPBMessageDecoder> DecodeReply(
      const basic::YRCopyOnWriteBuffer& body,
      imbase::Value* reply);
};

}  // namespace message
}  // namespace im

#endif  // CORE_MODULE_MESSAGE_CODEC_MESSAGE_RELAY_CODEC_H_
