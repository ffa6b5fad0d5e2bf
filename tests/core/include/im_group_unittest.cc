/*
 * Pins the text, defaults, constants and copying of the group records. The text tests fill a
 * record and compare the whole string, often with extra fields set that must not show up in it.
 * GroupInfo nests the user's own GroupMemberInfo, so its long text ends with that record's text
 * and its copies must duplicate both levels. The parameter and result types wrap these records,
 * and the last test checks that their copies stay independent as well.
 */
#include "core/include/im_group.h"

#include <string.h>

#include <set>
#include <string>

#include "gtest/gtest.h"

namespace im {
namespace {

// Takes the type as a number so the table can include values outside the handled range, such as -1
// and 8. Fields used by single types, such as the owner or the attribute keys, are set by the
// caller afterwards.
GroupInfoChangeItem Change(int32_t type,
                           const std::string& value = "",
                           const std::string& key = "") {
  GroupInfoChangeItem item;
  item.change_type = static_cast<GroupInfoChangeType>(type);
  item.value = value;
  item.key = key;
  return item;
}

// Default values are not all false or zero: searchable and member visibility start as true. The
// nested membership is printed even when nothing in it has been set.
TEST(GroupInfoTest, DefaultText) {
  GroupInfo info;
  EXPECT_EQ(
      "group_id:|group_name:|group_type:\n"
      "face_url:|introduction:|notification:\n"
      "create_time:0|owner_user_id:\n"
      "member_count:0|member_online_count:0|member_max_count:0\n"
      "add_option:unknown|is_all_shutup:false|is_group_searchable:true|"
      "is_group_member_visiable:true\n"
      "group_info_sequence:0|group_info_timestamp:0\n"
      "last_message_timestamp:0|next_message_sequence:0|"
      "message_revoke_timestamp:0|last_update_time:0\n"
      "custom_info:\n"
      "group_self_info:group_id:|user_id:|name_card:|nick_name:|face_url:|"
      "join_time:0|role:unknown|shutup_time:0|message_receive_option:unknown|"
      "message_read_sequence:0|custom_info:\n",
      info.ToString());
  // The brief form is one line joined by bars, while the full form breaks its groups of fields
  // with newlines and ends with one.
  EXPECT_EQ(
      "group_id:|group_name:|group_type:|face_url:|introduction:|"
      "notification:|add_option:unknown",
      info.ToBriefString());
}

TEST(GroupInfoTest, FilledText) {
  GroupInfo info;
  info.group_id = "g1";
  info.group_name = "N";
  info.group_type = kGroupTypePublic;
  info.face_url = "f";
  info.introduction = "i";
  info.notification = "n";
  info.create_time = 100;
  info.owner_user_id = "o";
  // The numeric owner id is set but has no place in either text; the owner appears only as
  // owner_user_id.
  info.owner_tiny_id = 77;
  info.member_count = 3;
  info.member_online_count = 2;
  info.member_max_count = 2000;
  info.add_option = GroupAddOption::kNeedAuthentication;
  info.is_all_shutup = true;
  info.is_group_searchable = false;
  info.is_group_member_visiable = false;
  info.group_info_sequence = 4;
  info.group_info_timestamp = 5;
  info.last_message_timestamp = 6;
  info.next_message_sequence = 7;
  info.message_revoke_timestamp = 8;
  info.last_update_time = 9;
  // Entered as b then a and printed as a then b, so the log order depends on the keys and not on
  // how the caller filled them in. Each pair is followed by a space, which leaves one before the
  // newline.
  info.custom_info = {{"b", "2"}, {"a", "1"}};
  // Only the role is set in the nested record, so its other fields show their defaults and its
  // group_id stays empty: the outer "g1" is not passed down.
  info.group_self_info.role = GroupMemberRole::kOwner;
  EXPECT_EQ(
      "group_id:g1|group_name:N|group_type:Public\n"
      "face_url:f|introduction:i|notification:n\n"
      "create_time:100|owner_user_id:o\n"
      "member_count:3|member_online_count:2|member_max_count:2000\n"
      "add_option:need authentication|is_all_shutup:true|"
      "is_group_searchable:false|is_group_member_visiable:false\n"
      "group_info_sequence:4|group_info_timestamp:5\n"
      "last_message_timestamp:6|next_message_sequence:7|"
      "message_revoke_timestamp:8|last_update_time:9\n"
      "custom_info:a=1 b=2 \n"
      "group_self_info:group_id:|user_id:|name_card:|nick_name:|face_url:|"
      "join_time:0|role:owner|shutup_time:0|message_receive_option:unknown|"
      "message_read_sequence:0|custom_info:\n",
      info.ToString());
  EXPECT_EQ(
      "group_id:g1|group_name:N|group_type:Public|face_url:f|introduction:i|"
      "notification:n|add_option:need authentication",
      info.ToBriefString());
}

// Covers construction and assignment, since either could miss a field. The nested record is
// included because its map and set need copying too.
TEST(GroupInfoTest, CopiesAreDeepIncludingTheOwnMembership) {
  GroupInfo source;
  source.group_id = "g1";
  source.custom_info = {{"k", "v"}};
  source.group_self_info.name_card = "card";
  source.group_self_info.custom_info = {{"mk", "mv"}};
  source.group_self_info.ignored_unread_sequence = {3, 1};

  GroupInfo copy(source);
  GroupInfo assigned;
  assigned = source;
  // Changes both copies in each place and leaves the source alone, so a container shared with
  // either copy would show up in the source checks below.
  for (GroupInfo* changed : {&copy, &assigned}) {
    changed->custom_info["k"] = "changed";
    changed->group_self_info.name_card = "changed";
    changed->group_self_info.custom_info.clear();
    changed->group_self_info.ignored_unread_sequence.insert(9);
  }
  EXPECT_EQ("v", source.custom_info["k"]);
  EXPECT_EQ("card", source.group_self_info.name_card);
  EXPECT_EQ(1u, source.group_self_info.custom_info.size());
  EXPECT_EQ((std::set<uint64_t>{1, 3}),
            source.group_self_info.ignored_unread_sequence);
  // The 9 inserted through the copy is present here and absent from the source, so the two sets
  // are separate.
  EXPECT_EQ((std::set<uint64_t>{1, 3, 9}),
            copy.group_self_info.ignored_unread_sequence);
}

// The numeric id and the remark are filled in but left out of the expected text.
TEST(GroupMemberInfoTest, Text) {
  GroupMemberInfo member;
  member.group_id = "g";
  member.user_id = "u";
  member.tiny_id = 5;
  member.name_card = "c";
  member.remark = "r";
  member.nick_name = "n";
  member.face_url = "f";
  member.join_time = 10;
  member.role = GroupMemberRole::kAdministrator;
  member.shutup_time = 20;
  // The expected text for this option contains the spelling "offlien". The comparison is exact, so
  // the string and this test have to change together.
  member.message_receive_option =
      GroupMessageReceiveOption::kReceiveWithNoOfflinePush;
  member.message_read_sequence = 30;
  member.custom_info = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(
      "group_id:g|user_id:u|name_card:c|nick_name:n|face_url:f|join_time:10|"
      "role:administrator|shutup_time:20|"
      "message_receive_option:receive with no offlien push|"
      "message_read_sequence:30|custom_info:a=1 b=2 ",
      member.ToString());
}

// The change type decides which fields are printed, so several items carry data that their type
// ignores.
TEST(GroupInfoChangeItemTest, Text) {
  // Type 5 prints owner_user_id; neither the value "ignored" nor the numeric owner id may appear.
  GroupInfoChangeItem owner = Change(5, "ignored");
  owner.owner_user_id = "alice";
  owner.owner_tiny_id = 123;
  // Type 7 prints the kind of attribute change and then the keys, each followed by a space, giving
  // "update:a b ".
  GroupInfoChangeItem attribute = Change(7);
  attribute.attribute_change_type = GroupAttributeChangeType::kUpdate;
  attribute.attribute_keys = {"a", "b"};
  // With no attribute change type set the kind prints as "none", and the empty key list leaves
  // nothing after the colon.
  GroupInfoChangeItem unknown_attribute = Change(7);

  // A default item and types outside 1 to 7 print "none" and drop the value "x". Type 6 is the one
  // that uses the key, printed before the value as "k:v".
  const struct {
    GroupInfoChangeItem item;
    const char* expected;
  } kCases[] = {
      {GroupInfoChangeItem(), "none"},
      {Change(8, "x"), "none"},
      {Change(-1, "x"), "none"},
      {Change(1, "name"), "name:name"},
      {Change(2, "intro"), "introduction:intro"},
      {Change(3, "notice"), "notification:notice"},
      {Change(4, "http://face"), "face url:http://face"},
      {owner, "owner:alice"},
      {Change(6, "v", "k"), "custom:<k:v>"},
      {attribute, "attribute:<update:a b >"},
      {unknown_attribute, "attribute:<none:>"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.expected, c.item.ToString());
}

TEST(GroupRecordsTest, SmallTexts) {
  // The expiry starts at 60 rather than 0, so a record nobody filled in still has a lifetime.
  GroupOnlineMemberCountInfo count;
  EXPECT_EQ(60u, count.expired_time);
  EXPECT_EQ("online_member_count:0|expired_time:60", count.ToString());

  GroupMemberInfoChangeItem mute;
  mute.user_id = "u";
  // The numeric id is set to show that the text leaves it out.
  mute.tiny_id = 4;
  mute.shutup_time = 100;
  EXPECT_EQ("user_id:u|shutup_time:100", mute.ToString());

  // Unset enums print as "unknown" and unset strings as nothing, so the field names stay in place
  // whatever is filled in.
  GroupApplication application;
  EXPECT_EQ(
      "group_id:|request_time:0|application_type:unknown|"
      "response_status:unknown|response_type:unknown|from_user_id:|"
      "to_user_id:|request_message:|response_message:|authentication:",
      application.ToString());
  application.group_id = "g";
  application.request_time = 1700000000;
  application.application_type = GroupApplicationType::kInvite;
  application.response_status = GroupResponseStatus::kHandledByOther;
  application.response_type = GroupResponseType::kRefuse;
  application.from_user_id = "a";
  // Set but absent from the expected text, unlike the authentication value, which is printed.
  application.from_user_data = "opaque";
  application.to_user_id = "b";
  application.request_message = "let me in";
  application.response_message = "no";
  application.authentication = "auth";
  EXPECT_EQ(
      "group_id:g|request_time:1700000000|application_type:invite|"
      "response_status:handled by other|response_type:refuse|"
      "from_user_id:a|to_user_id:b|request_message:let me in|"
      "response_message:no|authentication:auth",
      application.ToString());
}

TEST(GroupConstantsTest, TypesAndModifyFlags) {
  const struct {
    const char* constant;
    const char* text;
  } kTypes[] = {
      {kGroupTypePrivate, "Private"},
      {kGroupTypePublic, "Public"},
      {kGroupTypeAVChatRoom, "AVChatRoom"},
      {kGroupTypeBChatRoom, "BChatRoom"},
      {kGroupTypeWork, "Work"},
      {kGroupTypeMeeting, "Meeting"},
  };
  // Compares characters rather than pointers, since the constant and the literal are separate C
  // strings that may have different addresses.
  for (const auto& t : kTypes)
    EXPECT_STREQ(t.text, t.constant);

  // Each flag is a single bit, distinct within its own type, so several can be combined with a
  // bitwise or. The two types number their bits separately: kModifyCustomInfo is 0x200 for a group
  // but 0x10 for a member.
  const struct {
    uint32_t flag;
    uint32_t bit;
  } kFlags[] = {
      {GroupInfoModifyParam::kModifyGroupName, 0x001},
      {GroupInfoModifyParam::kModifyNotification, 0x002},
      {GroupInfoModifyParam::kModifyIntroduction, 0x004},
      {GroupInfoModifyParam::kModifyFaceUrl, 0x008},
      {GroupInfoModifyParam::kModifyAddOption, 0x010},
      {GroupInfoModifyParam::kModifyMaxMemberCount, 0x020},
      {GroupInfoModifyParam::kModifyVisible, 0x040},
      {GroupInfoModifyParam::kModifySearchable, 0x080},
      {GroupInfoModifyParam::kModifyAllShutup, 0x100},
      {GroupInfoModifyParam::kModifyCustomInfo, 0x200},
      {GroupInfoModifyParam::kModifyOwner, 0x400},
      {GroupMemberInfoModifyParam::kModifyMessageReceiveOption, 0x01},
      {GroupMemberInfoModifyParam::kModifyRole, 0x02},
      {GroupMemberInfoModifyParam::kModifyShutupTime, 0x04},
      {GroupMemberInfoModifyParam::kModifyNameCard, 0x08},
      {GroupMemberInfoModifyParam::kModifyCustomInfo, 0x10},
  };
  for (const auto& f : kFlags)
    EXPECT_EQ(f.bit, f.flag);
}

TEST(GroupParamsTest, CopiesCarryTheNestedRecords) {
  GroupInfoModifyParam modify;
  // No bit is set at first, so the flag names no field until the caller picks one, even though the
  // nested record already holds defaults such as searchable being true.
  EXPECT_EQ(0u, modify.modify_flag);
  EXPECT_TRUE(modify.group_info.is_group_searchable);
  modify.group_info.group_id = "g";
  modify.group_info.custom_info = {{"k", "v"}};
  modify.modify_flag = GroupInfoModifyParam::kModifyCustomInfo;
  GroupInfoModifyParam modify_copy(modify);
  // Clears the original after the copy was made; the copy must still hold "v" under "k".
  modify.group_info.custom_info.clear();
  EXPECT_EQ("v", modify_copy.group_info.custom_info["k"]);
  EXPECT_EQ(0x200u, modify_copy.modify_flag);

  GroupMemberInfoModifyParam member;
  member.member_info.user_id = "u";
  member.modify_flag = GroupMemberInfoModifyParam::kModifyShutupTime;
  // Created first and assigned afterwards, so this goes through assignment where the group case
  // above uses copy construction.
  GroupMemberInfoModifyParam member_copy;
  member_copy = member;
  EXPECT_EQ("u", member_copy.member_info.user_id);
  EXPECT_EQ(0x04u, member_copy.modify_flag);

  // The set sits three levels down, inside the own membership of the group in the result. Its copy
  // must keep one entry after the original is emptied.
  GroupInfoGetResult result;
  result.group_info.group_self_info.ignored_unread_sequence = {1};
  GroupInfoGetResult result_copy(result);
  result.group_info.group_self_info.ignored_unread_sequence.clear();
  EXPECT_EQ(
      1u,
      result_copy.group_info.group_self_info.ignored_unread_sequence.size());
}

}  // namespace
}  // namespace im
