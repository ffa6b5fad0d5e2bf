#import "platform/ios/src/jov_message.h"

#import <Foundation/Foundation.h>

#include <string>

#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

constexpr uint64_t kNow = 1700000000;

class JOVMessageTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    engine_.set_server_time(kNow);
  }

  static JOVMessage* NewMessage() {
    return [[[JOVMessage alloc] init] autorelease];
  }

  testing::FakeEngine engine_;
};

TEST_F(JOVMessageTest, ANewMessageIsAnUnsentOwnMessageOfNow) {
  JOVMessage* message = NewMessage();
  EXPECT_EQ(nil, message.msgID);
  EXPECT_EQ(0, message.nativeMessageType);
  EXPECT_EQ(kNow, message.clientTime);
  EXPECT_EQ(0u, message.serverTime);
  EXPECT_TRUE(message.isSelf);
  EXPECT_FALSE(message.isRead);
  EXPECT_FALSE(message.IsOnlineOnly);
  EXPECT_EQ(2, message.nativePriority);
  EXPECT_EQ(3, message.nativePlatform);
  EXPECT_EQ(0, message.nativeStatus);
  EXPECT_EQ(nil, message.offlinePushInfo);
  EXPECT_EQ(nil, message.localCustomData);
  // Empty lists, not nil.
  ASSERT_NE(nil, message.elements);
  EXPECT_EQ(0u, [message.elements count]);
  ASSERT_NE(nil, message.atUserList);
  EXPECT_EQ(0u, [message.atUserList count]);
  EXPECT_EQ(nil, [message elementAtIndex:0]);
}

TEST_F(JOVMessageTest, EachElementTakesTheMessageItsKeyAtThatTimeAndItsPlace) {
  JOVMessage* message = NewMessage();
  message.nativeMessageType = 1;
  message.sender = @"alice";
  message.receiver = @"bob";
  JOVTextElem* first = [[[JOVTextElem alloc] init] autorelease];
  [message addElement:first];
  message.serverTime = 42;
  message.sequence = 7;
  JOVCustomElem* second = [[[JOVCustomElem alloc] init] autorelease];
  [message addElement:second];
  JOVElem* third = [[[JOVElem alloc] init] autorelease];
  [message addElement:third];
  // Anything but an element is left out.
  [message addElement:nil];
  [message addElement:static_cast<JOVElem*>(static_cast<id>(@"text"))];

  ASSERT_EQ(3u, [message.elements count]);
  EXPECT_EQ(first, [message elementAtIndex:0]);
  EXPECT_EQ(third, [message elementAtIndex:2]);
  EXPECT_EQ(nil, [message elementAtIndex:3]);
  EXPECT_EQ(0u, first.elementIndex);
  EXPECT_EQ(1u, second.elementIndex);
  EXPECT_EQ(2u, third.elementIndex);
  EXPECT_EQ(message, first.message);
  EXPECT_EQ(message, third.message);

  // The first kept the key of before the server fields came.
  EXPECT_EQ(0u, first.messageKey.server_time);
  EXPECT_EQ("alice", first.messageKey.sender_user_id);
  EXPECT_EQ(42u, second.messageKey.server_time);
  EXPECT_EQ(7u, second.messageKey.sequence);
  EXPECT_TRUE([message getMessageKey] == third.messageKey);
}

TEST_F(JOVMessageTest, TheKeyBothWays) {
  JOVMessage* message = NewMessage();
  message.nativeMessageType = 2;
  message.isSelf = NO;
  message.sender = @"alice";
  message.senderTinyID = 11;
  message.receiverTinyID = 12;
  message.clientTime = 13;
  message.serverTime = 14;
  message.sequence = 15;
  message.random = 16;

  const im::MessageKey key = [message getMessageKey];
  EXPECT_EQ(im::MessageType::kGroup, key.message_type);
  EXPECT_FALSE(key.is_message_sender);
  EXPECT_EQ("alice", key.sender_user_id);
  EXPECT_EQ(11u, key.sender_tiny_id);
  EXPECT_EQ("", key.receiver_user_id);
  EXPECT_EQ(12u, key.receiver_tiny_id);
  EXPECT_EQ("", key.group_id);  // nil gives an empty text.
  EXPECT_EQ(13u, key.client_time);
  EXPECT_EQ(14u, key.server_time);
  EXPECT_EQ(15u, key.sequence);
  EXPECT_EQ(16u, key.random);

  im::MessageKey other;
  other.message_type = im::MessageType::kC2C;
  other.sender_user_id = "bob";
  other.sender_tiny_id = 21;
  other.group_id = "g";
  other.client_time = 22;
  other.server_time = 23;
  other.sequence = 24;
  other.random = 25;
  JOVMessage* keyed = NewMessage();
  keyed.receiver = @"was set";
  [keyed setMessageKey:other];
  EXPECT_EQ(1, keyed.nativeMessageType);
  EXPECT_TRUE(keyed.isSelf);
  EXPECT_NSEQ(@"bob", keyed.sender);
  EXPECT_EQ(21u, keyed.senderTinyID);
  EXPECT_EQ(nil, keyed.receiver);  // An empty text gives nil.
  EXPECT_NSEQ(@"g", keyed.groupID);
  EXPECT_EQ(22u, keyed.clientTime);
  EXPECT_EQ(23u, keyed.serverTime);
  EXPECT_EQ(24u, keyed.sequence);
  EXPECT_EQ(25u, keyed.random);
  EXPECT_TRUE([keyed getMessageKey] == other);
}

TEST_F(JOVMessageTest, AssignSharesTheListsAndKeepsForwardAndCloudData) {
  JOVMessage* source = NewMessage();
  source.msgID = @"1-2-3";
  source.nativeStatus = 2;
  source.serverTime = 99;
  source.isForward = YES;
  source.cloudCustomData = [NSData dataWithBytes:"c" length:1];
  source.localCustomInt = 5;
  source.offlinePushInfo = [[[JOVOfflinePushInfo alloc] init] autorelease];
  [source.atUserList addObject:@"carol"];
  [source addElement:[[[JOVTextElem alloc] init] autorelease]];

  JOVMessage* target = NewMessage();
  NSData* own_cloud = [NSData dataWithBytes:"own" length:3];
  target.cloudCustomData = own_cloud;
  [target assign:source];
  EXPECT_NSEQ(@"1-2-3", target.msgID);
  EXPECT_EQ(2, target.nativeStatus);
  EXPECT_EQ(99u, target.serverTime);
  EXPECT_EQ(5, target.localCustomInt);
  EXPECT_EQ(source.offlinePushInfo, target.offlinePushInfo);
  EXPECT_FALSE(target.isForward);
  EXPECT_EQ(own_cloud, target.cloudCustomData);
  // The same arrays: a change through one is seen through the other.
  EXPECT_EQ(source.elements, target.elements);
  EXPECT_EQ(source.atUserList, target.atUserList);
  [source addElement:[[[JOVCustomElem alloc] init] autorelease]];
  EXPECT_EQ(2u, [target.elements count]);

  // Nothing to take from: nothing changes.
  [target assign:nil];
  EXPECT_NSEQ(@"1-2-3", target.msgID);
  EXPECT_EQ(2u, [target.elements count]);
}

TEST_F(JOVMessageTest, ElementsTakenOverByAssignOutliveTheMessageTheyCameWith) {
  JOVMessage* target = NewMessage();
  JOVElem* element = nil;
  @autoreleasepool {
    JOVMessage* converted = [[JOVMessage alloc] init];
    element = [[JOVTextElem alloc] init];
    [converted addElement:element];
    [target assign:converted];
    [converted release];
  }
  EXPECT_EQ(target, element.message);
  EXPECT_EQ(element, [target elementAtIndex:0]);
  [element release];
}

TEST_F(JOVMessageTest, AnElementForgetsAFreedMessage) {
  JOVTextElem* element = [[[JOVTextElem alloc] init] autorelease];
  @autoreleasepool {
    JOVMessage* message = [[JOVMessage alloc] init];
    [message addElement:element];
    EXPECT_EQ(message, element.message);
    [message release];
  }
  EXPECT_EQ(nil, element.message);
  // Its own fields and key stay.
  EXPECT_EQ(kNow, element.messageKey.client_time);
}

TEST_F(JOVMessageTest, ElementRecordsStartAsTheirKindSays) {
  struct Case {
    Class cls;
    int32_t type;
  } const cases[] = {
      {[JOVElem class], 0},        {[JOVTextElem class], 1},
      {[JOVCustomElem class], 2},  {[JOVImageElem class], 3},
      {[JOVSoundElem class], 4},   {[JOVVideoElem class], 5},
      {[JOVFileElem class], 6},    {[JOVLocationElem class], 7},
      {[JOVFaceElem class], 8},    {[JOVGroupTipsElem class], 9},
      {[JOVMergerElem class], 10}, {[JOVOfflinePushInfo class], 0},
  };
  for (const Case& c : cases) {
    JOVElem* element = [[[c.cls alloc] init] autorelease];
    EXPECT_EQ(c.type, element.nativeElementType)
        << [NSStringFromClass(c.cls) UTF8String];
    EXPECT_EQ(nil, element.message);
    EXPECT_EQ(0u, element.elementIndex);
    EXPECT_TRUE(element.messageKey == im::MessageKey());
  }
  // The type has no setter.
  EXPECT_FALSE([[[[JOVTextElem alloc] init] autorelease]
      respondsToSelector:@selector(setNativeElementType:)]);

  EXPECT_EQ(2, [[[JOVSoundElem alloc] init] autorelease].downloadFlag);
  JOVVideoElem* video = [[[JOVVideoElem alloc] init] autorelease];
  EXPECT_EQ(0, video.videoDownloadFlag);
  EXPECT_EQ(0, video.snapshotDownloadFlag);
  EXPECT_EQ(0, [[[JOVFileElem alloc] init] autorelease].downloadFlag);
  JOVGroupTipsElem* tips = [[[JOVGroupTipsElem alloc] init] autorelease];
  ASSERT_NE(nil, tips.memberList);
  EXPECT_EQ(0u, [tips.memberList count]);
  EXPECT_EQ(0u, [tips.groupChangeInfoList count]);
  EXPECT_EQ(0u, [tips.memberChangeInfoList count]);
  JOVMergerElem* merger = [[[JOVMergerElem alloc] init] autorelease];
  EXPECT_EQ(nil, merger.abstractList);
  EXPECT_EQ(nil, merger.messageList);
  EXPECT_EQ(1, [[[JOVImage alloc] init] autorelease].type);
}

TEST_F(JOVMessageTest, AReceiptStartsEmpty) {
  JOVMessageReceipt* receipt = [[[JOVMessageReceipt alloc] init] autorelease];
  EXPECT_EQ(nil, receipt.userID);
  EXPECT_EQ(0, receipt.timestamp);
}

}  // namespace
}  // namespace jov
