#import "platform/ios/src/jov_weak_proxy.h"

#import <Foundation/Foundation.h>

#include "gtest/gtest.h"
#import "tests/platform/ios/support/dealloc_flag.h"
#import "tests/platform/ios/support/objc_test.h"

@protocol JOVProxyTestProtocol <NSObject>
- (int)add:(int)a to:(int)b;
@end

@interface JOVProxyTestTarget : JOVTestDeallocFlag <JOVProxyTestProtocol> {
 @public
  int calls_;
}
- (NSString*)name;
- (double)half:(double)value;
@end

@implementation JOVProxyTestTarget
- (int)add:(int)a to:(int)b {
  ++calls_;
  return a + b;
}
- (NSString*)name {
  return @"target";
}
- (double)half:(double)value {
  return value / 2;
}
- (NSString*)description {
  return @"proxy test target";
}
@end

namespace jov {
namespace {

using JOVWeakProxyTest = testing::ObjCTest;

TEST_F(JOVWeakProxyTest, PassesMessagesToALiveTarget) {
  JOVProxyTestTarget* target = [[[JOVProxyTestTarget alloc] init] autorelease];
  id proxy = [JOVWeakProxy proxyWithTarget:target];

  EXPECT_EQ(5, [proxy add:2 to:3]);
  EXPECT_EQ(1, target->calls_);
  EXPECT_NSEQ(@"target", [proxy name]);
  EXPECT_DOUBLE_EQ(1.25, [proxy half:2.5]);
  EXPECT_TRUE([proxy respondsToSelector:@selector(name)]);
  EXPECT_FALSE([proxy respondsToSelector:@selector(count)]);
  EXPECT_EQ([JOVProxyTestTarget class], [proxy class]);
  EXPECT_EQ([JOVTestDeallocFlag class], [proxy superclass]);
  EXPECT_TRUE([proxy isKindOfClass:[JOVTestDeallocFlag class]]);
  EXPECT_TRUE([proxy isMemberOfClass:[JOVProxyTestTarget class]]);
  EXPECT_TRUE([proxy conformsToProtocol:@protocol(JOVProxyTestProtocol)]);
  EXPECT_NSEQ(@"proxy test target", [proxy description]);
  EXPECT_TRUE([proxy isProxy]);
  EXPECT_EQ(target, [proxy target]);
}

TEST_F(JOVWeakProxyTest, EqualToItsTargetOnly) {
  NSObject* target = [[[NSObject alloc] init] autorelease];
  JOVWeakProxy* proxy = [JOVWeakProxy proxyWithTarget:target];
  JOVWeakProxy* other = [JOVWeakProxy proxyWithTarget:target];
  EXPECT_TRUE([proxy isEqual:target]);
  EXPECT_EQ([target hash], [proxy hash]);
  EXPECT_FALSE([proxy isEqual:other]);
}

TEST_F(JOVWeakProxyTest, DoesNotKeepItsTargetAlive) {
  int deallocs = 0;
  JOVProxyTestTarget* target = [[JOVProxyTestTarget alloc] init];
  target->deallocs_ = &deallocs;
  JOVWeakProxy* proxy = [[JOVWeakProxy alloc] initWithTarget:target];
  [target release];
  EXPECT_EQ(1, deallocs);
  EXPECT_EQ(nil, [proxy target]);
  [proxy release];
}

TEST_F(JOVWeakProxyTest, AnswersNothingOnceTheTargetIsGone) {
  JOVProxyTestTarget* target = [[JOVProxyTestTarget alloc] init];
  id proxy = [JOVWeakProxy proxyWithTarget:target];
  [target release];

  EXPECT_EQ(0, [proxy add:2 to:3]);
  EXPECT_EQ(nil, [proxy name]);
  EXPECT_FALSE([proxy respondsToSelector:@selector(name)]);
  EXPECT_FALSE([proxy isEqual:proxy]);
  EXPECT_EQ(0u, [proxy hash]);
  EXPECT_EQ(Nil, [proxy class]);
  EXPECT_EQ(Nil, [proxy superclass]);
  EXPECT_FALSE([proxy isKindOfClass:[NSObject class]]);
  EXPECT_FALSE([proxy isMemberOfClass:[JOVProxyTestTarget class]]);
  EXPECT_FALSE([proxy conformsToProtocol:@protocol(NSObject)]);
  EXPECT_EQ(nil, [proxy description]);
  EXPECT_EQ(nil, [proxy performSelector:@selector(debugDescription)]);
  EXPECT_TRUE([proxy isProxy]);
  EXPECT_EQ(nil, [proxy newStrongTarget]);
}

TEST_F(JOVWeakProxyTest, AProxyOfNilAnswersNothing) {
  id proxy = [JOVWeakProxy proxyWithTarget:nil];
  EXPECT_FALSE([proxy respondsToSelector:@selector(description)]);
  EXPECT_EQ(nil, [proxy target]);
  EXPECT_EQ(nil, [proxy name]);
}

}  // namespace
}  // namespace jov
