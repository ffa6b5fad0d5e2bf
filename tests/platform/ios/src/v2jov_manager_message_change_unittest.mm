#import "platform/ios/src/v2jov_manager_message.h"

#import <Foundation/Foundation.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/manager_test.h"

namespace jov {
namespace {

using ::testing::ElementsAre;
using Outcome = testing::CallOutcome;

using V2JOVManagerMessageChangeTest = testing::ManagerTest;

TEST_F(V2JOVManagerMessageChangeTest, RevokesMarksAndDeletesThroughTheCore) {
  V2JOVMessage* sent = FromBob(@"hello", 2, 5);
  V2JOVMessage* failed = FromBob(@"hello", 3, 6);
  Outcome revoked, read_c2c, read_group, deleted, deleted_cloud;
  [manager() revokeMessage:sent succ:revoked.succ() fail:revoked.fail()];
  [manager() markC2CMessageAsRead:@"bob"
                             succ:read_c2c.succ()
                             fail:read_c2c.fail()];
  [manager() markGroupMessageAsRead:@"tea"
                               succ:read_group.succ()
                               fail:read_group.fail()];
  // Any status may be deleted here.
  [manager() deleteMessageFromLocalStorage:failed
                                      succ:deleted.succ()
                                      fail:deleted.fail()];
  [manager() deleteMessages:@[ sent, failed ]
                       succ:deleted_cloud.succ()
                       fail:deleted_cloud.fail()];

  const im::MessageKey revoked_key = engine_->revoke_message.last();
  EXPECT_EQ("bob", revoked_key.sender_user_id);
  EXPECT_EQ(5u, revoked_key.random);
  EXPECT_EQ(40u, revoked_key.sequence);
  EXPECT_EQ(std::make_tuple(std::string("bob"), uint64_t{0}),
            engine_->set_c2c_message_read.last());
  EXPECT_EQ(std::make_tuple(std::string("tea"), uint64_t{0}),
            engine_->set_group_message_read.last());
  EXPECT_EQ(6u, engine_->delete_local_message.last().random);
  const std::vector<im::MessageKey> keys =
      engine_->delete_cloud_message_list.last();
  ASSERT_EQ(2u, keys.size());
  EXPECT_EQ(5u, keys[0].random);
  EXPECT_EQ(6u, keys[1].random);

  RunOnOtherThread([&] {
    engine_->revoke_message.Complete(0, "OK");
    engine_->set_c2c_message_read.Complete(6004, "invalid conversation");
    engine_->set_group_message_read.Complete(0, "OK");
    engine_->delete_local_message.Complete(0, "succ");
    engine_->delete_cloud_message_list.Complete(
        7008, "deleteMessages interface call exceeds frequency limit");
  });
  EXPECT_FALSE(revoked.done());
  RunMainQueue();
  EXPECT_EQ(1, revoked.successes);
  EXPECT_THAT(read_c2c.failures, ElementsAre("6004 invalid conversation"));
  EXPECT_EQ(1, read_group.successes);
  EXPECT_EQ(1, deleted.successes);
  EXPECT_THAT(
      deleted_cloud.failures,
      ElementsAre(
          "7008 deleteMessages interface call exceeds frequency limit"));
  for (const Outcome* outcome :
       {&revoked, &read_c2c, &read_group, &deleted, &deleted_cloud}) {
    EXPECT_TRUE(outcome->on_main_thread);
    EXPECT_EQ(1u, outcome->successes + outcome->failures.size());
  }
  // The revoked message is not changed.
  EXPECT_EQ(V2JOV_MSG_STATUS_SEND_SUCC, sent.status);
}

TEST_F(V2JOVManagerMessageChangeTest, RefusedArgumentsFailAtOnce) {
  V2JOVMessage* sent = FromBob(@"hello", 2, 5);
  V2JOVMessage* failed = FromBob(@"hello", 3, 6);
  struct Case {
    const char* name;
    void (^call)(V2JOVFail fail);
    const char* failure;
  };
  const Case cases[] = {{"revoke nil", ^(V2JOVFail fail){
                             [manager() revokeMessage:nil succ:nil fail:fail];
}
, "6017 msg is nil"
}
, {"revoke a failed send", ^(V2JOVFail fail){
       [manager() revokeMessage:failed succ:nil fail:fail];
}
, "6017 msg status must be V2JOV_MSG_STATUS_SEND_SUCC"
}
, {"mark no user", ^(V2JOVFail fail){
       [manager() markC2CMessageAsRead:@"" succ:nil fail:fail];
}
, "6017 userID is empty"
}
, {"mark no group", ^(V2JOVFail fail){
       [manager() markGroupMessageAsRead:nil succ:nil fail:fail];
}
, "6017 groupID is empty"
}
, {"delete nil", ^(V2JOVFail fail){
       [manager() deleteMessageFromLocalStorage:nil succ:nil fail:fail];
}
, "6017 msg is nil"
}
, {"delete none", ^(V2JOVFail fail){
       [manager() deleteMessages:@[] succ:nil fail:fail];
}
, "6017 msgList is empty"
}
, {"delete something else", ^(V2JOVFail fail){
       NSArray* list = [NSArray arrayWithObjects:sent, @"x", nil];
[manager() deleteMessages:list succ:nil fail:fail];
}
, "6017 msgList holds an entry that is no message"
}
, {"insert nil", ^(V2JOVFail fail){
       [manager() insertGroupMessageToLocalStorage:nil
                                                to:@"tea"
                                            sender:@"bob"
                                              succ:nil
                                              fail:fail];
}
, "6017 msg is nil"
}
, {"insert into no group", ^(V2JOVFail fail){
       [manager() insertGroupMessageToLocalStorage:sent
                                                to:@""
                                            sender:@"bob"
                                              succ:nil
                                              fail:fail];
}
, "6017 groupID is empty"
}
, {"insert without a sender", ^(V2JOVFail fail){
       [manager() insertGroupMessageToLocalStorage:sent
                                                to:@"tea"
                                            sender:nil
                                              succ:nil
                                              fail:fail];
}
, "6017 sender is empty"
}
, {"insert to no user", ^(V2JOVFail fail){
       [manager() insertC2CMessageToLocalStorage:sent
                                              to:nil
                                          sender:@"bob"
                                            succ:nil
                                            fail:fail];
}
, "6017 userID is empty"
}
, {"insert c2c without a sender", ^(V2JOVFail fail){
       [manager() insertC2CMessageToLocalStorage:sent
                                              to:@"bob"
                                          sender:@""
                                            succ:nil
                                            fail:fail];
}
, "6017 sender is empty"
}
,
}
;
// The manager registers its bridge when it is made.
ASSERT_NE(nil, manager());
const size_t calls = engine_->calls().size();
for (const Case& c : cases) {
  Outcome outcome;
  c.call(outcome.fail());
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure)) << c.name;
  c.call(nil);
}
EXPECT_EQ(calls, engine_->calls().size());
EXPECT_EQ(0u, RunMainQueue());
// The refused inserts left the message as it was.
EXPECT_NSEQ(@"alice", [sent getMessage].receiver);
EXPECT_EQ(nil, [sent getMessage].groupID);
}

TEST_F(V2JOVManagerMessageChangeTest,
       AnInsertStampsAndThenRefreshesTheMessage) {
  V2JOVMessage* message = [manager() createTextMessage:@"note to self"];
  JOVMessage* record = [message getMessage];
  Outcome outcome;
  NSString* msg_id = [manager() insertC2CMessageToLocalStorage:message
                                                            to:@"bob"
                                                        sender:@"alice"
                                                          succ:outcome.succ()
                                                          fail:outcome.fail()];
  // The core's stamp, at once.
  EXPECT_NSEQ(@"alice-1700000000-1", msg_id);
  EXPECT_NSEQ(msg_id, record.msgID);
  EXPECT_EQ(1700000000u, record.clientTime);
  EXPECT_EQ(1u, record.random);
  EXPECT_NSEQ(@"", record.nickName);
  EXPECT_NSEQ(@"", record.faceURL);
  const im::Message& inserted = *engine_->insert_local_message.last();
  EXPECT_EQ(im::MessageType::kC2C, inserted.message_type);
  EXPECT_EQ("bob", inserted.receiver_user_id);
  EXPECT_EQ("alice", inserted.sender_user_id);

  std::unique_ptr<im::Message> stored = inserted.Clone();
  stored->sequence = 12;
  RunOnOtherThread([&] {
    engine_->insert_local_message.Complete(0, "OK", std::move(stored));
  });
  EXPECT_EQ(0u, record.sequence);
  RunMainQueue();
  EXPECT_EQ(1, outcome.successes);
  EXPECT_TRUE(outcome.on_main_thread);
  EXPECT_EQ(12u, record.sequence);
  EXPECT_EQ(V2JOV_MSG_STATUS_LOCAL_IMPORTED, message.status);
  EXPECT_TRUE(message.isSelf);
  EXPECT_NSEQ(@"bob", message.userID);
  ASSERT_EQ(1u, [record.elements count]);
  EXPECT_EQ(record, [record elementAtIndex:0].message);

  // Into a group, from the peer.
  V2JOVMessage* group = [manager() createTextMessage:@"minutes"];
  EXPECT_NE(nil, [manager() insertGroupMessageToLocalStorage:group
                                                          to:@"tea"
                                                      sender:@"bob"
                                                        succ:nil
                                                        fail:nil]);
  EXPECT_EQ(im::MessageType::kGroup,
            engine_->insert_local_message.last()->message_type);
  EXPECT_EQ("tea", engine_->insert_local_message.last()->group_id);
  EXPECT_FALSE(engine_->insert_local_message.last()->is_message_sender);

  // Inserted again elsewhere, a message keeps no earlier destination.
  [manager() insertC2CMessageToLocalStorage:group
                                         to:@"bob"
                                     sender:@"alice"
                                       succ:nil
                                       fail:nil];
  EXPECT_EQ("", engine_->insert_local_message.last()->group_id);
  EXPECT_EQ(nil, group.groupID);
  [manager() insertGroupMessageToLocalStorage:message
                                           to:@"tea"
                                       sender:@"alice"
                                         succ:nil
                                         fail:nil];
  EXPECT_EQ("", engine_->insert_local_message.last()->receiver_user_id);
  EXPECT_EQ(nil, [message getMessage].receiver);
}

TEST_F(V2JOVManagerMessageChangeTest, AFailedInsertKeepsTheMessagesContent) {
  struct Case {
    const char* name;
    int code;
    const char* text;
    bool with_copy;
    const char* failure;
  } const cases[] = {
      {"not logged in, no copy", 6014, "not login", false, "6014 not login"},
      {"online only, with the copy", 6017,
       "online-only message cannot be inserted", true,
       "6017 online-only message cannot be inserted"},
  };
  for (const Case& c : cases) {
    V2JOVMessage* message = [manager() createTextMessage:@"keep me"];
    JOVMessage* record = [message getMessage];
    Outcome outcome;
    NSString* msg_id =
        [manager() insertGroupMessageToLocalStorage:message
                                                 to:@"tea"
                                             sender:@"alice"
                                               succ:nil
                                               fail:outcome.fail()];
    std::unique_ptr<im::Message> copy =
        c.with_copy ? engine_->insert_local_message.last()->Clone() : nullptr;
    engine_->insert_local_message.Complete(c.code, c.text, std::move(copy));
    RunMainQueue();
    EXPECT_THAT(outcome.failures, ElementsAre(c.failure)) << c.name;
    EXPECT_NSEQ(msg_id, record.msgID) << c.name;
    EXPECT_NSEQ(@"tea", record.groupID) << c.name;
    ASSERT_EQ(1u, [record.elements count]) << c.name;
    EXPECT_NSEQ(@"keep me", message.textElem.text) << c.name;
  }
}

}  // namespace
}  // namespace jov
