#include "core/include/module_def.h"

#include <string>

#include "gtest/gtest.h"

namespace im {
namespace {

UserInfo Profile() {
  UserInfo profile;
  profile.user_id = "u";
  profile.tiny_id = 7;
  profile.nick_name = "n";
  profile.face_url = "f";
  profile.last_update_time = 99;
  profile.signature = "not taken";
  return profile;
}

TEST(BriefUserInfoTest, AssigningAProfileKeepsTheRemark) {
  BriefUserInfo brief;
  brief.friend_remark = "R";
  brief = Profile();
  EXPECT_EQ("u", brief.user_id);
  EXPECT_EQ(7u, brief.tiny_id);
  EXPECT_EQ("n", brief.nick_name);
  EXPECT_EQ("f", brief.face_url);
  EXPECT_EQ(99u, brief.last_update_time);
  EXPECT_EQ("R", brief.friend_remark);
}

TEST(BriefUserInfoTest, AssigningAFriendReplacesTheRemark) {
  const struct { const char* remark; } kCases[] = {{"new"}, {""}};
  for (const auto& c : kCases) {
    FriendInfo friend_info;
    friend_info.SetUserInfo(Profile());
    friend_info.remark = c.remark;
    BriefUserInfo brief;
    brief.friend_remark = "old";
    brief = friend_info;
    EXPECT_EQ(c.remark, brief.friend_remark);
    EXPECT_EQ("u", brief.user_id);
    EXPECT_EQ(7u, brief.tiny_id);
    EXPECT_EQ("n", brief.nick_name);
    EXPECT_EQ("f", brief.face_url);
    EXPECT_EQ(99u, brief.last_update_time);
  }
}

TEST(BriefGroupInfoTest, CopiesAreIndependent) {
  BriefGroupInfo source;
  source.group_id = "g";
  source.group_type = "AVChatRoom";
  source.next_message_sequence = 10;
  source.excluded_unread_count = 2;
  BriefGroupInfo copy(source);
  BriefGroupInfo assigned;
  assigned = source;
  copy.group_id = "changed";
  assigned.next_message_sequence = 11;
  EXPECT_EQ("g", source.group_id);
  EXPECT_EQ(10u, source.next_message_sequence);
  EXPECT_EQ("AVChatRoom", assigned.group_type);
  EXPECT_EQ(2u, assigned.excluded_unread_count);
}

TEST(UnreadInfoTest, Texts) {
  C2CUnreadInfo c2c;
  EXPECT_EQ("user_id:|message_read_timestamp:0|unread_message_count:0",
            c2c.ToString());
  c2c.user_id = "bob";
  c2c.tiny_id = 4;
  c2c.message_read_timestamp = 18446744073709551615ull;
  c2c.unread_message_count = 3;
  EXPECT_EQ(
      "user_id:bob|message_read_timestamp:18446744073709551615|"
      "unread_message_count:3",
      C2CUnreadInfo(c2c).ToString());

  GroupUnreadInfo group;
  group.group_id = "g";
  group.group_latest_sequence = 20;
  group.group_read_sequence = 15;
  group.excluded_unread_count = 2;
  EXPECT_EQ("group_id:g|group_latest_sequence:20|group_read_sequence:15",
            group.ToString());
  // A long id is never cut.
  group.group_id = std::string(5000, 'g');
  EXPECT_EQ(5000 + std::string("group_id:|group_latest_sequence:20|"
                               "group_read_sequence:15")
                       .size(),
            group.ToString().size());
}

}  // namespace
}  // namespace im
