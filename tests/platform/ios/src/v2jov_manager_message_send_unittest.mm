#import "platform/ios/src/v2jov_manager_message.h"

#import <Foundation/Foundation.h>

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "platform/ios/src/v2jov_message_options.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/manager_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;

class V2JOVManagerMessageSendTest : public testing::ManagerTest {
 protected:
  // Sends |message| with the options and no blocks.
  NSString* Send(V2JOVMessage* message,
                 NSString* receiver,
                 NSString* group_id,
                 NSInteger priority = V2JOV_PRIORITY_DEFAULT,
                 BOOL online_only = NO,
                 V2JOVOfflinePushInfo* push = nil) {
    return [manager() sendMessage:message
                         receiver:receiver
                          groupID:group_id
                         priority:priority
                   onlineUserOnly:online_only
                  offlinePushInfo:push
                         progress:nil
                             succ:nil
                             fail:nil];
  }
};

TEST_F(V2JOVManagerMessageSendTest, SendsToAUserWithTheOptions) {
  V2JOVMessage* message = [manager() createTextMessage:@"hi"];
  V2JOVOfflinePushInfo* push =
      [[[V2JOVOfflinePushInfo alloc] init] autorelease];
  push.title = @"From alice";
  push.disablePush = YES;
  Outcome outcome;
  __block std::vector<uint32_t> progress;
  NSString* msg_id = [manager() sendMessage:message
                                   receiver:@"bob"
                                    groupID:@""
                                   priority:V2JOV_PRIORITY_HIGH
                             onlineUserOnly:YES
                            offlinePushInfo:push
                                   progress:^(uint32_t percent) {
                                     progress.push_back(percent);
                                   }
                                       succ:outcome.succ()
                                       fail:outcome.fail()];
  EXPECT_NSEQ(@"1001-1700000000-1", msg_id);
  JOVMessage* record = [message getMessage];
  EXPECT_EQ(1, record.nativeMessageType);
  EXPECT_NSEQ(@"bob", record.receiver);
  EXPECT_TRUE(record.IsOnlineOnly);
  EXPECT_EQ([push getOfflinePushInfo], record.offlinePushInfo);
  // A one-to-one message keeps its priority.
  EXPECT_EQ(2, record.nativePriority);

  const im::Message& sent = Sent();
  EXPECT_EQ(im::MessageType::kC2C, sent.message_type);
  EXPECT_EQ("bob", sent.receiver_user_id);
  EXPECT_TRUE(sent.IsOnlineOnly());
  EXPECT_EQ(im::MessagePriority::kNormal, sent.message_priority);
  ASSERT_TRUE(sent.has_offline_push_info);
  EXPECT_EQ("From alice", sent.offline_push_info.title);
  EXPECT_NE(im::OfflinePushFlag::kDefault, sent.offline_push_info.push_flag);

  engine_->send_message.last().progress(0, 1, 2);
  std::unique_ptr<im::Message> final_message = sent.Clone();
  final_message->message_status = im::MessageStatus::kSuccess;
  RunOnOtherThread([&] {
    engine_->send_message.Complete(0, "OK", std::move(final_message));
  });
  EXPECT_FALSE(outcome.done());
  RunMainQueue();
  EXPECT_THAT(progress, ElementsAre(50u));
  EXPECT_EQ(1, outcome.successes);
  EXPECT_TRUE(outcome.on_main_thread);
  EXPECT_EQ(V2JOV_MSG_STATUS_SEND_SUCC, message.status);
}

TEST_F(V2JOVManagerMessageSendTest, AGroupMessageCarriesItsPriority) {
  struct Case {
    NSInteger priority;
    int32_t native;
  } const cases[] = {{V2JOV_PRIORITY_DEFAULT, 2},
                     {V2JOV_PRIORITY_HIGH, 1},
                     {V2JOV_PRIORITY_NORMAL, 2},
                     {V2JOV_PRIORITY_LOW, 3},
                     {7, 0}};
  for (const Case& c : cases) {
    V2JOVMessage* message = [manager() createTextMessage:@"all"];
    EXPECT_NE(nil, Send(message, nil, @"tea", c.priority)) << c.priority;
    JOVMessage* record = [message getMessage];
    EXPECT_EQ(2, record.nativeMessageType);
    EXPECT_NSEQ(@"tea", record.groupID);
    EXPECT_EQ(c.native, record.nativePriority) << c.priority;
    EXPECT_EQ(im::MessageType::kGroup, Sent().message_type);
    EXPECT_EQ("tea", Sent().group_id);
    EXPECT_EQ(static_cast<im::MessagePriority>(c.native),
              Sent().message_priority);
  }
}

TEST_F(V2JOVManagerMessageSendTest, ASecondSendReplacesTheOptionsOfTheFirst) {
  V2JOVMessage* message = [manager() createTextMessage:@"again"];
  V2JOVOfflinePushInfo* push =
      [[[V2JOVOfflinePushInfo alloc] init] autorelease];
  Send(message, nil, @"tea", V2JOV_PRIORITY_LOW, YES, push);
  JOVMessage* record = [message getMessage];
  ASSERT_TRUE(record.IsOnlineOnly);
  ASSERT_NE(nil, record.offlinePushInfo);

  Send(message, @"bob", nil);
  EXPECT_FALSE(record.IsOnlineOnly);
  EXPECT_EQ(nil, record.offlinePushInfo);
  EXPECT_FALSE(Sent().has_offline_push_info);
  // The group of the first send goes with its type.
  EXPECT_EQ(1, record.nativeMessageType);
  EXPECT_NSEQ(@"bob", record.receiver);
  EXPECT_EQ(nil, record.groupID);
  EXPECT_EQ("", Sent().group_id);
  // The priority of the group send stays: it counts for groups only.
  EXPECT_EQ(3, record.nativePriority);

  Send(message, nil, @"tea");
  EXPECT_EQ(nil, record.receiver);
  EXPECT_EQ("", Sent().receiver_user_id);
}

TEST_F(V2JOVManagerMessageSendTest, RefusedDestinationsFailAtOnce) {
  V2JOVMessage* message = [manager() createTextMessage:@"where to"];
  struct Case {
    const char* name;
    V2JOVMessage* message;
    NSString* receiver;
    NSString* group_id;
    const char* failure;
  } const cases[] = {
      {"nil message", nil, @"bob", nil, "6017 message is empty"},
      {"both", message, @"bob", @"tea",
       "6017 receiver and groupID cannot set at the same time"},
      {"neither", message, @"", nil, "6017 receiver and groupID must set one"},
      {"nil and empty", message, nil, @"",
       "6017 receiver and groupID must set one"},
  };
  for (const Case& c : cases) {
    Outcome outcome;
    EXPECT_EQ(nil, [manager() sendMessage:c.message
                                 receiver:c.receiver
                                  groupID:c.group_id
                                 priority:V2JOV_PRIORITY_HIGH
                           onlineUserOnly:YES
                          offlinePushInfo:nil
                                 progress:nil
                                     succ:outcome.succ()
                                     fail:outcome.fail()])
        << c.name;
    EXPECT_THAT(outcome.failures, ElementsAre(c.failure)) << c.name;
    EXPECT_EQ(nil, Send(c.message, c.receiver, c.group_id)) << c.name;
  }
  // Nothing of the message changed, and nothing was sent.
  JOVMessage* record = [message getMessage];
  EXPECT_EQ(0, record.nativeMessageType);
  EXPECT_EQ(nil, record.receiver);
  EXPECT_FALSE(record.IsOnlineOnly);
  EXPECT_EQ(0u, engine_->send_message.calls());
  EXPECT_EQ(0u, RunMainQueue());
}

}  // namespace
}  // namespace jov
