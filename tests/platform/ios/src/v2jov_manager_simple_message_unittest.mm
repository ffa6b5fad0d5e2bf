#import "platform/ios/src/v2jov_manager.h"

#import <Foundation/Foundation.h>

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/ios/compat/weak.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_engine_observer.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/manager_test.h"
#import "tests/platform/ios/support/recording_listener.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;

class V2JOVManagerSimpleMessageTest : public testing::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    im::UserInfo profile;
    profile.nick_name = "Alice";
    profile.face_url = "http://alice";
    engine_->set_login_profile(profile);
  }

  // The core's final message for the last send: a copy of what it was
  // handed, with |status| and the service's time.
  std::unique_ptr<im::Message> Final(im::MessageStatus status) const {
    std::unique_ptr<im::Message> message = Sent().Clone();
    message->message_status = status;
    message->server_time = 1700000005;
    message->sequence = 77;
    return message;
  }

  // A record with one text element, to one user.
  static JOVMessage* TextRecord(NSString* text) {
    JOVMessage* message = [[[JOVMessage alloc] init] autorelease];
    message.nativeMessageType = 1;
    message.receiver = @"bob";
    JOVTextElem* element = [[[JOVTextElem alloc] init] autorelease];
    element.text = text;
    [message addElement:element];
    return message;
  }
};

TEST_F(V2JOVManagerSimpleMessageTest,
       ASendStampsTheRecordAtOnceAndRefreshesItLater) {
  JOVMessage* record = TextRecord(@"hello");
  record.nativePlatform = 2;
  Outcome outcome;
  NSString* msg_id = [manager() sendMessage:record
                                   progress:nil
                                       succ:outcome.succ()
                                       fail:outcome.fail()];
  // The core's stamp, written back before the call returns.
  EXPECT_NSEQ(@"1001-1700000000-1", msg_id);
  EXPECT_NSEQ(msg_id, record.msgID);
  EXPECT_NSEQ(@"alice", record.sender);
  EXPECT_EQ(1001u, record.senderTinyID);
  EXPECT_EQ(1700000000u, record.clientTime);
  EXPECT_EQ(1u, record.random);
  EXPECT_NSEQ(@"Alice", record.nickName);
  EXPECT_NSEQ(@"http://alice", record.faceURL);
  EXPECT_TRUE(record.isRead);
  EXPECT_EQ(1, record.nativeStatus);
  EXPECT_EQ(3, record.nativePlatform);

  // What the core was handed.
  const im::Message& sent = Sent();
  EXPECT_EQ(im::MessageType::kC2C, sent.message_type);
  EXPECT_EQ("bob", sent.receiver_user_id);
  ASSERT_EQ(1u, sent.elements.size());
  EXPECT_EQ("hello",
            static_cast<const im::TextElement&>(*sent.elements[0]).content);

  RunOnOtherThread([&] {
    engine_->send_message.Complete(0, "OK", Final(im::MessageStatus::kSuccess));
  });
  EXPECT_EQ(1, record.nativeStatus);  // Not before the main queue runs.
  EXPECT_FALSE(outcome.done());
  RunMainQueue();
  EXPECT_EQ(1, outcome.successes);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_TRUE(outcome.on_main_thread);
  EXPECT_EQ(2, record.nativeStatus);
  EXPECT_EQ(1700000005u, record.serverTime);
  EXPECT_EQ(77u, record.sequence);
  EXPECT_NSEQ(msg_id, record.msgID);

  // The record took over the converted elements, which are its own now.
  ASSERT_EQ(1u, [record.elements count]);
  JOVElem* element = [record elementAtIndex:0];
  EXPECT_EQ(record, element.message);
  EXPECT_EQ(1700000005u, element.messageKey.server_time);
}

// The stamp's strings are the core's texts: an empty one reads as an empty
// string, not as nil.
TEST_F(V2JOVManagerSimpleMessageTest, AnEmptyProfileIsStampedAsEmptyText) {
  engine_->set_login_profile(im::UserInfo());
  JOVMessage* record = TextRecord(@"hello");
  record.nickName = @"old";
  record.faceURL = @"old";
  [manager() sendMessage:record progress:nil succ:nil fail:nil];
  EXPECT_NSEQ(@"", record.nickName);
  EXPECT_NSEQ(@"", record.faceURL);
  EXPECT_NSEQ(@"alice", record.sender);
}

TEST_F(V2JOVManagerSimpleMessageTest,
       AFailedSendMarksTheRecordFailedAfterTheRefresh) {
  struct Case {
    const char* name;
    int code;
    const char* text;
    bool with_message;
    const char* failure;
  } const cases[] = {
      {"service refusal", 20003, "receiver not found", true,
       "20003 receiver not found"},
      {"no text", 6014, "", true, "6014 (nil)"},
      {"no final message", 6017, "invalid message", false,
       "6017 invalid message"},
  };
  for (const Case& c : cases) {
    JOVMessage* record = TextRecord(@"hi");
    Outcome outcome;
    [manager() sendMessage:record
                  progress:nil
                      succ:outcome.succ()
                      fail:outcome.fail()];
    // The core's final message claims success: the record says failed.
    std::unique_ptr<im::Message> final_message =
        c.with_message ? Final(im::MessageStatus::kSuccess) : nullptr;
    engine_->send_message.Complete(c.code, c.text, std::move(final_message));
    RunMainQueue();
    EXPECT_THAT(outcome.failures, ElementsAre(c.failure)) << c.name;
    EXPECT_EQ(0, outcome.successes) << c.name;
    EXPECT_EQ(3, record.nativeStatus) << c.name;
    // Refreshed from the final message when there is one, kept otherwise.
    EXPECT_EQ(c.with_message ? 1700000005u : 0u, record.serverTime) << c.name;
    ASSERT_EQ(1u, [record.elements count]) << c.name;
    EXPECT_NSEQ(@"hi",
                static_cast<JOVTextElem*>([record elementAtIndex:0]).text);
  }
}

TEST_F(V2JOVManagerSimpleMessageTest,
       ProgressArrivesInPercentBeforeTheOutcome) {
  JOVMessage* record = TextRecord(@"with a picture");
  __block std::vector<std::string> seen;
  __block bool on_main = true;
  JOVMessage* observed = record;
  Outcome outcome;
  [manager() sendMessage:record
      progress:^(uint32_t percent) {
        on_main = on_main && compat::IsMainThread();
        seen.push_back(std::to_string(percent) + " status " +
                       std::to_string(observed.nativeStatus));
      }
      succ:^{
        seen.push_back("succ status " + std::to_string(observed.nativeStatus));
      }
      fail:outcome.fail()];
  const im::SendMessageProgress progress =
      engine_->send_message.last().progress;
  ASSERT_TRUE(progress);
  RunOnOtherThread([&] {
    struct {
      unsigned done, total;
    } const reports[] = {{0, 2048},
                         {512, 2048},
                         {2047, 2048},
                         {2048, 2048},
                         {3999999999u, 4000000000u},
                         {4000000000u, 4000000000u},
                         {4000000000u, 7},
                         {0, 0}};
    for (const auto& report : reports)
      progress(0, report.done, report.total);
    engine_->send_message.Complete(0, "OK", Final(im::MessageStatus::kSuccess));
  });
  EXPECT_TRUE(seen.empty());
  RunMainQueue();
  EXPECT_THAT(seen, ElementsAre("0 status 1", "25 status 1", "99 status 1",
                                "100 status 1", "99 status 1", "100 status 1",
                                "100 status 1", "100 status 1",
                                "succ status 2"));
  EXPECT_TRUE(on_main);
}

TEST_F(V2JOVManagerSimpleMessageTest, WithoutBlocksASendStillCompletes) {
  compat::Weak<JOVMessage*> weak;
  @autoreleasepool {
    JOVMessage* record = [TextRecord(@"fire and forget") retain];
    weak = compat::Weak<JOVMessage*>(record);
    [manager() sendMessage:record progress:nil succ:nil fail:nil];
    [record release];
  }
  // The send holds the record until it completes.
  EXPECT_TRUE(weak.Get());
  engine_->send_message.last().progress(0, 1, 2);
  engine_->send_message.Complete(0, "OK", Final(im::MessageStatus::kSuccess));
  @autoreleasepool {
    ASSERT_TRUE(weak.Get());
    EXPECT_EQ(1, weak.Get().get().nativeStatus);
  }
  RunMainQueue();
  EXPECT_FALSE(weak.Get());
}

TEST_F(V2JOVManagerSimpleMessageTest, SimpleSendsBuildTheirMessage) {
  Outcome text;
  NSString* msg_id = [manager() sendC2CTextMessage:@"hello"
                                                to:@"bob"
                                              succ:text.succ()
                                              fail:text.fail()];
  EXPECT_NSEQ(@"1001-1700000000-1", msg_id);
  EXPECT_EQ(im::MessageType::kC2C, Sent().message_type);
  EXPECT_EQ("bob", Sent().receiver_user_id);
  EXPECT_EQ("", Sent().group_id);
  EXPECT_EQ(im::MessagePriority::kNormal, Sent().message_priority);
  ASSERT_EQ(1u, Sent().elements.size());
  EXPECT_EQ("hello",
            static_cast<const im::TextElement&>(*Sent().elements[0]).content);
  engine_->send_message.Complete(0, "OK", Final(im::MessageStatus::kSuccess));
  RunMainQueue();
  EXPECT_EQ(1, text.successes);

  // Empty custom data is sent.
  Outcome custom;
  EXPECT_NE(nil, [manager() sendC2CCustomMessage:[NSData data]
                                              to:@"bob"
                                            succ:custom.succ()
                                            fail:custom.fail()]);
  ASSERT_EQ(1u, Sent().elements.size());
  EXPECT_EQ(im::ElementType::kCustom, Sent().elements[0]->element_type);
  EXPECT_EQ("",
            static_cast<const im::CustomElement&>(*Sent().elements[0]).data);

  // Group sends carry the group and the priority.
  struct Case {
    NSInteger priority;
    im::MessagePriority sent;
  } const cases[] = {
      {V2JOV_PRIORITY_DEFAULT, im::MessagePriority::kNormal},
      {V2JOV_PRIORITY_HIGH, im::MessagePriority::kHigh},
      {V2JOV_PRIORITY_NORMAL, im::MessagePriority::kNormal},
      {V2JOV_PRIORITY_LOW, im::MessagePriority::kLow},
      {7, im::MessagePriority{}},
  };
  for (const Case& c : cases) {
    [manager() sendGroupTextMessage:@"hi all"
                                 to:@"g1"
                           priority:c.priority
                               succ:nil
                               fail:nil];
    EXPECT_EQ(im::MessageType::kGroup, Sent().message_type);
    EXPECT_EQ("g1", Sent().group_id);
    EXPECT_EQ("", Sent().receiver_user_id);
    EXPECT_EQ(c.sent, Sent().message_priority) << c.priority;
  }
  [manager() sendGroupCustomMessage:[NSData dataWithBytes:"\0" length:1]
                                 to:@"g1"
                           priority:V2JOV_PRIORITY_LOW
                               succ:nil
                               fail:nil];
  EXPECT_EQ(im::MessagePriority::kLow, Sent().message_priority);
  EXPECT_EQ(std::string("\0", 1),
            static_cast<const im::CustomElement&>(*Sent().elements[0]).data);
}

TEST_F(V2JOVManagerSimpleMessageTest, RefusedArgumentsFailAtOnce) {
  NSData* data = [NSData dataWithBytes:"x" length:1];
  struct Case {
    const char* name;
    NSString* (^send)(V2JOVFail fail);
    const char* failure;
    const char* log;
  };
  const Case cases[] = {{"c2c nil text", ^(V2JOVFail fail){
                             return [manager() sendC2CTextMessage:nil
                                                               to:@"bob"
                                                             succ:nil
                                                             fail:fail];
}
, "6017 invalid text", "invalid text:(null)"
}
, {"c2c empty text", ^(V2JOVFail fail){
       return [manager() sendC2CTextMessage:@"" to:@"bob" succ:nil fail:fail];
}
, "6017 invalid text", "invalid text:"
}
, {"c2c text without user", ^(V2JOVFail fail){
       return [manager() sendC2CTextMessage:@"hi" to:@"" succ:nil fail:fail];
}
, "6017 invalid userID", "invalid userID:"
}
, {"text is checked first", ^(V2JOVFail fail){
       return [manager() sendC2CTextMessage:nil to:nil succ:nil fail:fail];
}
, "6017 invalid text", "invalid text:(null)"
}
, {"c2c nil data", ^(V2JOVFail fail){
       return [manager() sendC2CCustomMessage:nil to:@"bob" succ:nil fail:fail];
}
, "6017 invalid customData", "invalid customData:(null)"
}
, {"c2c data without user", ^(V2JOVFail fail){
       return [manager() sendC2CCustomMessage:data to:nil succ:nil fail:fail];
}
, "6017 invalid userID", "invalid userID:(null)"
}
, {"group empty text", ^(V2JOVFail fail){
       return [manager() sendGroupTextMessage:@""
                                           to:@"g1"
                                     priority:0
                                         succ:nil
                                         fail:fail];
}
, "6017 invalid text", "invalid text:"
}
, {"group text without group", ^(V2JOVFail fail){
       return [manager() sendGroupTextMessage:@"hi"
                                           to:nil
                                     priority:0
                                         succ:nil
                                         fail:fail];
}
, "6017 invalid groupID", "invalid groupID:(null)"
}
, {"group nil data", ^(V2JOVFail fail){
       return [manager() sendGroupCustomMessage:nil
                                             to:@"g1"
                                       priority:0
                                           succ:nil
                                           fail:fail];
}
, "6017 invalid customData", "invalid customData:(null)"
}
, {"group data without group", ^(V2JOVFail fail){
       return [manager() sendGroupCustomMessage:data
                                             to:@""
                                       priority:0
                                           succ:nil
                                           fail:fail];
}
, "6017 invalid groupID", "invalid groupID:"
}
,
}
;
size_t logged = 0;
for (const Case& c : cases) {
  Outcome outcome;
  EXPECT_EQ(nil, c.send(outcome.fail())) << c.name;
  // At once, on the caller's thread.
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure)) << c.name;
  const std::vector<std::string> errors =
      engine_->LogTexts(im::LogLevel::kError);
  ASSERT_EQ(++logged, errors.size()) << c.name;
  EXPECT_EQ(c.log, errors.back()) << c.name;
  // Without a failure block, nothing is called.
  EXPECT_EQ(nil, c.send(nil)) << c.name;
  ++logged;
}
EXPECT_EQ(0u, engine_->send_message.calls());
EXPECT_EQ(0u, RunMainQueue());
}

TEST_F(V2JOVManagerSimpleMessageTest,
       SimpleListenersAreAddedAndRemovedOnTheMainQueue) {
  JOVRecordingListener* listener =
      [[[JOVRecordingListener alloc] init] autorelease];
  std::shared_ptr<JOVEngineObserver> bridge = [manager() engineObserver];
  auto walk = [&] {
    __block int reached = 0;
    bridge->ForEachSimpleMessageListener(^(id) {
      ++reached;
    });
    return reached;
  };
  [manager() addSimpleMsgListener:listener];
  [manager() addSimpleMsgListener:listener];
  EXPECT_EQ(0, walk());
  RunMainQueue();
  EXPECT_EQ(2, walk());
  [manager() removeSimpleMsgListener:listener];
  RunMainQueue();
  EXPECT_EQ(1, walk());
}

}  // namespace
}  // namespace jov
