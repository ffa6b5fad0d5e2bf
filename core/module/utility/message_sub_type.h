#ifndef CORE_MODULE_UTILITY_MESSAGE_SUB_TYPE_H_
#define CORE_MODULE_UTILITY_MESSAGE_SUB_TYPE_H_

#include <stdint.h>

namespace im {

// The service's sub type of a message record (`Message::message_sub_type`):
// chat messages are 6, or 94 for an online-only group message; the others
// are notices whose content travels whole in the record's notice content.
enum class MessageSubType : uint32_t {
  kNormal = 6,
  kGroupTips = 20,
  kGroupSystem = 23,
  kFriendshipChange = 32,
  kFriendInfoChange = 33,
  kUploadLog = 34,  // Asks the receiver to upload its log files.
  kConversationSystem = 55,
  kGroupTips2 = 56,
  kReadNotice = 92,     // Conversations read on another device.
  kReceiptNotice = 93,  // A one-to-one peer read the user's messages.
  kOnlineOnlyGroup = 94,
  kRevokeNotice = 95,
  kGroupAtNotice = 97,
  kUserReceiveOptionChange = 98,
};

constexpr uint32_t ToWire(MessageSubType sub_type) {
  return static_cast<uint32_t>(sub_type);
}

}  // namespace im

#endif  // CORE_MODULE_UTILITY_MESSAGE_SUB_TYPE_H_
