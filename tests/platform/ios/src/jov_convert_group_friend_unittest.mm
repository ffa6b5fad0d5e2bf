#import "platform/ios/src/jov_convert.h"

#import <Foundation/Foundation.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/jov_group.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using JOVConvertGroupFriendTest = testing::ObjCTest;

NSData* Data(const char* text) {
  return [NSData dataWithBytes:text length:strlen(text)];
}

TEST_F(JOVConvertGroupFriendTest, GroupProfileBothWays) {
  im::GroupInfo native;
  native.group_id = "g1";
  native.group_name = "Friends";
  native.group_type = "Public";
  native.notification = "notice";
  native.introduction = "";
  native.face_url = "http://face";
  native.is_all_shutup = true;
  native.owner_user_id = "alice";
  native.create_time = 11;
  native.add_option = im::GroupAddOption::kNeedAuthentication;
  native.group_info_timestamp = 12;
  native.last_message_timestamp = 13;
  native.member_count = 14;
  native.member_online_count = 15;
  native.member_max_count = 200;  // Not held by the older record.
  native.group_self_info.role = im::GroupMemberRole::kAdministrator;
  native.group_self_info.message_receive_option =
      im::GroupMessageReceiveOption::kNotReceive;
  native.group_self_info.join_time = 16;
  native.custom_info = {{"", "no key"}, {"empty", ""}, {"k", "v"}};

  JOVGroupInfo* group = [JOVConvert convertToOCGroupInfo:native];
  EXPECT_NSEQ(@"g1", group.groupID);
  EXPECT_NSEQ(@"Friends", group.groupName);
  EXPECT_NSEQ(@"Public", group.groupType);
  EXPECT_NSEQ(@"notice", group.notification);
  EXPECT_EQ(nil, group.introduction);
  EXPECT_NSEQ(@"http://face", group.faceURL);
  EXPECT_TRUE(group.allMuted);
  EXPECT_NSEQ(@"alice", group.owner);
  EXPECT_EQ(11u, group.createTime);
  EXPECT_EQ(2, group.groupAddOpt);
  EXPECT_EQ(12u, group.lastInfoTime);
  EXPECT_EQ(13u, group.lastMessageTime);
  EXPECT_EQ(14u, group.memberCount);
  EXPECT_EQ(15u, group.onlineCount);
  EXPECT_EQ(300, group.role);
  EXPECT_EQ(2, group.recvOpt);
  EXPECT_EQ(16u, group.joinTime);
  EXPECT_EQ(2u, [group.customInfo count]);
  EXPECT_NSEQ([NSData data], [group.customInfo objectForKey:@"empty"]);
  EXPECT_NSEQ(Data("v"), [group.customInfo objectForKey:@"k"]);

  const im::GroupInfo back = [JOVConvert convertToNativeGroupInfo:group];
  EXPECT_EQ("g1", back.group_id);
  EXPECT_EQ("Friends", back.group_name);
  EXPECT_EQ("Public", back.group_type);
  EXPECT_EQ("notice", back.notification);
  EXPECT_EQ("", back.introduction);
  EXPECT_EQ("http://face", back.face_url);
  EXPECT_TRUE(back.is_all_shutup);
  EXPECT_EQ("alice", back.owner_user_id);
  EXPECT_EQ(11u, back.create_time);
  EXPECT_EQ(im::GroupAddOption::kNeedAuthentication, back.add_option);
  EXPECT_EQ(12u, back.group_info_timestamp);
  EXPECT_EQ(13u, back.last_message_timestamp);
  EXPECT_EQ(14u, back.member_count);
  EXPECT_EQ(15u, back.member_online_count);
  EXPECT_EQ(0u, back.member_max_count);
  EXPECT_TRUE(back.is_group_searchable);
  EXPECT_TRUE(back.is_group_member_visiable);
  EXPECT_EQ(im::GroupMemberRole::kAdministrator, back.group_self_info.role);
  EXPECT_EQ(im::GroupMessageReceiveOption::kNotReceive,
            back.group_self_info.message_receive_option);
  EXPECT_EQ(16u, back.group_self_info.join_time);
  EXPECT_EQ((std::map<std::string, std::string>{{"empty", ""}, {"k", "v"}}),
            back.custom_info);

  // A nil record gives the defaults.
  const im::GroupInfo none = [JOVConvert convertToNativeGroupInfo:nil];
  EXPECT_EQ("", none.group_id);
  EXPECT_TRUE(none.custom_info.empty());
}

TEST_F(JOVConvertGroupFriendTest, MemberBothWays) {
  im::GroupMemberInfo native;
  native.group_id = "g1";
  native.user_id = "bob";
  native.nick_name = "Bob";
  native.remark = "neighbour";
  native.name_card = "B.";
  native.face_url = "http://bob";
  native.role = im::GroupMemberRole::kOwner;
  native.join_time = 100;
  native.shutup_time = 200;
  native.custom_info = {{"k", "v"}};
  JOVGroupMemberFullInfo* member =
      [JOVConvert convertToOCGroupMemberInfo:native];
  EXPECT_NSEQ(@"bob", member.userID);
  EXPECT_NSEQ(@"Bob", member.nickName);
  EXPECT_NSEQ(@"neighbour", member.friendRemark);
  EXPECT_NSEQ(@"B.", member.nameCard);
  EXPECT_NSEQ(@"http://bob", member.faceURL);
  EXPECT_EQ(400, member.role);
  EXPECT_EQ(100, member.joinTime);
  EXPECT_EQ(200u, member.muteUntil);
  EXPECT_NSEQ(Data("v"), [member.customInfo objectForKey:@"k"]);
  EXPECT_EQ(0u, member.modifyFlag);

  // The join time keeps its low 32 bits on the way back.
  member.joinTime = (int64_t{1} << 32) + 5;
  const im::GroupMemberInfo back =
      [JOVConvert convertToNativeGroupMemberInfo:member];
  EXPECT_EQ("", back.group_id);
  EXPECT_EQ("bob", back.user_id);
  EXPECT_EQ("Bob", back.nick_name);
  EXPECT_EQ("neighbour", back.remark);
  EXPECT_EQ("B.", back.name_card);
  EXPECT_EQ("http://bob", back.face_url);
  EXPECT_EQ(im::GroupMemberRole::kOwner, back.role);
  EXPECT_EQ(5u, back.join_time);
  EXPECT_EQ(200u, back.shutup_time);
  EXPECT_EQ((std::map<std::string, std::string>{{"k", "v"}}), back.custom_info);
}

TEST_F(JOVConvertGroupFriendTest, ChangesBothWays) {
  im::GroupInfoChangeItem owner;
  owner.change_type = im::GroupInfoChangeType::kOwner;
  owner.value = "ignored";
  owner.owner_user_id = "carol";
  JOVGroupChangeInfo* change = [JOVConvert convertToOCGroupChangeInfo:owner];
  EXPECT_EQ(5, change.nativeType);
  EXPECT_NSEQ(@"carol", change.value);
  const im::GroupInfoChangeItem owner_back =
      [JOVConvert convertToNativeGroupChangeInfo:change];
  EXPECT_EQ(im::GroupInfoChangeType::kOwner, owner_back.change_type);
  EXPECT_EQ("carol", owner_back.value);
  EXPECT_EQ("", owner_back.owner_user_id);

  im::GroupInfoChangeItem custom;
  custom.change_type = im::GroupInfoChangeType::kCustom;
  custom.key = "color";
  custom.value = "blue";
  change = [JOVConvert convertToOCGroupChangeInfo:custom];
  EXPECT_EQ(6, change.nativeType);
  EXPECT_NSEQ(@"color", change.key);
  EXPECT_NSEQ(@"blue", change.value);
  const im::GroupInfoChangeItem custom_back =
      [JOVConvert convertToNativeGroupChangeInfo:change];
  EXPECT_EQ("color", custom_back.key);
  EXPECT_EQ("blue", custom_back.value);

  im::GroupMemberInfoChangeItem mute;
  mute.user_id = "dave";
  mute.tiny_id = 9;
  mute.shutup_time = 60;
  JOVGroupMemberChangeInfo* member_change =
      [JOVConvert convertToOCGroupMemberChangeInfo:mute];
  EXPECT_NSEQ(@"dave", member_change.userID);
  EXPECT_EQ(60u, member_change.muteTime);
  const im::GroupMemberInfoChangeItem mute_back =
      [JOVConvert convertToNativeGroupMemberChangeInfo:member_change];
  EXPECT_EQ("dave", mute_back.user_id);
  EXPECT_EQ(60u, mute_back.shutup_time);
  EXPECT_EQ(0u, mute_back.tiny_id);
}

TEST_F(JOVConvertGroupFriendTest, ApplicationsBothWays) {
  im::GroupApplication native;
  native.group_id = "g1";
  native.from_user_id = "erin";
  native.from_user_nick_name = "Erin";
  native.from_user_face_url = "http://erin";
  native.to_user_id = "alice";
  native.request_time = 77;
  native.request_message = "let me in";
  native.response_message = "";
  native.application_type = im::GroupApplicationType::kInvite;
  native.response_status = im::GroupResponseStatus::kUnhandled;
  native.authentication = "auth";
  JOVGroupApplication* application =
      [JOVConvert convertToOCGroupApplication:native];
  EXPECT_NSEQ(@"g1", application.groupID);
  EXPECT_NSEQ(@"erin", application.fromUser);
  EXPECT_NSEQ(@"Erin", application.fromUserNickName);
  EXPECT_NSEQ(@"http://erin", application.fromUserFaceUrl);
  EXPECT_NSEQ(@"alice", application.toUser);
  EXPECT_EQ(77u, application.addTime);
  EXPECT_NSEQ(@"let me in", application.requestMsg);
  EXPECT_EQ(nil, application.handledMsg);
  EXPECT_EQ(2, application.getType);
  EXPECT_EQ(1, application.handleStatus);
  EXPECT_EQ(0, application.handleResult);
  EXPECT_NSEQ(@"auth", application.authentication);

  application.handleResult = 2;
  application.handledMsg = @"no";
  const im::GroupApplication back =
      [JOVConvert convertToNativeGroupApplication:application];
  EXPECT_EQ("g1", back.group_id);
  EXPECT_EQ("erin", back.from_user_id);
  EXPECT_EQ("Erin", back.from_user_nick_name);
  EXPECT_EQ("http://erin", back.from_user_face_url);
  EXPECT_EQ("alice", back.to_user_id);
  EXPECT_EQ(77u, back.request_time);
  EXPECT_EQ("let me in", back.request_message);
  EXPECT_EQ("no", back.response_message);
  EXPECT_EQ(im::GroupApplicationType::kInvite, back.application_type);
  EXPECT_EQ(im::GroupResponseStatus::kUnhandled, back.response_status);
  EXPECT_EQ(im::GroupResponseType::kRefuse, back.response_type);
  EXPECT_EQ("auth", back.authentication);

  im::FriendApplication friend_native;
  friend_native.user_id = "finn";
  friend_native.tiny_id = 5;
  friend_native.nick_name = "Finn";
  friend_native.face_url = "http://finn";
  friend_native.add_time = 88;
  friend_native.add_source = "search";
  friend_native.add_wording = "hello";
  friend_native.application_type = im::FriendApplicationType::kSendOut;
  JOVFriendApplication* friend_application =
      [JOVConvert convertToOCFriendApplication:friend_native];
  EXPECT_NSEQ(@"finn", friend_application.userID);
  EXPECT_NSEQ(@"Finn", friend_application.nickName);
  EXPECT_NSEQ(@"http://finn", friend_application.faceUrl);
  EXPECT_EQ(88u, friend_application.addTime);
  EXPECT_NSEQ(@"search", friend_application.addSource);
  EXPECT_NSEQ(@"hello", friend_application.addWording);
  EXPECT_EQ(2, friend_application.type);
  const im::FriendApplication friend_back =
      [JOVConvert convertToNativeFriendApplication:friend_application];
  EXPECT_EQ("finn", friend_back.user_id);
  EXPECT_EQ(0u, friend_back.tiny_id);
  EXPECT_EQ("Finn", friend_back.nick_name);
  EXPECT_EQ("http://finn", friend_back.face_url);
  EXPECT_EQ(88u, friend_back.add_time);
  EXPECT_EQ("search", friend_back.add_source);
  EXPECT_EQ("hello", friend_back.add_wording);
  EXPECT_EQ(im::FriendApplicationType::kSendOut, friend_back.application_type);
}

// One enumeration map: the value each input gives. The inputs include the
// values just outside the named ones.
struct EnumMap {
  const char* name;
  std::function<int64_t(int64_t)> convert;
  std::vector<std::pair<int64_t, int64_t>> cases;
};

template <typename Core>
std::function<int64_t(int64_t)> ToCore(Core (*convert)(NSInteger)) {
  return [convert](int64_t value) {
    return static_cast<int64_t>(convert(static_cast<NSInteger>(value)));
  };
}

template <typename Core>
std::function<int64_t(int64_t)> FromCore(NSInteger (*convert)(Core)) {
  return [convert](int64_t value) {
    return static_cast<int64_t>(convert(static_cast<Core>(value)));
  };
}

#define JOV_CONVERT_TO_CORE(selector, Core)                   \
  ToCore<Core>([](NSInteger value) {                          \
    return [JOVConvert selector:value];                       \
  })
#define JOV_CONVERT_FROM_CORE(selector, Core)                 \
  FromCore<Core>([](Core value) {                             \
    return [JOVConvert selector:value];                       \
  })

TEST_F(JOVConvertGroupFriendTest, EveryEnumerationMapBothWays) {
  const std::vector<EnumMap> maps = {
      {"priority to core",
       JOV_CONVERT_TO_CORE(convertToNativePriority, im::MessagePriority),
       {{-1, 0}, {0, 2}, {1, 1}, {2, 2}, {3, 3}, {4, 0}}},
      {"relation type from core",
       JOV_CONVERT_FROM_CORE(convertToOCRelationType, im::RelationType),
       {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}}},
      // Unset or unknown friend types name no type, never "both".
      {"friend type to core",
       JOV_CONVERT_TO_CORE(convertToNativeFriendType, im::FriendType),
       {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {9, 0}}},
      {"friend application type to core",
       JOV_CONVERT_TO_CORE(convertToNativeFriendApplicationType,
                           im::FriendApplicationType),
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}}},
      {"friend application type from core",
       JOV_CONVERT_FROM_CORE(convertToOCFriendApplicationType,
                             im::FriendApplicationType),
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}}},
      // No tips type reads as "member joined" unless it is one.
      {"group tips type from core",
       JOV_CONVERT_FROM_CORE(convertToOCGroupTipsType, im::GroupTipsType),
       {{-1, 0}, {0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7},
        {7, 8}, {8, 0}}},
      {"group tips type to core",
       JOV_CONVERT_TO_CORE(convertToNativeGroupTipsType, im::GroupTipsType),
       {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6},
        {8, 7}, {9, 0}}},
      {"group receive option from core",
       JOV_CONVERT_FROM_CORE(convertToOCGroupMessageReceiveOption,
                             im::GroupMessageReceiveOption),
       {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 0}}},
      {"group receive option to core",
       JOV_CONVERT_TO_CORE(convertToNativeGroupMessageReceiveOption,
                           im::GroupMessageReceiveOption),
       {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 0}}},
      {"user receive option from core",
       JOV_CONVERT_FROM_CORE(convertToOCUserMessageReceiveOption,
                             im::UserMessageReceiveOption),
       {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 0}}},
      {"user receive option to core",
       JOV_CONVERT_TO_CORE(convertToNativeUserMessageReceiveOption,
                           im::UserMessageReceiveOption),
       {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {5, 0}}},
      {"group application type from core",
       JOV_CONVERT_FROM_CORE(convertToOCGroupApplicationType,
                             im::GroupApplicationType),
       {{0, 0}, {1, 0}, {2, 1}, {3, 0}}},
      {"group application type to core",
       JOV_CONVERT_TO_CORE(convertToNativeGroupApplicationType,
                           im::GroupApplicationType),
       {{-1, 0}, {0, 1}, {1, 2}, {2, 0}}},
      // An application not answered yet is neither agreed nor refused.
      {"group response type from core",
       JOV_CONVERT_FROM_CORE(convertToOCGroupResponseType,
                             im::GroupResponseType),
       {{0, -1}, {1, 1}, {2, 0}, {3, -1}}},
      {"group response type to core",
       JOV_CONVERT_TO_CORE(convertToNativeGroupResponseType,
                           im::GroupResponseType),
       {{-1, 0}, {0, 2}, {1, 1}, {2, 0}}},
      {"group response status from core",
       JOV_CONVERT_FROM_CORE(convertToOCGroupResponseStatus,
                             im::GroupResponseStatus),
       {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 0}}},
      {"group response status to core",
       JOV_CONVERT_TO_CORE(convertToNativeGroupResponseStatus,
                           im::GroupResponseStatus),
       {{-1, 0}, {0, 1}, {1, 2}, {2, 3}, {3, 0}}},
      {"member operation result from core",
       [](int64_t value) {
         return static_cast<int64_t>([JOVConvert
             convertToOCGroupMemberResult:static_cast<int32_t>(value)]);
       },
       {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}}},
  };
  for (const EnumMap& map : maps) {
    for (const auto& [input, expected] : map.cases)
      EXPECT_EQ(expected, map.convert(input)) << map.name << " of " << input;
  }
}

}  // namespace
}  // namespace jov
