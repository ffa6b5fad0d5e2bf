#import "platform/ios/src/v2jov_message_options.h"

#import <Foundation/Foundation.h>

#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

using V2JOVMessageOptionsTest = testing::ObjCTest;

TEST_F(V2JOVMessageOptionsTest, ConstantsAreThereFromTheStart) {
  ASSERT_NE(nil, V2JOV_MESSAGE_SEARCH_FIELD_CONTENT);
  ASSERT_NE(nil, V2JOV_MESSAGE_SEARCH_FIELD_SENDER_USER_ID);
  EXPECT_EQ(1, [V2JOV_MESSAGE_SEARCH_FIELD_CONTENT intValue]);
  EXPECT_EQ(2, [V2JOV_MESSAGE_SEARCH_FIELD_SENDER_USER_ID intValue]);
  EXPECT_NSEQ(@"push.no_sound", kIOSOfflinePushNoSound);
  EXPECT_NSEQ(@"default", kIOSOfflinePushDefaultSound);
}

TEST_F(V2JOVMessageOptionsTest, PushSettingsAreAViewOfTheMessagesRecord) {
  V2JOVOfflinePushInfo* info =
      [[[V2JOVOfflinePushInfo alloc] init] autorelease];
  JOVOfflinePushInfo* record = [info getOfflinePushInfo];
  ASSERT_NE(nil, record);
  EXPECT_EQ(nil, info.title);
  EXPECT_FALSE(info.disablePush);
  EXPECT_FALSE(info.ignoreIOSBadge);

  // Handed to a message, the record still follows the view.
  JOVMessage* message = [[[JOVMessage alloc] init] autorelease];
  message.offlinePushInfo = record;
  info.title = @"t";
  info.desc = @"d";
  info.ext = @"e";
  info.disablePush = YES;
  info.iOSSound = kIOSOfflinePushNoSound;
  info.ignoreIOSBadge = YES;
  info.AndroidOPPOChannelID = @"c";
  JOVOfflinePushInfo* held = message.offlinePushInfo;
  EXPECT_NSEQ(@"t", held.title);
  EXPECT_NSEQ(@"d", held.desc);
  EXPECT_NSEQ(@"e", held.ext);
  EXPECT_TRUE(held.disablePush);
  EXPECT_NSEQ(@"push.no_sound", held.iOSSound);
  EXPECT_TRUE(held.ignoreIOSBadge);
  EXPECT_NSEQ(@"c", held.AndroidOPPOChannelID);
  EXPECT_NSEQ(@"V2JOVOfflinePushInfo = title:t desc:d ext:e disablePush:1 "
              @"iOSSound:push.no_sound ignoreIOSBadge:1 OPPOChannelID:c",
              [info description]);

  // A view of a given record reads that record.
  V2JOVOfflinePushInfo* view =
      [[[V2JOVOfflinePushInfo alloc] initWithOfflinePushInfo:held] autorelease];
  EXPECT_EQ(held, [view getOfflinePushInfo]);
  EXPECT_NSEQ(@"t", view.title);
}

TEST_F(V2JOVMessageOptionsTest, QueriesStartEmpty) {
  V2JOVMessageListGetOption* option =
      [[[V2JOVMessageListGetOption alloc] init] autorelease];
  EXPECT_EQ(1, option.getType);
  EXPECT_EQ(0u, option.count);
  EXPECT_EQ(nil, option.userID);
  EXPECT_EQ(nil, option.groupID);
  EXPECT_EQ(nil, option.lastMsg);
  option.getType = 3;
  option.userID = @"bob";
  option.count = 20;
  EXPECT_NSEQ(@"V2JOVMessageListGetOption = getType:3 userID:bob "
              @"groupID:(null) count:20 lastMsg:(null)",
              [option description]);

  V2JOVMessageSearchParam* param =
      [[[V2JOVMessageSearchParam alloc] init] autorelease];
  EXPECT_EQ(nil, param.keywordList);
  EXPECT_EQ(nil, param.searchFieldList);
  EXPECT_EQ(nil, param.senderList);
  EXPECT_EQ(nil, param.messageTypeList);
  EXPECT_EQ(nil, param.conversationID);
  EXPECT_EQ(0u, param.searchTimePosition);
  EXPECT_EQ(0u, param.searchTimePeriod);
  param.conversationID = @"c2c_bob";
  param.searchTimePosition = 1000;
  param.searchTimePeriod = 100;
  EXPECT_NSEQ(@"V2JOVMessageSearchParam = keywordList:(null) "
              @"senderList:(null) messageTypeList:(null) "
              @"conversationID:c2c_bob searchTimePosition:1000 "
              @"searchTimePeriod:100",
              [param description]);
}

TEST_F(V2JOVMessageOptionsTest, ASearchResultCopiesItsIdAndHoldsItsList) {
  V2JOVMessageSearchResult* result =
      [[[V2JOVMessageSearchResult alloc] init] autorelease];
  EXPECT_EQ(nil, result.conversationID);
  EXPECT_EQ(nil, result.messageIDList);
  NSMutableString* conversation = [NSMutableString stringWithString:@"c2c_bob"];
  NSMutableArray* ids = [NSMutableArray arrayWithObject:@"1-2-3"];
  result.conversationID = conversation;
  result.messageIDList = ids;
  [conversation appendString:@"by"];
  [ids addObject:@"4-5-6"];
  EXPECT_NSEQ(@"c2c_bob", result.conversationID);
  EXPECT_EQ(2u, [result.messageIDList count]);
}

}  // namespace
}  // namespace jov
