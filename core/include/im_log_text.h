#ifndef CORE_INCLUDE_IM_LOG_TEXT_H_
#define CORE_INCLUDE_IM_LOG_TEXT_H_

#include <stdint.h>

#include <string>

#include "core/include/im_def.h"

// The log names of the data model's enumerations, as the records' log texts
// print them. A value without a name gives the fallback text of its
// enumeration.

namespace im {
namespace log_text {

// printf-style formatting into a text of exactly the needed size (measured
// first, so a text is never cut). The format is checked at compile time.
std::string FormatString(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

std::string ConvertBool(bool value);
std::string ConvertInstanceType(uint32_t value);
std::string ConvertIPType(IPType value);
std::string ConvertNetworkType(NetworkType value);
std::string ConvertNetworkStatus(NetworkStatus value);
std::string ConvertLogLevel(LogLevel value);
std::string ConvertPlatform(Platform value);
std::string ConvertBusinessID(BusinessID value);
std::string ConvertConversationType(ConversationType value);
std::string ConvertMessageType(MessageType value);
std::string ConvertMessageSource(MessageSource value);
std::string ConvertMessageStatus(MessageStatus value);
std::string ConvertMessagePriority(MessagePriority value);
std::string ConvertImageFormat(ImageFormat value);
std::string ConvertImageCompressType(ImageCompressType value);
std::string ConvertDownloadFlag(DownloadFlag value);
std::string ConvertOfflinePushFlag(OfflinePushFlag value);
std::string ConvertBadgeMode(BadgeMode value);
std::string ConvertGroupInfoChangeType(GroupInfoChangeType value);
std::string ConvertGroupAttributeChangeType(GroupAttributeChangeType value);
std::string ConvertGroupTipsType(GroupTipsType value);
std::string ConvertGroupSystemType(GroupSystemType value);
std::string ConvertGroupAtType(GroupAtType value);
std::string ConvertGroupMemberRole(GroupMemberRole value);
std::string ConvertGroupAddOptionString(GroupAddOption value);
std::string ConvertGroupApplicationType(GroupApplicationType value);
std::string ConvertGroupResponseStatus(GroupResponseStatus value);
std::string ConvertGroupResponseType(GroupResponseType value);
std::string ConvertGender(Gender value);
std::string ConvertFriendType(FriendType value);
std::string ConvertFriendAllowType(FriendAllowType value);
std::string ConvertFriendshipChangeType(FriendshipChangeType value);
std::string ConvertFriendApplicationType(FriendApplicationType value);
std::string ConvertRelationType(RelationType value);
std::string ConvertGroupMessageReceiveOptionString(
    GroupMessageReceiveOption value);
std::string ConvertUserMessageReceiveOptionString(
    UserMessageReceiveOption value);

}  // namespace log_text
}  // namespace im

#endif  // CORE_INCLUDE_IM_LOG_TEXT_H_
