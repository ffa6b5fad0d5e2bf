#import "platform/ios/compat/weak.h"

#import <Foundation/Foundation.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/ios/compat/objc_call_scope.h"
#import "tests/platform/ios/support/dealloc_flag.h"
#import "tests/platform/ios/support/objc_test.h"

// A class with its own -dealloc and -description, to see that both still
// run once the object is watched.
@interface JOVWeakTestTarget : JOVTestDeallocFlag
@end

static int g_target_deallocs = 0;
static int g_target_initializes = 0;

@implementation JOVWeakTestTarget
// Counts every run, for subclasses too (no test of the class).
+ (void)initialize {
  ++g_target_initializes;
}
- (NSString*)description {
  return @"weak test target";
}
- (void)dealloc {
  ++g_target_deallocs;
  [super dealloc];
}
@end

namespace jov {
namespace {

using compat::Retained;
using compat::Weak;
using WeakTest = testing::ObjCTest;

TEST_F(WeakTest, OnlyTheLastReleaseClearsTheReference) {
  int deallocs = 0;
  JOVTestDeallocFlag* object = [[JOVTestDeallocFlag alloc] init];
  object->deallocs_ = &deallocs;
  Weak<JOVTestDeallocFlag*> weak(object);
  [object retain];
  [object release];
  EXPECT_EQ(object, weak.Get().get());
  EXPECT_EQ(1u, compat::WeakReferenceCountForTesting(object));

  [object release];
  EXPECT_EQ(1, deallocs);
  EXPECT_FALSE(weak.Get());
}

TEST_F(WeakTest, EveryReferenceEmptiesWhenTheObjectIsFreed) {
  int deallocs = 0;
  JOVTestDeallocFlag* object = [[JOVTestDeallocFlag alloc] init];
  object->deallocs_ = &deallocs;
  Weak<JOVTestDeallocFlag*> first(object);
  Weak<JOVTestDeallocFlag*> copy(first);
  Weak<JOVTestDeallocFlag*> source(object);
  Weak<JOVTestDeallocFlag*> moved(std::move(source));
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(3u, compat::WeakReferenceCountForTesting(object));

  [object release];
  EXPECT_EQ(1, deallocs);
  EXPECT_FALSE(first.Get());
  EXPECT_FALSE(copy.Get());
  EXPECT_FALSE(moved.Get());
  EXPECT_FALSE(first.empty());  // Made for an object, which went.
  // A copy of a cleared reference is cleared too.
  Weak<JOVTestDeallocFlag*> late(first);
  EXPECT_FALSE(late.Get());
}

TEST_F(WeakTest, AStrongReferenceFromGetKeepsTheObject) {
  int deallocs = 0;
  JOVTestDeallocFlag* object = [[JOVTestDeallocFlag alloc] init];
  object->deallocs_ = &deallocs;
  Weak<JOVTestDeallocFlag*> weak(object);
  {
    Retained<JOVTestDeallocFlag*> strong = weak.Get();
    [object release];
    EXPECT_EQ(0, deallocs);
    EXPECT_EQ(object, weak.Get().get());
  }
  EXPECT_EQ(1, deallocs);
  EXPECT_FALSE(weak.Get());
}

TEST_F(WeakTest, AWatchedObjectKeepsItsClassAndBehaviour) {
  JOVWeakTestTarget* object = [[JOVWeakTestTarget alloc] init];
  const int initializes = g_target_initializes;
  Weak<id> weak(object);
  EXPECT_EQ([JOVWeakTestTarget class], [object class]);
  // The class's +initialize does not run again for the stand-in class.
  EXPECT_EQ(initializes, g_target_initializes);
  EXPECT_EQ([JOVTestDeallocFlag class], [object superclass]);
  EXPECT_TRUE([object isMemberOfClass:[JOVWeakTestTarget class]]);
  EXPECT_TRUE([object isKindOfClass:[JOVTestDeallocFlag class]]);
  EXPECT_NSEQ(@"weak test target", [object description]);

  int deallocs = 0;
  object->deallocs_ = &deallocs;
  g_target_deallocs = 0;
  [object release];
  // Both levels of -dealloc ran.
  EXPECT_EQ(1, g_target_deallocs);
  EXPECT_EQ(1, deallocs);
  EXPECT_FALSE(weak.Get());
}

TEST_F(WeakTest, ReferencesGoneBeforeTheObjectLeaveNothingBehind) {
  NSObject* object = [[NSObject alloc] init];
  {
    Weak<NSObject*> weak(object);
    Weak<NSObject*> other(weak);
    EXPECT_EQ(2u, compat::WeakReferenceCountForTesting(object));
  }
  EXPECT_EQ(0u, compat::WeakReferenceCountForTesting(object));
  [object release];
}

TEST_F(WeakTest, NilAndClassObjects) {
  Weak<id> none(nil);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(none.Get());
  Weak<id> defaulted;
  EXPECT_FALSE(defaulted.Get());

  // A class is never freed; it is held as it is.
  Weak<id> cls([NSString class]);
  EXPECT_EQ([NSString class], cls.Get().get());
}

// One thread takes strong references while another drops the last one: a
// reference is either taken before the release (and keeps the object) or
// answers nil, never an object being freed.
TEST_F(WeakTest, GetRacingTheLastReleaseNeverAnswersAFreedObject) {
  for (int round = 0; round < 50; ++round) {
    int deallocs = 0;
    JOVTestDeallocFlag* object = [[JOVTestDeallocFlag alloc] init];
    object->deallocs_ = &deallocs;
    Weak<JOVTestDeallocFlag*> weak(object);
    std::atomic<bool> started{false};
    std::thread reader([&] {
      compat::ScopedObjCCall scope;
      started = true;
      while (Retained<JOVTestDeallocFlag*> strong = weak.Get())
        EXPECT_GE([strong.get() retainCount], 1u);
    });
    while (!started) {
    }
    [object release];
    reader.join();
    EXPECT_EQ(1, deallocs);
    EXPECT_FALSE(weak.Get());
  }
}

}  // namespace
}  // namespace jov
