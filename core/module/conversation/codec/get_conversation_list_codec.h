#ifndef CORE_MODULE_CONVERSATION_CODEC_GET_CONVERSATION_LIST_CODEC_H_
#define CORE_MODULE_CONVERSATION_CODEC_GET_CONVERSATION_LIST_CODEC_H_

#include <stdint.h>

#include "base/values.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace conversation {

// The bodies of "Recentcontact.PageGet_PB", one page of the user's list of
// recent conversations.
//
// Request: 1 uint64 the user's tiny id, 2 uint64 the timestamp to go on
// from, then the constants 3 = 1, 4 = 4, 5 = 1.
//
// Reply: 1001 uint64 result code, 1002 string message, 1 repeated item,
// 2 uint64 next timestamp (0: none), 3 uint64 1 on the last page. An item:
// 2 int64 type (1 one-to-one, 2 group), 21 uint64 1 when pinned, 3 the last
// message (a message record), 20 uint64 flags (0x2: a group's last message
// was revoked, 0x8: a one-to-one one's), 7 string group name, and, read
// only without a last message, 4 string group id and 1 uint64 peer tiny id.
//
// Stateless.
class GetConversationListCodec {
 public:
  static constexpr uint64_t kGroupRevokedFlag = 0x2;
  static constexpr uint64_t kC2CRevokedFlag = 0x8;

  GetConversationListCodec() = default;
  GetConversationListCodec(const GetConversationListCodec&) = delete;
  GetConversationListCodec& operator=(const GetConversationListCodec&) = delete;

  basic::YRCopyOnWriteBuffer Encode(uint64_t from_tiny_id,
                                    uint64_t timestamp) const;

  // Reads a reply: "uint32_code" (the code, 6001 for a body that does not
  // parse) and "bytes_err_msg". Items of another type, items that cannot be
  // read and unpinned items without a readable last message are logged and
  // left out; the others fill |conversations| in order. A message counts as
  // the user's own when its sender is |self_tiny_id|.
  imbase::Value Decode(const basic::YRCopyOnWriteBuffer& body,
                       uint64_t self_tiny_id,
                       ConversationList* conversations,
                       uint64_t* next_timestamp,
                       bool* finished) const;
};

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CODEC_GET_CONVERSATION_LIST_CODEC_H_
