#include "core/include/im_relationship.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace im {
namespace {

UserInfoItem Item(const std::string& key,
                  int32_t value_type,
                  uint64_t number,
                  const std::string& text,
                  std::vector<std::string> list = {}) {
  UserInfoItem item;
  item.key = key;
  item.value_type = value_type;
  item.value_number = number;
  item.value_string = text;
  item.value_string_list = std::move(list);
  return item;
}

// A profile whose fields all differ from what the items below set.
UserInfo StartingProfile() {
  UserInfo info;
  info.user_id = "u1";
  info.tiny_id = 1;
  info.nick_name = "old-nick";
  info.gender = Gender::kMale;
  info.allow_type = FriendAllowType::kNeedConfirm;
  info.birthday = 9;
  return info;
}

std::string Custom(const UserInfo& info) {
  std::string text;
  for (const auto& [key, value] : info.custom_info_number)
    text += key + "#" + std::to_string(value) + ";";
  for (const auto& [key, value] : info.custom_info_string)
    text += key + "=" + value + ";";
  return text;
}

TEST(UserInfoTest, ProfileTagMapping) {
  using Field = std::function<std::string(const UserInfo&)>;
  const Field nick = [](const UserInfo& i) { return i.nick_name; };
  const Field gender = [](const UserInfo& i) {
    return std::to_string(static_cast<int32_t>(i.gender));
  };
  const Field allow = [](const UserInfo& i) {
    return std::to_string(static_cast<int32_t>(i.allow_type));
  };
  const Field birthday = [](const UserInfo& i) {
    return std::to_string(i.birthday);
  };
  const Field whole = [](const UserInfo& i) { return i.ToString(); };
  const std::string untouched = StartingProfile().ToString();

  const struct {
    UserInfoItem item;
    Field field;
    std::string expected;
  } kCases[] = {
      {Item("Tag_Profile_IM_Nick", 2, 0, "nick"), nick, "nick"},
      // Standard tags read their value field whatever the value type says.
      {Item("Tag_Profile_IM_Nick", 1, 5, "typed"), nick, "typed"},
      {Item("Tag_Profile_IM_Image", 2, 0, "http://f"),
       [](const UserInfo& i) { return i.face_url; }, "http://f"},
      {Item("Tag_Profile_IM_Gender", 2, 0, "Gender_Type_Female"), gender, "2"},
      {Item("Tag_Profile_IM_Gender", 2, 0, "Gender_Type_Male"), gender, "1"},
      {Item("Tag_Profile_IM_Gender", 2, 0, "Gender_Type_Unknown"), whole,
       untouched},
      {Item("Tag_Profile_IM_BirthDay", 1, 4294967297ull, ""), birthday, "1"},
      {Item("Tag_Profile_IM_Language", 1, 0x100000007ull, ""),
       [](const UserInfo& i) { return std::to_string(i.language); }, "7"},
      {Item("Tag_Profile_IM_Location", 2, 0, "here"),
       [](const UserInfo& i) { return i.location; }, "here"},
      {Item("Tag_Profile_IM_SelfSignature", 2, 0, "sig"),
       [](const UserInfo& i) { return i.signature; }, "sig"},
      {Item("Tag_Profile_IM_Level", 1, 3, ""),
       [](const UserInfo& i) { return std::to_string(i.level); }, "3"},
      {Item("Tag_Profile_IM_Role", 1, 0xFFFFFFFF00000002ull, ""),
       [](const UserInfo& i) { return std::to_string(i.role); }, "2"},
      {Item("Tag_Profile_IM_AllowType", 2, 0, "AllowType_Type_AllowAny"), allow,
       "0"},
      {Item("Tag_Profile_IM_AllowType", 2, 0, "AllowType_Type_DenyAny"), allow,
       "2"},
      {Item("Tag_Profile_IM_AllowType", 2, 0, "AllowType_Type_Other"), whole,
       untouched},
      {Item("Tag_Profile_Custom_Hobby", 1, 12, "s"), Custom,
       "Tag_Profile_Custom_Hobby#12;"},
      {Item("Tag_Profile_Custom_Hobby", 2, 12, "ski"), Custom,
       "Tag_Profile_Custom_Hobby=ski;"},
      {Item("Tag_Profile_Custom_Hobby", 3, 12, "ski", {"a"}), whole, untouched},
      // Containment, not a prefix test.
      {Item("xx_Tag_Profile_Custom_A", 2, 0, "v"), Custom,
       "xx_Tag_Profile_Custom_A=v;"},
      // Exact, case-sensitive tags; unknown keys and friend tags do nothing.
      {Item("tag_profile_im_nick", 2, 0, "lower"), whole, untouched},
      {Item("Tag_Profile_IM_Nick ", 2, 0, "space"), whole, untouched},
      {Item("Tag_SNS_IM_Remark", 2, 0, "remark"), whole, untouched},
      {Item("", 2, 0, "empty"), whole, untouched},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.item.ToString());
    UserInfo info = StartingProfile();
    info.SetUserInfoItem(c.item);
    EXPECT_EQ(c.expected, c.field(info));
  }
}

TEST(UserInfoTest, ItemsNeverSetIdsSequencesOrUpdateTime) {
  UserInfo info = StartingProfile();
  info.standard_sequence = 3;
  info.custom_sequence = 4;
  info.last_update_time = 5;
  const std::string before = info.ToString();
  for (const char* key :
       {"user_id", "tiny_id", "Tag_Profile_IM_UserID", "standard_sequence",
        "custom_sequence", "last_update_time"}) {
    UserInfoItem item = Item(key, 1, 77, "x");
    item.user_id = "other";
    item.tiny_id = 77;
    info.SetUserInfoItem(item);
  }
  EXPECT_EQ(before, info.ToString());
  EXPECT_EQ(1u, info.tiny_id);
}

TEST(UserInfoTest, ListAppliesItemsInOrderAndCustomEntriesAreOverwritten) {
  UserInfo info;
  info.SetUserInfoItem(
      std::vector<UserInfoItem>{Item("Tag_Profile_IM_Nick", 2, 0, "first"),
                                Item("Tag_Profile_Custom_N", 1, 1, ""),
                                Item("Tag_Profile_IM_Nick", 2, 0, "second"),
                                Item("Tag_Profile_Custom_N", 1, 2, "")});
  EXPECT_EQ("second", info.nick_name);
  EXPECT_EQ("Tag_Profile_Custom_N#2;", Custom(info));
}

TEST(UserInfoTest, DefaultProfileText) {
  UserInfo info;
  EXPECT_EQ(FriendAllowType::kAllowAny, info.allow_type);
  EXPECT_EQ(
      "user_id:|nick_name:|face_url:|gender:unknown|birthday:0|language:0|"
      "location:|signature:|level:0|role:0|allow_type:allow any|"
      "standard_sequence:0|custom_sequence:0|last_update_time:0|"
      "custom_info_number:|custom_info_string:",
      info.ToString());
}

TEST(UserInfoTest, ProfileTextWithCustomFields) {
  UserInfo info;
  info.user_id = "u";
  info.nick_name = "n";
  info.face_url = "f";
  info.gender = Gender::kFemale;
  info.birthday = 19900101;
  info.language = 2;
  info.location = "l";
  info.signature = "s";
  info.level = 3;
  info.role = 4;
  info.allow_type = static_cast<FriendAllowType>(7);
  info.standard_sequence = 5;
  info.custom_sequence = 6;
  info.last_update_time = 1700000000000ull;
  info.custom_info_number = {{"b", 2}, {"a", 1}};
  info.custom_info_string = {{"k", "v"}};
  EXPECT_EQ(
      "user_id:u|nick_name:n|face_url:f|gender:female|birthday:19900101|"
      "language:2|location:l|signature:s|level:3|role:4|allow_type:deny any|"
      "standard_sequence:5|custom_sequence:6|last_update_time:1700000000000|"
      "custom_info_number:a = 1 b = 2 |custom_info_string:k = v ",
      info.ToString());
}

TEST(UserInfoItemTest, TextByValueType) {
  const struct {
    UserInfoItem item;
    const char* expected;
  } kCases[] = {
      {Item("k", 1, 18446744073709551615ull, "s", {"a"}),
       "k:18446744073709551615"},
      {Item("k", 2, 5, "text", {"a"}), "k:text"},
      {Item("k", 3, 5, "text", {"a", "b"}), "k:a b "},
      {Item("k", 3, 5, "text"), "k:"},
      {Item("k", 0, 5, "text", {"a"}), "k:"},
      {Item("k", 4, 5, "text", {"a"}), "k:"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.expected, c.item.ToString());
}

TEST(FriendInfoTest, FriendTagMapping) {
  using Field = std::function<std::string(const FriendInfo&)>;
  const Field groups = [](const FriendInfo& f) {
    std::string text;
    for (const std::string& group : f.friend_groups)
      text += group + ";";
    return text;
  };
  const Field custom = [](const FriendInfo& f) {
    std::string text;
    for (const auto& [key, value] : f.friend_custom_info_number)
      text += key + "#" + std::to_string(value) + ";";
    for (const auto& [key, value] : f.friend_custom_info_string)
      text += key + "=" + value + ";";
    return text;
  };
  FriendInfo start;
  start.remark = "old";
  start.friend_groups = {"g1"};
  start.nick_name = "old-nick";
  const std::string untouched = start.ToString();

  const struct {
    UserInfoItem item;
    Field field;
    std::string expected;
  } kCases[] = {
      {Item("Tag_SNS_IM_Remark", 2, 0, "R"),
       [](const FriendInfo& f) { return f.remark; }, "R"},
      {Item("Tag_SNS_IM_AddTime", 1, 0x10000000005ull, ""),
       [](const FriendInfo& f) { return std::to_string(f.add_time); },
       "1099511627781"},
      {Item("Tag_SNS_IM_AddSource", 2, 0, "AddSource_Type_Web"),
       [](const FriendInfo& f) { return f.add_source; }, "AddSource_Type_Web"},
      {Item("Tag_SNS_IM_AddWording", 2, 0, "hello"),
       [](const FriendInfo& f) { return f.add_wording; }, "hello"},
      // Group names are added; names already there stay, none is removed.
      {Item("Tag_SNS_IM_Group", 3, 0, "", {"g1", "g2"}), groups, "g1;g2;"},
      {Item("Tag_SNS_IM_Group", 3, 0, "", {"g3"}), groups, "g1;g3;"},
      {Item("Tag_SNS_Custom_Level", 1, 8, ""), custom,
       "Tag_SNS_Custom_Level#8;"},
      {Item("x-Tag_SNS_Custom_Note", 2, 0, "v"), custom,
       "x-Tag_SNS_Custom_Note=v;"},
      {Item("Tag_SNS_Custom_Note", 3, 0, "v", {"v"}),
       [](const FriendInfo& f) { return f.ToString(); }, untouched},
      // Profile tags reach the profile part through the same entry point.
      {Item("Tag_Profile_IM_Nick", 2, 0, "new-nick"),
       [](const FriendInfo& f) { return f.nick_name + "/" + f.remark; },
       "new-nick/old"},
      {Item("Tag_Profile_Custom_P", 2, 0, "pv"),
       [](const FriendInfo& f) {
         return f.custom_info_string.at("Tag_Profile_Custom_P");
       },
       "pv"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.item.ToString());
    FriendInfo info = start;
    info.SetUserInfoItem(c.item);
    EXPECT_EQ(c.expected, c.field(info));
  }
}

TEST(FriendInfoTest, SetUserInfoReplacesOnlyTheProfilePart) {
  FriendInfo info;
  info.nick_name = "old";
  info.custom_info_number = {{"Tag_Profile_Custom_A", 1}};
  info.remark = "R";
  info.friend_groups = {"g"};
  UserInfo profile;
  profile.user_id = "u2";
  profile.nick_name = "new";
  info.SetUserInfo(profile);
  EXPECT_EQ("u2", info.user_id);
  EXPECT_EQ("new", info.nick_name);
  EXPECT_TRUE(info.custom_info_number.empty());
  EXPECT_EQ("R", info.remark);
  EXPECT_EQ(std::set<std::string>{"g"}, info.friend_groups);
}

TEST(FriendInfoTest, TextAndIndependentCopies) {
  FriendInfo info;
  info.user_id = "u";
  info.remark = "R";
  info.add_time = 9;
  info.add_source = "S";
  info.add_wording = "W";
  info.relation_type = RelationType::kBothFriend;
  info.friend_groups = {"g2", "g1"};
  info.friend_custom_info_number = {{"Tag_SNS_Custom_n", 3}};
  info.friend_custom_info_string = {{"Tag_SNS_Custom_s", "x"}};
  EXPECT_EQ(
      "user_id:u|nick_name:|face_url:|gender:unknown|birthday:0|language:0|"
      "location:|signature:|level:0|role:0|allow_type:allow any|"
      "standard_sequence:0|custom_sequence:0|last_update_time:0|"
      "custom_info_number:|custom_info_string:|remark:R|add_time:9|"
      "add_source:S|add_wording:W|relation_type:both friend|"
      "friend_groups:g1 g2 |custom_info_number:Tag_SNS_Custom_n = 3 |"
      "custom_info_string:Tag_SNS_Custom_s = x ",
      info.ToString());

  FriendInfo copy(info);
  FriendInfo assigned;
  assigned = info;
  copy.friend_groups.clear();
  assigned.nick_name = "changed";
  EXPECT_EQ(2u, info.friend_groups.size());
  EXPECT_EQ("", info.nick_name);
  EXPECT_EQ("R", assigned.remark);
}

TEST(RelationshipRecordsTest, Texts) {
  FriendGroup group;
  group.group_name = "family";
  group.user_count = 2;
  EXPECT_EQ("group_name:family|user_count:2", group.ToString());

  AddFriendParam add;
  EXPECT_EQ(
      "user_id:|remark:|group_name:|add_wording:|add_source:|add_type:unknown",
      add.ToString());
  add.user_id = "bob";
  add.remark = "r";
  add.group_name = "g";
  add.add_wording = "hi";
  add.add_source = "web";
  add.add_type = FriendType::kBoth;
  EXPECT_EQ(
      "user_id:bob|remark:r|group_name:g|add_wording:hi|add_source:web|"
      "add_type:both",
      add.ToString());

  FriendApplication application;
  application.user_id = "bob";
  application.nick_name = "B";
  application.face_url = "f";
  application.add_time = 12;
  application.add_source = "s";
  application.add_wording = "w";
  application.application_type = FriendApplicationType::kSendOut;
  EXPECT_EQ(
      "user_id:bob|nick_name:B|face_url:f|add_time:12|add_source:s|"
      "add_wording:w",
      application.ToString());

  FriendOperationResult operation;
  operation.user_id = "bob";
  operation.tiny_id = 5;
  operation.result_code = 30001;
  operation.result_info = "no";
  EXPECT_EQ("user_id:bob|result_code:30001|result_info:no",
            operation.ToString());

  FriendCheckResult check;
  check.user_id = "bob";
  check.result_info = "ok";
  check.relation_type = RelationType::kInOtherFriendList;
  EXPECT_EQ(
      "user_id:bob|result_code:0|result_info:ok|"
      "relation_type:in other friend list",
      check.ToString());
  check.relation_type = RelationType::kNone;
  EXPECT_EQ("user_id:bob|result_code:0|result_info:ok|relation_type:none",
            check.ToString());
}

}  // namespace
}  // namespace im
