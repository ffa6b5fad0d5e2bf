/*
 * Fills user and friend records from key-value items and renders relationship records as log
 * texts. A friend item first passes through FriendInfo::SetUserInfoItem, which picks out the
 * Tag_SNS_ keys, and then goes on to UserInfo::SetUserInfoItem, which knows the Tag_Profile_ keys.
 * Items update a record in place, so fields for which no item arrives keep their earlier values.
 * The remaining records are plain values with defaulted copying, and the ToString methods share
 * the FormatString and Convert helpers of log_text.
 */
#include "core/include/im_relationship.h"

#include "core/include/im_log_text.h"

namespace im {

using log_text::FormatString;

namespace {

// Custom fields for the log texts: "<key> = <value> " per entry, in key
// order.
std::string ConvertCustomInfo(const std::map<std::string, uint64_t>& info) {
  // With a = 1 and b = 2 the result is "a = 1 b = 2 ", trailing space included; an empty map gives
  // an empty text.
  std::string text;
  for (const auto& [key, value] : info)
    text += key + " = " + std::to_string(value) + " ";
  return text;
}

std::string ConvertCustomInfo(const std::map<std::string, std::string>& info) {
  std::string text;
  for (const auto& [key, value] : info)
    text += key + " = " + value + " ";
  return text;
}

// Matches the part anywhere in the text, not only at its start.
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// UserInfoItem ---------------------------------------------------------------

UserInfoItem::UserInfoItem() = default;
UserInfoItem::UserInfoItem(const UserInfoItem& other) = default;
UserInfoItem& UserInfoItem::operator=(const UserInfoItem& other) = default;
UserInfoItem::~UserInfoItem() = default;

std::string UserInfoItem::ToString() const {
  // The value type decides which of the value fields is read. A type without a case leaves the
  // value empty, so a key "k" is logged as "k:".
  std::string value;
  switch (value_type) {
    case kValueTypeNumber:
      value = std::to_string(value_number);
      break;
    case kValueTypeString:
      value = value_string;
      break;
    case kValueTypeStringList:
      // Entries "a" and "b" under key "k" give "k:a b ", as each entry brings its own trailing
      // space.
      for (const std::string& entry : value_string_list)
        value += entry + " ";
      break;
    default:
      break;
  }
  return FormatString("%s:%s", key.c_str(), value.c_str());
}

// UserInfo -------------------------------------------------------------------

UserInfo::UserInfo() = default;
UserInfo::UserInfo(const UserInfo& other) = default;
UserInfo& UserInfo::operator=(const UserInfo& other) = default;
UserInfo::~UserInfo() = default;

void UserInfo::SetUserInfoItem(const UserInfoItem& item) {
  // For the fixed keys, the key alone decides which value field is read and value_type is not
  // consulted; only custom fields look at the type. A key that matches no branch is ignored.
  const std::string& key = item.key;
  if (key == "Tag_Profile_IM_Nick") {
    nick_name = item.value_string;
  } else if (key == "Tag_Profile_IM_Image") {
    face_url = item.value_string;
  } else if (key == "Tag_Profile_IM_Gender") {
    // Any other text leaves gender as it was, so an earlier value survives an unknown one.
    if (item.value_string == "Gender_Type_Female")
      gender = Gender::kFemale;
    else if (item.value_string == "Gender_Type_Male")
      gender = Gender::kMale;
  } else if (key == "Tag_Profile_IM_BirthDay") {
    // The target holds 32 bits, so the cast keeps only the low 32 bits of a wider number;
    // language, level and role are handled the same way.
    birthday = static_cast<uint32_t>(item.value_number);
  } else if (key == "Tag_Profile_IM_Language") {
    language = static_cast<uint32_t>(item.value_number);
  } else if (key == "Tag_Profile_IM_Location") {
    location = item.value_string;
  } else if (key == "Tag_Profile_IM_SelfSignature") {
    signature = item.value_string;
  } else if (key == "Tag_Profile_IM_Level") {
    level = static_cast<uint32_t>(item.value_number);
  } else if (key == "Tag_Profile_IM_Role") {
    role = static_cast<uint32_t>(item.value_number);
  } else if (key == "Tag_Profile_IM_AllowType") {
    // As with gender, a text that matches none of the three keeps the current setting.
    if (item.value_string == "AllowType_Type_AllowAny")
      allow_type = FriendAllowType::kAllowAny;
    else if (item.value_string == "AllowType_Type_NeedConfirm")
      allow_type = FriendAllowType::kNeedConfirm;
    else if (item.value_string == "AllowType_Type_DenyAny")
      allow_type = FriendAllowType::kDenyAny;
  } else if (Contains(key, "Tag_Profile_Custom_")) {
    // The full key, prefix included, becomes the map key. Numbers and strings go to separate maps,
    // and a string list is not stored.
    if (item.value_type == UserInfoItem::kValueTypeNumber)
      custom_info_number[key] = item.value_number;
    else if (item.value_type == UserInfoItem::kValueTypeString)
      custom_info_string[key] = item.value_string;
  }
}

void UserInfo::SetUserInfoItem(const std::vector<UserInfoItem>& items) {
  // Items are applied in order, so when a fixed key occurs twice the later recognised value wins.
  for (const UserInfoItem& item : items)
    SetUserInfoItem(item);
}

std::string UserInfo::ToString() const {
  // Arguments must stay in the order of the format string, since each is read by position. The
  // strings returned by the Convert helpers are temporaries that live until the whole call is
  // done, which keeps their c_str() pointers valid.
  return FormatString(
      "user_id:%s|nick_name:%s|face_url:%s|gender:%s|birthday:%u|language:%u|"
      "location:%s|signature:%s|level:%u|role:%u|allow_type:%s|"
      "standard_sequence:%llu|custom_sequence:%llu|last_update_time:%llu|"
      "custom_info_number:%s|custom_info_string:%s",
      user_id.c_str(), nick_name.c_str(), face_url.c_str(),
      log_text::ConvertGender(gender).c_str(), birthday, language,
      location.c_str(), signature.c_str(), level, role,
      log_text::ConvertFriendAllowType(allow_type).c_str(),
      static_cast<unsigned long long>(standard_sequence),
      static_cast<unsigned long long>(custom_sequence),
      static_cast<unsigned long long>(last_update_time),
      ConvertCustomInfo(custom_info_number).c_str(),
      ConvertCustomInfo(custom_info_string).c_str());
}

// FriendInfo -----------------------------------------------------------------

FriendInfo::FriendInfo() = default;
FriendInfo::FriendInfo(const FriendInfo& other) = default;
FriendInfo& FriendInfo::operator=(const FriendInfo& other) = default;
FriendInfo::~FriendInfo() = default;

void FriendInfo::SetUserInfoItem(const UserInfoItem& item) {
  const std::string& key = item.key;
  // These branches cover only what belongs to the friendship; profile keys match none of them and
  // are dealt with by the call at the end.
  if (key == "Tag_SNS_IM_Remark") {
    remark = item.value_string;
  } else if (key == "Tag_SNS_IM_AddTime") {
    add_time = item.value_number;
  } else if (key == "Tag_SNS_IM_AddSource") {
    add_source = item.value_string;
  } else if (key == "Tag_SNS_IM_AddWording") {
    add_wording = item.value_string;
  } else if (key == "Tag_SNS_IM_Group") {
    // Groups are added to those already held, not replaced: an item with "work" followed by one
    // with "home" leaves both. A group missing from a later item therefore stays.
    friend_groups.insert(item.value_string_list.begin(),
                         item.value_string_list.end());
  } else if (Contains(key, "Tag_SNS_Custom_")) {
    // Splits by type as UserInfo does for profile custom fields, but into the friend's own maps,
    // so the two kinds of custom field stay apart.
    if (item.value_type == UserInfoItem::kValueTypeNumber)
      friend_custom_info_number[key] = item.value_number;
    else if (item.value_type == UserInfoItem::kValueTypeString)
      friend_custom_info_string[key] = item.value_string;
  }
  // Every item is passed on, including those handled above; the base has no branch for the fixed
  // friend keys and ignores them. The class qualifier is needed, because an unqualified call would
  // enter this method again without end.
  UserInfo::SetUserInfoItem(item);
}

void FriendInfo::SetUserInfoItem(const std::vector<UserInfoItem>& items) {
  // The call resolves to the FriendInfo overload, so each item gets both the friend and the
  // profile handling.
  for (const UserInfoItem& item : items)
    SetUserInfoItem(item);
}

void FriendInfo::SetUserInfo(const UserInfo& user_info) {
  // Assigns only the base part: the whole profile, user_id included, is overwritten, while friend
  // fields such as remark and friend_groups keep their values.
  UserInfo::operator=(user_info);
}

std::string FriendInfo::ToString() const {
  // Groups are joined with a trailing space each; a friend in no group gives an empty text.
  std::string groups;
  for (const std::string& group : friend_groups)
    groups += group + " ";
  // The profile text comes first, and the qualifier keeps this method from calling itself. That
  // text already contains custom_info_number and custom_info_string, so both labels appear twice
  // in the line: first for the profile's custom fields, then for the friend's.
  return FormatString(
      "%s|remark:%s|add_time:%llu|add_source:%s|add_wording:%s|"
      "relation_type:%s|friend_groups:%s|custom_info_number:%s|"
      "custom_info_string:%s",
      UserInfo::ToString().c_str(), remark.c_str(),
      static_cast<unsigned long long>(add_time), add_source.c_str(),
      add_wording.c_str(), log_text::ConvertRelationType(relation_type).c_str(),
      groups.c_str(), ConvertCustomInfo(friend_custom_info_number).c_str(),
      ConvertCustomInfo(friend_custom_info_string).c_str());
}

// The parameter and result records
// ---------------------------------------------

FriendInfoGetResult::FriendInfoGetResult() = default;
FriendInfoGetResult::FriendInfoGetResult(const FriendInfoGetResult& other) =
    default;
FriendInfoGetResult& FriendInfoGetResult::operator=(
    const FriendInfoGetResult& other) = default;
FriendInfoGetResult::~FriendInfoGetResult() = default;

FriendGroup::FriendGroup() = default;
FriendGroup::FriendGroup(const FriendGroup& other) = default;
FriendGroup& FriendGroup::operator=(const FriendGroup& other) = default;
FriendGroup::~FriendGroup() = default;

std::string FriendGroup::ToString() const {
  // The casts to unsigned long long here and in the methods below make the argument fit %llu
  // whatever the width of the field.
  return FormatString("group_name:%s|user_count:%llu", group_name.c_str(),
                      static_cast<unsigned long long>(user_count));
}

AddFriendParam::AddFriendParam() = default;
AddFriendParam::AddFriendParam(const AddFriendParam& other) = default;
AddFriendParam& AddFriendParam::operator=(const AddFriendParam& other) =
    default;
AddFriendParam::~AddFriendParam() = default;

std::string AddFriendParam::ToString() const {
  // The add type is logged through its text form rather than as a number.
  return FormatString(
      "user_id:%s|remark:%s|group_name:%s|add_wording:%s|add_source:%s|"
      "add_type:%s",
      user_id.c_str(), remark.c_str(), group_name.c_str(), add_wording.c_str(),
      add_source.c_str(), log_text::ConvertFriendType(add_type).c_str());
}

FriendResponse::FriendResponse() = default;
FriendResponse::FriendResponse(const FriendResponse& other) = default;
FriendResponse& FriendResponse::operator=(const FriendResponse& other) =
    default;
FriendResponse::~FriendResponse() = default;

FriendApplication::FriendApplication() = default;
FriendApplication::FriendApplication(const FriendApplication& other) = default;
FriendApplication& FriendApplication::operator=(
    const FriendApplication& other) = default;
FriendApplication::~FriendApplication() = default;

std::string FriendApplication::ToString() const {
  return FormatString(
      "user_id:%s|nick_name:%s|face_url:%s|add_time:%llu|add_source:%s|"
      "add_wording:%s",
      user_id.c_str(), nick_name.c_str(), face_url.c_str(),
      static_cast<unsigned long long>(add_time), add_source.c_str(),
      add_wording.c_str());
}

FriendOperationResult::FriendOperationResult() = default;
FriendOperationResult::FriendOperationResult(
    const FriendOperationResult& other) = default;
FriendOperationResult& FriendOperationResult::operator=(
    const FriendOperationResult& other) = default;
FriendOperationResult::~FriendOperationResult() = default;

std::string FriendOperationResult::ToString() const {
  return FormatString(
      "user_id:%s|result_code:%llu|result_info:%s", user_id.c_str(),
      static_cast<unsigned long long>(result_code), result_info.c_str());
}

FriendCheckResult::FriendCheckResult() = default;
FriendCheckResult::FriendCheckResult(const FriendCheckResult& other) = default;
FriendCheckResult& FriendCheckResult::operator=(
    const FriendCheckResult& other) = default;
FriendCheckResult::~FriendCheckResult() = default;

std::string FriendCheckResult::ToString() const {
  // Same layout as the operation result, with the relation type appended as text.
  return FormatString(
      "user_id:%s|result_code:%llu|result_info:%s|relation_type:%s",
      user_id.c_str(), static_cast<unsigned long long>(result_code),
      result_info.c_str(),
      log_text::ConvertRelationType(relation_type).c_str());
}

FriendSearchParam::FriendSearchParam() = default;
FriendSearchParam::FriendSearchParam(const FriendSearchParam& other) = default;
FriendSearchParam& FriendSearchParam::operator=(
    const FriendSearchParam& other) = default;
FriendSearchParam::~FriendSearchParam() = default;

}  // namespace im
