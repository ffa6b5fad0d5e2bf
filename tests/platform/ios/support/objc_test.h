#ifndef TESTS_PLATFORM_IOS_SUPPORT_OBJC_TEST_H_
#define TESTS_PLATFORM_IOS_SUPPORT_OBJC_TEST_H_

#import <Foundation/Foundation.h>

#include <functional>
#include <string>
#include <thread>

#include "base/time/time.h"
#include "gtest/gtest.h"
#include "platform/ios/compat/clock.h"
#include "platform/ios/compat/main_queue.h"
#include "platform/ios/compat/objc_call_scope.h"

namespace jov {
namespace testing {

// Compares two objects with isEqual:; nil equals only nil.
inline ::testing::AssertionResult ObjectsEqual(const char* expected_text,
                                               const char* actual_text,
                                               id expected,
                                               id actual) {
  if (expected == actual || [expected isEqual:actual])
    return ::testing::AssertionSuccess();
  auto describe = [](id object) -> std::string {
    return object ? std::string([[object description] UTF8String]) : "nil";
  };
  return ::testing::AssertionFailure()
         << actual_text << " is " << describe(actual) << ", expected "
         << expected_text << ": " << describe(expected);
}

// The fixture of the layer's tests: an autorelease pool for the test body,
// a fake clock for every delay and sampler, and an empty main queue whose
// main thread is the test's thread.
class ObjCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    compat::SetClockForTesting(&clock_);
    queue()->ResetForTesting();
    queue()->BindToCurrentThread();
  }
  void TearDown() override {
    queue()->ResetForTesting();
    compat::SetClockForTesting(nullptr);
    [pool_ drain];
  }

  static compat::MainQueue* queue() { return compat::MainQueue::GetInstance(); }
  // Runs |work| on a thread of its own, as the core's logic thread runs
  // completions and events, and waits for it.
  static void RunOnOtherThread(const std::function<void()>& work) {
    std::thread([&] {
      compat::ScopedObjCCall scope;
      work();
    }).join();
  }
  size_t RunMainQueue() { return queue()->RunUntilIdle(); }
  // Moves the fake clock, running delayed tasks as they fall due.
  void Advance(imbase::TimeDelta delta) {
    queue()->AdvanceClock(&clock_, delta);
  }

  compat::FakeClock clock_;

 private:
  NSAutoreleasePool* pool_ = nil;
};

}  // namespace testing
}  // namespace jov

#define EXPECT_NSEQ(expected, actual) \
  EXPECT_PRED_FORMAT2(::jov::testing::ObjectsEqual, expected, actual)
#define ASSERT_NSEQ(expected, actual) \
  ASSERT_PRED_FORMAT2(::jov::testing::ObjectsEqual, expected, actual)

#endif  // TESTS_PLATFORM_IOS_SUPPORT_OBJC_TEST_H_
