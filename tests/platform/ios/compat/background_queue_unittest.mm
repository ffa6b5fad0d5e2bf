#import "platform/ios/compat/background_queue.h"

#import <Foundation/Foundation.h>

#include <string>
#include <vector>

#include "base/bind.h"
#include "base/synchronization/waitable_event.h"
#include "gtest/gtest.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

using BackgroundQueueTest = testing::ObjCTest;

TEST_F(BackgroundQueueTest, RunsOnAWorkerInOrderWithFoundationUsable) {
  __block std::vector<std::string> order;
  __block bool on_main = true;
  imbase::WaitableEvent done;
  imbase::WaitableEvent* done_event = &done;
  DispatchBackground(^{
    on_main = [NSThread isMainThread] || IsMainThread();
    order.push_back([[NSString stringWithFormat:@"first"] UTF8String]);
  });
  DispatchBackground(^{
    order.push_back("second");
    done_event->Signal();
  });
  done.Wait();
  EXPECT_FALSE(on_main);
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), order);
}

TEST_F(BackgroundQueueTest, ManualModeHoldsTasksUntilRun) {
  BackgroundQueue* background = BackgroundQueue::GetInstance();
  background->SetManualForTesting(true);
  __block int ran = 0;
  DispatchBackground(^{
    ++ran;
    DispatchBackground(^{
      ++ran;
    });
  });
  EXPECT_EQ(0, ran);
  EXPECT_EQ(2u, background->RunPendingForTesting());
  EXPECT_EQ(2, ran);
  background->SetManualForTesting(false);
}

}  // namespace
}  // namespace compat
}  // namespace jov
