/*
 * Names the keys under which profile and friend fields travel in UserInfoItem, so that code
 * building items and code matching them share one spelling, with a helper for each side.
 */
#ifndef CORE_MODULE_RELATIONSHIP_PROFILE_TAGS_H_
#define CORE_MODULE_RELATIONSHIP_PROFILE_TAGS_H_

#include <string>

#include "core/include/im_relationship.h"

// The profile tags the relationship module reads and writes itself.

namespace im {
namespace relationship {

// The manager compares this key, kTagImage and kTagRemark as whole strings when it updates its
// cache, so a difference in case or spelling leaves the cached field unchanged.
inline constexpr char kTagNick[] = "Tag_Profile_IM_Nick";
inline constexpr char kTagImage[] = "Tag_Profile_IM_Image";
inline constexpr char kTagGender[] = "Tag_Profile_IM_Gender";
inline constexpr char kTagBirthday[] = "Tag_Profile_IM_BirthDay";
inline constexpr char kTagLanguage[] = "Tag_Profile_IM_Language";
inline constexpr char kTagLocation[] = "Tag_Profile_IM_Location";
inline constexpr char kTagSignature[] = "Tag_Profile_IM_SelfSignature";
inline constexpr char kTagLevel[] = "Tag_Profile_IM_Level";
inline constexpr char kTagRole[] = "Tag_Profile_IM_Role";
inline constexpr char kTagAllowType[] = "Tag_Profile_IM_AllowType";
// Custom profile fields: keys containing it.
inline constexpr char kTagProfileCustom[] = "Tag_Profile_Custom_";
inline constexpr char kTagRemark[] = "Tag_SNS_IM_Remark";
inline constexpr char kTagAddTime[] = "Tag_SNS_IM_AddTime";
inline constexpr char kTagAddSource[] = "Tag_SNS_IM_AddSource";
inline constexpr char kTagAddWording[] = "Tag_SNS_IM_AddWording";
inline constexpr char kTagGroup[] = "Tag_SNS_IM_Group";
// Custom friend fields: keys containing it.
inline constexpr char kTagFriendCustom[] = "Tag_SNS_Custom_";

// An item of value type 2 (text).
inline UserInfoItem MakeTextItem(const char* key, const std::string& value) {
  // Just the key, type and text are set; any other field keeps what the construction of
  // UserInfoItem gives it.
  UserInfoItem item;
  item.key = key;
  item.value_type = UserInfoItem::kValueTypeString;
  item.value_string = value;
  return item;
}

// Matches the tag anywhere in the key, so "Tag_SNS_Custom_Pet" contains kTagFriendCustom, and so
// does a key equal to the tag.
inline bool ContainsTag(const std::string& key, const char* tag) {
  return key.find(tag) != std::string::npos;
}

}  // namespace relationship
}  // namespace im

#endif  // CORE_MODULE_RELATIONSHIP_PROFILE_TAGS_H_
