#import "platform/ios/src/v2jov_manager_signaling.h"

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/ios/compat/md5.h"
#include "platform/ios/compat/random_source.h"
#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/jov_terminal_info.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "platform/ios/src/v2jov_message_options.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/manager_test.h"
#import "tests/platform/ios/support/recording_listener.h"

// Writes each signaling event to a journal as one line:
// "<event> <invite id> <user or users> <data>", nil as "(nil)".
@interface JOVSignalRecorder : NSObject <V2JOVSignalingListener> {
 @public
  std::vector<std::string> events_;
  // Called after each event, when set.
  void (^onEvent_)(JOVSignalRecorder* recorder);
}
@end

namespace {

std::string Text(NSString* text) {
  return text ? [text UTF8String] : "(nil)";
}

std::string Users(NSArray* users) {
  if (!users)
    return "(nil)";
  std::string text = "[";
  for (NSString* user in users)
    text += (text.size() > 1 ? " " : "") + Text(user);
  return text + "]";
}

// |text| (ASCII but for code points below 0x10000) in UTF-16 or UTF-32,
// little or big endian, after a byte order mark when |mark| is set.
std::string Encode(const std::u32string& text,
                   int width,
                   bool big_endian,
                   bool mark) {
  std::string bytes;
  auto put = [&](char32_t unit) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (big_endian ? width - 1 - i : i);
      bytes.push_back(static_cast<char>((unit >> shift) & 0xFF));
    }
  };
  if (mark)
    put(0xFEFF);
  for (char32_t point : text)
    put(point);
  return bytes;
}

}  // namespace

@implementation JOVSignalRecorder

- (void)note:(const std::string&)event {
  events_.push_back(event);
  if (onEvent_)
    onEvent_(self);
}

- (void)onReceiveNewInvitation:(NSString*)inviteID
                       inviter:(NSString*)inviter
                       groupID:(NSString*)groupID
                   inviteeList:(NSArray*)inviteeList
                          data:(NSString*)data {
  [self note:"invited " + Text(inviteID) + " " + Text(inviter) + " " +
             Text(groupID) + " " + Users(inviteeList) + " " + Text(data)];
}

- (void)onInviteeAccepted:(NSString*)inviteID
                  invitee:(NSString*)invitee
                     data:(NSString*)data {
  [self note:"accepted " + Text(inviteID) + " " + Text(invitee) + " " +
             Text(data)];
}

- (void)onInviteeRejected:(NSString*)inviteID
                  invitee:(NSString*)invitee
                     data:(NSString*)data {
  [self note:"rejected " + Text(inviteID) + " " + Text(invitee) + " " +
             Text(data)];
}

- (void)onInvitationCancelled:(NSString*)inviteID
                      inviter:(NSString*)inviter
                         data:(NSString*)data {
  [self note:"cancelled " + Text(inviteID) + " " + Text(inviter) + " " +
             Text(data)];
}

- (void)onInvitationTimeout:(NSString*)inviteID
                inviteeList:(NSArray*)inviteeList {
  [self note:"timeout " + Text(inviteID) + " " + Users(inviteeList)];
}

@end

namespace jov {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using imbase::TimeDelta;
using Outcome = testing::CallOutcome;

constexpr uint64_t kNow = 1700000000;

class SequenceRandom : public compat::RandomSource {
 public:
  uint32_t CryptoRandom32() override { return 1; }
  long Random() override { return next_++; }
  NSString* CreateUUIDString() override { return @""; }

 private:
  long next_ = 7;
};

class V2JOVManagerSignalingTest : public testing::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    compat::RandomSource::SetForTesting(&random_);
    recorder_ = [[JOVSignalRecorder alloc] init];
    [manager() addSignalingListener:recorder_];
  }

  void TearDown() override {
    [recorder_ release];
    ManagerTest::TearDown();
    compat::RandomSource::SetForTesting(nullptr);
  }

  const std::vector<std::string>& events() const { return recorder_->events_; }

  // A message from |sender|, stamped |time| by the service, carrying the
  // payload |json| in its one custom element.
  static V2JOVMessage* Carrier(NSString* sender,
                               const std::string& json,
                               uint64_t time = kNow) {
    JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
    record.nativeMessageType = 1;
    record.sender = sender;
    record.receiver = @"alice";
    record.serverTime = time;
    JOVCustomElem* element = [[[JOVCustomElem alloc] init] autorelease];
    element.data = [NSData dataWithBytes:json.data() length:json.size()];
    [record addElement:element];
    return [[[V2JOVMessage alloc] initWithMessage:record] autorelease];
  }

  // Hands |sender|'s signal |json| to the manager as a received message.
  void Receive(NSString* sender,
               const std::string& json,
               uint64_t time = kNow) {
    [manager() onRecvNewMessage:Carrier(sender, json, time)];
  }

  // The payload of the signal the core was last handed to send.
  NSDictionary* SentSignal() const {
    const im::Message& sent = Sent();
    EXPECT_EQ(1u, sent.elements.size());
    auto* custom =
        dynamic_cast<const im::CustomElement*>(sent.elements[0].get());
    if (!custom)
      return nil;
    EXPECT_TRUE(custom->description.empty());
    EXPECT_TRUE(custom->extension.empty());
    NSData* data = [NSData dataWithBytes:custom->data.data()
                                  length:custom->data.size()];
    id object = [NSJSONSerialization JSONObjectWithData:data
                                                options:0
                                                  error:nullptr];
    EXPECT_TRUE([object isKindOfClass:[NSDictionary class]]);
    return object;
  }

  // Answers the oldest send waiting, and drains the main queue.
  void CompleteSend(int code = 0) {
    engine_->send_message.Complete(code, code == 0 ? "OK" : "send failed",
                                   std::unique_ptr<im::Message>());
    RunMainQueue();
  }

  // Bob's invitation "call-1" of alice (and |more|), received now.
  void ReceiveBobsInvitation(uint32_t timeout = 30,
                             const std::string& more = "") {
    Receive(@"bob", R"({"businessID":1,"inviteID":"call-1","inviter":"bob",
        "inviteeList":["alice")" +
                        more + R"(],"data":"ring",
        "onlineUserOnly":false,"timeout":)" +
                        std::to_string(timeout) + R"(,"actionType":1})");
  }

  // Alice's invitation of bob, sent and opened; its id.
  NSString* InviteBob(int timeout = 30, BOOL online_only = NO) {
    NSString* invite_id = [manager() invite:@"bob"
                                       data:@"call"
                             onlineUserOnly:online_only
                            offlinePushInfo:nil
                                    timeout:timeout
                                       succ:nil
                                       fail:nil];
    CompleteSend();
    return invite_id;
  }

  // The open invitation |invite_id|.
  static V2JOVSignalingInfo* Open(NSString* invite_id) {
    return [manager().invitations objectForKey:invite_id];
  }

  SequenceRandom random_;
  JOVSignalRecorder* recorder_ = nil;
};

// ---- Sending ----

TEST_F(V2JOVManagerSignalingTest, AnInvitationIsSentThenOpened) {
  V2JOVOfflinePushInfo* push =
      [[[V2JOVOfflinePushInfo alloc] init] autorelease];
  push.title = @"alice calls";
  Outcome outcome;
  NSString* invite_id = [manager() invite:@"bob"
                                     data:@"call"
                           onlineUserOnly:NO
                          offlinePushInfo:push
                                  timeout:30
                                     succ:outcome.succ()
                                     fail:outcome.fail()];
  ASSERT_EQ(32u, invite_id.length);
  EXPECT_NSEQ(invite_id, [invite_id lowercaseString]);

  const im::Message& sent = Sent();
  EXPECT_EQ(im::MessageType::kC2C, sent.message_type);
  EXPECT_EQ("bob", sent.receiver_user_id);
  EXPECT_TRUE(sent.group_id.empty());
  EXPECT_EQ(1u, sent.online_flag);
  EXPECT_EQ("alice calls", sent.offline_push_info.title);
  NSDictionary* signal = SentSignal();
  // A JSON boolean, not a number.
  auto* custom = dynamic_cast<const im::CustomElement*>(sent.elements[0].get());
  ASSERT_NE(nullptr, custom);
  EXPECT_NE(std::string::npos, custom->data.find("false"));
  EXPECT_NSEQ((@{
                @"businessID" : @1,
                @"inviteID" : invite_id,
                @"inviter" : @"alice",
                @"inviteeList" : @[ @"bob" ],
                @"data" : @"call",
                @"onlineUserOnly" : @(NO),
                @"timeout" : @30,
                @"actionType" : @1,
              }),
              signal);

  // Open only once sent.
  RunMainQueue();
  EXPECT_EQ(0u, manager().invitations.count);
  CompleteSend();
  EXPECT_EQ(1, outcome.successes);
  EXPECT_TRUE(outcome.on_main_thread);
  V2JOVSignalingInfo* open = [manager().invitations objectForKey:invite_id];
  ASSERT_NE(nil, open);
  EXPECT_NSEQ(@"alice", open.inviter);
  EXPECT_NSEQ(@[ @"bob" ], open.inviteeList);
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(V2JOVManagerSignalingTest, AGroupInvitationGoesToTheGroup) {
  NSString* invite_id = [manager() inviteInGroup:@"tea"
                                     inviteeList:@[ @"bob", @"carol" ]
                                            data:nil
                                  onlineUserOnly:YES
                                         timeout:0
                                            succ:nil
                                            fail:nil];
  EXPECT_EQ(im::MessageType::kGroup, Sent().message_type);
  EXPECT_EQ("tea", Sent().group_id);
  EXPECT_EQ(0u, Sent().online_flag);
  // No "data" without data; the fixed keys are always there.
  EXPECT_NSEQ((@{
                @"businessID" : @1,
                @"inviteID" : invite_id,
                @"groupID" : @"tea",
                @"inviter" : @"alice",
                @"inviteeList" : @[ @"bob", @"carol" ],
                @"onlineUserOnly" : @(YES),
                @"timeout" : @0,
                @"actionType" : @1,
              }),
              SentSignal());
  CompleteSend();
  // A timeout of 0 starts no timer.
  Advance(TimeDelta::FromDays(2));
  EXPECT_EQ(1u, engine_->send_message.calls());
  EXPECT_NE(nil, [manager().invitations objectForKey:invite_id]);
}

TEST_F(V2JOVManagerSignalingTest, InviteIdsAreDigestsOfUserClockAndRandom) {
  NSString* first = InviteBob();
  NSString* second = InviteBob();
  // Same user and millisecond (the clock did not move): only the random
  // value tells them apart.
  EXPECT_FALSE([first isEqualToString:second]);
  const std::string seed =
      "alice" + std::to_string(static_cast<uint64_t>(tickCount())) + "7";
  std::string hex;
  for (uint8_t byte : compat::Md5(seed)) {
    char digits[3];
    snprintf(digits, sizeof(digits), "%02x", byte);
    hex += digits;
  }
  EXPECT_EQ(hex, [first UTF8String]);
}

TEST_F(V2JOVManagerSignalingTest, RefusedInvitationsSendNothing) {
  struct Case {
    const char* name;
    NSString* (^call)(V2JOVFail fail);
    const char* failure;
    const char* log;
  } cases[] = {{"empty invitee", ^(V2JOVFail fail){
                    return [manager() invite:@""
                                        data:nil
                              onlineUserOnly:NO
                             offlinePushInfo:nil
                                     timeout:-1
                                        succ:nil
                                        fail:fail];
}
, "6017 invitee invalid", "invite failed, invitee invalid,invitee:"
}
, {"negative timeout", ^(V2JOVFail fail){
       return [manager() invite:@"bob"
                           data:nil
                 onlineUserOnly:NO
                offlinePushInfo:nil
                        timeout:-1
                           succ:nil
                           fail:fail];
}
, "6017 timeout invalid", "invite failed, timeout invalid,timeout:-1"
}
, {"no group", ^(V2JOVFail fail){
       return [manager() inviteInGroup:nil
                           inviteeList:@[ @"bob" ]
                                  data:nil
                        onlineUserOnly:NO
                               timeout:0
                                  succ:nil
                                  fail:fail];
}
, "6017 groupID invalid", "invite failed, groupID invalid, groupID:(null)"
}
, {"no invitees", ^(V2JOVFail fail){
       return [manager() inviteInGroup:@"tea"
                           inviteeList:@[]
                                  data:nil
                        onlineUserOnly:NO
                               timeout:0
                                  succ:nil
                                  fail:fail];
}
, "6017 inviteeList invalid", nullptr
}
, {"an invitee that is no user id", ^(V2JOVFail fail){
       return [manager() inviteInGroup:@"tea"
                           inviteeList:(NSArray*)@[ @"bob", (id) @7 ]
                                  data:nil
                        onlineUserOnly:NO
                               timeout:0
                                  succ:nil
                                  fail:fail];
}
, "6017 inviteeList invalid", nullptr
}
, {"negative group timeout", ^(V2JOVFail fail){
       return [manager() inviteInGroup:@"tea"
                           inviteeList:@[ @"bob" ]
                                  data:nil
                        onlineUserOnly:NO
                               timeout:-5
                                  succ:nil
                                  fail:fail];
}
, "6017 timeout invalid", "invite failed, timeout invalid, timeout:-5"
}
,
}
;
for (const Case& c : cases) {
  SCOPED_TRACE(c.name);
  Outcome outcome;
  EXPECT_EQ(nil, c.call(outcome.fail()));
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
  if (c.log) {
    EXPECT_EQ(c.log, engine_->LogTexts(im::LogLevel::kError).back());
  }
}
engine_->set_login_user_id("");
Outcome not_login;
EXPECT_EQ(nil,
          [manager() invite:@"bob"
                         data:nil
               onlineUserOnly:NO
              offlinePushInfo:nil
                      timeout:0
                         succ:nil
                         fail:not_login.fail()]);
EXPECT_THAT(not_login.failures, ElementsAre("6014 not login"));
EXPECT_EQ(0u, engine_->send_message.calls());
}

// A signal larger than any receiver reads is refused before it is sent:
// nothing is stored, timed or answered.
TEST_F(V2JOVManagerSignalingTest, ASignalNoReceiverReadsIsNotSent) {
  NSString* big = [@"" stringByPaddingToLength:70 * 1024
                                    withString:@"x"
                               startingAtIndex:0];
  Outcome one;
  NSString* invite_id = [manager() invite:@"bob"
                                     data:big
                           onlineUserOnly:NO
                          offlinePushInfo:nil
                                  timeout:30
                                     succ:one.succ()
                                     fail:one.fail()];
  EXPECT_THAT(one.failures,
              ElementsAre("6017 signal exceeds the receiver's limits"));
  EXPECT_EQ(std::string("invite failed,inviteID:") + [invite_id UTF8String] +
                " code:6017 msg:signal exceeds the receiver's limits",
            engine_->LogTexts(im::LogLevel::kError).back());
  Outcome group;
  [manager() inviteInGroup:@"tea"
               inviteeList:@[ @"bob" ]
                      data:big
            onlineUserOnly:NO
                   timeout:30
                      succ:group.succ()
                      fail:group.fail()];
  EXPECT_THAT(group.failures,
              ElementsAre("6017 signal exceeds the receiver's limits"));

  ReceiveBobsInvitation(30);
  Outcome accept;
  [manager() accept:@"call-1" data:big succ:accept.succ() fail:accept.fail()];
  RunMainQueue();
  EXPECT_THAT(accept.failures,
              ElementsAre("6017 signal exceeds the receiver's limits"));
  EXPECT_NSEQ(@[ @"alice" ], Open(@"call-1").inviteeList);

  EXPECT_EQ(0u, engine_->send_message.calls());
  EXPECT_EQ(1u, manager().invitations.count);
  EXPECT_EQ(0, one.successes + group.successes + accept.successes);

  // What fits is sent.
  Outcome fits;
  [manager() invite:@"bob"
                 data:[big substringToIndex:60 * 1024]
       onlineUserOnly:NO
      offlinePushInfo:nil
              timeout:30
                 succ:fits.succ()
                 fail:fits.fail()];
  EXPECT_EQ(1u, engine_->send_message.calls());
  CompleteSend();
  EXPECT_EQ(1, fits.successes);
}

TEST_F(V2JOVManagerSignalingTest, AnInvitationNotSentOpensNothing) {
  Outcome outcome;
  NSString* invite_id = [manager() invite:@"bob"
                                     data:nil
                           onlineUserOnly:NO
                          offlinePushInfo:nil
                                  timeout:30
                                     succ:outcome.succ()
                                     fail:outcome.fail()];
  CompleteSend(6222);
  EXPECT_THAT(outcome.failures, ElementsAre("6222 send failed"));
  EXPECT_EQ(0, outcome.successes);
  EXPECT_EQ(0u, manager().invitations.count);
  EXPECT_EQ(std::string("invite failed,inviteID:") + [invite_id UTF8String] +
                " code:6222 msg:send failed",
            engine_->LogTexts(im::LogLevel::kError).back());
  // Nor does it time out.
  Advance(TimeDelta::FromSeconds(60));
  EXPECT_EQ(1u, engine_->send_message.calls());
  EXPECT_THAT(events(), IsEmpty());
}

TEST_F(V2JOVManagerSignalingTest, TheInviterCancels) {
  NSString* invite_id = InviteBob();
  Outcome outcome;
  [manager() cancel:invite_id
               data:@"sorry"
               succ:outcome.succ()
               fail:outcome.fail()];
  EXPECT_EQ(1u, engine_->send_message.calls());  // Not before the main queue.
  RunMainQueue();
  EXPECT_EQ("bob", Sent().receiver_user_id);
  EXPECT_NSEQ((@{
                @"businessID" : @1,
                @"inviteID" : invite_id,
                @"inviter" : @"alice",
                @"inviteeList" : @[ @"bob" ],
                @"data" : @"sorry",
                @"onlineUserOnly" : @(NO),
                @"timeout" : @0,
                @"actionType" : @2,
              }),
              SentSignal());
  CompleteSend();
  EXPECT_EQ(1, outcome.successes);
  EXPECT_THAT(events(),
              ElementsAre("cancelled " + std::string([invite_id UTF8String]) +
                          " alice sorry"));
  EXPECT_EQ(0u, manager().invitations.count);
  // The inviter's timer then finds nothing to end.
  Advance(TimeDelta::FromSeconds(40));
  EXPECT_EQ(2u, engine_->send_message.calls());
}

TEST_F(V2JOVManagerSignalingTest, ACancelNotSentKeepsTheInvitationOpen) {
  NSString* invite_id = InviteBob(0);
  Outcome outcome;
  [manager() cancel:invite_id
               data:@"sorry"
               succ:outcome.succ()
               fail:outcome.fail()];
  RunMainQueue();
  CompleteSend(6222);
  EXPECT_THAT(outcome.failures, ElementsAre("6222 send failed"));
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_NE(nil, [manager().invitations objectForKey:invite_id]);
  // And can be cancelled again.
  Outcome again;
  [manager() cancel:invite_id data:nil succ:again.succ() fail:again.fail()];
  RunMainQueue();
  CompleteSend();
  EXPECT_EQ(1, again.successes);
}

TEST_F(V2JOVManagerSignalingTest, RefusedCancelsAndAnswers) {
  ReceiveBobsInvitation();
  RunMainQueue();
  NSString* own = InviteBob();
  const size_t sends = engine_->send_message.calls();
  struct Case {
    const char* name;
    void (^call)(V2JOVFail fail);
    const char* failure;
  } cases[] = {{"cancel without id", ^(V2JOVFail fail){
                    [manager() cancel:@"" data:nil succ:nil fail:fail];
}
, "6017 inviteID invalid"
}
, {"cancel of no open invitation", ^(V2JOVFail fail){
       [manager() cancel:@"nothing" data:nil succ:nil fail:fail];
}
, "8010 inviteID invalid or invitation has been processed"
}
, {"cancel of bob's invitation", ^(V2JOVFail fail){
       [manager() cancel:@"call-1" data:nil succ:nil fail:fail];
}
, "8011 the invitation is not initiated by yourself"
}
, {"accept without id", ^(V2JOVFail fail){
       [manager() accept:nil data:nil succ:nil fail:fail];
}
, "6017 inviteID invalid"
}
, {"reject of no open invitation", ^(V2JOVFail fail){
       [manager() reject:@"nothing" data:nil succ:nil fail:fail];
}
, "8010 inviteID invalid or invitation has been processed"
}
, {"accept of an invitation alice is not invited to", ^(V2JOVFail fail){
       [manager() accept:own data:nil succ:nil fail:fail];
}
, "8010 inviteID invalid or invitation has been processed"
}
,
}
;
for (const Case& c : cases) {
  SCOPED_TRACE(c.name);
  Outcome outcome;
  c.call(outcome.fail());
  RunMainQueue();
  EXPECT_THAT(outcome.failures, ElementsAre(c.failure));
}
EXPECT_EQ(sends, engine_->send_message.calls());
EXPECT_EQ("cancel invite failed\xEF\xBC\x8Cthe invitation is not initiated by "
          "yourself",
          engine_->LogTexts(im::LogLevel::kError)[1]);
}

TEST_F(V2JOVManagerSignalingTest, TheInviteeAcceptsOnce) {
  ReceiveBobsInvitation();
  Outcome outcome;
  [manager() accept:@"call-1"
               data:@"coming"
               succ:outcome.succ()
               fail:outcome.fail()];
  RunMainQueue();
  EXPECT_EQ("bob", Sent().receiver_user_id);
  EXPECT_NSEQ((@{
                @"businessID" : @1,
                @"inviteID" : @"call-1",
                @"inviter" : @"bob",
                @"inviteeList" : @[ @"alice" ],
                @"data" : @"coming",
                @"onlineUserOnly" : @(NO),
                @"timeout" : @0,
                @"actionType" : @3,
              }),
              SentSignal());
  CompleteSend();
  EXPECT_EQ(1, outcome.successes);
  EXPECT_THAT(events(), ElementsAre("invited call-1 bob (nil) [alice] ring",
                                    "accepted call-1 alice coming"));
  EXPECT_EQ(0u, manager().invitations.count);

  // Answered: a second accept, and the invitee's timer, do nothing.
  Outcome again;
  [manager() accept:@"call-1" data:nil succ:again.succ() fail:again.fail()];
  RunMainQueue();
  EXPECT_THAT(again.failures,
              ElementsAre("8010 inviteID invalid or invitation has been "
                          "processed"));
  Advance(TimeDelta::FromSeconds(60));
  EXPECT_EQ(1u, engine_->send_message.calls());
}

TEST_F(V2JOVManagerSignalingTest, ARejectNotSentChangesNothing) {
  ReceiveBobsInvitation(0, R"(,"carol")");
  Outcome outcome;
  [manager() reject:@"call-1" data:nil succ:outcome.succ() fail:outcome.fail()];
  RunMainQueue();
  EXPECT_EQ(4, [[SentSignal() objectForKey:@"actionType"] intValue]);
  CompleteSend(6222);
  EXPECT_THAT(outcome.failures, ElementsAre("6222 send failed"));
  EXPECT_EQ("reject invite failed,inviteID:call-1 code:6222 msg:send failed",
            engine_->LogTexts(im::LogLevel::kError).back());
  EXPECT_NSEQ((@[ @"alice", @"carol" ]), Open(@"call-1").inviteeList);
  EXPECT_EQ(1u, events().size());
}

// ---- Receiving ----

TEST_F(V2JOVManagerSignalingTest, ReceivedSignalsFollowTheInvitation) {
  // Alice invites bob and carol in a group; each answers.
  NSString* invite_id = [manager() inviteInGroup:@"tea"
                                     inviteeList:@[ @"bob", @"carol", @"dan" ]
                                            data:nil
                                  onlineUserOnly:NO
                                         timeout:0
                                            succ:nil
                                            fail:nil];
  CompleteSend();
  const std::string id = [invite_id UTF8String];
  auto answer = [&](NSString* from, int type, const std::string& invitees) {
    Receive(from, R"({"businessID":1,"inviteID":")" + id +
                      R"(","groupID":"tea","inviter":"alice","inviteeList":)" +
                      invitees + R"(,"data":"d","onlineUserOnly":false,
                      "timeout":0,"actionType":)" +
                      std::to_string(type) + "}");
  };
  answer(@"bob", 3, R"(["bob"])");
  answer(@"carol", 3, R"(["bob"])");  // Not carol's to give.
  answer(@"bob", 4, R"(["bob"])");    // Answered already.
  answer(@"erin", 4, R"(["erin"])");  // Never invited.
  answer(@"erin", 5, R"(["erin"])");
  answer(@"carol", 4, R"(["carol"])");
  EXPECT_NSEQ(@[ @"dan" ], Open(invite_id).inviteeList);
  answer(@"dan", 5, R"(["dan"])");
  EXPECT_THAT(events(), ElementsAre("accepted " + id + " bob d",
                                    "rejected " + id + " carol d",
                                    "timeout " + id + " [dan]"));
  EXPECT_EQ(0u, manager().invitations.count);
}

TEST_F(V2JOVManagerSignalingTest, OnlyTheInviterInvitesAndCancels) {
  // Invitations in another's name, and cancels of another's invitation,
  // are ignored; an open invitation is not replaced by someone else.
  Receive(@"mallory", R"({"businessID":1,"inviteID":"x","inviter":"bob",
      "inviteeList":["alice"],"timeout":0,"actionType":1})");
  ReceiveBobsInvitation(0);
  Receive(@"mallory", R"({"businessID":1,"inviteID":"call-1",
      "inviter":"mallory","inviteeList":["alice"],"timeout":0,
      "actionType":1})");
  Receive(@"mallory", R"({"businessID":1,"inviteID":"call-1",
      "inviter":"mallory","timeout":0,"actionType":2})");
  EXPECT_NSEQ(@"bob", Open(@"call-1").inviter);
  Receive(@"bob", R"({"businessID":1,"inviteID":"call-1","inviter":"bob",
      "data":"bye","timeout":0,"actionType":2})");
  // A cancel of an invitation never seen, or no longer open, reaches no
  // listener, whoever sends it.
  Receive(@"carol", R"({"businessID":1,"inviteID":"gone","inviter":"carol",
      "timeout":0,"actionType":2})");
  Receive(@"bob", R"({"businessID":1,"inviteID":"call-1","inviter":"bob",
      "data":"again","timeout":0,"actionType":2})");
  EXPECT_THAT(events(), ElementsAre("invited call-1 bob (nil) [alice] ring",
                                    "cancelled call-1 bob bye"));
  EXPECT_EQ(0u, manager().invitations.count);
}

// The inviter's timeout ends the invitation for the invitees it names that
// were invited and still waited for, and reports only those.
TEST_F(V2JOVManagerSignalingTest, TheInvitersTimeoutNamesOnlyItsInvitees) {
  Receive(@"bob", R"({"businessID":1,"inviteID":"g","groupID":"tea",
      "inviter":"bob","inviteeList":["alice","carol","dan"],"timeout":0,
      "actionType":1})");
  Receive(@"dan", R"({"businessID":1,"inviteID":"g","groupID":"tea",
      "inviter":"bob","inviteeList":["dan"],"timeout":0,"actionType":4})");
  auto timeout = [&](const std::string& invitees) {
    Receive(@"bob", R"({"businessID":1,"inviteID":"g","groupID":"tea",
        "inviter":"bob","inviteeList":)" +
                        invitees + R"(,"timeout":0,"actionType":5})");
  };
  // Erin was never invited, dan has answered, carol is named twice.
  timeout(R"(["erin","dan","carol","carol"])");
  EXPECT_NSEQ(@[ @"alice" ], Open(@"g").inviteeList);
  // Nobody named is waited for any more: nothing to report.
  timeout(R"(["erin","carol"])");
  timeout(R"(["alice"])");
  EXPECT_THAT(events(), ElementsAre("invited g bob tea [alice carol dan] (nil)",
                                    "rejected g dan (nil)", "timeout g [carol]",
                                    "timeout g [alice]"));
  EXPECT_EQ(0u, manager().invitations.count);
}

TEST_F(V2JOVManagerSignalingTest, ALateInvitationIsDropped) {
  const struct {
    uint64_t sent;
    uint32_t timeout;
    bool kept;
  } cases[] = {
      {kNow - 40, 30, false},
      {kNow - 30, 30, true},  // Equal is still in time.
      {kNow - 4000, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    Receive(@"bob",
            R"({"businessID":1,"inviteID":"late","inviter":"bob",
            "inviteeList":["carol"],"timeout":)" +
                std::to_string(c.timeout) + R"(,"actionType":1})",
            c.sent);
    EXPECT_EQ(c.kept, [manager().invitations objectForKey:@"late"] != nil);
    [manager().invitations removeAllObjects];
  }
  EXPECT_EQ(2u, events().size());
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kInfo),
              ::testing::Contains("invite is timeout"));
}

TEST_F(V2JOVManagerSignalingTest, ReceivedInvitationsAreBounded) {
  auto invite = [&](NSString* inviter, const std::string& id,
                    const std::string& data) {
    Receive(inviter, R"({"businessID":1,"inviteID":")" + id +
                         R"(","inviter":")" + [inviter UTF8String] +
                         R"(","inviteeList":["alice"],"data":")" + data +
                         R"(","timeout":0,"actionType":1})");
  };
  // One inviter holds no more than a small share of the table.
  for (int i = 0; i < 16; ++i)
    invite(@"bob", "bob-" + std::to_string(i), "ring");
  invite(@"bob", "bob-16", "ring");
  EXPECT_EQ(nil, Open(@"bob-16"));
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kWarn),
              ::testing::Contains("too many open invitations of one inviter, "
                                  "invite ignored,inviteID:bob-16 "
                                  "inviter:bob"));
  // An open one is still renewed; the others still invite.
  invite(@"bob", "bob-0", "again");
  EXPECT_NSEQ(@"again", Open(@"bob-0").data);
  invite(@"carol", "carol-0", "ring");
  EXPECT_NE(nil, Open(@"carol-0"));

  // However many inviters, the table holds a bounded number.
  for (int i = 0; manager().invitations.count < 1000; ++i) {
    invite([NSString stringWithFormat:@"user%d", i / 16],
           "call-" + std::to_string(i), "ring");
  }
  invite(@"dan", "one-more", "ring");
  EXPECT_EQ(nil, Open(@"one-more"));
  EXPECT_THAT(
      engine_->LogTexts(im::LogLevel::kWarn),
      ::testing::Contains("too many open invitations, invite ignored,inviteID:"
                          "one-more"));
  EXPECT_EQ(1000u, manager().invitations.count);

  // Once one closes, there is room again.
  Receive(@"bob", R"({"businessID":1,"inviteID":"bob-1","inviter":"bob",
      "timeout":0,"actionType":2})");
  invite(@"dan", "one-more", "ring");
  EXPECT_NE(nil, Open(@"one-more"));
  EXPECT_EQ(1000u, manager().invitations.count);
}

// An invitation without a timeout is forgotten after its lifetime, quietly:
// nobody answers it then. An invitation renewed meanwhile lives on from its
// renewal; one with a timeout ends by its own timeout.
TEST_F(V2JOVManagerSignalingTest, AnInvitationWithoutTimeoutIsForgottenInTime) {
  ReceiveBobsInvitation(0);
  Receive(@"carol", R"({"businessID":1,"inviteID":"renewed","inviter":"carol",
      "inviteeList":["alice"],"timeout":0,"actionType":1})");
  Receive(@"dan", R"({"businessID":1,"inviteID":"timed","groupID":"tea",
      "inviter":"dan","inviteeList":["erin"],"timeout":3600,
      "actionType":1})");
  Advance(TimeDelta::FromSeconds(5 * 60));
  Receive(@"carol", R"({"businessID":1,"inviteID":"renewed","inviter":"carol",
      "inviteeList":["alice"],"data":"still","timeout":0,"actionType":1})");
  Advance(TimeDelta::FromSeconds(5 * 60) - TimeDelta::FromSeconds(1));
  EXPECT_EQ(3u, manager().invitations.count);
  Advance(TimeDelta::FromSeconds(1));
  EXPECT_EQ(nil, Open(@"call-1"));
  EXPECT_NSEQ(@"still", Open(@"renewed").data);
  EXPECT_NE(nil, Open(@"timed"));
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kInfo),
              ::testing::Contains(
                  "invitation without timeout expired,inviteID:call-1"));
  Advance(TimeDelta::FromSeconds(5 * 60));
  EXPECT_EQ(nil, Open(@"renewed"));
  EXPECT_NE(nil, Open(@"timed"));

  Outcome late;
  [manager() accept:@"call-1" data:nil succ:late.succ() fail:late.fail()];
  RunMainQueue();
  EXPECT_EQ(8010, late.code());
  EXPECT_EQ(0u, engine_->send_message.calls());
  EXPECT_EQ(4u, events().size());  // The invitations as received.
}

// An invitation with a timeout that starts no timer here (it names others)
// is ended by their signals; when none comes, it is forgotten, quietly, as
// long after its inviter ended it (timeout + 5 s) as one without a timeout.
TEST_F(V2JOVManagerSignalingTest, AnInvitationOfOthersIsForgottenInTime) {
  Receive(@"bob", R"({"businessID":1,"inviteID":"g","groupID":"tea",
      "inviter":"bob","inviteeList":["carol"],"timeout":30,"actionType":1})");
  Receive(@"dan", R"({"businessID":1,"inviteID":"long","groupID":"tea",
      "inviter":"dan","inviteeList":["erin"],"timeout":3600,
      "actionType":1})");
  Advance(TimeDelta::FromSeconds(30 + 5 + 10 * 60) - TimeDelta::FromSeconds(1));
  EXPECT_NE(nil, Open(@"g"));
  Advance(TimeDelta::FromSeconds(1));
  EXPECT_EQ(nil, Open(@"g"));
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kInfo),
              ::testing::Contains("invitation expired,inviteID:g"));
  Advance(TimeDelta::FromSeconds(3600 - 30) - TimeDelta::FromSeconds(1));
  EXPECT_NE(nil, Open(@"long"));
  Advance(TimeDelta::FromSeconds(1));
  EXPECT_EQ(0u, manager().invitations.count);
  EXPECT_EQ(0u, engine_->send_message.calls());
  EXPECT_THAT(events(), ElementsAre("invited g bob tea [carol] (nil)",
                                    "invited long dan tea [erin] (nil)"));
}

TEST_F(V2JOVManagerSignalingTest, MalformedSignalsAreIgnored) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string big = R"({"businessID":1,"inviteID":"big","inviter":"bob",
      "inviteeList":["alice"],"timeout":0,"actionType":1,"data":")" +
                          std::string(70 * 1024, 'x') + R"("})";
  const std::string cases[] = {
      "",
      "not json",
      "[1,2]",
      "null",
      "\xff\xfe{}",
      R"({"businessID":2,"inviteID":"a","inviter":"bob","actionType":1})",
      R"({"businessID":"1","inviteID":"a","inviter":"bob","actionType":1})",
      R"({"inviteID":"a","inviter":"bob","actionType":1})",
      R"({"businessID":1,"inviteID":7,"inviter":"bob","actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":["bob"],"actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","data":{},"actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","inviteeList":"alice","actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","inviteeList":{"a":1},"actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","inviteeList":["alice",3],"actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","inviteeList":["alice",null],"actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","timeout":-1,"actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","timeout":4294967296,"actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","timeout":"30","actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","actionType":"1"})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","onlineUserOnly":"yes","actionType":1})",
      R"({"businessID":1,"inviter":"bob","inviteeList":["alice"],"actionType":1})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","actionType":6})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","actionType":0})",
      R"({"businessID":1,"inviteID":"a","inviter":"bob","inviteeList":[[[[["x"]]]]],"actionType":1})",
      // Well formed but for a value nested past the bound.
      R"({"businessID":1,"inviteID":"a","inviter":"bob","inviteeList":["alice"],"extra":[[[[1]]]],"actionType":1})",
      deep,
      big,
  };
  for (const std::string& payload : cases) {
    SCOPED_TRACE(payload.substr(0, 80));
    Receive(@"bob", payload);
  }
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(0u, manager().invitations.count);
  // What the parser hands out for a bad one is nothing at all.
  EXPECT_EQ(nil, [manager() getSignallingInfo:Carrier(@"bob", "[1]")]);
  EXPECT_EQ(nil, [manager() getSignallingInfo:nil]);
  EXPECT_EQ("getSignallingInfo failed, msg is nil",
            engine_->LogTexts(im::LogLevel::kError).back());
  EXPECT_EQ(nil, [manager() getSignallingInfo:FromBob(@"{}", 2)]);
}

// A signal is read as UTF-8 only. In UTF-16 or UTF-32 even a valid one is
// dropped: the nesting check could not read it, and a character whose
// encoding holds a quote byte would hide any depth from it.
TEST_F(V2JOVManagerSignalingTest, OnlyUtf8SignalsAreRead) {
  const std::u32string invitation =
      U"{\"businessID\":1,\"inviteID\":\"a\",\"inviter\":\"bob\","
      U"\"inviteeList\":[\"alice\"],\"timeout\":0,\"actionType\":1}";
  // U+2200 is 00 22 in UTF-16LE: to a byte scan the quotes pair up wrongly
  // after it, and the brackets that follow seem to lie inside a string.
  const std::u32string hidden_depth =
      U"{\"businessID\":1,\"inviteID\":\"a\",\"inviter\":\"bob\","
      U"\"inviteeList\":[\"alice\"],\"timeout\":0,\"actionType\":1,"
      U"\"x\":\"\u2200\",\"deep\":[[[[[[[[[[1]]]]]]]]]]}";
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"UTF-16LE", Encode(invitation, 2, false, false)},
      {"UTF-16BE", Encode(invitation, 2, true, false)},
      {"UTF-16LE with a mark", Encode(invitation, 2, false, true)},
      {"UTF-16BE with a mark", Encode(invitation, 2, true, true)},
      {"UTF-32LE", Encode(invitation, 4, false, false)},
      {"UTF-32BE", Encode(invitation, 4, true, false)},
      {"UTF-32BE with a mark", Encode(invitation, 4, true, true)},
      {"UTF-16LE, nested past the bound behind a quote byte",
       Encode(hidden_depth, 2, false, false)},
      {"a zero byte", std::string("{\"businessID\":1,\"inviteID\":\"a\","
                                  "\"inviter\":\"bob\",\"actionType\":1}") +
                          std::string(1, '\0')},
      {"an overlong slash", "{\"businessID\":1,\"inviteID\":\"a\xC0\xAF\","
                            "\"inviter\":\"bob\",\"actionType\":1}"},
      {"a surrogate", "{\"businessID\":1,\"inviteID\":\"a\xED\xA0\x80\","
                      "\"inviter\":\"bob\",\"actionType\":1}"},
      {"a cut character", "{\"businessID\":1,\"inviteID\":\"a\","
                          "\"inviter\":\"bob\",\"actionType\":1}\xE2\x88"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Receive(@"bob", c.payload);
    EXPECT_EQ(nil, [manager() getSignallingInfo:Carrier(@"bob", c.payload)]);
  }
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(0u, manager().invitations.count);

  // The same invitation in UTF-8, with characters of every length, is read.
  const std::string utf8 =
      "{\"businessID\":1,\"inviteID\":\"a\",\"inviter\":\"bob\","
      "\"data\":\"\xC3\xA9\xE2\x88\x80\xF0\x9F\x93\x9E\","
      "\"inviteeList\":[\"alice\"],\"timeout\":0,\"actionType\":1}";
  Receive(@"bob", utf8);
  EXPECT_NSEQ(@"\u00e9\u2200\U0001F4DE", Open(@"a").data);
}

TEST_F(V2JOVManagerSignalingTest, TheParserReadsAWrittenPayload) {
  // Hand-written, in the layout another client writes: pretty-printed, any
  // key order.
  V2JOVSignalingInfo* info = [manager()
      getSignallingInfo:Carrier(@"bob", "{\n\t\"actionType\" : 4,\n\t"
                                        "\"timeout\" : 30,\n\t\"data\" : "
                                        "\"caf\xC3\xA9\",\n\t\"inviteeList\" "
                                        ": [\n\t\t\"alice\"\n\t],\n\t"
                                        "\"onlineUserOnly\" : true,\n\t"
                                        "\"groupID\" : \"tea\",\n\t"
                                        "\"inviter\" : \"bob\",\n\t"
                                        "\"inviteID\" : \"call-9\",\n\t"
                                        "\"businessID\" : 1\n}")];
  ASSERT_NE(nil, info);
  EXPECT_NSEQ(@"call-9", info.inviteID);
  EXPECT_NSEQ(@"tea", info.groupID);
  EXPECT_NSEQ(@"bob", info.inviter);
  EXPECT_NSEQ(@[ @"alice" ], info.inviteeList);
  EXPECT_TRUE([info.inviteeList isKindOfClass:[NSMutableArray class]]);
  EXPECT_NSEQ(@"caf\u00e9", info.data);
  EXPECT_EQ(30u, info.timeout);
  EXPECT_EQ(4, info.actionType);
  EXPECT_TRUE(info.onlineUserOnly);
  EXPECT_EQ(nil, info.offlinePushInfo);
  const std::string described = [[info description] UTF8String];
  const std::string head =
      "V2JOVSignalingInfo = inviteID:call-9 groupID:tea inviter:bob "
      "inviteeList:";
  EXPECT_EQ(head, described.substr(0, head.size()));
  const std::string tail = " timeout:30 actionType:4";
  ASSERT_GT(described.size(), tail.size());
  EXPECT_EQ(tail, described.substr(described.size() - tail.size()));
}

// ---- Timers ----

TEST_F(V2JOVManagerSignalingTest, TheInviteeTimesOutAnUnansweredInvitation) {
  ReceiveBobsInvitation(30);
  Advance(TimeDelta::FromSeconds(29));
  EXPECT_EQ(0u, engine_->send_message.calls());
  Advance(TimeDelta::FromSeconds(1));
  ASSERT_EQ(1u, engine_->send_message.calls());
  EXPECT_EQ("bob", Sent().receiver_user_id);
  EXPECT_NSEQ((@{
                @"businessID" : @1,
                @"inviteID" : @"call-1",
                @"inviter" : @"bob",
                @"inviteeList" : @[ @"alice" ],
                @"onlineUserOnly" : @(NO),
                @"timeout" : @0,
                @"actionType" : @5,
              }),
              SentSignal());
  // Ended locally even when the signal could not be sent.
  CompleteSend(6222);
  EXPECT_THAT(events(), ElementsAre("invited call-1 bob (nil) [alice] ring",
                                    "timeout call-1 [alice]"));
  EXPECT_EQ(0u, manager().invitations.count);
  EXPECT_EQ("send timeout signal msg failed,code:6222 msg:send failed",
            engine_->LogTexts(im::LogLevel::kInfo).back());
}

TEST_F(V2JOVManagerSignalingTest, OnlyInviteesTimeTheInvitation) {
  // Carol is invited, alice only sees it in the group.
  Receive(@"bob", R"({"businessID":1,"inviteID":"g","groupID":"tea",
      "inviter":"bob","inviteeList":["carol"],"timeout":30,"actionType":1})");
  Advance(TimeDelta::FromSeconds(60));
  EXPECT_EQ(0u, engine_->send_message.calls());
  EXPECT_THAT(events(), ElementsAre("invited g bob tea [carol] (nil)"));
}

TEST_F(V2JOVManagerSignalingTest, TheInviterEndsWhatNobodyAnswered) {
  NSString* invite_id = InviteBob(30);
  Advance(TimeDelta::FromSeconds(34));
  EXPECT_EQ(1u, engine_->send_message.calls());
  Advance(TimeDelta::FromSeconds(1));
  ASSERT_EQ(2u, engine_->send_message.calls());
  EXPECT_EQ("bob", Sent().receiver_user_id);
  NSDictionary* signal = SentSignal();
  EXPECT_NSEQ(@5, [signal objectForKey:@"actionType"]);
  EXPECT_NSEQ(@[ @"bob" ], [signal objectForKey:@"inviteeList"]);
  EXPECT_NSEQ(@"call", [signal objectForKey:@"data"]);
  EXPECT_NSEQ(@30, [signal objectForKey:@"timeout"]);
  CompleteSend();
  EXPECT_THAT(
      events(),
      ElementsAre("timeout " + std::string([invite_id UTF8String]) + " [bob]"));
  EXPECT_EQ(0u, manager().invitations.count);
}

TEST_F(V2JOVManagerSignalingTest, TheInviteesTimeoutComesBeforeTheInviters) {
  NSString* invite_id = InviteBob(30);
  Advance(TimeDelta::FromSeconds(30));
  Receive(@"bob", R"({"businessID":1,"inviteID":")" +
                      std::string([invite_id UTF8String]) +
                      R"(","inviter":"alice","inviteeList":["bob"],
                      "timeout":0,"actionType":5})");
  Advance(TimeDelta::FromSeconds(10));
  EXPECT_EQ(1u, engine_->send_message.calls());
  EXPECT_EQ(1u, events().size());
}

// ---- Logins ----

TEST_F(V2JOVManagerSignalingTest, NothingOfALoginReachesTheNext) {
  NSString* own = InviteBob(30);
  ReceiveBobsInvitation(30);
  // A send of the ending login still waits.
  Outcome pending;
  [manager() accept:@"call-1" data:nil succ:pending.succ() fail:pending.fail()];
  RunMainQueue();
  const size_t sends = engine_->send_message.calls();

  [manager() logout:nil fail:nil];
  EXPECT_EQ(0u, manager().invitations.count);
  engine_->set_login_user_id("alice");
  [manager() login:@"alice" userSig:@"sig" succ:nil fail:nil];

  // The accept is answered once, as the core answers it; its listeners and
  // its table change belonged to the old login.
  CompleteSend();
  EXPECT_EQ(1, pending.successes);
  Advance(TimeDelta::FromSeconds(60));
  EXPECT_EQ(sends, engine_->send_message.calls());
  EXPECT_THAT(events(), ElementsAre("invited call-1 bob (nil) [alice] ring"));
  Outcome cancel;
  [manager() cancel:own data:nil succ:cancel.succ() fail:cancel.fail()];
  RunMainQueue();
  EXPECT_EQ(8010, cancel.code());
}

// A login that fails, or that logs the same user in again, leaves the
// user's open invitations as they are; the core logging another user in
// ends them, with the steps still waiting.
TEST_F(V2JOVManagerSignalingTest, OnlyAnotherUsersLoginEndsTheInvitations) {
  [manager() login:@"alice" userSig:@"sig" succ:nil fail:nil];
  engine_->login.Complete(0, "OK");
  RunMainQueue();
  NSString* own = InviteBob(0);
  ReceiveBobsInvitation(0);
  ASSERT_EQ(2u, manager().invitations.count);

  Outcome failed;
  [manager() login:@"alice"
           userSig:@"sig"
              succ:failed.succ()
              fail:failed.fail()];
  EXPECT_EQ(2u, manager().invitations.count);
  RunOnOtherThread([&] { engine_->login.Complete(6206, "sig expired"); });
  RunMainQueue();
  EXPECT_THAT(failed.failures, ElementsAre("6206 sig expired"));
  EXPECT_EQ(2u, manager().invitations.count);

  Outcome again;
  [manager() login:@"alice" userSig:@"sig" succ:again.succ() fail:again.fail()];
  RunOnOtherThread([&] { engine_->login.Complete(0, "OK"); });
  RunMainQueue();
  EXPECT_EQ(1, again.successes);
  EXPECT_EQ(2u, manager().invitations.count);

  // Carol's login: alice's invitations and waiting steps end with it, also
  // when the core reports carol as the user logged in only after it
  // answered.
  Outcome pending;
  [manager() cancel:own data:nil succ:pending.succ() fail:pending.fail()];
  Outcome carol;
  [manager() login:@"carol" userSig:@"sig" succ:carol.succ() fail:carol.fail()];
  RunOnOtherThread([&] { engine_->login.Complete(0, "OK"); });
  engine_->set_login_user_id("carol");
  RunMainQueue();
  EXPECT_EQ(1, carol.successes);
  EXPECT_THAT(pending.failures, ElementsAre("6222 request aborted"));
  EXPECT_EQ(0u, manager().invitations.count);
  EXPECT_EQ(1u, engine_->send_message.calls());
  Advance(TimeDelta::FromSeconds(60 * 60));
  EXPECT_EQ(1u, engine_->send_message.calls());
  EXPECT_THAT(events(), ElementsAre("invited call-1 bob (nil) [alice] ring"));
}

TEST_F(V2JOVManagerSignalingTest,
       AnInvitationSentAfterItsLoginEndedOpensNothing) {
  Outcome outcome;
  [manager() invite:@"bob"
                 data:nil
       onlineUserOnly:NO
      offlinePushInfo:nil
              timeout:30
                 succ:outcome.succ()
                 fail:outcome.fail()];
  [manager() unInitSDK];
  CompleteSend(6222);
  EXPECT_THAT(outcome.failures, ElementsAre("6222 send failed"));
  Outcome late;
  [manager() invite:@"bob"
                 data:nil
       onlineUserOnly:NO
      offlinePushInfo:nil
              timeout:30
                 succ:late.succ()
                 fail:late.fail()];
  [manager() logout:nil fail:nil];
  CompleteSend();
  EXPECT_EQ(1, late.successes);
  EXPECT_EQ(0u, manager().invitations.count);
  Advance(TimeDelta::FromSeconds(60));
  EXPECT_EQ(2u, engine_->send_message.calls());
}

TEST_F(V2JOVManagerSignalingTest, StepsWaitingWhenTheLoginEndsAnswer6222) {
  NSString* own = InviteBob(0);
  ReceiveBobsInvitation(0);
  Outcome cancel;
  Outcome accept;
  Outcome reject;
  Outcome add;
  V2JOVSignalingInfo* info = [[[V2JOVSignalingInfo alloc] init] autorelease];
  info.inviteID = @"pushed";
  info.inviter = @"bob";
  info.inviteeList = [NSMutableArray arrayWithObject:@"alice"];
  [manager() cancel:own data:nil succ:cancel.succ() fail:cancel.fail()];
  [manager() accept:@"call-1" data:nil succ:accept.succ() fail:accept.fail()];
  [manager() reject:@"call-1" data:nil succ:reject.succ() fail:reject.fail()];
  [manager() addInvitedSignaling:info succ:add.succ() fail:add.fail()];
  const size_t sends = engine_->send_message.calls();
  [manager() unInitSDK];
  RunMainQueue();
  for (Outcome* outcome : {&cancel, &accept, &reject, &add}) {
    EXPECT_THAT(outcome->failures, ElementsAre("6222 request aborted"));
    EXPECT_EQ(0, outcome->successes);
  }
  EXPECT_EQ(sends, engine_->send_message.calls());
  EXPECT_EQ(0u, manager().invitations.count);
}

// ---- Listeners and echo ----

TEST_F(V2JOVManagerSignalingTest, ListenersAreCountedAndMayLeaveWhileCalled) {
  JOVSignalRecorder* twice = [[[JOVSignalRecorder alloc] init] autorelease];
  [manager() addSignalingListener:twice];
  [manager() addSignalingListener:twice];
  // The fixture's recorder leaves when it hears its first event.
  recorder_->onEvent_ = ^(JOVSignalRecorder* recorder) {
    [manager() removeSignalingListener:recorder];
  };
  ReceiveBobsInvitation(0);
  [manager() removeSignalingListener:twice];
  Receive(@"bob", R"({"businessID":1,"inviteID":"call-1","inviter":"bob",
      "timeout":0,"actionType":2})");
  EXPECT_EQ(1u, events().size());
  EXPECT_EQ(3u, twice->events_.size());
  recorder_->onEvent_ = nil;

  // A listener freed without leaving is no longer called.
  JOVSignalRecorder* freed = [[JOVSignalRecorder alloc] init];
  [manager() addSignalingListener:freed];
  [freed release];
  ReceiveBobsInvitation(0);
  EXPECT_EQ(4u, twice->events_.size());
}

TEST_F(V2JOVManagerSignalingTest, SentSignalsEchoUnlessOnlineOnly) {
  JOVRecordingListener* advanced =
      [[[JOVRecordingListener alloc] init] autorelease];
  [manager() addAdvancedMsgListener:advanced];
  RunMainQueue();
  InviteBob(0, YES);
  RunMainQueue();
  EXPECT_EQ(0u, [advanced->messages_ count]);
  InviteBob(0, NO);
  RunMainQueue();
  ASSERT_EQ(1u, [advanced->messages_ count]);
  V2JOVMessage* echoed = [advanced->messages_ firstObject];
  EXPECT_NE(nil, [manager() getSignallingInfo:echoed]);
  // The manager itself does not take its own echo for a received signal.
  EXPECT_THAT(events(), IsEmpty());
  [manager() removeAdvancedMsgListener:advanced];
  RunMainQueue();
}

TEST_F(V2JOVManagerSignalingTest, TheHostAddsAnInvitationOnce) {
  V2JOVSignalingInfo* info = [[[V2JOVSignalingInfo alloc] init] autorelease];
  info.inviteID = @"pushed";
  info.inviter = @"bob";
  Outcome refused;
  [manager() addInvitedSignaling:info succ:refused.succ() fail:refused.fail()];
  EXPECT_THAT(refused.failures, ElementsAre("6017 signallingInfo invalid"));
  EXPECT_EQ("addInvitedSignaling failed,signallingInfo is invalid",
            engine_->LogTexts(im::LogLevel::kError).back());

  info.inviteeList = [NSMutableArray arrayWithObject:@"alice"];
  info.timeout = 30;
  Outcome first;
  Outcome second;
  [manager() addInvitedSignaling:info succ:first.succ() fail:first.fail()];
  [manager() addInvitedSignaling:info succ:second.succ() fail:second.fail()];
  EXPECT_FALSE(first.done());
  RunMainQueue();
  EXPECT_EQ(1, first.successes);
  EXPECT_THAT(second.failures,
              ElementsAre("8012 the signaling being added already exists"));
  EXPECT_EQ(info, [manager().invitations objectForKey:@"pushed"]);
  Advance(TimeDelta::FromSeconds(60));
  EXPECT_EQ(0u, engine_->send_message.calls());
  EXPECT_THAT(events(), IsEmpty());
}

}  // namespace
}  // namespace jov
