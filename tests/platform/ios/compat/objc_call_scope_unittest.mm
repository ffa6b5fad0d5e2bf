#import "platform/ios/compat/objc_call_scope.h"

#import <Foundation/Foundation.h>

#include <pthread.h>

#include <thread>

#include "gtest/gtest.h"
#import "tests/platform/ios/support/dealloc_flag.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

using ObjCCallScopeTest = testing::ObjCTest;

// A plain thread, as the core's threads are, uses Foundation inside a
// scope: the thread is registered, and what it autoreleases goes with the
// scope.
TEST_F(ObjCCallScopeTest, ForeignThreadUsesFoundationInsideAScope) {
  int deallocs = 0;
  int deallocs_inside = -1;
  bool registered = false;
  bool same_thread_object = false;
  std::string formatted;
  std::thread([&] {
    {
      ScopedObjCCall scope;
      NSThread* thread = [NSThread currentThread];
      registered = thread != nil && ![thread isMainThread];
      [JOVTestDeallocFlag flagCountingInto:&deallocs];
      formatted = [[NSString stringWithFormat:@"%@-%d", @"core", 7] UTF8String];
      deallocs_inside = deallocs;
      {
        ScopedObjCCall nested;  // Registration happens once per thread.
        same_thread_object = [NSThread currentThread] == thread;
      }
    }
  }).join();
  EXPECT_TRUE(registered);
  EXPECT_TRUE(same_thread_object);
  EXPECT_EQ("core-7", formatted);
  EXPECT_EQ(0, deallocs_inside);
  EXPECT_EQ(1, deallocs);
}

// The registration ends with the thread; a new thread is a new registration.
TEST_F(ObjCCallScopeTest, ThreadsAreUnregisteredWhenTheyEnd) {
  for (int i = 0; i < 3; ++i) {
    bool registered = false;
    std::thread([&registered] {
      ScopedObjCCall scope;
      registered = [NSThread currentThread] != nil;
    }).join();
    EXPECT_TRUE(registered);
  }
}

// The main thread is GNUstep's main thread.
TEST_F(ObjCCallScopeTest, MainThreadIsGnustepsMainThread) {
  ScopedObjCCall scope;
  EXPECT_TRUE([NSThread isMainThread]);
}

}  // namespace
}  // namespace compat
}  // namespace jov
