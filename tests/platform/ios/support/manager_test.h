#ifndef TESTS_PLATFORM_IOS_SUPPORT_MANAGER_TEST_H_
#define TESTS_PLATFORM_IOS_SUPPORT_MANAGER_TEST_H_

#import <Foundation/Foundation.h>

#include <stdint.h>

#include <memory>

#import "platform/ios/src/jov_elem.h"
#import "platform/ios/src/jov_message.h"
#import "platform/ios/src/v2jov_manager.h"
#import "platform/ios/src/v2jov_manager_internal.h"
#include "tests/platform/ios/support/fake_engine.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace testing {

// The fixture of the manager's tests over the fake engine: a new manager
// for each test, with "alice" (tiny id 1001) logged in at server time
// 1700000000. The main queue is drained after the manager goes, before the
// engine does.
class ManagerTest : public ObjCTest {
 protected:
  void SetUp() override {
    ObjCTest::SetUp();
    engine_ = std::make_unique<FakeEngine>();
    engine_->set_server_time(1700000000);
    engine_->set_login_user_id("alice");
    engine_->set_login_tiny_id(1001);
    [V2JOVManager resetSharedInstanceForTesting];
  }

  void TearDown() override {
    [V2JOVManager resetSharedInstanceForTesting];
    RunMainQueue();
    engine_.reset();
    ObjCTest::TearDown();
  }

  static V2JOVManager* manager() { return [V2JOVManager sharedInstance]; }

  // The message the core was last handed to send.
  const im::Message& Sent() const {
    return *engine_->send_message.last().message;
  }

  // A one-to-one message from bob to alice of one text element, as the core
  // hands it back, in |status|.
  static V2JOVMessage* FromBob(NSString* text,
                               int32_t status,
                               uint64_t random = 9) {
    JOVMessage* record = [[[JOVMessage alloc] init] autorelease];
    record.nativeMessageType = 1;
    record.sender = @"bob";
    record.isSelf = NO;
    record.receiver = @"alice";
    record.clientTime = 1690000000;
    record.sequence = 40;
    record.random = random;
    record.nativeStatus = status;
    record.cloudCustomData = [NSData dataWithBytes:"c" length:1];
    JOVTextElem* element = [[[JOVTextElem alloc] init] autorelease];
    element.text = text;
    [record addElement:element];
    return [[[V2JOVMessage alloc] initWithMessage:record] autorelease];
  }

  std::unique_ptr<FakeEngine> engine_;
};

}  // namespace testing
}  // namespace jov

#endif  // TESTS_PLATFORM_IOS_SUPPORT_MANAGER_TEST_H_
