#include "core/module/utility/notice_sender_check.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "core/common/log/logger.h"
#include "core/common/util/common_util.h"
#include "core/include/im_message_element.h"
#include "core/module/utility/message_sub_type.h"
#include "core/module/utility/module_util.h"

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

// The one line for a notice whose sender may not send it.
void LogNotEntitled(const Message& notice) {
  JOV_LOG(kWarn, common::util::FormatString(
                     "notice ignored, sender not entitled|sub_type:%u|"
                     "sender_user_id:%s|sender_tiny_id:%llu",
                     notice.message_sub_type, notice.sender_user_id.c_str(),
                     static_cast<unsigned long long>(notice.sender_tiny_id)));
}

}  // namespace

namespace {

// What the sender of a notice may send, as the sender alone tells.
enum class SenderEntitlement {
  kEntitled,
  kNotEntitled,
  // Only the content can tell: a friendship change from another user.
  kByContent,
};

SenderEntitlement JudgeSender(const Message& message, uint64_t self) {
  const auto judged = [](bool entitled) {
    return entitled ? SenderEntitlement::kEntitled
                    : SenderEntitlement::kNotEntitled;
  };
  const bool from_service = IsFromService(&message);
  switch (static_cast<MessageSubType>(message.message_sub_type)) {
    case MessageSubType::kReadNotice:
    case MessageSubType::kConversationSystem:
      // The user's own state, carried between the user's devices.
      return judged(IsFromSelfOrService(&message, self));
    case MessageSubType::kFriendshipChange:
      // The user's own state as above; besides, an applicant tells the
      // user of their own application.
      if (IsFromSelfOrService(&message, self))
        return SenderEntitlement::kEntitled;
      return self != 0 ? SenderEntitlement::kByContent
                       : SenderEntitlement::kNotEntitled;
    case MessageSubType::kReceiptNotice:
      // A receipt comes from its reader, a user; which reader it names is
      // checked once its content is decoded.
      return judged(!from_service);
    case MessageSubType::kRevokeNotice:
      // Judged message by message against what is stored.
      return SenderEntitlement::kEntitled;
    case MessageSubType::kUploadLog:
      return judged(from_service || IsFromAdministrator(&message));
    case MessageSubType::kFriendInfoChange:
    case MessageSubType::kUserReceiveOptionChange:
      // Profiles and receive options change only as the service says.
      return judged(from_service);
    default:
      return SenderEntitlement::kEntitled;
  }
}

}  // namespace

bool IsEntitledNoticeSender(const Message& message, uint64_t self) {
  bool entitled = false;
  switch (JudgeSender(message, self)) {
    case SenderEntitlement::kEntitled:
      entitled = true;
      break;
    case SenderEntitlement::kNotEntitled:
      break;
    case SenderEntitlement::kByContent:
      entitled = OnlyAnnouncesOwnApplications(message);
      break;
  }
  if (!entitled)
    LogNotEntitled(message);
  return entitled;
}

bool MayBeEntitledNoticeSender(const Message& head, uint64_t self) {
  if (JudgeSender(head, self) != SenderEntitlement::kNotEntitled)
    return true;
  LogNotEntitled(head);
  return false;
}

bool IsReceiptOfItsSender(const Message& notice,
                          const std::vector<ReceiptInfo>& receipts) {
  const bool own =
      IsValidTinyID(notice.sender_tiny_id) && !IsFromService(&notice) &&
      std::all_of(receipts.begin(), receipts.end(),
                  [&notice](const ReceiptInfo& receipt) {
                    return receipt.tiny_id == notice.sender_tiny_id;
                  });
  if (!own)
    LogNotEntitled(notice);
  return own;
}

bool MayRevokeOthersMessages(const Message& notice) {
  return IsFromService(&notice) || IsFromAdministrator(&notice);
}

}  // namespace im
