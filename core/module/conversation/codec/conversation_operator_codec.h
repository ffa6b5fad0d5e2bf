#ifndef CORE_MODULE_CONVERSATION_CODEC_CONVERSATION_OPERATOR_CODEC_H_
#define CORE_MODULE_CONVERSATION_CODEC_CONVERSATION_OPERATOR_CODEC_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_def.h"
#include "core/include/im_message_element.h"

namespace im {
namespace conversation {

// The bodies of "Recentcontact.Top_PB" (pin and unpin) and
// "Recentcontact.Delete_PB".
//
// Pin request: 1 uint64 the user's tiny id, 2 uint64 operation (1 pin,
// 2 unpin), 3 repeated item {1 uint64 type, 2 uint64 peer tiny id (0 for a
// group), 3 string group id (empty for one-to-one)}; items of another type
// than 1 or 2 are left out.
//
// Delete request: 1 uint64 the user's tiny id, 2 uint64 type, 3 uint64
// peer tiny id (type 1 only), 4 string group id (other types only),
// 5 uint64 1 to delete the conversation's messages in the cloud too, else 0.
//
// Replies: 1001 uint64 code, 1002 string message; read into "uint64_code"
// (pin) or "uint32_code" (delete) and "bytes_err_msg", 6001 "decode pb
// failed" for a body that is empty or does not parse. Stateless.
class ConversationOperatorCodec {
 public:
  static constexpr uint64_t kPinOperation = 1;
  static constexpr uint64_t kUnpinOperation = 2;

  static basic::YRCopyOnWriteBuffer EncodePlaceHeadConversationRequest(
      uint64_t from_tiny_id,
      uint64_t operation,
      const std::vector<ConversationItem>& items);
  static imbase::Value DecodePlaceHeadConversationResponse(
      const basic::YRCopyOnWriteBuffer& body);

  static basic::YRCopyOnWriteBuffer EncodeDeleteConversationRequest(
      ConversationType type,
      uint64_t from_tiny_id,
      uint64_t peer_tiny_id,
      const std::string& group_id,
      bool clear_cloud_message);
  static imbase::Value DecodeDeleteConversationResponse(
      const basic::YRCopyOnWriteBuffer& body);
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CODEC_CONVERSATION_OPERATOR_CODEC_H_
