#import "platform/ios/src/jov_friendship.h"

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using JOVFriendshipTest = testing::ObjCTest;

NSData* Data(const char* text) {
  return [NSData dataWithBytes:text length:strlen(text)];
}

// "tag=string" or "tag#number" per item, in list order.
std::vector<std::string> Items(const std::vector<im::UserInfoItem>& items) {
  std::vector<std::string> lines;
  for (const im::UserInfoItem& item : items) {
    if (item.value_type == im::UserInfoItem::kValueTypeNumber)
      lines.push_back(item.key + "#" + std::to_string(item.value_number));
    else if (item.value_type == im::UserInfoItem::kValueTypeString)
      lines.push_back(item.key + "=" + item.value_string);
    else
      lines.push_back(item.key + "?");
  }
  return lines;
}

TEST_F(JOVFriendshipTest, EachProfileSetterNotesItsTag) {
  const struct {
    const char* label;
    void (^set)(JOVUserFullInfo* info);
    const char* item;
  } kCases[] = {
      {"nickname", ^(JOVUserFullInfo* info) { info.nickName = @"Ann"; },
       "Tag_Profile_IM_Nick=Ann"},
      {"face", ^(JOVUserFullInfo* info) { info.faceURL = @"http://f"; },
       "Tag_Profile_IM_Image=http://f"},
      {"signature", ^(JOVUserFullInfo* info) { info.selfSignature = @"hi"; },
       "Tag_Profile_IM_SelfSignature=hi"},
      {"nil nickname", ^(JOVUserFullInfo* info) { info.nickName = nil; },
       "Tag_Profile_IM_Nick="},
      {"male", ^(JOVUserFullInfo* info) { info.coreGender = 1; },
       "Tag_Profile_IM_Gender=Gender_Type_Male"},
      {"female", ^(JOVUserFullInfo* info) { info.coreGender = 2; },
       "Tag_Profile_IM_Gender=Gender_Type_Female"},
      {"unknown gender", ^(JOVUserFullInfo* info) { info.coreGender = 7; },
       "Tag_Profile_IM_Gender=Gender_Type_Unknown"},
      {"role", ^(JOVUserFullInfo* info) { info.role = 5; },
       "Tag_Profile_IM_Role#5"},
      {"level", ^(JOVUserFullInfo* info) { info.level = 6; },
       "Tag_Profile_IM_Level#6"},
      {"birthday", ^(JOVUserFullInfo* info) { info.birthday = 19990101; },
       "Tag_Profile_IM_BirthDay#19990101"},
      {"allow any", ^(JOVUserFullInfo* info) { info.coreAllowType = 0; },
       "Tag_Profile_IM_AllowType=AllowType_Type_AllowAny"},
      {"need confirm", ^(JOVUserFullInfo* info) { info.coreAllowType = 1; },
       "Tag_Profile_IM_AllowType=AllowType_Type_NeedConfirm"},
      {"unknown allow type", ^(JOVUserFullInfo* info) { info.coreAllowType = 9; },
       "Tag_Profile_IM_AllowType=AllowType_Type_DenyAny"},
  };
  for (const auto& c : kCases) {
    JOVUserFullInfo* info = [[[JOVUserFullInfo alloc] init] autorelease];
    c.set(info);
    EXPECT_THAT(Items([info getModifyItemList]), ElementsAre(c.item)) << c.label;
  }
}

TEST_F(JOVFriendshipTest, UnchangedValuesAreNotNotedExceptTheAllowType) {
  JOVUserFullInfo* info = [[[JOVUserFullInfo alloc] init] autorelease];
  info.nickName = @"Ann";
  info.nickName = [NSMutableString stringWithString:@"Ann"];
  info.coreGender = 0;  // The value it holds.
  info.role = 0;
  EXPECT_THAT(Items([info getModifyItemList]),
              ElementsAre("Tag_Profile_IM_Nick=Ann"));

  info.nickName = @"Bea";  // Replaces the earlier item.
  info.coreAllowType = 0;  // Noted although unchanged.
  EXPECT_THAT(Items([info getModifyItemList]),
              ElementsAre("Tag_Profile_IM_AllowType=AllowType_Type_AllowAny",
                          "Tag_Profile_IM_Nick=Bea"));
  // Reading the list keeps it.
  EXPECT_EQ(2u, [info getModifyItemList].size());
}

TEST_F(JOVFriendshipTest, ItemsComeInTheTagsByteOrder) {
  JOVUserFullInfo* info = [[[JOVUserFullInfo alloc] init] autorelease];
  info.role = 2;
  info.nickName = @"Ann";
  info.birthday = 1;
  EXPECT_THAT(Items([info getModifyItemList]),
              ElementsAre("Tag_Profile_IM_BirthDay#1", "Tag_Profile_IM_Nick=Ann",
                          "Tag_Profile_IM_Role#2"));
}

TEST_F(JOVFriendshipTest, CustomFieldsReplaceEachOtherUnderTheirPrefix) {
  JOVUserFullInfo* info = [[[JOVUserFullInfo alloc] init] autorelease];
  info.nickName = @"Ann";
  NSMutableDictionary* first = [NSMutableDictionary dictionary];
  [first setObject:Data("1") forKey:@"old"];
  info.customStringInfo = first;

  NSMutableDictionary* fields = [NSMutableDictionary dictionary];
  [fields setObject:Data("blue") forKey:@"color"];
  [fields setObject:Data("x") forKey:@"Tag_Profile_Custom_size"];
  [fields setObject:@"not data" forKey:@"ignored"];
  info.customStringInfo = fields;

  NSDictionary* held = info.customStringInfo;
  EXPECT_EQ(2u, [held count]);
  EXPECT_NSEQ(Data("blue"), [held objectForKey:@"Tag_Profile_Custom_color"]);
  EXPECT_NSEQ(Data("x"), [held objectForKey:@"Tag_Profile_Custom_size"]);
  EXPECT_THAT(Items([info getModifyItemList]),
              ElementsAre("Tag_Profile_Custom_color=blue",
                          "Tag_Profile_Custom_size=x", "Tag_Profile_IM_Nick=Ann"));

  // The record's own dictionary given back keeps its fields.
  info.customStringInfo = info.customStringInfo;
  EXPECT_EQ(2u, [info.customStringInfo count]);
  EXPECT_EQ(3u, [info getModifyItemList].size());

  // An empty (or nil) dictionary drops the custom fields and their items.
  info.customStringInfo = nil;
  EXPECT_EQ(0u, [info.customStringInfo count]);
  EXPECT_THAT(Items([info getModifyItemList]),
              ElementsAre("Tag_Profile_IM_Nick=Ann"));
}

TEST_F(JOVFriendshipTest, AUserMadeFromTheCoreRecordHasNothingNoted) {
  im::UserInfo native;
  native.user_id = "u1";
  native.nick_name = "Ann";
  native.signature = "";
  native.gender = im::Gender::kFemale;
  native.role = 3;
  native.level = 4;
  native.birthday = 5;
  native.allow_type = im::FriendAllowType::kDenyAny;
  native.custom_info_string = {{"Tag_Profile_Custom_a", "1"},
                               {"", "no key"},
                               {"Tag_Profile_Custom_empty", ""}};
  JOVUserFullInfo* info =
      [[[JOVUserFullInfo alloc] initWithNativeInfo:native] autorelease];
  EXPECT_NSEQ(@"u1", info.userID);
  EXPECT_NSEQ(@"Ann", info.nickName);
  EXPECT_EQ(nil, info.faceURL);
  EXPECT_EQ(nil, info.selfSignature);
  EXPECT_EQ(2, info.coreGender);
  EXPECT_EQ(3u, info.role);
  EXPECT_EQ(4u, info.level);
  EXPECT_EQ(5u, info.birthday);
  EXPECT_EQ(2, info.coreAllowType);
  EXPECT_EQ(2u, [info.customStringInfo count]);
  EXPECT_NSEQ(Data("1"), [info.customStringInfo
                             objectForKey:@"Tag_Profile_Custom_a"]);
  EXPECT_NSEQ([NSData data], [info.customStringInfo
                                 objectForKey:@"Tag_Profile_Custom_empty"]);
  EXPECT_TRUE([info getModifyItemList].empty());

  JOVUserFullInfo* empty = [[[JOVUserFullInfo alloc] init] autorelease];
  EXPECT_EQ(nil, empty.userID);
  EXPECT_NE(nil, empty.customStringInfo);
}

TEST_F(JOVFriendshipTest, AFriendNotesItsOwnFieldsAndItsProfileApart) {
  im::FriendInfo native;
  native.user_id = "f1";
  native.nick_name = "Finn";
  native.remark = "old friend";
  native.friend_groups = {"", "school", "work"};
  native.friend_custom_info_string = {{"Tag_SNS_Custom_x", "y"}};
  JOVFriendInfo* friend_info =
      [[[JOVFriendInfo alloc] initWithNativeInfo:native] autorelease];
  EXPECT_NSEQ(@"f1", friend_info.userID);
  EXPECT_NSEQ(@"old friend", friend_info.friendRemark);
  EXPECT_NSEQ((@[ @"school", @"work" ]), friend_info.friendGroups);
  EXPECT_NSEQ(Data("y"), [friend_info.friendCustomInfo
                             objectForKey:@"Tag_SNS_Custom_x"]);
  EXPECT_NSEQ(@"Finn", friend_info.userFullInfo.nickName);
  EXPECT_TRUE([friend_info getModifyItemList].empty());

  friend_info.friendRemark = @"best friend";
  NSMutableDictionary* fields = [NSMutableDictionary dictionary];
  [fields setObject:Data("1") forKey:@"level"];
  friend_info.friendCustomInfo = fields;
  NSMutableArray* groups = friend_info.friendGroups;
  friend_info.friendGroups = [NSMutableArray arrayWithObject:@"family"];
  friend_info.userFullInfo.nickName = @"Finnegan";

  EXPECT_THAT(Items([friend_info getModifyItemList]),
              ElementsAre("Tag_SNS_Custom_level=1",
                          "Tag_SNS_IM_Remark=best friend"));
  EXPECT_THAT(Items([friend_info.userFullInfo getModifyItemList]),
              ElementsAre("Tag_Profile_IM_Nick=Finnegan"));
  // The friend groups array stays the same object, with the new names.
  EXPECT_EQ(groups, friend_info.friendGroups);
  EXPECT_NSEQ(@[ @"family" ], friend_info.friendGroups);
  // Its own array given back keeps its names.
  friend_info.friendGroups = friend_info.friendGroups;
  EXPECT_NSEQ(@[ @"family" ], friend_info.friendGroups);
}

TEST_F(JOVFriendshipTest, AFriendApplicationStartsAsBothDirections) {
  JOVFriendApplication* application =
      [[[JOVFriendApplication alloc] init] autorelease];
  EXPECT_EQ(3, application.type);
  EXPECT_EQ(nil, application.userID);
  EXPECT_EQ(0u, application.addTime);
}

}  // namespace
}  // namespace jov
