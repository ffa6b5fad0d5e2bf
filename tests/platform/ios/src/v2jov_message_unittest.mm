#import "platform/ios/src/v2jov_message.h"

#import <Foundation/Foundation.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace {

NSData* Data(const char* text) {
  return [NSData dataWithBytes:text length:strlen(text)];
}

class V2JOVMessageTest : public testing::ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    engine_.set_server_time(1000);
    record_ = [[JOVMessage alloc] init];
    message_ = [[V2JOVMessage alloc] initWithMessage:record_];
  }
  void TearDown() override {
    [message_ release];
    [record_ release];
    ObjCTest::TearDown();
  }

  static std::string Text(NSString* text) {
    return text ? [text UTF8String] : "(nil)";
  }

  testing::FakeEngine engine_;
  JOVMessage* record_ = nil;
  V2JOVMessage* message_ = nil;
};

TEST_F(V2JOVMessageTest, PropertiesReadTheRecord) {
  EXPECT_EQ(record_, [message_ getMessage]);
  record_.msgID = @"7-1000-9";
  record_.sender = @"alice";
  record_.nickName = @"Alice";
  record_.friendRemark = @"Al";
  record_.nameCard = @"card";
  record_.faceURL = @"http://a";
  record_.groupID = @"g1";
  record_.sequence = 12;
  record_.random = 9;
  record_.nativeStatus = 7;
  record_.isSelf = NO;
  EXPECT_NSEQ(@"7-1000-9", message_.msgID);
  EXPECT_NSEQ(@"alice", message_.sender);
  EXPECT_NSEQ(@"Alice", message_.nickName);
  EXPECT_NSEQ(@"Al", message_.friendRemark);
  EXPECT_NSEQ(@"card", message_.nameCard);
  EXPECT_NSEQ(@"http://a", message_.faceURL);
  EXPECT_NSEQ(@"g1", message_.groupID);
  EXPECT_EQ(12u, message_.seq);
  EXPECT_EQ(9u, message_.random);
  EXPECT_EQ(7, message_.status);
  EXPECT_FALSE(message_.isSelf);
  EXPECT_EQ(record_.atUserList, message_.groupAtUserList);

  // The time of the message: the service's once it has one.
  EXPECT_EQ(1000.0, [message_.timestamp timeIntervalSince1970]);
  record_.serverTime = 2000;
  EXPECT_EQ(2000.0, [message_.timestamp timeIntervalSince1970]);

  message_.excludedFromUnreadCount = YES;
  EXPECT_TRUE(record_.excludedFromUnreadCount);

  // A new message wraps a new record.
  V2JOVMessage* fresh = [[[V2JOVMessage alloc] init] autorelease];
  ASSERT_NE(nil, [fresh getMessage]);
  EXPECT_EQ(V2JOV_ELEM_TYPE_NONE, fresh.elemType);
  EXPECT_EQ(1000u, [fresh getMessage].clientTime);
}

TEST_F(V2JOVMessageTest, TheUserIsTheOtherPartyOfAOneToOneMessage) {
  struct Case {
    int32_t type;
    BOOL is_self;
    const char* user;
  } const cases[] = {
      {1, YES, "bob"},  {1, NO, "alice"}, {2, YES, "(nil)"},
      {2, NO, "(nil)"}, {0, NO, "(nil)"}, {3, YES, "(nil)"},
  };
  record_.sender = @"alice";
  record_.receiver = @"bob";
  for (const Case& c : cases) {
    record_.nativeMessageType = c.type;
    record_.isSelf = c.is_self;
    EXPECT_EQ(c.user, Text(message_.userID)) << c.type << " " << c.is_self;
  }
}

TEST_F(V2JOVMessageTest, ReadStatesAreAskedUntilTheCoreSaysRead) {
  record_.sender = @"bob";
  record_.sequence = 5;
  EXPECT_FALSE(message_.isRead);
  EXPECT_FALSE(message_.isRead);
  ASSERT_EQ(2u, engine_.self_read_queries().size());
  EXPECT_TRUE(engine_.self_read_queries()[0] == [record_ getMessageKey]);
  engine_.set_self_read(true);
  EXPECT_TRUE(message_.isRead);
  EXPECT_TRUE(record_.isRead);
  engine_.set_self_read(false);
  EXPECT_TRUE(message_.isRead);  // Remembered, not asked again.
  EXPECT_EQ(3u, engine_.self_read_queries().size());

  // Sending, failed and locally imported messages are never read by the
  // peer, whatever the record or the core says.
  engine_.set_peer_read(true);
  record_.isPeerRead = YES;
  for (int32_t status : {1, 3, 5}) {
    record_.nativeStatus = status;
    EXPECT_FALSE(message_.isPeerRead) << status;
  }
  EXPECT_TRUE(engine_.peer_read_queries().empty());

  record_.nativeStatus = 2;
  record_.isPeerRead = NO;
  engine_.set_peer_read(false);
  EXPECT_FALSE(message_.isPeerRead);
  engine_.set_peer_read(true);
  EXPECT_TRUE(message_.isPeerRead);
  EXPECT_TRUE(message_.isPeerRead);
  EXPECT_EQ(2u, engine_.peer_read_queries().size());
}

TEST_F(V2JOVMessageTest, TheFirstElementDecidesTheTypeAndTheView) {
  struct Case {
    Class record;
    NSInteger type;
    SEL view;  // The one view that is not nil; NULL for none.
  } const cases[] = {
      {[JOVTextElem class], V2JOV_ELEM_TYPE_TEXT, @selector(textElem)},
      {[JOVCustomElem class], V2JOV_ELEM_TYPE_CUSTOM, @selector(customElem)},
      {[JOVImageElem class], V2JOV_ELEM_TYPE_IMAGE, @selector(imageElem)},
      {[JOVSoundElem class], V2JOV_ELEM_TYPE_SOUND, @selector(soundElem)},
      {[JOVVideoElem class], V2JOV_ELEM_TYPE_VIDEO, @selector(videoElem)},
      {[JOVFileElem class], V2JOV_ELEM_TYPE_FILE, @selector(fileElem)},
      {[JOVLocationElem class],
       V2JOV_ELEM_TYPE_LOCATION,
       @selector(locationElem)},
      {[JOVFaceElem class], V2JOV_ELEM_TYPE_FACE, @selector(faceElem)},
      {[JOVGroupTipsElem class],
       V2JOV_ELEM_TYPE_GROUP_TIPS,
       @selector(groupTipsElem)},
      {[JOVMergerElem class], V2JOV_ELEM_TYPE_MERGER, @selector(mergerElem)},
      {[JOVElem class], V2JOV_ELEM_TYPE_NONE, nullptr},
  };
  const SEL views[] = {
    @selector(textElem),
    @selector(customElem),
    @selector(imageElem),
    @selector(soundElem),
    @selector(videoElem),
    @selector(fileElem),
    @selector(locationElem),
    @selector(faceElem),
    @selector(groupTipsElem),
    @selector(mergerElem)
  };
  for (const Case& c : cases) {
    JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
    JOVElem* first = [[[c.record alloc] init] autorelease];
    [record addElement:first];
    // A second element of another kind plays no part.
    [record addElement:[[[JOVTextElem alloc] init] autorelease]];
    V2JOVMessage* message =
        [[[V2JOVMessage alloc] initWithMessage:record] autorelease];
    const std::string name = [NSStringFromClass(c.record) UTF8String];
    EXPECT_EQ(c.type, message.elemType) << name;
    for (SEL view : views) {
      id shown = [message performSelector:view];
      if (view == c.view) {
        ASSERT_NE(nil, shown) << name;
        EXPECT_EQ(first, [shown getElement]) << name;
        // A new view on every call, of the same record.
        EXPECT_NE(shown, [message performSelector:view]) << name;
      } else {
        EXPECT_EQ(nil, shown) << name << " " << sel_getName(view);
      }
    }
  }
}

TEST_F(V2JOVMessageTest, LocalFieldsAreWrittenThroughToTheStoredMessage) {
  record_.sender = @"alice";
  record_.random = 3;
  message_.localCustomData = Data("local");
  EXPECT_NSEQ(Data("local"), record_.localCustomData);
  ASSERT_EQ(1u, engine_.update_local_message_content.calls());
  std::shared_ptr<const im::Message> stored =
      engine_.update_local_message_content.last();
  EXPECT_EQ("local", stored->local_custom_string);
  EXPECT_EQ("alice", stored->sender_user_id);
  EXPECT_EQ(3u, stored->random);

  // Unchanged or nil: nothing written.
  message_.localCustomData = Data("local");
  message_.localCustomData = nil;
  message_.localCustomInt = 0;
  EXPECT_NSEQ(Data("local"), record_.localCustomData);
  EXPECT_EQ(1u, engine_.update_local_message_content.calls());

  // Either field writes both.
  message_.localCustomInt = 42;
  ASSERT_EQ(2u, engine_.update_local_message_content.calls());
  stored = engine_.update_local_message_content.last();
  EXPECT_EQ(42, stored->local_custom_number);
  EXPECT_EQ("local", stored->local_custom_string);

  // Empty data differs from no data.
  JOVMessage* bare = [[[JOVMessage alloc] init] autorelease];
  V2JOVMessage* view =
      [[[V2JOVMessage alloc] initWithMessage:bare] autorelease];
  view.localCustomData = [NSData data];
  EXPECT_NSEQ([NSData data], bare.localCustomData);
  EXPECT_EQ(3u, engine_.update_local_message_content.calls());

  // A failed write is not reported to anyone: the library's log has it.
  engine_.update_local_message_content.Complete(0, "OK");
  engine_.update_local_message_content.Complete(6014, "not login");
  const std::vector<std::string> errors =
      engine_.LogTexts(im::LogLevel::kError);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("update local message content failed|code:6014|msg:not login",
            errors[0]);
}

TEST_F(V2JOVMessageTest, CloudDataStaysWithTheRecordUntilSent) {
  message_.cloudCustomData = Data("cloud");
  EXPECT_NSEQ(Data("cloud"), record_.cloudCustomData);
  message_.cloudCustomData = nil;
  EXPECT_NSEQ(Data("cloud"), message_.cloudCustomData);
  EXPECT_EQ(0u, engine_.update_local_message_content.calls());
}

TEST_F(V2JOVMessageTest, Descriptions) {
  record_.msgID = @"m";
  record_.nativeMessageType = 1;
  record_.receiver = @"bob";
  record_.sequence = 4;
  record_.nativeStatus = 2;
  engine_.set_self_read(true);
  const std::string described = [[message_ description] UTF8String];
  EXPECT_EQ(0u, described.find("V2JOVMessage = msgID:m timestamp:"));
  EXPECT_NE(std::string::npos,
            described.find("groupID:(null) userID:bob seq:4 random:0 "
                           "status:2 isSelf:1 isRead:1 isPeerRead:0 "));
  EXPECT_NE(std::string::npos,
            described.find("localCustomInt:0 cloudCustomData:(null), "
                           "excludedFromUnreadCount:0"));

  V2JOVMessageReceipt* receipt =
      [[[V2JOVMessageReceipt alloc] init] autorelease];
  EXPECT_EQ(nil, receipt.userID);
  EXPECT_EQ(0, receipt.timestamp);
  [receipt setUserID:@"bob"];
  [receipt setTimestamp:1700000000];
  EXPECT_NSEQ(@"V2JOVMessageReceipt = userID:bob timestamp:1700000000",
              [receipt description]);

  JOVMessageReceipt* record = [[[JOVMessageReceipt alloc] init] autorelease];
  record.userID = @"carol";
  V2JOVMessageReceipt* wrapped =
      [[[V2JOVMessageReceipt alloc] initWithMessageReceipt:record] autorelease];
  EXPECT_NSEQ(@"carol", wrapped.userID);
  [wrapped setTimestamp:5];
  EXPECT_EQ(5, record.timestamp);
}

}  // namespace
}  // namespace jov
