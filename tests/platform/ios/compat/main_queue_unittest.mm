#import "platform/ios/compat/main_queue.h"

#import <Foundation/Foundation.h>

#include "gtest/gtest.h"

namespace jov {
namespace compat {
namespace {

TEST(MainQueueTest, Smoke) {
  __block int ran = 0;
  DispatchAsyncMain(^{
    ++ran;
  });
  EXPECT_EQ(0, ran);
  EXPECT_EQ(1u, MainQueue::GetInstance()->RunUntilIdle());
  EXPECT_EQ(1, ran);
}

}  // namespace
}  // namespace compat
}  // namespace jov
