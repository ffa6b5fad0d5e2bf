#ifndef CORE_MODULE_RELATIONSHIP_RELATIONSHIP_UTIL_H_
#define CORE_MODULE_RELATIONSHIP_RELATIONSHIP_UTIL_H_

#include <memory>
#include <string>

#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/longconnection/packet.h"
#include "core/include/im_def.h"

// Small helpers the components of the relationship module share.

namespace im {
namespace relationship {

// Logs "error_code:%d|error_message:%s" at error level.
void LogErrorCode(int code, const std::string& message);

// Relation 1 or 3: the user is in the own friend list.
bool IsInOwnFriendList(RelationType relation);

// A request of |command| carrying |body| (no body when it is null).
std::unique_ptr<common::Packet> MakePacket(
    const char* command,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body);

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_RELATIONSHIP_UTIL_H_
