#ifndef PLATFORM_IOS_SRC_JOV_WEAK_PROXY_H_
#define PLATFORM_IOS_SRC_JOV_WEAK_PROXY_H_

#import <Foundation/Foundation.h>

// Holds one object weakly and passes messages on to it while it lives, so
// that the library can keep a host's listener without keeping it alive.
// Once the object is freed the proxy answers every message with nil, zero or
// NO and calls nothing. A proxy is equal to its own target (isEqual: and
// hash are the target's), not to another proxy of the same target.
//
// The weak reference is the layer's zeroing one (compat/weak.h): a listener
// freed without being removed is never reached afterwards.

struct JOVWeakProxyState;

@interface JOVWeakProxy : NSProxy {
 @private
  struct JOVWeakProxyState* _state;
}

// nil makes a proxy without a target.
+ (instancetype)proxyWithTarget:(id)target;
- (instancetype)initWithTarget:(id)target;

// The target, or nil once it was freed (autoreleased: it stays alive at
// least until the current autorelease pool drains).
@property(nonatomic, readonly) id target;

// The target with a reference the caller owns (release it), or nil: the
// way to call the target and be sure it lives through the call.
- (id)newStrongTarget NS_RETURNS_RETAINED;

@end

#endif  // PLATFORM_IOS_SRC_JOV_WEAK_PROXY_H_
