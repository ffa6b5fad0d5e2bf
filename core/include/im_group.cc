/*
 * Turns group records into log text and gives them out-of-line constructors, copies and
 * destructors. The ToString methods read the record's own fields, pass enums and flags through the
 * log_text converters and hand the result to FormatString with a printf-style format. A group's
 * full text nests the text of the own user's member record, and both render their custom fields
 * through one local helper. Defaulted copies pick up a field added in the header by themselves,
 * but the texts do not: a new field needs a placeholder and an argument at the same position.
 */
#include "core/include/im_group.h"

#include "core/include/im_log_text.h"

namespace im {

using log_text::FormatString;

namespace {

// Custom fields for the log texts: "<key>=<value> " per entry, in key order.
std::string ConvertCustomInfo(const std::map<std::string, std::string>& info) {
  // An empty map gives an empty string. Entries {a: 1, b: 2} give "a=1 b=2 " with the trailing
  // space kept, and keys or values that contain "=" or spaces are not escaped.
  std::string text;
  for (const auto& [key, value] : info)
    text += key + "=" + value + " ";
  return text;
}

}  // namespace

// GroupMemberInfo ------------------------------------------------------------

GroupMemberInfo::GroupMemberInfo() = default;
// Declaring the copy operations and the destructor suppresses the implicit moves, so std::move on
// a record still copies its strings and containers. The same holds for the other records here.
GroupMemberInfo::GroupMemberInfo(const GroupMemberInfo& other) = default;
GroupMemberInfo& GroupMemberInfo::operator=(const GroupMemberInfo& other) =
    default;
GroupMemberInfo::~GroupMemberInfo() = default;

// Leaves out tiny_id, remark, last_update_time and ignored_unread_sequence, so two records that
// differ in those alone print the same text.
std::string GroupMemberInfo::ToString() const {
  // The converters return temporaries whose c_str() pointers stay valid until the end of this full
  // expression. Storing such a pointer in a variable first would leave it dangling before
  // FormatString runs.
  return FormatString(
      "group_id:%s|user_id:%s|name_card:%s|nick_name:%s|face_url:%s|"
      "join_time:%u|role:%s|shutup_time:%u|message_receive_option:%s|"
      "message_read_sequence:%u|custom_info:%s",
      group_id.c_str(), user_id.c_str(), name_card.c_str(), nick_name.c_str(),
      face_url.c_str(), join_time,
      log_text::ConvertGroupMemberRole(role).c_str(), shutup_time,
      log_text::ConvertGroupMessageReceiveOptionString(message_receive_option)
          .c_str(),
      message_read_sequence, ConvertCustomInfo(custom_info).c_str());
}

// GroupInfo ------------------------------------------------------------------

GroupInfo::GroupInfo() = default;
GroupInfo::GroupInfo(const GroupInfo& other) = default;
GroupInfo& GroupInfo::operator=(const GroupInfo& other) = default;
GroupInfo::~GroupInfo() = default;

// Prints the fields of the profile except owner_tiny_id. The member text has no line feed of its
// own, so the one after group_self_info ends the whole text.
std::string GroupInfo::ToString() const {
  // The 64-bit times are cast because uint64_t is unsigned long on some platforms, while %llu
  // expects unsigned long long; the 32-bit fields go with %u.
  return FormatString(
      "group_id:%s|group_name:%s|group_type:%s\n"
      "face_url:%s|introduction:%s|notification:%s\n"
      "create_time:%u|owner_user_id:%s\n"
      "member_count:%u|member_online_count:%u|member_max_count:%u\n"
      "add_option:%s|is_all_shutup:%s|is_group_searchable:%s|"
      "is_group_member_visiable:%s\n"
      "group_info_sequence:%u|group_info_timestamp:%u\n"
      "last_message_timestamp:%u|next_message_sequence:%u|"
      "message_revoke_timestamp:%llu|last_update_time:%llu\n"
      "custom_info:%s\n"
      "group_self_info:%s\n",
      group_id.c_str(), group_name.c_str(), group_type.c_str(),
      face_url.c_str(), introduction.c_str(), notification.c_str(), create_time,
      owner_user_id.c_str(), member_count, member_online_count,
      member_max_count,
      log_text::ConvertGroupAddOptionString(add_option).c_str(),
      log_text::ConvertBool(is_all_shutup).c_str(),
      log_text::ConvertBool(is_group_searchable).c_str(),
      log_text::ConvertBool(is_group_member_visiable).c_str(),
      group_info_sequence, group_info_timestamp, last_message_timestamp,
      next_message_sequence,
      static_cast<unsigned long long>(message_revoke_timestamp),
      static_cast<unsigned long long>(last_update_time),
      ConvertCustomInfo(custom_info).c_str(),
      group_self_info.ToString().c_str());
}

// Drops counts, times, custom fields and the member record, which spares building the nested
// texts. The format adds no line feed, but an introduction or notification that contains one
// brings it along.
std::string GroupInfo::ToBriefString() const {
  return FormatString(
      "group_id:%s|group_name:%s|group_type:%s|face_url:%s|introduction:%s|"
      "notification:%s|add_option:%s",
      group_id.c_str(), group_name.c_str(), group_type.c_str(),
      face_url.c_str(), introduction.c_str(), notification.c_str(),
      log_text::ConvertGroupAddOptionString(add_option).c_str());
}

// Change items ---------------------------------------------------------------

GroupInfoChangeItem::GroupInfoChangeItem() = default;
GroupInfoChangeItem::GroupInfoChangeItem(const GroupInfoChangeItem& other) =
    default;
GroupInfoChangeItem& GroupInfoChangeItem::operator=(
    const GroupInfoChangeItem& other) = default;
GroupInfoChangeItem::~GroupInfoChangeItem() = default;

// The change type decides which fields are read; the others may hold leftovers and do not show.
// attribute_number and owner_tiny_id are never printed.
std::string GroupInfoChangeItem::ToString() const {
  std::string detail;
  switch (change_type) {
    case GroupInfoChangeType::kName:
    case GroupInfoChangeType::kIntroduction:
    case GroupInfoChangeType::kNotification:
    case GroupInfoChangeType::kFaceUrl:
      // These four kinds share the value field, so a rename to "Team" prints the converted type
      // name, a colon and "Team".
      detail = value;
      break;
    case GroupInfoChangeType::kOwner:
      // The new owner is taken from owner_user_id, not from value. If just the tiny id is filled
      // in, nothing follows the colon.
      detail = owner_user_id;
      break;
    case GroupInfoChangeType::kCustom:
      // Key "k" with value "v" becomes "<k:v>".
      detail = "<" + key + ":" + value + ">";
      break;
    case GroupInfoChangeType::kAttribute:
      detail =
          "<" +
          log_text::ConvertGroupAttributeChangeType(attribute_change_type) +
          ":";
      // A space follows every key, so keys a and b end as "a b >" after the attribute change type,
      // and an empty list leaves nothing between the colon and ">".
      for (const std::string& attribute_key : attribute_keys)
        detail += attribute_key + " ";
      detail += ">";
      break;
    default:
      // Returns before the type is converted, so the text is a bare "none" without a colon. A
      // default-constructed item, whose type is zero, ends here.
      return "none";
  }
  return FormatString("%s:%s",
                      log_text::ConvertGroupInfoChangeType(change_type).c_str(),
                      detail.c_str());
}

GroupMemberInfoChangeItem::GroupMemberInfoChangeItem() = default;
GroupMemberInfoChangeItem::GroupMemberInfoChangeItem(
    const GroupMemberInfoChangeItem& other) = default;
GroupMemberInfoChangeItem& GroupMemberInfoChangeItem::operator=(
    const GroupMemberInfoChangeItem& other) = default;
GroupMemberInfoChangeItem::~GroupMemberInfoChangeItem() = default;

// Identifies the member by user_id alone; a change that carries just the tiny id prints an empty
// name.
std::string GroupMemberInfoChangeItem::ToString() const {
  return FormatString("user_id:%s|shutup_time:%u", user_id.c_str(),
                      shutup_time);
}

GroupOnlineMemberCountInfo::GroupOnlineMemberCountInfo() = default;
GroupOnlineMemberCountInfo::GroupOnlineMemberCountInfo(
    const GroupOnlineMemberCountInfo& other) = default;
GroupOnlineMemberCountInfo& GroupOnlineMemberCountInfo::operator=(
    const GroupOnlineMemberCountInfo& other) = default;
GroupOnlineMemberCountInfo::~GroupOnlineMemberCountInfo() = default;

// A fresh record prints "online_member_count:0|expired_time:60", since the header starts the
// expiry at 60 rather than zero.
std::string GroupOnlineMemberCountInfo::ToString() const {
  return FormatString("online_member_count:%u|expired_time:%u",
                      online_member_count, expired_time);
}

// GroupApplication
// -------------------------------------------------------------

GroupApplication::GroupApplication() = default;
GroupApplication::GroupApplication(const GroupApplication& other) = default;
GroupApplication& GroupApplication::operator=(const GroupApplication& other) =
    default;
GroupApplication::~GroupApplication() = default;

// Omits the tiny ids, nicknames, face URLs and opaque user data of both sides. request_time is 64
// bits wide and needs the cast to match %llu.
std::string GroupApplication::ToString() const {
  return FormatString(
      "group_id:%s|request_time:%llu|application_type:%s|response_status:%s|"
      "response_type:%s|from_user_id:%s|to_user_id:%s|request_message:%s|"
      "response_message:%s|authentication:%s",
      group_id.c_str(), static_cast<unsigned long long>(request_time),
      log_text::ConvertGroupApplicationType(application_type).c_str(),
      log_text::ConvertGroupResponseStatus(response_status).c_str(),
      log_text::ConvertGroupResponseType(response_type).c_str(),
      from_user_id.c_str(), to_user_id.c_str(), request_message.c_str(),
      response_message.c_str(), authentication.c_str());
}

// Parameters and results
// -------------------------------------------------------

GroupInfoModifyParam::GroupInfoModifyParam() = default;
GroupInfoModifyParam::GroupInfoModifyParam(const GroupInfoModifyParam& other) =
    default;
GroupInfoModifyParam& GroupInfoModifyParam::operator=(
    const GroupInfoModifyParam& other) = default;
GroupInfoModifyParam::~GroupInfoModifyParam() = default;

GroupMemberInfoModifyParam::GroupMemberInfoModifyParam() = default;
// Copies the whole member record together with the flags, so values whose bit is unset travel
// along too.
GroupMemberInfoModifyParam::GroupMemberInfoModifyParam(
    const GroupMemberInfoModifyParam& other) = default;
GroupMemberInfoModifyParam& GroupMemberInfoModifyParam::operator=(
    const GroupMemberInfoModifyParam& other) = default;
GroupMemberInfoModifyParam::~GroupMemberInfoModifyParam() = default;

GroupSearchParam::GroupSearchParam() = default;
GroupSearchParam::GroupSearchParam(const GroupSearchParam& other) = default;
GroupSearchParam& GroupSearchParam::operator=(const GroupSearchParam& other) =
    default;
GroupSearchParam::~GroupSearchParam() = default;

GroupMemberSearchParam::GroupMemberSearchParam() = default;
GroupMemberSearchParam::GroupMemberSearchParam(
    const GroupMemberSearchParam& other) = default;
GroupMemberSearchParam& GroupMemberSearchParam::operator=(
    const GroupMemberSearchParam& other) = default;
GroupMemberSearchParam::~GroupMemberSearchParam() = default;

// result_code starts at 0, which marks group_info as meaningful, so a failed query must overwrite
// it.
GroupInfoGetResult::GroupInfoGetResult() = default;
GroupInfoGetResult::GroupInfoGetResult(const GroupInfoGetResult& other) =
    default;
GroupInfoGetResult& GroupInfoGetResult::operator=(
    const GroupInfoGetResult& other) = default;
GroupInfoGetResult::~GroupInfoGetResult() = default;

// result starts at 0, which differs from the 1 for a user without an answer, so that case has to
// be written explicitly.
GroupMemberOperationResult::GroupMemberOperationResult() = default;
GroupMemberOperationResult::GroupMemberOperationResult(
    const GroupMemberOperationResult& other) = default;
GroupMemberOperationResult& GroupMemberOperationResult::operator=(
    const GroupMemberOperationResult& other) = default;
GroupMemberOperationResult::~GroupMemberOperationResult() = default;

}  // namespace im
