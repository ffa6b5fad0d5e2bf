#include "core/module/utility/notice_sender_check.h"

#include <algorithm>
#include <vector>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/notice_content_decoder.h"

namespace im {

bool IsEntitledNoticeSender(const Message& message, uint64_t self) {
  const bool from_service = IsFromService(&message);
  const bool from_administrator = IsFromAdministrator(&message);
  bool entitled = true;
  switch (static_cast<MessageSubType>(message.message_sub_type)) {
    case MessageSubType::kReadNotice:
    case MessageSubType::kConversationSystem:
    case MessageSubType::kFriendshipChange:
      // The user's own state, carried between the user's devices.
      entitled = IsFromSelfOrService(&message, self);
      break;
    case MessageSubType::kReceiptNotice: {
      // A receipt comes from its reader.
      std::vector<ReceiptInfo> receipts;
      entitled =
          !from_service &&
          DecodeReceiptNoticeContent(message.message_content, &receipts)
                  .code == 0 &&
          std::all_of(receipts.begin(), receipts.end(),
                      [&message](const ReceiptInfo& receipt) {
                        return receipt.tiny_id == message.sender_tiny_id;
                      });
      break;
    }
    case MessageSubType::kRevokeNotice: {
      if (from_service || from_administrator)
        break;
      // Anyone else revokes only what they sent.
      std::vector<MessageKey> keys;
      entitled = DecodeRevokeNoticeContent(self, message.message_content, &keys)
                         .code == 0 &&
                 std::all_of(keys.begin(), keys.end(),
                             [&message](const MessageKey& key) {
                               return key.sender_tiny_id ==
                                      message.sender_tiny_id;
                             });
      break;
    }
    case MessageSubType::kUploadLog:
      entitled = from_service || from_administrator;
      break;
    case MessageSubType::kFriendInfoChange:
    case MessageSubType::kUserReceiveOptionChange:
      // Profiles and receive options change only as the service says.
      entitled = from_service;
      break;
    default:
      break;
  }
  if (!entitled) {
    JOV_LOG(kWarn, common::util::FormatString(
                       "notice ignored, sender not entitled|sub_type:%u|"
                       "sender_user_id:%s|sender_tiny_id:%llu",
                       message.message_sub_type,
                       message.sender_user_id.c_str(),
                       static_cast<unsigned long long>(
                           message.sender_tiny_id)));
  }
  return entitled;
}

}  // namespace im
