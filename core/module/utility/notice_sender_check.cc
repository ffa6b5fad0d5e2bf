#include "core/module/utility/notice_sender_check.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"
#include "core/module/utility/notice_content_decoder.h"

namespace im {

namespace {

// Whether the friendship change notice |notice| carries nothing but friend
// applications its sender made: every element adds applications, and adds
// nothing else, and every applicant is the sender. That is all a user may
// tell another user's account of: that they applied to it.
bool OnlyAnnouncesOwnApplications(const Message& notice) {
  if (notice.elements.empty())
    return false;
  return std::all_of(
      notice.elements.begin(), notice.elements.end(),
      [&notice](const std::unique_ptr<MessageBaseElement>& element) {
        if (!element || element->element_type != ElementType::kFriendshipChange)
          return false;
        const auto& change =
            static_cast<const FriendshipChangeElement&>(*element);
        const std::vector<FriendApplication>& added =
            change.friend_application_add_list;
        return change.friendship_change_type ==
                   FriendshipChangeType::kAddApplication &&
               !added.empty() && change.friend_add_tiny_id_list.empty() &&
               change.friend_add_user_id_list.empty() &&
               change.friend_del_tiny_id_list.empty() &&
               change.friend_del_user_id_list.empty() &&
               change.blacklist_add_tiny_id_list.empty() &&
               change.blacklist_add_user_id_list.empty() &&
               change.blacklist_del_tiny_id_list.empty() &&
               change.blacklist_del_user_id_list.empty() &&
               change.friend_update_list.empty() &&
               change.friend_application_del_list.empty() &&
               change.friend_group_add_list.empty() &&
               change.friend_group_del_list.empty() &&
               std::all_of(added.begin(), added.end(),
                           [&notice](const FriendApplication& application) {
                             return application.tiny_id ==
                                    notice.sender_tiny_id;
                           });
      });
}

}  // namespace

bool IsEntitledNoticeSender(const Message& message, uint64_t self) {
  const bool from_service = IsFromService(&message);
  const bool from_administrator = IsFromAdministrator(&message);
  bool entitled = true;
  switch (static_cast<MessageSubType>(message.message_sub_type)) {
    case MessageSubType::kReadNotice:
    case MessageSubType::kConversationSystem:
      // The user's own state, carried between the user's devices.
      entitled = IsFromSelfOrService(&message, self);
      break;
    case MessageSubType::kFriendshipChange:
      // The user's own state as above; besides, an applicant tells the
      // user of their own application.
      entitled = IsFromSelfOrService(&message, self) ||
                 (self != 0 && OnlyAnnouncesOwnApplications(message));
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
