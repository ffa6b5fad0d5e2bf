#import "platform/ios/src/v2jov_manager_apns.h"

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#import "platform/ios/compat/application.h"
#import "platform/ios/compat/device.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#import "tests/platform/ios/support/call_outcome.h"
#import "tests/platform/ios/support/dealloc_flag.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/manager_test.h"
#import "tests/platform/ios/support/objc_test.h"

// Answers a fixed badge count.
@interface JOVTestBadgeListener : JOVTestDeallocFlag <V2JOVAPNSListener> {
 @public
  uint32_t count_;
  int asked_;
}
@end

@implementation JOVTestBadgeListener
- (uint32_t)onSetAPPUnreadCount {
  ++asked_;
  return count_;
}
@end

// A listener without the count.
@interface JOVTestSilentAPNSListener : NSObject <V2JOVAPNSListener>
@end

@implementation JOVTestSilentAPNSListener
@end

namespace jov {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Outcome = testing::CallOutcome;

NSData* Bytes(const std::string& bytes) {
  return [NSData dataWithBytes:bytes.data() length:bytes.size()];
}

V2JOVAPNSConfig* Config(int32_t business_id, NSData* token) {
  V2JOVAPNSConfig* config = [[[V2JOVAPNSConfig alloc] init] autorelease];
  config.businessID = business_id;
  config.token = token;
  return config;
}

void Post(NSString* name) {
  [[NSNotificationCenter defaultCenter] postNotificationName:name object:nil];
}

class V2JOVManagerAPNSTest : public testing::ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    [application() resetForTesting];
  }

  void TearDown() override {
    [application() resetForTesting];
    [JOVDevice setCurrentDevice:nil];
    ManagerTest::TearDown();
  }
  static JOVApplication* application() {
    return [JOVApplication sharedApplication];
  }

  // Registers a valid token and answers the registration.
  void Register() {
    [manager() setAPNS:Config(7, Bytes("tok")) succ:nil fail:nil];
    engine_->set_offline_push_token.Complete(0, "OK");
  }
};

TEST_F(V2JOVManagerAPNSTest, AnInvalidConfigFailsAtOnceAndRegistersNothing) {
  struct Case {
    const char* name;
    V2JOVAPNSConfig* config;
  } const cases[] = {
      {"no config", nil},
      {"business id 0", Config(0, Bytes("tok"))},
      {"no token", Config(7, nil)},
  };
  for (const Case& c : cases) {
    Outcome outcome;
    [manager() setAPNS:c.config succ:outcome.succ() fail:outcome.fail()];
    EXPECT_THAT(outcome.failures, ElementsAre("6017 config is invalid"))
        << c.name;
    [manager() setAPNS:c.config succ:nil fail:nil];
  }
  EXPECT_EQ(0u, engine_->set_offline_push_token.calls());
  Post(UIApplicationDidEnterBackgroundNotification);
  Post(UIApplicationDidBecomeActiveNotification);
  RunMainQueue();
  EXPECT_EQ(0u, engine_->get_total_unread_message_count.calls());
  EXPECT_EQ(0u, engine_->do_enter_foreground.calls());
  EXPECT_EQ(0u, [[application() openBackgroundTasks] count]);
}

TEST_F(V2JOVManagerAPNSTest, TheTokenGoesWithTheDeviceBrand) {
  struct Case {
    NSString* model;
    JOVUserInterfaceIdiom idiom;
    uint32_t brand;
  } const cases[] = {
      {@"iPhone", JOVUserInterfaceIdiomPhone, 1000},
      {@"iPad", JOVUserInterfaceIdiomPhone, 1002},
      {@"iPhone", JOVUserInterfaceIdiomPad, 1002},
      {@"iPod touch", JOVUserInterfaceIdiomUnspecified, 1000},
  };
  for (const Case& c : cases) {
    [JOVDevice setCurrentDevice:[[[JOVDevice alloc] initWithModel:c.model
                                                    systemVersion:@"14.0"
                                               userInterfaceIdiom:c.idiom]
                                    autorelease]];
    [manager() setAPNS:Config(-2, Bytes(std::string("t\0k", 3)))
                  succ:nil
                  fail:nil];
    const im::OfflinePushToken token = engine_->set_offline_push_token.last();
    EXPECT_EQ(c.brand, token.device_brand) << [c.model UTF8String];
    EXPECT_EQ(0xFFFFFFFEu, token.business_id);
    EXPECT_EQ(std::string("t\0k", 3), token.device_token);
  }
  // An empty token is a token.
  [manager() setAPNS:Config(7, [NSData data]) succ:nil fail:nil];
  EXPECT_EQ("", engine_->set_offline_push_token.last().device_token);
}

TEST_F(V2JOVManagerAPNSTest, TheRegistrationIsAnsweredOnTheMainQueue) {
  Outcome registered;
  Outcome refused;
  [manager() setAPNS:Config(7, Bytes("a"))
                succ:registered.succ()
                fail:registered.fail()];
  [manager() setAPNS:Config(7, Bytes("b"))
                succ:refused.succ()
                fail:refused.fail()];
  RunOnOtherThread([&] {
    engine_->set_offline_push_token.Complete(0, "OK");
    engine_->set_offline_push_token.Complete(6014, "not login");
  });
  EXPECT_FALSE(registered.done());
  RunMainQueue();
  EXPECT_EQ(1, registered.successes);
  EXPECT_TRUE(registered.on_main_thread);
  EXPECT_THAT(refused.failures, ElementsAre("6014 not login"));
  EXPECT_EQ(0, refused.successes);

  // The state changes are reported even though the last registration
  // failed, and once per change after two registrations.
  Post(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(1u, engine_->do_enter_foreground.calls());
  EXPECT_EQ(0u, engine_->do_enter_foreground.last().reserved_number);
  Post(UIApplicationDidEnterBackgroundNotification);
  EXPECT_EQ(1u, engine_->get_total_unread_message_count.calls());
}

TEST_F(V2JOVManagerAPNSTest, TheListenersCountGoesToTheBadgeAndTheService) {
  Register();
  JOVTestBadgeListener* listener =
      [[[JOVTestBadgeListener alloc] init] autorelease];
  listener->count_ = 5;
  [manager() setAPNSListener:listener];
  EXPECT_EQ(listener, manager().apnsListener);

  Post(UIApplicationDidEnterBackgroundNotification);
  EXPECT_EQ(1, listener->asked_);
  EXPECT_EQ(5, application().applicationIconBadgeNumber);
  EXPECT_EQ(0u, engine_->get_total_unread_message_count.calls());
  ASSERT_EQ(1u, engine_->do_enter_background.calls());
  const im::EnterBackgroundParam param = engine_->do_enter_background.last();
  EXPECT_EQ(5u, param.unread_count);
  EXPECT_EQ(0u, param.reserved_number_1);
  EXPECT_EQ(0u, param.reserved_number_2);

  // The background task stays open while the report goes out.
  EXPECT_EQ(1u, [[application() openBackgroundTasks] count]);

  // A failed report is logged on the main queue, where the task ends.
  RunOnOtherThread(
      [&] { engine_->do_enter_background.Complete(8000, "busy"); });
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kError), IsEmpty());
  EXPECT_EQ(1u, [[application() openBackgroundTasks] count]);
  RunMainQueue();
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kError),
              ElementsAre("error code:8000|error message:busy"));
  EXPECT_EQ(0u, [[application() openBackgroundTasks] count]);

  // The system may take the time back before the report is answered; the
  // answer then ends nothing more.
  Post(UIApplicationDidEnterBackgroundNotification);
  EXPECT_EQ(1u, [[application() openBackgroundTasks] count]);
  [application() expireBackgroundTasks];
  EXPECT_EQ(0u, [[application() openBackgroundTasks] count]);
  Post(UIApplicationDidEnterBackgroundNotification);
  engine_->do_enter_background.Complete(0, "OK");
  RunMainQueue();
  EXPECT_EQ(1u, [[application() openBackgroundTasks] count]);
  engine_->do_enter_background.Complete(0, "OK");
  RunMainQueue();
  EXPECT_EQ(0u, [[application() openBackgroundTasks] count]);
}

TEST_F(V2JOVManagerAPNSTest, WithoutACountTheLibrarysUnreadCountIsUsed) {
  Register();
  struct Case {
    const char* name;
    std::function<void()> set_listener;
  } const cases[] = {
      {"no listener", [] { [manager() setAPNSListener:nil]; }},
      {"a listener without the count",
       [] {
         [manager() setAPNSListener:[[[JOVTestSilentAPNSListener alloc] init]
                                        autorelease]];
       }},
      {"a listener freed",
       [] {
         @autoreleasepool {
           JOVTestBadgeListener* gone = [[JOVTestBadgeListener alloc] init];
           [manager() setAPNSListener:gone];
           [gone release];
         }
       }},
  };
  uint64_t unread = 40;
  for (const Case& c : cases) {
    c.set_listener();
    Post(UIApplicationDidEnterBackgroundNotification);
    ASSERT_EQ(1u, engine_->get_total_unread_message_count.waiting()) << c.name;
    RunOnOtherThread([&] {
      engine_->get_total_unread_message_count.Complete(0, "OK", unread);
    });
    EXPECT_EQ(0u, engine_->do_enter_background.waiting()) << c.name;
    RunMainQueue();
    EXPECT_EQ(static_cast<NSInteger>(unread),
              application().applicationIconBadgeNumber)
        << c.name;
    ASSERT_EQ(1u, engine_->do_enter_background.waiting()) << c.name;
    EXPECT_EQ(unread, engine_->do_enter_background.last().unread_count)
        << c.name;
    EXPECT_EQ(1u, [[application() openBackgroundTasks] count]) << c.name;
    engine_->do_enter_background.Complete(0, "OK");
    RunMainQueue();
    // Reported: the application's background task has ended.
    EXPECT_EQ(0u, [[application() openBackgroundTasks] count]) << c.name;
    ++unread;
  }
  // A count beyond 32 bits is cut to them.
  Post(UIApplicationDidEnterBackgroundNotification);
  engine_->get_total_unread_message_count.Complete(0, "OK",
                                                   (uint64_t{1} << 32) + 3);
  RunMainQueue();
  EXPECT_EQ(3, application().applicationIconBadgeNumber);
  EXPECT_EQ(3u, engine_->do_enter_background.last().unread_count);
  RunMainQueue();
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kError), IsEmpty());
}

TEST_F(V2JOVManagerAPNSTest, AFailedUnreadQueryReportsNothing) {
  Register();
  application().applicationIconBadgeNumber = 9;
  Post(UIApplicationDidEnterBackgroundNotification);
  RunOnOtherThread([&] {
    engine_->get_total_unread_message_count.Complete(7012, "db closed",
                                                     uint64_t{0});
  });
  RunMainQueue();
  EXPECT_EQ(9, application().applicationIconBadgeNumber);
  EXPECT_EQ(0u, engine_->do_enter_background.calls());
  // Nothing to report: the background task has ended.
  EXPECT_EQ(0u, [[application() openBackgroundTasks] count]);
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kError),
              ElementsAre("error code:7012|error message:db closed"));
}

TEST_F(V2JOVManagerAPNSTest, BecomingActiveLeavesTheBadge) {
  Register();
  application().applicationIconBadgeNumber = 4;
  Post(UIApplicationDidBecomeActiveNotification);
  ASSERT_EQ(1u, engine_->do_enter_foreground.calls());
  EXPECT_EQ(4, application().applicationIconBadgeNumber);
  RunOnOtherThread(
      [&] { engine_->do_enter_foreground.Complete(6014, "not login"); });
  RunMainQueue();
  EXPECT_THAT(engine_->LogTexts(im::LogLevel::kError),
              ElementsAre("error code:6014|error message:not login"));
}

TEST_F(V2JOVManagerAPNSTest, ReportsStopAtUninitialisationUntilTheNextToken) {
  Register();
  Register();
  Post(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(1u, engine_->do_enter_foreground.calls());  // Not twice.

  [manager() unInitSDK];
  Post(UIApplicationDidBecomeActiveNotification);
  Post(UIApplicationDidEnterBackgroundNotification);
  EXPECT_EQ(1u, engine_->do_enter_foreground.calls());
  EXPECT_EQ(0u, engine_->get_total_unread_message_count.calls());

  Register();
  Post(UIApplicationDidBecomeActiveNotification);
  EXPECT_EQ(2u, engine_->do_enter_foreground.calls());
}

TEST_F(V2JOVManagerAPNSTest, TheListenerIsKeptWeakly) {
  int deallocs = 0;
  @autoreleasepool {
    JOVTestBadgeListener* listener = [[JOVTestBadgeListener alloc] init];
    listener->deallocs_ = &deallocs;
    [manager() setAPNSListener:listener];
    [listener release];
  }
  EXPECT_EQ(1, deallocs);
  EXPECT_EQ(nil, manager().apnsListener);
}

}  // namespace
}  // namespace jov
