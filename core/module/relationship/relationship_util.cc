#include "core/module/relationship/relationship_util.h"

#include <utility>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"

namespace im {
namespace relationship {

void LogErrorCode(int code, const std::string& message) {
  JOV_LOG(kError, common::util::FormatString("error_code:%d|error_message:%s",
                                             code, message.c_str()));
}

bool IsInOwnFriendList(RelationType relation) {
  return relation == RelationType::kInMyFriendList ||
         relation == RelationType::kBothFriend;
}

std::unique_ptr<common::Packet> MakePacket(
    const char* command,
    std::unique_ptr<basic::YRCopyOnWriteBuffer> body) {
  auto packet = std::make_unique<common::Packet>();
  packet->SetCommand(command);
  if (body)
    packet->SetData(std::move(*body));
  return packet;
}

}  // namespace relationship
}  // namespace im
