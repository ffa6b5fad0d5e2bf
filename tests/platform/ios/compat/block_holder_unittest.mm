#include "platform/ios/compat/block_holder.h"

#import <Foundation/Foundation.h>

#include <string>
#include <utility>

#include "gtest/gtest.h"
#import "platform/ios/compat/retained.h"
#import "tests/platform/ios/support/objc_test.h"

namespace jov {
namespace compat {
namespace {

using BlockHolderTest = testing::ObjCTest;

// Counts the live copies of a capture.
struct Counted {
  explicit Counted(int* live) : live(live) { ++*live; }
  Counted(const Counted& other) : live(other.live) { ++*live; }
  ~Counted() { --*live; }
  int* live;
};

TEST_F(BlockHolderTest, HeldBlockOutlivesItsScopeWithItsCaptures) {
  int live = 0;
  BlockHolder<std::string(int)> holder;
  EXPECT_FALSE(holder);
  {
    Counted counted(&live);
    std::string prefix = "n=";
    holder = BlockHolder<std::string(int)>(^(int n) {
      return prefix + std::to_string(n + (counted.live != nullptr ? 0 : 1));
    });
  }
  EXPECT_TRUE(holder);
  EXPECT_EQ(1, live);  // The held copy's capture only.
  EXPECT_EQ("n=7", holder(7));
  holder = BlockHolder<std::string(int)>();
  EXPECT_EQ(0, live);
}

TEST_F(BlockHolderTest, CopiesShareNothingAndReleaseOnce) {
  int live = 0;
  {
    Counted counted(&live);
    BlockHolder<int()> first(^{
      return counted.live ? 1 : 0;
    });
    BlockHolder<int()> second = first;
    BlockHolder<int()> moved = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_EQ(1, second());
    EXPECT_EQ(1, moved());
  }
  EXPECT_EQ(0, live);
}

TEST_F(BlockHolderTest, NilHoldsNothing) {
  BlockHolder<void()> holder(nil);
  EXPECT_FALSE(holder);
  BlockHolder<void()> copy = holder;
  EXPECT_FALSE(copy);
}

TEST_F(BlockHolderTest, RetainedHoldsAStrongReference) {
  NSObject* object = [[NSObject alloc] init];
  {
    Retained<NSObject*> first(object);
    EXPECT_EQ(2u, [object retainCount]);
    Retained<NSObject*> second = first;
    EXPECT_EQ(3u, [object retainCount]);
    Retained<NSObject*> moved = std::move(second);
    EXPECT_EQ(3u, [object retainCount]);
    EXPECT_EQ(nil, second.get());
    EXPECT_EQ(object, moved.get());
  }
  EXPECT_EQ(1u, [object retainCount]);
  {
    Retained<NSObject*> adopted = Retained<NSObject*>::Adopt(object);
    EXPECT_EQ(1u, [object retainCount]);
    [object retain];
  }
  EXPECT_EQ(1u, [object retainCount]);
  [object release];
}

}  // namespace
}  // namespace compat
}  // namespace jov
