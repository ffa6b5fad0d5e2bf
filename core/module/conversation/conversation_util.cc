/*
 * Small helpers on conversation records: key check, choice of last message, hex text for logs and
 * a group type test.
 */
#include "core/module/conversation/conversation_util.h"

#include "core/common/util/common_util.h"
#include "core/include/im_group.h"
#include "core/module/utility/module_util.h"

namespace im {
namespace conversation {

bool IsValidConversationKey(const ConversationKey& key) {
  return (key.conversation_type == ConversationType::kC2C ||
          key.conversation_type == ConversationType::kGroup) &&
         !key.conversation_id.empty();
}

void UpdateLastMessage(Conversation* target, const Conversation& source) {
  if (!target->last_message && !source.last_message)
    return;
  // IsMessageGreater gets raw pointers, so it is asked only once both sides are known to have a
  // message.
  if (target->last_message && source.last_message &&
      IsMessageGreater(target->last_message.get(), source.last_message.get())) {
    return;
  }
  target->last_message = source.last_message;
}

std::string BodyHex(const basic::YRCopyOnWriteBuffer& body) {
  return common::util::Binary2String(body.cdata(), body.size());
}

// Looks at group_type alone, not at conversation_type, so the caller needs a record with its group
// type already filled in.
bool IsUnlistedGroup(const Conversation& conversation) {
  return conversation.group_type == kGroupTypeAVChatRoom ||
         conversation.group_type == kGroupTypeBChatRoom;
}

}  // namespace conversation
}  // namespace im
