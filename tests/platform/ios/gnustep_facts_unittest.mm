// The facts about GNUstep base, the GCC Objective-C runtime and the blocks
// runtime that the layer is built around. Each test pins one; when a change
// of runtime makes one fail, the code that relies on it must change too.

#import <Foundation/Foundation.h>

#include <Block.h>
#include <dlfcn.h>

#include "gtest/gtest.h"
#include "platform/ios/compat/block_holder.h"
#import "platform/ios/compat/retained.h"
#import "tests/platform/ios/support/dealloc_flag.h"
#import "tests/platform/ios/support/objc_test.h"

// Cross-language exception helpers of gnustep_facts_helper.cc, compiled as
// C++.
void CallCatchingInCxx(void (*function)(), bool* caught);

@interface JOVFactsTarget : NSObject {
 @public
  int calls_;
}
- (int)addOne:(int)value;
@end

@implementation JOVFactsTarget
- (int)addOne:(int)value {
  ++calls_;
  return value + 1;
}
@end

// Offers both ways of forwarding and counts which one the runtime takes.
@interface JOVFactsProxy : NSProxy {
 @public
  JOVFactsTarget* target_;
  int fast_path_;
  int slow_path_;
}
@end

@implementation JOVFactsProxy
- (id)forwardingTargetForSelector:(SEL)selector {
  ++fast_path_;
  return target_;
}
- (NSMethodSignature*)methodSignatureForSelector:(SEL)selector {
  return [target_ methodSignatureForSelector:selector];
}
- (void)forwardInvocation:(NSInvocation*)invocation {
  ++slow_path_;
  [invocation invokeWithTarget:target_];
}
@end

namespace jov {
namespace {

using FactsTest = testing::ObjCTest;

// A proxy gets messages only through methodSignatureForSelector: and
// forwardInvocation:; forwardingTargetForSelector: is never asked, so the
// weak listener proxy cannot rely on it.
TEST_F(FactsTest, ProxyForwardingHasNoFastPath) {
  JOVFactsTarget* target = [[JOVFactsTarget alloc] init];
  JOVFactsProxy* proxy = [JOVFactsProxy alloc];
  proxy->target_ = target;
  EXPECT_EQ(42, [(JOVFactsTarget*)proxy addOne:41]);
  EXPECT_EQ(1, target->calls_);
  EXPECT_EQ(0, proxy->fast_path_);
  EXPECT_EQ(1, proxy->slow_path_);
  [proxy release];
  [target release];
}

// No zeroing weak references: the compiler has no __weak here, and the
// runtime exports neither weak-reference nor associated-object functions.
TEST_F(FactsTest, NoZeroingWeakReferences) {
  EXPECT_FALSE(__has_feature(objc_arc_weak));
  EXPECT_FALSE(__has_feature(objc_arc));
  for (const char* symbol :
       {"objc_storeWeak", "objc_loadWeak", "objc_initWeak",
        "objc_setAssociatedObject", "objc_getAssociatedObject"}) {
    EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, symbol)) << symbol;
  }
}

// Blocks are not objects: there is no block class, so a block cannot be
// sent copy, retain or release, nor be put in a collection.
TEST_F(FactsTest, BlocksAreNotObjects) {
  EXPECT_EQ(nil, NSClassFromString(@"NSBlock"));
  EXPECT_EQ(nil, NSClassFromString(@"__NSMallocBlock__"));
}

TEST_F(FactsTest, MessagingABlockCrashes) {
  int marker = 3;
  int (^block)(void) = ^{
    return marker;
  };
  EXPECT_DEATH([(id)block retain], "");
}

// Block_copy copies a block's C++ captures with their copy constructors but
// leaves captured objects unretained, which is why blocks that run later
// capture objects through compat::Retained.
TEST_F(FactsTest, BlockCopyDoesNotRetainCapturedObjects) {
  NSObject* object = [[NSObject alloc] init];
  void (^block)(void) = ^{
    [object description];
  };
  void (^copied)(void) = Block_copy(block);
  EXPECT_EQ(1u, [object retainCount]);
  Block_release(copied);

  compat::Retained<NSObject*> held(object);
  EXPECT_EQ(2u, [object retainCount]);
  {
    compat::BlockHolder<void()> holder(^{
      [held.get() description];
    });
    EXPECT_EQ(4u, [object retainCount]);  // The stack block's and the copy's.
  }
  EXPECT_EQ(2u, [object retainCount]);
  [object release];
}

// GNUstep base carries a blocks runtime of its own, made for another
// Objective-C runtime, whose Block_copy leaves blocks on the stack. The one
// in use must be libBlocksRuntime's (see cmake/jov_objc.cmake).
TEST_F(FactsTest, BlockCopyMovesBlocksToTheHeap) {
  int marker = 5;
  int (^on_stack)(void) = ^{
    return marker;
  };
  int (^copied)(void) = Block_copy(on_stack);
  EXPECT_NE(reinterpret_cast<void*>(copied), reinterpret_cast<void*>(on_stack));
  EXPECT_EQ(5, copied());
  Block_release(copied);
}

// Bytes that are not UTF-8 give nil rather than a string.
TEST_F(FactsTest, InvalidUtf8GivesNil) {
  EXPECT_EQ(nil, [NSString stringWithUTF8String:"\xff\xfe"]);
  EXPECT_EQ(nil, [NSString stringWithUTF8String:"\xed\xa0\x80"]);
}

// A string holding a lone surrogate (as left by cutting a surrogate pair)
// raises when asked for its UTF-8 form, where Apple answers NULL; asked for
// UTF-8 data, it answers nil without raising.
TEST_F(FactsTest, LoneSurrogateHasNoUtf8Form) {
  NSString* emoji = [NSString stringWithUTF8String:"a\xf0\x9f\x98\x80"];
  NSString* cut = [emoji substringToIndex:2];
  NSString* raised = nil;
  @try {
    [cut UTF8String];
  } @catch (NSException* exception) {
    raised = [exception name];
  }
  EXPECT_NSEQ(NSCharacterConversionException, raised);
  EXPECT_EQ(nil, [cut dataUsingEncoding:NSUTF8StringEncoding]);
}

// Changing a mutable set while enumerating it raises, so listener sets are
// walked over a copy or changed later.
TEST_F(FactsTest, MutationDuringEnumerationRaises) {
  NSMutableSet* set = [NSMutableSet setWithObjects:@"a", @"b", nil];
  BOOL raised = NO;
  @try {
    for (id item in set)
      [set removeObject:item];
  } @catch (NSException* exception) {
    raised = [[exception name] isEqualToString:NSGenericException];
  }
  EXPECT_TRUE(raised);
}

// The GCC runtime's personality routine does not run C++ catch clauses in
// Objective-C++ code: a C++ exception caught in a .mm file ends the
// process. It does pass through Objective-C++ frames (running their
// destructors) to a handler in C++ code, and @catch works.
void ThrowCxx() {
  throw 1;
}

TEST_F(FactsTest, CxxCatchInObjectiveCxxDoesNotCatch) {
  EXPECT_DEATH(
      {
        try {
          ThrowCxx();
        } catch (int) {
        }
      },
      "");
}

TEST_F(FactsTest, CxxExceptionsPassThroughObjectiveCxx) {
  bool caught = false;
  CallCatchingInCxx(&ThrowCxx, &caught);
  EXPECT_TRUE(caught);
}

// Objects go in their autorelease pool's drain.
TEST_F(FactsTest, AutoreleasePoolFreesAtDrain) {
  int deallocs = 0;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  [JOVTestDeallocFlag flagCountingInto:&deallocs];
  EXPECT_EQ(0, deallocs);
  [pool drain];
  EXPECT_EQ(1, deallocs);
}

// NSHomeDirectory answers the account's home and ignores $HOME, which is
// why the layer has compat::HomeDirectory.
TEST_F(FactsTest, HomeDirectoryIgnoresHomeVariable) {
  setenv("HOME", "/nonexistent/jov_home", 1);
  EXPECT_FALSE([NSHomeDirectory() isEqualToString:@"/nonexistent/jov_home"]);
}

}  // namespace
}  // namespace jov
