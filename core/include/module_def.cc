/*
 * Copies and prints the small records that pass user, group and unread state between modules. The
 * defaulted copy operations duplicate each member, so a copy shares no state with its source. A
 * brief user record can also be filled from a full profile or a friend, the friend path running
 * the profile path first and then adding the remark.
 */
#include "core/include/module_def.h"

#include "core/include/im_log_text.h"

namespace im {

using log_text::FormatString;

BriefUserInfo::BriefUserInfo() = default;
BriefUserInfo::BriefUserInfo(const BriefUserInfo& other) = default;
BriefUserInfo& BriefUserInfo::operator=(const BriefUserInfo& other) = default;
BriefUserInfo::~BriefUserInfo() = default;

// Only the shared profile fields are written, so refreshing a friend's record from a bare profile
// does not lose friend_remark.
BriefUserInfo& BriefUserInfo::operator=(const UserInfo& user_info) {
  user_id = user_info.user_id;
  tiny_id = user_info.tiny_id;
  nick_name = user_info.nick_name;
  face_url = user_info.face_url;
  last_update_time = user_info.last_update_time;
  return *this;
}

// The cast selects the UserInfo overload; assigning friend_info without it would pick this same
// operator again and recurse without end.
BriefUserInfo& BriefUserInfo::operator=(const FriendInfo& friend_info) {
  *this = static_cast<const UserInfo&>(friend_info);
  friend_remark = friend_info.remark;
  return *this;
}

BriefGroupInfo::BriefGroupInfo() = default;
BriefGroupInfo::BriefGroupInfo(const BriefGroupInfo& other) = default;
BriefGroupInfo& BriefGroupInfo::operator=(const BriefGroupInfo& other) =
    default;
BriefGroupInfo::~BriefGroupInfo() = default;

C2CUnreadInfo::C2CUnreadInfo() = default;
C2CUnreadInfo::C2CUnreadInfo(const C2CUnreadInfo& other) = default;
C2CUnreadInfo& C2CUnreadInfo::operator=(const C2CUnreadInfo& other) = default;
C2CUnreadInfo::~C2CUnreadInfo() = default;

// The casts match %llu on platforms where uint64_t is unsigned long.
std::string C2CUnreadInfo::ToString() const {
  return FormatString(
      "user_id:%s|message_read_timestamp:%llu|unread_message_count:%llu",
      user_id.c_str(), static_cast<unsigned long long>(message_read_timestamp),
      static_cast<unsigned long long>(unread_message_count));
}

GroupUnreadInfo::GroupUnreadInfo() = default;
GroupUnreadInfo::GroupUnreadInfo(const GroupUnreadInfo& other) = default;
GroupUnreadInfo& GroupUnreadInfo::operator=(const GroupUnreadInfo& other) =
    default;
GroupUnreadInfo::~GroupUnreadInfo() = default;

// Excluded sequences are not printed: latest 12 and read 9 show a span of three, before any
// exclusion.
std::string GroupUnreadInfo::ToString() const {
  return FormatString(
      "group_id:%s|group_latest_sequence:%llu|group_read_sequence:%llu",
      group_id.c_str(), static_cast<unsigned long long>(group_latest_sequence),
      static_cast<unsigned long long>(group_read_sequence));
}

}  // namespace im
