#import <Foundation/Foundation.h>

#include <string.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_friendship.h"
#import "platform/ios/src/jov_group.h"
#import "platform/ios/src/v2jov_group_member_info.h"
#import "platform/ios/src/v2jov_user_info.h"
#import "tests/platform/ios/support/objc_test.h"

// The setters the library uses on fields the interface shows read-only.
@interface V2JOVGroupMemberInfo (LibrarySetters)
- (void)setNickName:(NSString*)nickName;
@end
@interface V2JOVGroupMemberFullInfo (LibrarySetters)
- (void)setRole:(NSInteger)role;
- (void)setMuteUntil:(uint32_t)muteUntil;
- (void)setJoinTime:(int64_t)joinTime;
@end

namespace jov {
namespace {

using ::testing::ElementsAre;
using V2JOVRecordsTest = testing::ObjCTest;

std::vector<std::string> Tags(JOVUserFullInfo* info) {
  std::vector<std::string> tags;
  for (const im::UserInfoItem& item : [info getModifyItemList])
    tags.push_back(item.key);
  return tags;
}

TEST_F(V2JOVRecordsTest, AProfileReadsAndWritesItsRecord) {
  im::UserInfo native;
  native.user_id = "u1";
  native.nick_name = "Ann";
  native.gender = im::Gender::kMale;
  native.allow_type = im::FriendAllowType::kNeedConfirm;
  JOVUserFullInfo* record =
      [[[JOVUserFullInfo alloc] initWithNativeInfo:native] autorelease];
  V2JOVUserFullInfo* info =
      [[[V2JOVUserFullInfo alloc] initWithUserFullInfo:record] autorelease];
  EXPECT_EQ(record, [info getUserFullInfo]);
  EXPECT_NSEQ(@"u1", info.userID);
  EXPECT_NSEQ(@"Ann", info.nickName);
  EXPECT_EQ(V2JOV_GENDER_MALE, info.gender);
  EXPECT_EQ(V2JOV_FRIEND_NEED_CONFIRM, info.allowType);
  EXPECT_TRUE(Tags(record).empty());

  info.nickName = @"Bea";
  info.selfSignature = @"sig";
  // 64-bit values are narrowed to the record's 32-bit fields.
  info.role = 7;
  info.gender = (int64_t{1} << 32) + 2;
  NSMutableDictionary* custom = [NSMutableDictionary dictionary];
  [custom setObject:[NSData dataWithBytes:"v" length:1] forKey:@"k"];
  info.customInfo = custom;
  EXPECT_EQ(V2JOV_GENDER_FEMALE, record.coreGender);
  EXPECT_NE(custom, record.customStringInfo);  // Handed over as a new one.
  EXPECT_THAT(Tags(record),
              ElementsAre("Tag_Profile_Custom_k", "Tag_Profile_IM_Gender",
                          "Tag_Profile_IM_Nick", "Tag_Profile_IM_Role",
                          "Tag_Profile_IM_SelfSignature"));
}

TEST_F(V2JOVRecordsTest, AProfileMadeEmptyHasNoUser) {
  V2JOVUserFullInfo* info = [[[V2JOVUserFullInfo alloc] init] autorelease];
  EXPECT_EQ(nil, info.userID);
  EXPECT_NE(nil, [info getUserFullInfo]);
  EXPECT_NSEQ(
      @"V2JOVUserInfo = userID:(null) nickName:(null) faceURL:(null)",
      [[[[V2JOVUserInfo alloc] init] autorelease] description]);
  info.nickName = @"Ann";
  info.role = 1;
  info.level = 2;
  EXPECT_NSEQ(@"V2JOVUserFullInfo = userID:(null) nickName:Ann "
              @"faceURL:(null) selfSignature:(null) gender:0 role:1 level:2 "
              @"allowType:0 customInfo:{}",
              [info description]);
}

TEST_F(V2JOVRecordsTest, MemberSettersNoteTheirFlags) {
  const struct {
    const char* label;
    void (^set)(V2JOVGroupMemberFullInfo* member);
    uint32_t flag;
  } kCases[] = {
      {"name card", ^(V2JOVGroupMemberFullInfo* m) { m.nameCard = @"B."; },
       0x8},
      {"custom", ^(V2JOVGroupMemberFullInfo* m) { m.customInfo = @{}; }, 0x10},
      {"role",
       ^(V2JOVGroupMemberFullInfo* m) {
         [m setRole:V2JOV_GROUP_MEMBER_ROLE_ADMIN];
       },
       0x2},
      {"mute", ^(V2JOVGroupMemberFullInfo* m) { [m setMuteUntil:60u]; },
       0x4},
      {"join time", ^(V2JOVGroupMemberFullInfo* m) { [m setJoinTime:5]; },
       0},
      {"user id", ^(V2JOVGroupMemberFullInfo* m) { m.userID = @"bob"; }, 0},
      {"nickname", ^(V2JOVGroupMemberFullInfo* m) { [m setNickName:@"B"]; },
       0},
  };
  for (const auto& c : kCases) {
    V2JOVGroupMemberFullInfo* member =
        [[[V2JOVGroupMemberFullInfo alloc] init] autorelease];
    c.set(member);
    EXPECT_EQ(c.flag, [member getGroupMemberInfo].modifyFlag) << c.label;
  }
}

TEST_F(V2JOVRecordsTest, WrappingAMemberClearsItsFlagAndSharesTheRecord) {
  JOVGroupMemberFullInfo* record =
      [[[JOVGroupMemberFullInfo alloc] init] autorelease];
  record.userID = @"bob";
  record.role = 300;
  record.muteUntil = 9;
  record.modifyFlag = 0x1F;
  V2JOVGroupMemberFullInfo* member = [[[V2JOVGroupMemberFullInfo alloc]
      initWithGroupMemberInfo:record] autorelease];
  EXPECT_EQ(0u, record.modifyFlag);
  EXPECT_EQ(record, [member getGroupMemberInfo]);
  EXPECT_NSEQ(@"bob", member.userID);
  EXPECT_EQ(V2JOV_GROUP_MEMBER_ROLE_ADMIN, member.role);
  EXPECT_EQ(9u, member.muteUntil);

  member.nameCard = @"Bobby";
  EXPECT_NSEQ(@"Bobby", record.nameCard);
  EXPECT_EQ(0x8u, record.modifyFlag);
  EXPECT_NSEQ(@"V2JOVGroupMemberInfo = userID:bob nickName:(null) "
              @"friendRemark:(null) nameCard:Bobby faceURL:(null)",
              [[[[V2JOVGroupMemberInfo alloc] initWithGroupMemberInfo:record]
                  autorelease] description]);
}

}  // namespace
}  // namespace jov
