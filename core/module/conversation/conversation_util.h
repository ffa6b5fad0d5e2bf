#ifndef CORE_MODULE_CONVERSATION_CONVERSATION_UTIL_H_
#define CORE_MODULE_CONVERSATION_CONVERSATION_UTIL_H_

#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/include/im_conversation.h"

namespace im {
namespace conversation {

// A key of type 1 or 2 with an id.
bool IsValidConversationKey(const ConversationKey& key);

// Takes the last message of |source| into |target| unless |target|'s is
// newer (IsMessageGreater); nothing when neither has one.
void UpdateLastMessage(Conversation* target, const Conversation& source);

// A request or reply body as hexadecimal text, for the log.
std::string BodyHex(const basic::YRCopyOnWriteBuffer& body);

// Conversations of live-broadcast rooms are never stored or reported.
bool IsUnlistedGroup(const Conversation& conversation);

}  // namespace conversation
}  // namespace im

#endif  // CORE_MODULE_CONVERSATION_CONVERSATION_UTIL_H_
